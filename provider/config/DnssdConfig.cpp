// dnssd-config.exe: writes, shows and clears the provider's wide-area DNS-SD
// configuration (WideAreaConfig). The key's secret is read from a file (the
// "key" clause that BIND's tsig-keygen prints, or the bare base64 secret),
// stored protected for this machine where only SYSTEM, Administrators and
// the accounts that run the host programs can read it, and never printed.
//
//   dnssd-config.exe --domain D [--server IP] --key-secret-file FILE [--key-name N]
//                    [--key-algorithm A] [--key-reader ACCOUNT]... [--poll-seconds S]
//   dnssd-config.exe --domain D [--server IP]      (browsing only, no key)
//   dnssd-config.exe --show
//   dnssd-config.exe --clear
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "WideAreaConfig.h"
#include "platform/win/UniqueResource.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: dnssd-config.exe --domain D [--server IP] [--key-secret-file FILE [--key-name N]\n"
                 "                        [--key-algorithm hmac-sha256|hmac-sha512] [--key-reader ACCOUNT]...]\n"
                 "                        [--poll-seconds S]\n"
                 "       dnssd-config.exe --show\n"
                 "       dnssd-config.exe --clear\n");
    return 2;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "dnssd-config: %s\n", why.c_str());
    return 1;
}

// What a key file says. The file's bytes and the secret are Secrets: the
// base64 text is as secret as the key.
struct KeyFile {
    std::string name;       // empty for a bare secret
    std::string algorithm;  // empty when the file names none
    Secret secret;
};

// A token of BIND's configuration syntax: a word, a quoted string (without
// its quotes) or one of "{", "}", ";". It points into the file's bytes.
struct Token {
    size_t start = 0;
    size_t size = 0;
    bool quoted = false;
};

std::vector<Token> Tokens(const Secret& text) {
    std::vector<Token> tokens;
    const auto* p = reinterpret_cast<const char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < n) {
        if (space(p[i])) {
            ++i;
        } else if (p[i] == '#' || (p[i] == '/' && i + 1 < n && p[i + 1] == '/')) {
            while (i < n && p[i] != '\n') ++i;
        } else if (p[i] == '/' && i + 1 < n && p[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(p[i] == '*' && p[i + 1] == '/')) ++i;
            i += 2;
        } else if (p[i] == '"') {
            size_t close = i + 1;
            while (close < n && p[close] != '"') ++close;
            tokens.push_back({i + 1, close - i - 1, true});
            i = close + 1;
        } else if (p[i] == '{' || p[i] == '}' || p[i] == ';') {
            tokens.push_back({i, 1, false});
            ++i;
        } else {
            size_t end = i;
            while (end < n && !space(p[end]) && p[end] != '{' && p[end] != '}' && p[end] != ';' && p[end] != '"')
                ++end;
            tokens.push_back({i, end - i, false});
            i = end;
        }
    }
    return tokens;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes the base64 text at `p` (white space between its characters is
// allowed) into a Secret sized once for it.
bool Base64(const char* p, size_t size, Secret& out) {
    size_t digits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < size; ++i) {
        if (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n') continue;
        if (p[i] == '=') {
            ++padding;
        } else if (Base64Value(p[i]) < 0 || padding > 0) {
            return false;
        } else {
            ++digits;
        }
    }
    if (padding > 2 || digits == 0) return false;
    Secret decoded(digits * 6 / 8);
    uint32_t bits = 0;
    int count = 0;
    size_t at = 0;
    for (size_t i = 0; i < size && at < decoded.size(); ++i) {
        const int value = Base64Value(p[i]);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded.data()[at++] = static_cast<uint8_t>(bits >> count);
        }
    }
    Secret::WipeBytes(&bits, sizeof bits);
    out = std::move(decoded);
    return true;
}

// The whole file, read straight into a Secret (no stream buffers that
// would keep a copy of the secret).
bool ReadWholeFile(const std::string& path, Secret& bytes, std::string& error) {
    int size = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
    UniqueFile file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length{};
    if (!file || !::GetFileSizeEx(file.get(), &length)) {
        error = "cannot read " + path;
        return false;
    }
    if (length.QuadPart > 64 * 1024) {
        error = path + " is too large for a key file";
        return false;
    }
    Secret content(static_cast<size_t>(length.QuadPart));
    DWORD got = 0;
    if (!content.empty() &&
        (!::ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr) ||
         got != content.size())) {
        error = "cannot read " + path;
        return false;
    }
    bytes = std::move(content);
    return true;
}

bool ReadKeyFile(const std::string& path, KeyFile& key, std::string& error) {
    Secret text;
    if (!ReadWholeFile(path, text, error)) return false;
    const auto* p = reinterpret_cast<const char*>(text.data());
    const std::vector<Token> tokens = Tokens(text);
    auto word = [&](const Token& t) { return std::string(p + t.start, t.size); };
    // Compared in place: a copy of the secret's token would stay in freed memory.
    auto is = [&](size_t i, std::string_view w) {
        return i < tokens.size() && !tokens[i].quoted &&
               std::string_view(p + tokens[i].start, tokens[i].size) == w;
    };
    if (tokens.empty() || !is(0, "key")) {
        if (!Base64(p, text.size(), key.secret)) {
            error = path + " holds neither a key clause nor a base64 secret";
            return false;
        }
        return true;
    }
    // key NAME { algorithm ALG; secret "BASE64"; };
    if (tokens.size() < 3 || !is(2, "{")) {
        error = path + ": a key clause must read key \"NAME\" { algorithm ...; secret \"...\"; };";
        return false;
    }
    key.name = word(tokens[1]);
    bool haveSecret = false;
    size_t i = 3;
    while (i < tokens.size() && !is(i, "}")) {
        const size_t statement = i;
        while (i < tokens.size() && !is(i, ";") && !is(i, "}")) ++i;
        if (!is(i, ";")) break;
        const size_t values = i - statement - 1;
        if (is(statement, "algorithm") && values == 1) {
            key.algorithm = word(tokens[statement + 1]);
        } else if (is(statement, "secret") && values == 1) {
            const Token& secret = tokens[statement + 1];
            if (!Base64(p + secret.start, secret.size, key.secret)) {
                error = path + ": the key's secret is not base64";
                return false;
            }
            haveSecret = true;
        }
        ++i;
    }
    if (!is(i, "}")) {
        error = path + ": the key clause does not end";
        return false;
    }
    for (size_t rest = i + 1; rest < tokens.size(); ++rest)
        if (is(rest, "key")) {
            error = path + " holds more than one key; give each computer a file with its own";
            return false;
        }
    if (!haveSecret) {
        error = path + ": the key clause holds no secret";
        return false;
    }
    return true;
}

