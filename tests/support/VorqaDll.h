// Loads Vorqa_Api.dll the way a host application does and binds its eleven
// exports; FreeLibrary on destruction (unless released first).
#pragma once

#include <windows.h>

#include <stdexcept>

#include "Vorqa_Api.h"

class VorqaDll {
public:
    VorqaDll() : module_(::LoadLibraryW(L"Vorqa_Api.dll")) {
        if (module_ == nullptr) throw std::runtime_error("Vorqa_Api.dll not found");
        Bind(Initialize, "Vorqa_Initialize");
        Bind(Uninitialize, "Vorqa_Uninitialize");
        Bind(RegisterCallback, "Vorqa_RegisterCallback");
        Bind(DeregisterCallback, "Vorqa_DeregisterCallback");
        Bind(GetDiscoveredDevices, "Vorqa_GetDiscoveredDevices");
        Bind(RegisterService, "Vorqa_RegisterService");
        Bind(DeregisterService, "Vorqa_DeregisterService");
        Bind(GetRawPanDeviceList, "Vorqa_GetRawPanDeviceList");
        Bind(KillRawPanDeviceList, "Vorqa_KillRawPanDeviceList");
        Bind(StopDiscoveryProcess, "Vorqa_StopDiscoveryProcess");
        Bind(UpdateAdvertisedName, "Vorqa_UpdateAdvertisedName");
    }
    ~VorqaDll() { Unload(); }
    VorqaDll(const VorqaDll&) = delete;
    VorqaDll& operator=(const VorqaDll&) = delete;

    void Unload() {
        if (module_ != nullptr) ::FreeLibrary(module_);
        module_ = nullptr;
    }

    decltype(&Vorqa_Initialize) Initialize;
    decltype(&Vorqa_Uninitialize) Uninitialize;
    decltype(&Vorqa_RegisterCallback) RegisterCallback;
    decltype(&Vorqa_DeregisterCallback) DeregisterCallback;
    decltype(&Vorqa_GetDiscoveredDevices) GetDiscoveredDevices;
    decltype(&Vorqa_RegisterService) RegisterService;
    decltype(&Vorqa_DeregisterService) DeregisterService;
    decltype(&Vorqa_GetRawPanDeviceList) GetRawPanDeviceList;
    decltype(&Vorqa_KillRawPanDeviceList) KillRawPanDeviceList;
    decltype(&Vorqa_StopDiscoveryProcess) StopDiscoveryProcess;
    decltype(&Vorqa_UpdateAdvertisedName) UpdateAdvertisedName;

private:
    template <typename Fn>
    void Bind(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
        if (fn == nullptr) throw std::runtime_error(name);
    }

    HMODULE module_;
};
