#include "WideAreaConfig.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "platform/win/UniqueResource.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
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
    void operator()(BYTE* p) const { ::LocalFree(p); }
};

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
    if (!ReadText(key.get(), L"Domain", config.domain, error) || !ReadText(key.get(), L"Server", config.server, error) ||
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
    std::vector<uint8_t> protectedSecret;
    status = ReadValue(key.get(), L"KeySecret", REG_BINARY, protectedSecret);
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
    std::unique_ptr<BYTE, LocalFreeDeleter> clear(out.pbData);
    config.secret.assign(out.pbData, out.pbData + out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    return true;
}

bool WideAreaConfig::Write(const WideAreaConfig& config, std::string& error) {
    HKEY raw = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                       &raw, nullptr);
    if (status != ERROR_SUCCESS) {
        error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd cannot be created (error " + std::to_string(status) +
                "; it needs an administrator)";
        return false;
    }
    UniqueKey key(raw);
    std::vector<uint8_t> secret = config.secret;
    DATA_BLOB in{static_cast<DWORD>(secret.size()), secret.data()};
    DATA_BLOB out{};
    if (!secret.empty() && !::CryptProtectData(&in, L"Vorqa DNS-SD TSIG key", nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "the secret cannot be protected (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    std::unique_ptr<BYTE, LocalFreeDeleter> sealed(out.pbData);
    ::SecureZeroMemory(secret.data(), secret.size());
    if (!WriteText(key.get(), L"Domain", config.domain, error) || !WriteText(key.get(), L"Server", config.server, error) ||
        !WriteText(key.get(), L"KeyName", config.keyName, error) ||
        !WriteText(key.get(), L"KeyAlgorithm", config.keyAlgorithm, error))
        return false;
    const DWORD poll = config.pollSeconds;
    status = poll == 0 ? ::RegDeleteValueW(key.get(), L"PollSeconds")
                       : ::RegSetValueExW(key.get(), L"PollSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&poll),
                                          sizeof poll);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = "the value PollSeconds cannot be written (error " + std::to_string(status) + ")";
        return false;
    }
    status = config.secret.empty() ? ::RegDeleteValueW(key.get(), L"KeySecret")
                                   : ::RegSetValueExW(key.get(), L"KeySecret", 0, REG_BINARY, out.pbData, out.cbData);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = "the value KeySecret cannot be written (error " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool WideAreaConfig::Clear(std::string& error) {
    LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKeyPath);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    error = "the key HKLM\\SOFTWARE\\Vorqa\\DnsSd cannot be removed (error " + std::to_string(status) + ")";
    return false;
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
    if (!keyAlgorithm.empty() && !LabelEquals(keyAlgorithm, kAlgorithm) &&
        !LabelEquals(keyAlgorithm, std::string(kAlgorithm) + ".")) {
        error = "the key algorithm \"" + keyAlgorithm + "\" is not supported (only hmac-sha256)";
        return std::nullopt;
    }
    if (secret.size() < 16) {
        error = "the key's secret is missing or shorter than 16 bytes";
        return std::nullopt;
    }
    settings.keyName = *name;
    settings.secret = secret;
    return settings;
}

std::optional<uint32_t> WideAreaConfig::ServerAddress() const {
    if (server.empty()) return 0u;
    in_addr address{};
    if (::inet_pton(AF_INET, server.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}
