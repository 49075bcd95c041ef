// The control functions of our own PanApi.dll, for tests and demos. The
// library's device list comes from these calls or from the device file
// "PanDevices.txt" beside the DLL, which it re-reads: whenever the file's
// text changes while a callback is registered, the library sends
// notification 1379 from a thread of its own.
//
// Device file: one device per line, "deviceMac interfaceMac name", MACs as
// "02:11:22:33:44:55" (all zero for none), the name the rest of the line;
// empty lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>

#include "Vorqa_Api.h"

#ifdef PANAPI_BUILDING
#define PANAPI_CONTROL extern "C" __declspec(dllexport)
#else
#define PANAPI_CONTROL extern "C" __declspec(dllimport)
#endif

// The adapter index that the library names unless a test sets another.
constexpr int32_t PAN_DEFAULT_ADAPTER_INDEX = 7;
// Answers of the library to bad requests.
constexpr uint32_t PAN_E_INVALIDARG = 0x80070057u;
constexpr uint32_t PAN_E_NOT_FOUND = 0x80070490u;

// One recorded WifiPanSetSecondaryDeviceList call.
struct PanPublishCall {
    int32_t adapterIndex;
    uint32_t headerVersion;
    uint32_t headerSize;
    uint32_t mode;
    uint8_t entry[12];
};

struct PanTestStats {
    int32_t callbacks;       // registered callback records
    int32_t adapterQueries;  // WifiPanGetPanAdapter calls
    int32_t listRequests;    // WifiPanGetDiscoveredDeviceList calls
    int32_t lastListAdapterIndex;
    uint32_t lastListHeaderSize;
    int32_t outstandingLists;  // lists handed out and not yet released
    int32_t badRequests;       // calls refused for a bad header or argument
};

// Back to the state at load: no devices, no recorded calls, default adapter.
PANAPI_CONTROL void PanTest_Reset();
PANAPI_CONTROL void PanTest_SetDevices(const PanDeviceEntry* entries, int32_t count);
// The adapter query answers `result`; on 0 it names `index`.
PANAPI_CONTROL void PanTest_SetAdapter(int32_t index, uint32_t result);
// The answers of the next WifiPanSetSecondaryDeviceList calls, one per call;
// afterwards they answer 0.
PANAPI_CONTROL void PanTest_SetPublishResults(const uint32_t* results, int32_t count);
// Copies up to `max` recorded calls, oldest first; returns how many exist.
PANAPI_CONTROL int32_t PanTest_GetPublishCalls(PanPublishCall* calls, int32_t max);
// Sends a notification with the code to every registered callback on the
// calling thread; returns how many were called.
PANAPI_CONTROL int32_t PanTest_Notify(uint32_t code);
PANAPI_CONTROL void PanTest_GetStats(PanTestStats* stats);
