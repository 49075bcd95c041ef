#include "PeersOptions.h"

#include <cstdint>
#include <cstdlib>

const char kPeersUsage[] =
    "usage: vorqa-peers.exe [--port N] [--identity TEXT] [--service N]... [--name TEXT]\n"
    "                       [--json | --events] [--once [--timeout S]] [--control FILE]\n"
    "       vorqa-peers.exe --version | --help\n"
    "  --port N         port of this host application, announced to the peers (default 5000)\n"
    "  --identity TEXT  identity in place of the registry's machine GUID (default: none)\n"
    "  --service N      a service number to register (repeatable; 100 to 103 are announced)\n"
    "  --name TEXT      advertised name, sent after start\n"
    "  --json           one JSON object per line on each change instead of the table\n"
    "  --events         one JSON line per device added, removed or changed\n"
    "  --once           wait for the device list to settle, print it once and exit\n"
    "  --timeout S      longest wait of --once in seconds, 1 to 3600 (default 10)\n"
    "  --control FILE   run the lines appended to FILE: \"name TEXT\", \"service N\", \"unservice N\"\n"
    "  --version        print the versions of this program and of Vorqa_Api.dll\n"
    "Ctrl+C ends the program. Exit codes: 0 done, 1 a library call failed, 2 bad arguments,\n"
    "3 (--once) no DNS-SD library beside the program.\n";

namespace {

// A whole decimal number within [low, high]; nothing else is accepted.
std::optional<long long> ParseNumber(const std::string& text, long long low, long long high) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    size_t start = (text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    PeersOptions& o = parsed.options;
    bool seenPort = false, seenIdentity = false, seenName = false, seenTimeout = false, seenControl = false;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        if (size_t eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = option.substr(eq + 1);
            option.resize(eq);
        }
        auto fail = [&](const std::string& message) {
            parsed.error = message;
            return parsed;
        };
        auto flag = [&](bool& target) {
            if (inlineValue) return false;
            target = true;
            return true;
        };
        // The value of an option that takes one: "--opt=value" or the next argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto once = [&](bool& seen) {
            if (seen) return false;
            seen = true;
            return true;
        };

        if (option == "--help" || option == "-h") {
            if (!flag(o.help)) return fail(option + " takes no value");
        } else if (option == "--version") {
            if (!flag(o.version)) return fail("--version takes no value");
        } else if (option == "--json") {
            if (!flag(o.json)) return fail("--json takes no value");
        } else if (option == "--events") {
            if (!flag(o.events)) return fail("--events takes no value");
        } else if (option == "--once") {
            if (!flag(o.once)) return fail("--once takes no value");
        } else if (option == "--port" || option == "--service" || option == "--timeout" ||
                   option == "--identity" || option == "--name" || option == "--control") {
            std::optional<std::string> text = value();
            if (!text) return fail(option + " needs a value");
            if (option == "--port") {
                if (!once(seenPort)) return fail("--port given twice");
                auto n = ParseNumber(*text, 1, 65535);
                if (!n) return fail("--port needs a number from 1 to 65535, not \"" + *text + "\"");
                o.port = static_cast<uint32_t>(*n);
            } else if (option == "--service") {
                auto n = ParseNumber(*text, INT32_MIN, INT32_MAX);
                if (!n) return fail("--service needs a 32-bit signed number, not \"" + *text + "\"");
                o.services.push_back(static_cast<int32_t>(*n));
            } else if (option == "--timeout") {
                if (!once(seenTimeout)) return fail("--timeout given twice");
                auto n = ParseNumber(*text, 1, 3600);
                if (!n) return fail("--timeout needs a number of seconds from 1 to 3600, not \"" + *text + "\"");
                o.timeoutSeconds = static_cast<unsigned>(*n);
            } else if (option == "--identity") {
                if (!once(seenIdentity)) return fail("--identity given twice");
                o.identity = *text;
            } else if (option == "--name") {
                if (!once(seenName)) return fail("--name given twice");
                o.name = *text;
            } else {
                if (!once(seenControl)) return fail("--control given twice");
                if (text->empty()) return fail("--control needs a file name");
                o.controlFile = *text;
            }
        } else {
            return fail("unknown argument \"" + args[i] + "\"");
        }
    }
    if (seenTimeout && !o.once) {
        parsed.error = "--timeout is only used with --once";
    } else if (o.json && o.events) {
        parsed.error = "--json and --events are two outputs: choose one";
    }
    return parsed;
}
