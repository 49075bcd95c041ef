// The provider's own configuration of wide-area DNS-SD, in the registry key
// HKLM\SOFTWARE\Vorqa\DnsSd: Domain, Server (an IPv4 address; when absent,
// the adapters' DNS servers), KeyName, KeyAlgorithm ("hmac-sha256") and
// KeySecret, the TSIG secret protected by CryptProtectData for this machine;
// optionally PollSeconds (REG_DWORD, default 10, at least 1).
// The secret is held only in memory; nothing here prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WideAreaSettings.h"

struct WideAreaConfig {
    static constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Vorqa\\DnsSd";
    static constexpr const char* kAlgorithm = "hmac-sha256";

    std::string domain;
    std::string server;
    std::string keyName;
    std::string keyAlgorithm;
    std::vector<uint8_t> secret;  // in the clear, in memory only
    uint32_t pollSeconds = 0;     // 0: the default

    // An absent key is an empty configuration (wide-area DNS-SD off); false
    // with `error` set when a value cannot be read or the secret cannot be
    // unprotected.
    static bool Read(WideAreaConfig& config, std::string& error);
    static bool Write(const WideAreaConfig& config, std::string& error);
    static bool Clear(std::string& error);

    // The engine's settings; nullopt with `error` for values that are not
    // usable (a malformed domain or key name, another algorithm).
    std::optional<WideAreaSettings> Settings(std::string& error) const;
    // The server as a host-order IPv4 address; 0 when none is configured.
    std::optional<uint32_t> ServerAddress() const;
};
