#include "pan/PanLibrary.h"

#include <cwchar>

#include "diag/CLogger.h"

namespace {

constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Quovex\\Wireless\\Install\\Ruvo";
constexpr wchar_t kWirelessKey[] = L"SOFTWARE\\Quovex\\Wireless";
constexpr wchar_t kLibraryFile[] = L"PanApi.dll";
constexpr DWORD kMaxDirectoryBytes = 462;
constexpr size_t kMaxPathChars = 256;  // with the terminating zero

bool IsOptional(size_t entry) {
    return entry == PanLibrary::GetRadioState || entry == PanLibrary::SetRadioState ||
           entry == PanLibrary::GetHwRadioState;
}

// A full path: a drive letter with its root (C:\...) or a network or device
// path (\\server\share\...). Anything else (empty, relative to the current
// folder or drive, an unexpanded variable) would have LoadLibraryW search
// the process's folders for a library of that name.
bool IsFullPath(const std::wstring& path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && separator(path[2]))
        return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

UniqueKey OpenMachineKey(const wchar_t* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return UniqueKey();
    return UniqueKey(key);
}

}  // namespace

const std::array<const char*, PanLibrary::EntryCount> PanLibrary::entryNames = {
    "WifiPanInitializePanApi",        "WifiPanUninitializePanApi",
    "WifiPanGetPanAdapter",           "WifiPanGetPanAPIVersion",
    "WifiPanApiReleaseMemory",        "WifiPanGetRadioState",
    "WifiPanSetRadioState",           "WifiPanGetHwRadioState",
    "WifiPanRegisterQuovexCallback",  "WifiPanDeregisterQuovexCallback",
    "WifiPanEnableDiscovery",         "WifiPanInitiateDiscovery",
    "WifiPanGetDiscoveredDeviceList", "WifiPanGetOpMode",
    "WifiPanSetSecondaryDeviceList",  "WifiPanGetSecondaryDeviceList",
    "WifiPanStartConnection",         "WifiPanGetPanDeviceInfo",
    "WifiPanGetConnectedDevicesList", "WifiPanStopConnection",
    "WifiPanGetOperationalStatus",    "WifiPanGetCapabilityInfo",
    "WifiPanSetThisDeviceInfo",
};

bool IsPanInstalled() {
    UniqueKey key = OpenMachineKey(kInstallKey);
    if (!key) return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegQueryValueExW(key.get(), L"Installed", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return false;
    return type == REG_DWORD && size == sizeof(value) && value == 1;
}

std::optional<std::wstring> PanLibraryPath() {
    UniqueKey key = OpenMachineKey(kWirelessKey);
    if (!key) return std::nullopt;
    // The value need not end with a zero: the buffer has room for one more.
    wchar_t directory[kMaxDirectoryBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD size = kMaxDirectoryBytes;
    if (::RegQueryValueExW(key.get(), L"OndralBinDir", nullptr, &type, reinterpret_cast<BYTE*>(directory),
                           &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::wstring path(directory, wcsnlen(directory, size / sizeof(wchar_t)));
    if (!IsFullPath(path)) {
        logger.Log("PanLibrary - refused: OndralBinDir is not a full path, PanApi.dll is not loaded");
        return std::nullopt;
    }
    path += kLibraryFile;
    if (path.size() >= kMaxPathChars) return std::nullopt;
    return path;
}

PanLibrary::PanLibrary() {
    if (!IsPanInstalled()) return;
    std::optional<std::wstring> path = PanLibraryPath();
    if (!path) return;
    module.reset(::LoadLibraryW(path->c_str()));
    if (!module) return;
    for (size_t i = 0; i < EntryCount; ++i) {
        entries[i] = ::GetProcAddress(module.get(), entryNames[i]);
        if (entries[i] == nullptr && !IsOptional(i)) {
            entries.fill(nullptr);
            module.reset();
            return;
        }
    }
    loaded = true;
}

PanLibrary::~PanLibrary() { Unload(); }

void PanLibrary::Unload() {
    if (!module) return;
    loaded = false;
    entries.fill(nullptr);
    module.reset();
}

uint32_t PanLibrary::WifiPanGetPanAdapter(PanRequestHeader* header, void* buffer) const {
    auto fn = Get<WifiPanGetPanAdapterFn>(GetPanAdapter);
    return fn ? fn(header, buffer) : VORQA_E_FAILED;
}

uint32_t PanLibrary::WifiPanGetDiscoveredDeviceList(int32_t adapterIndex, PanRequestHeader* header,
                                                    PanDeviceList** list) const {
    auto fn = Get<WifiPanGetDiscoveredDeviceListFn>(GetDiscoveredDeviceList);
    return fn ? fn(adapterIndex, header, list) : VORQA_E_FAILED;
}

uint32_t PanLibrary::WifiPanApiReleaseMemory(void* memory) const {
    auto fn = Get<WifiPanApiReleaseMemoryFn>(ApiReleaseMemory);
    return fn ? fn(memory) : VORQA_E_FAILED;
}

uint32_t PanLibrary::WifiPanRegisterQuovexCallback(const PanCallbackRecord* record) const {
    auto fn = Get<WifiPanRegisterQuovexCallbackFn>(RegisterQuovexCallback);
    return fn ? fn(record) : VORQA_E_FAILED;
}

uint32_t PanLibrary::WifiPanDeregisterQuovexCallback(PanNotificationFunction function) const {
    auto fn = Get<WifiPanDeregisterQuovexCallbackFn>(DeregisterQuovexCallback);
    return fn ? fn(function) : VORQA_E_FAILED;
}

uint32_t PanLibrary::WifiPanSetSecondaryDeviceList(int32_t adapterIndex, PanRequestHeader* header, void* buffer,
                                                   uint32_t mode) const {
    auto fn = Get<WifiPanSetSecondaryDeviceListFn>(SetSecondaryDeviceList);
    return fn ? fn(adapterIndex, header, buffer, mode) : VORQA_E_FAILED;
}
