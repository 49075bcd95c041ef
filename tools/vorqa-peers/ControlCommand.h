// One line of the --control file: a change that the scanner makes while it
// runs, as a host application would make it later in its life.
#pragma once

#include <cstdint>
#include <string>

struct ControlCommand {
    enum class Kind { Invalid, Name, Service, Unservice };
    Kind kind = Kind::Invalid;
    std::string name;     // Name: the new advertised name (may be empty)
    int32_t service = 0;  // Service, Unservice: the service number
    std::string error;    // Invalid: why the line was refused
};

// "name TEXT", "service N" or "unservice N"; a trailing "\r" is ignored.
ControlCommand ParseControlCommand(std::string line);
