// The provider's own configuration of wide-area DNS-SD, in the registry key
// HKLM\SOFTWARE\Vorqa\DnsSd: Domain, Server (an IPv4 address; when absent,
// the adapters' DNS servers), KeyName, KeyAlgorithm ("hmac-sha256" or
// "hmac-sha512"), optionally PollSeconds (REG_DWORD, default 10, at least
// 1), and in its subkey Key the value KeySecret, the TSIG secret protected
// by CryptProtectData for this machine. Machine-scope protection ties the
// value to this computer but lets any account of it that can read the value
// recover the secret, so the subkey has an access list of its own (not
// inherited), given when it is created: SYSTEM and Administrators (full
// control) and the accounts that run the host programs (read). Every write
// makes the subkey anew; DnsSd itself keeps the list it inherits, which
// lets every host program browse. The secret is held only in memory, in a
// Secret (wiped when it goes); nothing here prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WideAreaSettings.h"

struct WideAreaConfig {
    static constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Vorqa\\DnsSd";
    // The subkey that holds KeySecret, and its path.
    static constexpr const wchar_t* kSecretSubkey = L"Key";
    static constexpr const wchar_t* kSecretKeyPath = L"SOFTWARE\\Vorqa\\DnsSd\\Key";

    std::string domain;
    std::string server;
    std::string keyName;
    std::string keyAlgorithm;
    Secret secret;             // in the clear, in memory only
    uint32_t pollSeconds = 0;  // 0: the default
    // Write: the accounts besides SYSTEM and Administrators that may read
    // the key ("DOMAIN\user", "user", a group, or a SID "S-1-5-..."); none:
    // the account that writes it.
    std::vector<std::string> keyReaders;

    // One entry of the key's access list, for --show.
    struct Access {
        std::string account;  // "NT AUTHORITY\SYSTEM", or the SID when it has no name
        bool full = false;    // full control; else read only
    };

    // An absent key is an empty configuration (wide-area DNS-SD off); false
    // with `error` set when a value cannot be read or the secret cannot be
    // unprotected.
    static bool Read(WideAreaConfig& config, std::string& error);
    static bool Write(const WideAreaConfig& config, std::string& error);
    static bool Clear(std::string& error);
    // Who may open the key that holds the secret (DnsSd itself when there is
    // none): the entries that allow access, and whether the list is the
    // key's own (false: it inherits from its parent).
    static bool ReadAccess(std::vector<Access>& entries, bool& own, std::string& error);

    // The engine's settings; nullopt with `error` for values that are not
    // usable (a malformed domain or key name, another algorithm).
    std::optional<WideAreaSettings> Settings(std::string& error) const;
    // The server as a host-order IPv4 address; 0 when none is configured.
    std::optional<uint32_t> ServerAddress() const;
};
