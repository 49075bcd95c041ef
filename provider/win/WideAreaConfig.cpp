#include "WideAreaConfig.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <memory>

#include "platform/win/UniqueResource.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A value of the key: false for an absent one; refuses values of other
// types and oversized ones.
LSTATUS ReadValue(HKEY key, const wchar_t* name, DWORD expectedType, std::vector<uint8_t>& data) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != expectedType || size > 4096) return ERROR_INVALID_DATA;
    data.resize(size);
    status = ::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    data.resize(size);
    return status;
}

bool ReadText(HKEY key, const wchar_t* name, std::string& out, std::string& error) {
    std::vector<uint8_t> data;
    LSTATUS status = ReadValue(key, name, REG_SZ, data);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) {
        error = "the value " + Utf8(name) + " cannot be read (error " + std::to_string(status) + ")";
        return false;
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    out = Utf8(text);
    return true;
}

bool WriteText(HKEY key, const wchar_t* name, const std::string& value, std::string& error) {
    if (value.empty()) {
        LSTATUS status = ::RegDeleteValueW(key, name);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
        error = "the value " + Utf8(name) + " cannot be removed (error " + std::to_string(status) + ")";
        return false;
    }
    std::wstring text = Wide(value);
    LSTATUS status = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) return true;
    error = "the value " + Utf8(name) + " cannot be written (error " + std::to_string(status) + ")";
    return false;
}

struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};
template <typename T>
using LocalPointer = std::unique_ptr<T, LocalFreeDeleter>;

using SidBytes = std::vector<uint8_t>;

SidBytes WellKnown(WELL_KNOWN_SID_TYPE type) {
    SidBytes sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// The account that runs this program, from its token.
bool CurrentUser(SidBytes& sid, std::string& error) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        error =
            "the account that runs this program cannot be read (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        error =
            "the account that runs this program cannot be read (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const uint8_t*>(user);
    sid.assign(bytes, bytes + ::GetLengthSid(user));
    return true;
}

// An account or group name, or a SID in its text form.
bool AccountSid(const std::string& account, SidBytes& sid, std::string& error) {
    if (account.rfind("S-1-", 0) == 0) {
        PSID raw = nullptr;
        if (::ConvertStringSidToSidW(Wide(account).c_str(), &raw)) {
            LocalPointer<void> owned(raw);
            const auto* bytes = static_cast<const uint8_t*>(raw);
            sid.assign(bytes, bytes + ::GetLengthSid(raw));
            return true;
        }
    }
    sid.assign(SECURITY_MAX_SID_SIZE, 0);
    DWORD size = static_cast<DWORD>(sid.size());
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!::LookupAccountNameW(nullptr, Wide(account).c_str(), sid.data(), &size, domain, &domainSize, &use)) {
        error = "no account \"" + account + "\" on this computer (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    sid.resize(::GetLengthSid(sid.data()));
    return true;
}

std::string AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0 && domain[0] != L'\0' ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return "(an unreadable SID)";
    LocalPointer<wchar_t> owned(text);
    return Utf8(text);
}

// The access list of the key that holds the secret: full control for
// SYSTEM and Administrators, read for `readers` (none: the account that runs
// this program); nothing inherited from SOFTWARE (whose list lets every user
// read), so no other account can read the protected secret.
class SecretAccess {
public:
    bool Make(const std::vector<std::string>& readers, std::string& error) {
        std::vector<SidBytes> full = {WellKnown(WinLocalSystemSid), WellKnown(WinBuiltinAdministratorsSid)};
        std::vector<SidBytes> read;
        for (const auto& account : readers) {
            read.emplace_back();
            if (!AccountSid(account, read.back(), error)) return false;
        }
        if (readers.empty()) {
            read.emplace_back();
            if (!CurrentUser(read.back(), error)) return false;
        }
        std::vector<EXPLICIT_ACCESSW> entries;
        auto allow = [&](SidBytes& sid, DWORD rights) {
            EXPLICIT_ACCESSW entry{};
            entry.grfAccessPermissions = rights;
            entry.grfAccessMode = GRANT_ACCESS;
            entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
            entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
            entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
            entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
            entries.push_back(entry);
        };
        for (auto& sid : full) {
            if (sid.empty()) {
                error = "the well-known accounts cannot be named (error " + std::to_string(::GetLastError()) + ")";
                return false;
            }
            allow(sid, KEY_ALL_ACCESS);
        }
        for (auto& sid : read) allow(sid, KEY_READ);
        PACL raw = nullptr;
        DWORD status = ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &raw);
        if (status != ERROR_SUCCESS) {
            error = "the access list cannot be made (error " + std::to_string(status) + ")";
            return false;
        }
        acl_.reset(raw);
        if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            error = "the access list cannot be made (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        return true;
    }

    // Creates the key `name` of `parent` with this list from the start, so
    // that no handle to it is ever opened under another one; fails when
    // the key is already there.
    bool Create(HKEY parent, const wchar_t* name, UniqueKey& key, std::string& error) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor_, FALSE};
        HKEY raw = nullptr;
        DWORD disposition = 0;
        LSTATUS status = ::RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_SET_VALUE | WRITE_DAC, &attributes,
                                           &raw, &disposition);
        if (status != ERROR_SUCCESS) {
            error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd\\Key cannot be created (error " +
                    std::to_string(status) + ")";
            return false;
        }
        key.reset(raw);
        if (disposition != REG_CREATED_NEW_KEY) {
            error =
                "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd\\Key was made again by another program while "
                "this one wrote it; run dnssd-config again";
            return false;
        }
        // Windows takes the list from the creation; Wine creates the key with
        // its default list, so it is set once more, still before the secret.
        status = ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor_);
        if (status != ERROR_SUCCESS) {
            error = "the access list of the key cannot be set (error " + std::to_string(status) + ")";
            return false;
        }
        return true;
    }

