// The C interface: each function turns its C arguments into the values that
// Vorqa_Api.dll takes, calls it, and turns the answer back into C. No
// standard-library object and no failure crosses into the caller.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "Vorqa_ApiC.h"
#include "VorqaC_DeviceList.h"
#include "platform/win/ExceptionPoolRelease.h"
#include "platform/win/GuardedCall.h"
#include "platform/win/WorkerWait.h"

static_assert(VORQAC_E_FAILED == VORQA_E_FAILED);
static_assert(VORQAC_EVENT_DEVICES_CHANGED == EVENT_DEVICES_CHANGED);
// The raw PAN list is passed through as it is, so both views of it must agree.
static_assert(sizeof(VorqaC_PanDeviceEntry) == sizeof(PanDeviceEntry));
static_assert(offsetof(VorqaC_PanDeviceEntry, interfaceMac) == offsetof(PanDeviceEntry, interfaceMac));
static_assert(offsetof(VorqaC_PanDeviceEntry, panData) == offsetof(PanDeviceEntry, panData));
static_assert(offsetof(VorqaC_PanDeviceEntry, deviceName) == offsetof(PanDeviceEntry, deviceName));
static_assert(offsetof(VorqaC_PanDeviceList, entries) == offsetof(PanDeviceList, entries));

namespace {

// Allocation is the only thing here that can fail; everything the library
// does is already caught inside it.
template <typename Operation>
uint32_t Guarded(Operation operation) {
    return GuardedCall(uint32_t{VORQAC_E_FAILED}, uint32_t{VORQAC_E_OUTOFMEMORY}, operation, [](const char* what) {
        char line[160];
        std::snprintf(line, sizeof(line), "Vorqa_ApiC -- EXCEPTION(%s)", what);
        ::OutputDebugStringA(line);
    });
}

bool ValidArray(const int32_t* values, size_t count) { return values != nullptr || count == 0; }

}  // namespace

[[gnu::init_priority(101)]] ExceptionPoolRelease exceptionPoolRelease;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    NoteProcessDetach(reason, reserved);
    return TRUE;
}

extern "C" {

const char* VorqaC_GetVersion(void) { return VORQA_VERSION_TEXT; }

uint32_t VorqaC_Initialize(uint32_t hostPort, const char* identity) {
    return Guarded([&] { return Vorqa_Initialize(hostPort, identity ? identity : ""); });
}

uint32_t VorqaC_Uninitialize(void) { return Vorqa_Uninitialize(); }

uint32_t VorqaC_RegisterCallback(VorqaC_Notify notify, void* context) {
    if (notify == nullptr) return VORQAC_E_INVALIDARG;
    // The library keeps a copy of the record, so it may live on this stack.
    ClientCallback callback{notify, context};
    return Vorqa_RegisterCallback(&callback);
}

uint32_t VorqaC_DeregisterCallback(VorqaC_Notify notify) { return Vorqa_DeregisterCallback(notify); }

uint32_t VorqaC_RegisterService(const int32_t* services, size_t count) {
    if (!ValidArray(services, count)) return VORQAC_E_INVALIDARG;
    return Guarded([&] {
        std::list<int32_t> list(services, services + count);
        return Vorqa_RegisterService(&list);
    });
}

uint32_t VorqaC_DeregisterService(const int32_t* services, size_t count) {
    if (!ValidArray(services, count)) return VORQAC_E_INVALIDARG;
    return Guarded([&] {
        std::list<int32_t> list(services, services + count);
        return Vorqa_DeregisterService(&list);
    });
}

uint32_t VorqaC_GetDiscoveredDevices(VorqaC_DeviceList** list) {
    if (list == nullptr) return VORQAC_E_INVALIDARG;
    *list = nullptr;
    return Guarded([&] {
        std::vector<DeviceRecord> records;
        uint32_t result = Vorqa_GetDiscoveredDevices(records);
        if (result != 0) return result;
        *list = new VorqaC_DeviceList(std::move(records), LocalSubnets::OfThisComputer());
        return VORQAC_OK;
    });
}

size_t VorqaC_DeviceCount(const VorqaC_DeviceList* list) { return list ? list->Count() : 0; }

const VorqaC_Device* VorqaC_DeviceAt(const VorqaC_DeviceList* list, size_t index) {
    return list ? list->At(index) : nullptr;
}

void VorqaC_FreeDeviceList(VorqaC_DeviceList* list) { delete list; }

uint32_t VorqaC_GetRawPanDeviceList(VorqaC_PanDeviceList** list) {
    if (list == nullptr) return VORQAC_E_INVALIDARG;
    return Vorqa_GetRawPanDeviceList(reinterpret_cast<PanDeviceList**>(list));
}

uint32_t VorqaC_KillRawPanDeviceList(VorqaC_PanDeviceList* list) {
    return Vorqa_KillRawPanDeviceList(reinterpret_cast<PanDeviceList*>(list));
}

uint32_t VorqaC_StopDiscoveryProcess(uint8_t value) {
    Vorqa_StopDiscoveryProcess(value);
    return VORQAC_OK;
}

uint32_t VorqaC_UpdateAdvertisedName(const char* name) {
    if (name == nullptr) return VORQAC_E_INVALIDARG;
    return Guarded([&] {
        Vorqa_UpdateAdvertisedName(name);
        return VORQAC_OK;
    });
}

}  // extern "C"
