// The values exchanged with the Wi-Fi PAN library, PanApi.dll: the request
// header, the callback record, the notification record and the signatures of
// the entry points. Shared by the library binding and by our own PanApi.dll.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Vorqa_Api.h"

// Passed with every buffer given to the PAN library.
struct PanRequestHeader {
    uint32_t version = 145;
    uint32_t size = 0;  // byte size of the buffer passed with the header
    uint64_t reserved = 0;
};
static_assert(sizeof(PanRequestHeader) == 16);

constexpr uint32_t PAN_HEADER_VERSION = 145;
constexpr uint32_t PAN_ADAPTER_BUFFER_SIZE = 1256;
constexpr uint32_t PAN_DEVICE_LIST_REQUEST_SIZE = 328;  // a PanDeviceList with one entry
constexpr uint32_t PAN_SERVICE_ENTRY_SIZE = 12;

// The record the PAN library passes to a registered callback; it lives only
// during the call. Only `code` is read.
struct PanNotificationRecord {
    uint32_t size = sizeof(PanNotificationRecord);
    uint32_t version = PAN_HEADER_VERSION;
    uint32_t code = 0;
    uint32_t reserved = 0;
};
static_assert(offsetof(PanNotificationRecord, code) == 8);

constexpr uint32_t PAN_NOTIFY_DEVICES_CHANGED = 1379;
constexpr uint32_t PAN_NOTIFY_CONNECTION = 256;

using PanNotificationFunction = void (*)(const PanNotificationRecord* record, void* context);

struct PanCallbackRecord {
    PanNotificationFunction function;
    void* context;
};

// WifiPanRegisterQuovexCallback with a null record.
constexpr uint32_t VORQA_E_NO_CALLBACK = 0x8004626Du;

// Modes of WifiPanSetSecondaryDeviceList.
constexpr uint32_t PAN_SERVICES_REGISTER = 1;
constexpr uint32_t PAN_SERVICES_DEREGISTER = 2;

// Signatures of the entry points that this system calls. The other entry
// points take a header and a buffer and are never called here.
using WifiPanGetPanAdapterFn = uint32_t (*)(PanRequestHeader* header, void* buffer);
using WifiPanGetDiscoveredDeviceListFn = uint32_t (*)(int32_t adapterIndex, PanRequestHeader* header,
                                                      PanDeviceList** list);
using WifiPanApiReleaseMemoryFn = uint32_t (*)(void* memory);
using WifiPanRegisterQuovexCallbackFn = uint32_t (*)(const PanCallbackRecord* record);
using WifiPanDeregisterQuovexCallbackFn = uint32_t (*)(PanNotificationFunction function);
using WifiPanSetSecondaryDeviceListFn = uint32_t (*)(int32_t adapterIndex, PanRequestHeader* header, void* buffer,
                                                     uint32_t mode);
using WifiPanUnusedEntryFn = uint32_t (*)(PanRequestHeader* header, void* buffer);