private:
    LocalPointer<ACL> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
};

// Whether the key has an access list of its own (false: it inherits its
// parent's).
bool OwnList(HKEY key, bool& own, std::vector<uint8_t>& descriptor, std::string& error) {
    DWORD size = 0;
    ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    descriptor.resize(size);
    LSTATUS status = size == 0 ? ERROR_INVALID_DATA
                               : ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (status != ERROR_SUCCESS || !::GetSecurityDescriptorControl(descriptor.data(), &control, &revision)) {
        error = "the access list of the key cannot be read (error " +
                std::to_string(status != ERROR_SUCCESS ? status : ::GetLastError()) + ")";
        return false;
    }
    own = (control & SE_DACL_PROTECTED) != 0;
    return true;
}

// The secret's key first: a key cannot be deleted while it has subkeys.
bool DeleteKeys(std::string& error) {
    for (const wchar_t* path : {WideAreaConfig::kSecretKeyPath, WideAreaConfig::kKeyPath}) {
        LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            error = "the key HKLM\\" + Utf8(path) + " cannot be removed (error " + std::to_string(status) + ")";
            return false;
        }
    }
    return true;
}

// HKLM\SOFTWARE\Vorqa\DnsSd with the list it inherits, which lets every
// host program browse. A key with a list of its own (as version 1.0.0 left
// a keyed one, the secret in it) is removed and made again.
bool OpenInherited(UniqueKey& key, std::string& error) {
    auto create = [&] {
        HKEY raw = nullptr;
        LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideAreaConfig::kKeyPath, 0, nullptr, 0,
                                           KEY_READ | KEY_WRITE, nullptr, &raw, nullptr);
        if (status != ERROR_SUCCESS) {
            error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd cannot be created (error " + std::to_string(status) +
                    "; it needs an administrator)";
            return false;
        }
        key.reset(raw);
        return true;
    };
    bool own = false;
    std::vector<uint8_t> descriptor;
    if (!create() || !OwnList(key.get(), own, descriptor, error)) return false;
    if (!own) return true;
    key.reset();
    return DeleteKeys(error) && create();
}

}  // namespace

bool WideAreaConfig::Read(WideAreaConfig& config, std::string& error) {
    config = WideAreaConfig{};
    HKEY raw = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &raw);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) {
        error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd cannot be opened (error " + std::to_string(status) + ")";
        return false;
    }
    UniqueKey key(raw);
    if (!ReadText(key.get(), L"Domain", config.domain, error) ||
        !ReadText(key.get(), L"Server", config.server, error) ||
        !ReadText(key.get(), L"KeyName", config.keyName, error) ||
        !ReadText(key.get(), L"KeyAlgorithm", config.keyAlgorithm, error))
        return false;
    std::vector<uint8_t> poll;
    status = ReadValue(key.get(), L"PollSeconds", REG_DWORD, poll);
    if (status == ERROR_SUCCESS && poll.size() == sizeof(DWORD))
        config.pollSeconds = *reinterpret_cast<const DWORD*>(poll.data());
    else if (status != ERROR_FILE_NOT_FOUND) {
        error = "the value PollSeconds cannot be read (error " + std::to_string(status) + ")";
        return false;
    }
    // The secret's own key; version 1.0.0 kept the secret in this one.
    UniqueKey secretKey;
    status = ::RegOpenKeyExW(key.get(), kSecretSubkey, 0, KEY_READ, &raw);
    if (status == ERROR_SUCCESS) {
        secretKey.reset(raw);
    } else if (status != ERROR_FILE_NOT_FOUND) {
        error =
            "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd\\Key cannot be opened (error " + std::to_string(status) + ")";
        return false;
    }
    std::vector<uint8_t> protectedSecret;
    status = ReadValue(secretKey ? secretKey.get() : key.get(), L"KeySecret", REG_BINARY, protectedSecret);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) {
        error = "the value KeySecret cannot be read (error " + std::to_string(status) + ")";
        return false;
    }
    DATA_BLOB in{static_cast<DWORD>(protectedSecret.size()), protectedSecret.data()};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "the value KeySecret cannot be unprotected on this machine (error " +
                std::to_string(::GetLastError()) + ")";
        return false;
    }
    LocalPointer<BYTE> clear(out.pbData);
    config.secret = Secret(out.pbData, out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    return true;
}

