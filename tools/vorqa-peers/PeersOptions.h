// The command line of vorqa-peers.exe, parsed into what the scanner does.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

struct PeersOptions {
    uint32_t port = 5000;             // --port: announced to the peers as TXT "P"
    std::string identity;             // --identity: empty means the registry's machine GUID
    std::list<int32_t> services;      // --service, repeatable
    std::optional<std::string> name;  // --name: sent with Vorqa_UpdateAdvertisedName after start
    std::string controlFile;          // --control: commands appended to this file are run
    bool json = false;                // --json: one JSON object per line instead of the table
    bool events = false;              // --events: one JSON line per change of one device
    bool once = false;                // --once: print the settled list once and exit
    unsigned timeoutSeconds = 10;     // --timeout: the longest wait of --once
    bool help = false;                // --help
    bool version = false;             // --version
};

struct ParsedOptions {
    PeersOptions options;
    std::string error;  // empty when the command line is valid
};

// args are the arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

extern const char kPeersUsage[];
