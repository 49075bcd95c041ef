// Run-time binding to the optional Wi-Fi PAN library, PanApi.dll: the
// installed check in the registry, the load from the directory that the
// registry names, and the 23 entry points looked up by name.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/UniqueResource.h"
#include "platform/pan/PanTypes.h"

// HKLM "SOFTWARE\Quovex\Wireless\Install\Ruvo" value "Installed" is the 32-bit 1.
bool IsPanInstalled();

// The full path of PanApi.dll: the "OndralBinDir" text of HKLM
// "SOFTWARE\Quovex\Wireless" followed by the file name; none when the value
// is missing, is not a full path (the library is never searched for), or
// the path would not fit 256 wide characters.
std::optional<std::wstring> PanLibraryPath();

class PanLibrary {
public:
    // The entry points in the order of the binding table.
    enum Entry : size_t {
        InitializePanApi,
        UninitializePanApi,
        GetPanAdapter,
        GetPanAPIVersion,
        ApiReleaseMemory,
        GetRadioState,
        SetRadioState,
        GetHwRadioState,
        RegisterQuovexCallback,
        DeregisterQuovexCallback,
        EnableDiscovery,
        InitiateDiscovery,
        GetDiscoveredDeviceList,
        GetOpMode,
        SetSecondaryDeviceList,
        GetSecondaryDeviceList,
        StartConnection,
        GetPanDeviceInfo,
        GetConnectedDevicesList,
        StopConnection,
        GetOperationalStatus,
        GetCapabilityInfo,
        SetThisDeviceInfo,
        EntryCount
    };
    static const std::array<const char*, EntryCount> entryNames;

    // Loads the library when it is installed and every entry point but the
    // three radio-state ones is found; otherwise stays unloaded.
    PanLibrary();
    ~PanLibrary();
    PanLibrary(const PanLibrary&) = delete;
    PanLibrary& operator=(const PanLibrary&) = delete;

    void Unload();
    bool Loaded() const { return loaded; }

    // Each answers VORQA_E_FAILED while the library is not loaded.
    uint32_t WifiPanGetPanAdapter(PanRequestHeader* header, void* buffer) const;
    uint32_t WifiPanGetDiscoveredDeviceList(int32_t adapterIndex, PanRequestHeader* header,
                                            PanDeviceList** list) const;
    uint32_t WifiPanApiReleaseMemory(void* memory) const;
    uint32_t WifiPanRegisterQuovexCallback(const PanCallbackRecord* record) const;
    uint32_t WifiPanDeregisterQuovexCallback(PanNotificationFunction function) const;
    uint32_t WifiPanSetSecondaryDeviceList(int32_t adapterIndex, PanRequestHeader* header, void* buffer,
                                           uint32_t mode) const;

private:
    template <typename Fn>
    Fn Get(Entry entry) const {
        return loaded ? reinterpret_cast<Fn>(reinterpret_cast<void*>(entries[entry])) : nullptr;
    }

    bool loaded = false;
    UniqueModule module;
    std::array<FARPROC, EntryCount> entries{};
};
