// Our own Wi-Fi PAN library: the 23 entry points that the PAN library
// binding looks up, and the control functions of PanApiControl.h. The entry
// points that the system never calls answer PAN_E_NOTIMPL.
#include <windows.h>

#include "PanApiControl.h"
#include "PanState.h"
#include "platform/win/ExceptionPoolRelease.h"
#include "platform/win/WorkerWait.h"

namespace {

constexpr uint32_t PAN_E_NOTIMPL = 0x80004001u;
[[gnu::init_priority(101)]] ExceptionPoolRelease exceptionPoolRelease;
PanState state;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    NoteProcessDetach(reason, reserved);
    return TRUE;
}

#define PAN_EXPORT extern "C" __declspec(dllexport)
#define PAN_UNUSED_ENTRY(name) \
    PAN_EXPORT uint32_t name(PanRequestHeader*, void*) { return PAN_E_NOTIMPL; }

PAN_UNUSED_ENTRY(WifiPanInitializePanApi)
PAN_UNUSED_ENTRY(WifiPanUninitializePanApi)
PAN_UNUSED_ENTRY(WifiPanGetPanAPIVersion)
#ifndef PANAPI_WITHOUT_RADIO_STATE
PAN_UNUSED_ENTRY(WifiPanGetRadioState)
PAN_UNUSED_ENTRY(WifiPanSetRadioState)
PAN_UNUSED_ENTRY(WifiPanGetHwRadioState)
#endif
PAN_UNUSED_ENTRY(WifiPanEnableDiscovery)
PAN_UNUSED_ENTRY(WifiPanInitiateDiscovery)
#ifndef PANAPI_WITHOUT_OP_MODE
PAN_UNUSED_ENTRY(WifiPanGetOpMode)
#endif
PAN_UNUSED_ENTRY(WifiPanGetSecondaryDeviceList)
PAN_UNUSED_ENTRY(WifiPanStartConnection)
PAN_UNUSED_ENTRY(WifiPanGetPanDeviceInfo)
PAN_UNUSED_ENTRY(WifiPanGetConnectedDevicesList)
PAN_UNUSED_ENTRY(WifiPanStopConnection)
PAN_UNUSED_ENTRY(WifiPanGetOperationalStatus)
PAN_UNUSED_ENTRY(WifiPanGetCapabilityInfo)
PAN_UNUSED_ENTRY(WifiPanSetThisDeviceInfo)

PAN_EXPORT uint32_t WifiPanGetPanAdapter(PanRequestHeader* header, void* buffer) {
    return state.GetPanAdapter(header, buffer);
}

PAN_EXPORT uint32_t WifiPanGetDiscoveredDeviceList(int32_t adapterIndex, PanRequestHeader* header,
                                                   PanDeviceList** list) {
    return state.GetDiscoveredDeviceList(adapterIndex, header, list);
}

PAN_EXPORT uint32_t WifiPanApiReleaseMemory(void* memory) { return state.ReleaseMemory(memory); }

PAN_EXPORT uint32_t WifiPanRegisterQuovexCallback(const PanCallbackRecord* record) {
    return state.RegisterCallback(record);
}

PAN_EXPORT uint32_t WifiPanDeregisterQuovexCallback(PanNotificationFunction function) {
    return state.DeregisterCallback(function);
}

PAN_EXPORT uint32_t WifiPanSetSecondaryDeviceList(int32_t adapterIndex, PanRequestHeader* header, void* buffer,
                                                  uint32_t mode) {
    return state.SetSecondaryDeviceList(adapterIndex, header, buffer, mode);
}

PANAPI_CONTROL void PanTest_Reset() { state.Reset(); }
PANAPI_CONTROL void PanTest_SetDevices(const PanDeviceEntry* entries, int32_t count) {
    state.SetDevices(entries, count);
}
PANAPI_CONTROL void PanTest_SetAdapter(int32_t index, uint32_t result) { state.SetAdapter(index, result); }
PANAPI_CONTROL void PanTest_SetPublishResults(const uint32_t* results, int32_t count) {
    state.SetPublishResults(results, count);
}
PANAPI_CONTROL int32_t PanTest_GetPublishCalls(PanPublishCall* calls, int32_t max) {
    return state.GetPublishCalls(calls, max);
}
PANAPI_CONTROL int32_t PanTest_Notify(uint32_t code) { return state.Notify(code); }
PANAPI_CONTROL void PanTest_GetStats(PanTestStats* stats) { state.GetStats(stats); }
