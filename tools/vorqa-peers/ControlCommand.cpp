#include "ControlCommand.h"

#include "PeersOptions.h"

ControlCommand ParseControlCommand(std::string line) {
    ControlCommand command;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string argument = (space == std::string::npos) ? std::string() : line.substr(space + 1);

    if (verb == "name" && space != std::string::npos) {
        command.kind = ControlCommand::Kind::Name;
        command.name = argument;
    } else if (verb == "service" || verb == "unservice") {
        // The same number rules as --service.
        ParsedOptions parsed = ParseOptions({"--service", argument});
        if (!parsed.error.empty()) {
            command.error = parsed.error;
            return command;
        }
        command.kind = (verb == "service") ? ControlCommand::Kind::Service : ControlCommand::Kind::Unservice;
        command.service = parsed.options.services.front();
    } else {
        command.error = "unknown command \"" + line + "\" (name TEXT, service N, unservice N)";
    }
    return command;
}
