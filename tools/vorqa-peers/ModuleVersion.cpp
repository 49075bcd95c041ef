#include "ModuleVersion.h"

#include <windows.h>

#include <cstdio>
#include <vector>

std::wstring LoadedModulePath(const wchar_t* moduleName) {
    HMODULE module = ::GetModuleHandleW(moduleName);
    if (module == nullptr) return {};
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> LoadedModuleVersion(const wchar_t* moduleName) {
    std::wstring path = LoadedModulePath(moduleName);
    if (path.empty()) return std::nullopt;
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
        infoSize < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
        return std::nullopt;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u", unsigned{HIWORD(info->dwFileVersionMS)},
                  unsigned{LOWORD(info->dwFileVersionMS)}, unsigned{HIWORD(info->dwFileVersionLS)});
    return std::string(text);
}
