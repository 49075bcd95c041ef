// dnssd-config.exe: writes, shows and clears the provider's wide-area DNS-SD
// configuration (WideAreaConfig). The key's secret is read from a file (the
// base64 secret, or the whole "key" clause that BIND's tsig-keygen prints),
// stored protected for this machine, and never printed.
//
//   dnssd-config.exe --domain D [--server IP] --key-name N --key-secret-file FILE [--poll-seconds S]
//   dnssd-config.exe --domain D [--server IP]      (browsing only, no key)
//   dnssd-config.exe --show
//   dnssd-config.exe --clear
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WideAreaConfig.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: dnssd-config.exe --domain D [--server IP] [--key-name N --key-secret-file FILE]\n"
                 "                        [--poll-seconds S]\n"
                 "       dnssd-config.exe --show\n"
                 "       dnssd-config.exe --clear\n");
    return 2;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "dnssd-config: %s\n", why.c_str());
    return 1;
}

bool Base64(const std::string& text, std::vector<uint8_t>& out) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        size_t value = alphabet.find(c);
        if (value == std::string::npos || padding > 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return padding <= 2 && !out.empty();
}

// The text between the quotes after `word`, as in `secret "..."`.
bool Quoted(const std::string& text, const std::string& word, std::string& value) {
    size_t at = text.find(word);
    if (at == std::string::npos) return false;
    size_t open = text.find('"', at + word.size());
    size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos) return false;
    value = text.substr(open + 1, close - open - 1);
    return true;
}

bool ReadSecretFile(const std::string& path, std::vector<uint8_t>& secret, std::string& keyName, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    std::string encoded;
    if (Quoted(text, "secret", encoded)) {
        std::string name;
        if (keyName.empty() && Quoted(text, "key", name)) keyName = name;
    } else {
        for (char c : text)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') encoded += c;
    }
    if (!Base64(encoded, secret)) {
        error = path + " holds no base64 secret";
        return false;
    }
    return true;
}

int Show() {
    WideAreaConfig config;
    std::string error;
    bool readable = WideAreaConfig::Read(config, error);
    if (!readable && config.domain.empty()) return Fail(error);
    if (config.domain.empty()) {
        std::printf("Wide-area DNS-SD: off (no domain configured)\n");
        return 0;
    }
    std::printf("Domain: %s\n", config.domain.c_str());
    std::printf("Server: %s\n", config.server.empty() ? "(the adapters' DNS servers)" : config.server.c_str());
    std::printf("KeyName: %s\n", config.keyName.empty() ? "(none: browsing only)" : config.keyName.c_str());
    std::printf("KeyAlgorithm: %s\n", config.keyAlgorithm.empty() ? "(none)" : config.keyAlgorithm.c_str());
    std::printf("PollSeconds: %u\n", config.pollSeconds != 0 ? config.pollSeconds : 10u);
    if (!readable)
        std::printf("KeySecret: %s\n", error.c_str());
    else if (config.secret.empty())
        std::printf("KeySecret: (none)\n");
    else
        std::printf("KeySecret: stored protected for this machine (%zu bytes)\n", config.secret.size());
    std::string invalid;
    if (readable && !config.Settings(invalid)) std::printf("Not usable: %s\n", invalid.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--show") return Show();
    if (args.size() == 1 && args[0] == "--clear") {
        std::string error;
        if (!WideAreaConfig::Clear(error)) return Fail(error);
        std::printf("Wide-area DNS-SD configuration removed\n");
        return 0;
    }
    WideAreaConfig config;
    std::string secretFile;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return Usage();
        const std::string& value = args[i + 1];
        if (args[i] == "--domain")
            config.domain = value;
        else if (args[i] == "--server")
            config.server = value;
        else if (args[i] == "--key-name")
            config.keyName = value;
        else if (args[i] == "--key-secret-file")
            secretFile = value;
        else if (args[i] == "--poll-seconds") {
            char* end = nullptr;
            unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 3600)
                return Fail("--poll-seconds takes 1 to 3600");
            config.pollSeconds = static_cast<uint32_t>(seconds);
        }
        else
            return Usage();
        ++i;
    }
    if (config.domain.empty()) return Usage();
    std::string error;
    if (!secretFile.empty()) {
        if (!ReadSecretFile(secretFile, config.secret, config.keyName, error)) return Fail(error);
        config.keyAlgorithm = WideAreaConfig::kAlgorithm;
    }
    if (!config.keyName.empty() && config.secret.empty()) return Fail("--key-name needs --key-secret-file");
    if (!config.ServerAddress()) return Fail("the server \"" + config.server + "\" is not an IPv4 address");
    if (!config.Settings(error)) return Fail(error);
    if (!WideAreaConfig::Write(config, error)) return Fail(error);
    std::printf("Wide-area DNS-SD in %s%s\n", config.domain.c_str(),
                config.secret.empty() ? " (browsing only)" : (", registering with key " + config.keyName).c_str());
    return 0;
}