bool WideAreaConfig::Write(const WideAreaConfig& config, std::string& error) {
    SecretAccess access;
    if (!config.secret.empty() && !access.Make(config.keyReaders, error)) return false;
    // Sealed before anything is changed, so that the secret's key is missing
    // for as short a time as can be (and a failure leaves the key as it was).
    // CryptProtectData only reads its input.
    DATA_BLOB in{static_cast<DWORD>(config.secret.size()), const_cast<BYTE*>(config.secret.data())};
    DATA_BLOB out{};
    if (!config.secret.empty() &&
        !::CryptProtectData(&in, L"Vorqa DNS-SD TSIG key", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "the secret cannot be protected (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    LocalPointer<BYTE> sealed(out.pbData);
    UniqueKey key;
    if (!OpenInherited(key, error)) return false;
    // The secret's key is made anew by every write, with the list of this
    // one: a handle opened on the old one (by an account that may no longer
    // read it) then reads a deleted key. A configuration without a key
    // holds nothing secret and has none.
    LSTATUS status = ::RegDeleteKeyW(key.get(), kSecretSubkey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error =
            "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd\\Key cannot be removed (error " + std::to_string(status) + ")";
        return false;
    }
    // Version 1.0.0 kept the secret in DnsSd itself.
    status = ::RegDeleteValueW(key.get(), L"KeySecret");
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = "the value KeySecret cannot be removed (error " + std::to_string(status) + ")";
        return false;
    }
    if (!WriteText(key.get(), L"Domain", config.domain, error) ||
        !WriteText(key.get(), L"Server", config.server, error) ||
        !WriteText(key.get(), L"KeyName", config.keyName, error) ||
        !WriteText(key.get(), L"KeyAlgorithm", config.keyAlgorithm, error))
        return false;
    const DWORD poll = config.pollSeconds;
    status = poll == 0 ? ::RegDeleteValueW(key.get(), L"PollSeconds")
                       : ::RegSetValueExW(key.get(), L"PollSeconds", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&poll), sizeof poll);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = "the value PollSeconds cannot be written (error " + std::to_string(status) + ")";
        return false;
    }
    if (config.secret.empty()) return true;
    UniqueKey secretKey;
    if (!access.Create(key.get(), kSecretSubkey, secretKey, error)) return false;
    status = ::RegSetValueExW(secretKey.get(), L"KeySecret", 0, REG_BINARY, out.pbData, out.cbData);
    if (status != ERROR_SUCCESS) {
        error = "the value KeySecret cannot be written (error " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool WideAreaConfig::Clear(std::string& error) { return DeleteKeys(error); }

bool WideAreaConfig::ReadAccess(std::vector<Access>& entries, bool& own, std::string& error) {
    entries.clear();
    own = false;
    // The list of the key that holds the secret, when there is one.
    HKEY raw = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecretKeyPath, 0, READ_CONTROL, &raw);
    if (status == ERROR_FILE_NOT_FOUND)
        status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, READ_CONTROL, &raw);
    if (status != ERROR_SUCCESS) {
        error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd cannot be opened (error " + std::to_string(status) + ")";
        return false;
    }
    UniqueKey key(raw);
    std::vector<uint8_t> descriptor;
    if (!OwnList(key.get(), own, descriptor, error)) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted)) {
        error = "the access list of the key cannot be read (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    if (!present || acl == nullptr) {
        entries.push_back({"everyone (the key has no access list)", true});
        return true;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back({AccountName(&allowed->SidStart), (allowed->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS});
    }
    return true;
}

std::optional<WideAreaSettings> WideAreaConfig::Settings(std::string& error) const {
    WideAreaSettings settings;
    if (domain.empty()) return settings;
    auto zone = DnsName::FromText(domain);
    if (!zone || zone->Empty()) {
        error = "the domain \"" + domain + "\" is not a DNS name";
        return std::nullopt;
    }
    settings.domain = *zone;
    if (keyName.empty() && secret.empty()) return settings;
    auto name = DnsName::FromText(keyName);
    if (!name || name->Empty()) {
        error = "the key name \"" + keyName + "\" is not a DNS name";
        return std::nullopt;
    }
    auto algorithm = TsigAlgorithmFromName(keyAlgorithm.empty() ? "hmac-sha256" : keyAlgorithm);
    if (!algorithm) {
        error = "the key algorithm \"" + keyAlgorithm + "\" is not supported (only hmac-sha256 and hmac-sha512)";
        return std::nullopt;
    }
    if (secret.size() < 16) {
        error = "the key's secret is missing or shorter than 16 bytes";
        return std::nullopt;
    }
    settings.keyName = *name;
    settings.algorithm = *algorithm;
    settings.secret = secret;
    return settings;
}

std::optional<uint32_t> WideAreaConfig::ServerAddress() const {
    if (server.empty()) return 0u;
    in_addr address{};
    if (::inet_pton(AF_INET, server.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}
