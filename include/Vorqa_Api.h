// Vorqa_Api: find the other computers on the LAN that run the same host
// application, and be found by them.
//
// The host application and the library are built with the same toolchain
// (mingw-w64 GCC, libstdc++) and share one heap: texts, sets, maps, lists and
// the device array cross this boundary as standard-library objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef VORQA_API_BUILDING
#define VORQA_API extern "C" __declspec(dllexport)
#else
#define VORQA_API extern "C" __declspec(dllimport)
#endif

// The one failure code of the library: the operation cannot be done now.
constexpr uint32_t VORQA_E_FAILED = 0x80045202u;
// The event identifier of every client callback call.
constexpr uint32_t EVENT_DEVICES_CHANGED = 0xABCDu;

struct ClientCallback {
    void (*notify)(uint32_t event, void* context);
    void* context;
};

#pragma pack(push, 1)
struct PanDeviceEntry {
    uint8_t deviceMac[6];
    uint8_t interfaceMac[6];
    uint8_t panData[64];   // the PAN library's own data, carried unchanged
    char deviceName[248];  // ends at its first zero byte or at the end of the entry
};

struct PanDeviceList {
    int32_t count;              // 0 or less: no entries
    PanDeviceEntry entries[1];  // count entries, back to back from byte 4
};
#pragma pack(pop)

static_assert(sizeof(PanDeviceEntry) == 324);
static_assert(offsetof(PanDeviceEntry, interfaceMac) == 6);
static_assert(offsetof(PanDeviceEntry, deviceName) == 76);
static_assert(offsetof(PanDeviceList, entries) == 4);

struct DeviceRecord {
    uint8_t validBonjour = 0;
    uint8_t validPan = 0;
    std::unordered_set<std::string> macAddresses;
    std::unordered_set<std::string> serviceIds;
    std::string machineGuid;
    std::string hostName;
    std::string advertisedName;
    std::map<std::string, std::string> macToIp;
    std::string deviceId;
    int32_t port = 0;
    PanDeviceEntry panDevice{};
    uint64_t lastResolved = 0;
};

// Layout with this toolchain's libstdc++ (string 32, unordered_set 56, map 48).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(DeviceRecord, macAddresses) == 8);
static_assert(offsetof(DeviceRecord, serviceIds) == 64);
static_assert(offsetof(DeviceRecord, machineGuid) == 120);
static_assert(offsetof(DeviceRecord, hostName) == 152);
static_assert(offsetof(DeviceRecord, advertisedName) == 184);
static_assert(offsetof(DeviceRecord, macToIp) == 216);
static_assert(offsetof(DeviceRecord, deviceId) == 264);
static_assert(offsetof(DeviceRecord, port) == 296);
static_assert(offsetof(DeviceRecord, panDevice) == 300);
static_assert(offsetof(DeviceRecord, lastResolved) == 624);
static_assert(sizeof(DeviceRecord) == 632);
#pragma GCC diagnostic pop

VORQA_API uint32_t Vorqa_Initialize(uint32_t hostPort, std::string identity);
VORQA_API uint32_t Vorqa_Uninitialize();
VORQA_API uint32_t Vorqa_RegisterCallback(ClientCallback* callback);
VORQA_API uint32_t Vorqa_DeregisterCallback(void (*notify)(uint32_t, void*));
VORQA_API uint32_t Vorqa_GetDiscoveredDevices(std::vector<DeviceRecord>& devices);
VORQA_API uint32_t Vorqa_RegisterService(std::list<int32_t>* services);
VORQA_API uint32_t Vorqa_DeregisterService(std::list<int32_t>* services);
VORQA_API uint32_t Vorqa_GetRawPanDeviceList(PanDeviceList** list);
VORQA_API uint32_t Vorqa_KillRawPanDeviceList(PanDeviceList* list);
VORQA_API void Vorqa_StopDiscoveryProcess(uint8_t value);
VORQA_API void Vorqa_UpdateAdvertisedName(std::string name);
