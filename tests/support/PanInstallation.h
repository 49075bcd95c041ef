// Writes the registry values that mark the PAN library as installed and
// name its directory, and removes them again. Only for tests that run in a
// prefix of their own (OWN_PREFIX), since the values are machine-wide.
#pragma once

#include <windows.h>

#include <string>

class PanInstallation {
public:
    // installed: the value of "Installed" (none when negative); directory:
    // "OndralBinDir" (none when empty), ending with a backslash.
    PanInstallation(int installed, const std::wstring& directory) {
        if (installed >= 0) {
            DWORD value = static_cast<DWORD>(installed);
            SetValue(kInstallKey, L"Installed", REG_DWORD, &value, sizeof(value));
        }
        if (!directory.empty())
            SetValue(kWirelessKey, L"OndralBinDir", REG_SZ, directory.c_str(),
                     static_cast<DWORD>((directory.size() + 1) * sizeof(wchar_t)));
    }
    ~PanInstallation() { Remove(); }
    PanInstallation(const PanInstallation&) = delete;
    PanInstallation& operator=(const PanInstallation&) = delete;

    static void Remove() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quovex"); }

    static void SetValue(const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(key);
    }

    // The folder of the running executable, with a trailing backslash.
    static std::wstring ExecutableDirectory() {
        wchar_t path[MAX_PATH] = {};
        DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path, length);
        return dir.substr(0, dir.find_last_of(L'\\') + 1);
    }

    static constexpr const wchar_t* kInstallKey = L"SOFTWARE\\Quovex\\Wireless\\Install\\Ruvo";
    static constexpr const wchar_t* kWirelessKey = L"SOFTWARE\\Quovex\\Wireless";
};