std::string Lower(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return ::GetComputerNameA(name, &size) ? std::string(name, size) : std::string("THIS-COMPUTER");
}

std::string Readers() {
    std::vector<WideAreaConfig::Access> entries;
    bool own = false;
    std::string error;
    if (!WideAreaConfig::ReadAccess(entries, own, error)) return error;
    std::string text;
    for (const auto& entry : entries)
        text += (text.empty() ? "" : ", ") + entry.account + (entry.full ? " (full control)" : " (read)");
    return text + (own ? "" : "; inherited from HKLM\\SOFTWARE, which every user can read");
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
    std::printf("Readable by: %s\n", Readers().c_str());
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
    std::string algorithm;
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
        else if (args[i] == "--key-algorithm")
            algorithm = value;
        else if (args[i] == "--key-reader")
            config.keyReaders.push_back(value);
        else if (args[i] == "--poll-seconds") {
            char* end = nullptr;
            unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 3600)
                return Fail("--poll-seconds takes 1 to 3600");
            config.pollSeconds = static_cast<uint32_t>(seconds);
        } else
            return Usage();
        ++i;
    }
    if (config.domain.empty()) return Usage();
    if (secretFile.empty() && (!config.keyName.empty() || !algorithm.empty() || !config.keyReaders.empty()))
        return Fail("--key-name, --key-algorithm and --key-reader need --key-secret-file");
    std::string error;
    if (!secretFile.empty()) {
        KeyFile key;
        if (!ReadKeyFile(secretFile, key, error)) return Fail(error);
        if (!key.name.empty() && !config.keyName.empty() && Lower(key.name) != Lower(config.keyName))
            return Fail(secretFile + " holds the key \"" + key.name + "\", not \"" + config.keyName + "\"");
        if (config.keyName.empty()) config.keyName = key.name;
        if (config.keyName.empty()) return Fail("a bare secret needs --key-name");
        if (!key.algorithm.empty() && !algorithm.empty() && Lower(key.algorithm) != Lower(algorithm))
            return Fail(secretFile + " holds an " + key.algorithm + " key, not " + algorithm);
        config.keyAlgorithm = !key.algorithm.empty() ? key.algorithm
                              : !algorithm.empty()   ? algorithm
                                                     : "hmac-sha256";
        if (!TsigAlgorithmFromName(config.keyAlgorithm))
            return Fail("the key algorithm \"" + config.keyAlgorithm +
                        "\" is not supported (tsig-keygen -a hmac-sha256 or -a hmac-sha512)");
        config.keyAlgorithm = TsigAlgorithmName(*TsigAlgorithmFromName(config.keyAlgorithm));
        config.secret = std::move(key.secret);
    }
    if (!config.ServerAddress()) return Fail("the server \"" + config.server + "\" is not an IPv4 address");
    auto settings = config.Settings(error);
    if (!settings) return Fail(error);
    if (!WideAreaConfig::Write(config, error)) return Fail(error);
    const std::string zone = settings->domain.ToText();
    if (config.secret.empty()) {
        std::printf("Wide-area DNS-SD in %s (browsing only)\n", zone.c_str());
        return 0;
    }
    std::printf("Wide-area DNS-SD in %s, registering with the %s key %s\n", zone.c_str(),
                config.keyAlgorithm.c_str(), settings->keyName.ToText().c_str());
    const std::string label = settings->KeyHostLabel();
    if (label.empty())
        std::fprintf(stderr,
                     "dnssd-config: warning: the key \"%s\" is not named after one computer in %s (as %s.%s would "
                     "be): a key that several computers share lets each of them change the others' records. Make "
                     "one key per computer, named after it, and the policy of the provider's README "
                     "(\"grant * self * A AAAA; ...\").\n",
                     config.keyName.c_str(), zone.c_str(), Lower(ComputerName()).c_str(), Lower(zone).c_str());
    else
        std::printf("This computer's address record: %s.%s (the key's name)\n", label.c_str(), zone.c_str());
    // A key named otherwise than this computer may be right (clones of one
    // name, each with a key of its own), or a key the site shares.
    if (!label.empty() && Lower(label) != Lower(ComputerName()))
        std::fprintf(stderr,
                     "dnssd-config: warning: the key \"%s\" is not named after this computer (%s): its address "
                     "record goes to %s.%s. Computers that share this key overwrite each other's address record "
                     "there; give each computer a key of its own.\n",
                     config.keyName.c_str(), Lower(ComputerName()).c_str(), label.c_str(), Lower(zone).c_str());
    std::printf("The key can be read by: %s\n", Readers().c_str());
    std::printf("Delete %s now: the secret is stored, and the file is a copy that whoever can read it can use.\n",
                secretFile.c_str());
    return 0;
}
