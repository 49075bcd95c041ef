/* Vorqa_ApiC: the C interface of Vorqa_Api, for host applications in any
 * language that can call a C function in a DLL (C, C++ of any compiler,
 * .NET P/Invoke, Python ctypes, Delphi, ...).
 *
 * Vorqa_ApiC.dll forwards to Vorqa_Api.dll, which must lie beside it. Only
 * plain C types cross this boundary: texts are zero-terminated UTF-8, lists
 * are arrays with a count, and the device list is an opaque object that the
 * library allocates and the caller frees with VorqaC_FreeDeviceList. Nothing
 * that one side allocates is released by the other, so the caller may use any
 * compiler and run-time library.
 *
 * Every function returns a 32-bit result: VORQAC_OK (0), or a value with the
 * top bit set. The codes are listed below; docs/API.md has the details, how
 * long each call may block, and the threading rules. */
#ifndef VORQA_API_C_H
#define VORQA_API_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef VORQA_API_C_BUILDING
#define VORQAC_API __declspec(dllexport)
#else
#define VORQAC_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define VORQAC_OK 0u
/* The operation cannot be done now: no Vorqa_Initialize yet, already
 * initialised, no PAN library, nothing to tell the PAN library. */
#define VORQAC_E_FAILED 0x80045202u
/* A required pointer was null, or a count does not match its array. */
#define VORQAC_E_INVALIDARG 0x80070057u
/* Memory for the copy of the arguments or of the device list ran out. */
#define VORQAC_E_OUTOFMEMORY 0x8007000Eu
/* The release of a raw PAN device list failed inside the PAN library. */
#define VORQAC_E_FAIL 0x80004005u
/* Any other value is a result of the PAN library, passed on unchanged. */

/* The event identifier of every callback call. */
#define VORQAC_EVENT_DEVICES_CHANGED 0xABCDu

/* Called on one of the library's own threads, possibly while the library
 * holds its locks: it must return soon and must not call any function of
 * this interface (wake a thread of your own instead). */
typedef void (*VorqaC_Notify)(uint32_t event, void* context);

/* A MAC address of a device with the IPv4 address seen with it. */
typedef struct VorqaC_Address {
    const char* mac; /* "AA:BB:CC:DD:EE:FF" */
    const char* ip;  /* "10.0.0.5" */
} VorqaC_Address;

#pragma pack(push, 1)
/* One device of the Wi-Fi PAN library, 324 bytes. */
typedef struct VorqaC_PanDeviceEntry {
    uint8_t deviceMac[6];
    uint8_t interfaceMac[6];
    uint8_t panData[64];  /* the PAN library's own data, carried unchanged */
    char deviceName[248]; /* ends at its first zero byte or at the end of the entry */
} VorqaC_PanDeviceEntry;

/* The PAN library's raw list: a count, then count entries back to back. */
typedef struct VorqaC_PanDeviceList {
    int32_t count; /* 0 or less: no entries */
    VorqaC_PanDeviceEntry entries[1];
} VorqaC_PanDeviceList;
#pragma pack(pop)

/* One device, owned by the VorqaC_DeviceList it came from: every pointer
 * stays valid until that list is freed. Texts are never null ("" when the
 * device has none) and hold the peer's bytes up to the first zero byte;
 * they are what the peer sent, so treat them as untrusted. */
typedef struct VorqaC_Device {
    const char* hostName;       /* the peer's DNS host name, or the PAN device name */
    const char* advertisedName; /* the name the peer's host application set */
    const char* machineGuid;    /* the peer's identity (TXT "G") */
    const char* deviceId;
    int32_t port;          /* the peer host application's port (TXT "P"); 0 when unknown */
    uint8_t validBonjour;  /* 1: seen through DNS-SD */
    uint8_t validPan;      /* 1: seen through the Wi-Fi PAN library */
    uint64_t lastResolved; /* GetTickCount64() of the peer's last TXT reply; 0: never */
    size_t serviceIdCount;
    const char* const* serviceIds; /* three-digit texts, ascending ("100" to "103": the known services) */
    size_t macCount;
    const char* const* macAddresses; /* ascending */
    size_t addressCount;
    /* The device's MAC/IP pairs: first the localAddressCount pairs whose IP
     * lies on a subnet of one of this computer's own adapters (reachable
     * without a router: connect to addresses[0] when localAddressCount > 0),
     * then the others; ascending by MAC within each group. */
    const VorqaC_Address* addresses;
    VorqaC_PanDeviceEntry panDevice; /* zero unless validPan */
    /* Since 1.1.0 (VorqaC_GetVersion): how many of addresses, from the
     * first, are on one of this computer's own IPv4 subnets (the adapters
     * that are up, at the time of VorqaC_GetDiscoveredDevices). An older
     * Vorqa_ApiC.dll has no such field: check the version before reading it. */
    size_t localAddressCount;
} VorqaC_Device;

/* A snapshot of the device list, from VorqaC_GetDiscoveredDevices. */
typedef struct VorqaC_DeviceList VorqaC_DeviceList;

/* "1.2.3": the version of this interface and of the Vorqa_Api.dll it was
 * built with. The text is static. */
VORQAC_API const char* VorqaC_GetVersion(void);

/* Starts the library: hostPort is announced to the peers (TXT "P");
 * identity, when neither null nor "", replaces the registry's machine GUID.
 * VORQAC_E_FAILED when already initialised. Blocks a few milliseconds. */
VORQAC_API uint32_t VorqaC_Initialize(uint32_t hostPort, const char* identity);
/* Stops advertising and browsing and waits for the library's threads:
 * milliseconds (the advertising thread at most 5 s, the others until they
 * end: a callback that does not return holds this call). VORQAC_E_FAILED
 * when not initialised. */
VORQAC_API uint32_t VorqaC_Uninitialize(void);

/* Adds notify, called with context on every change of the peers. A second
 * registration of the same notify keeps the first context. notify and
 * whatever context points to must stay valid until VorqaC_DeregisterCallback
 * has returned. VORQAC_E_INVALIDARG for a null notify; VORQAC_E_FAILED when
 * not initialised. */
VORQAC_API uint32_t VorqaC_RegisterCallback(VorqaC_Notify notify, void* context);
/* Removes notify. A delivery already under way may still call it once,
 * also after this returns. 0 when notify was not registered;
 * VORQAC_E_FAILED when not initialised. */
VORQAC_API uint32_t VorqaC_DeregisterCallback(VorqaC_Notify notify);

/* Registers the host application's services (100 to 103 are announced to
 * the peers as TXT "S") and (re)starts advertising this computer; count 0
 * starts advertising with no service. services may be null only when count
 * is 0. Blocks until the previous advertiser has ended (milliseconds, at most
 * 5 s). VORQAC_E_FAILED when not initialised; with the PAN
 * library installed, also its result. */
VORQAC_API uint32_t VorqaC_RegisterService(const int32_t* services, size_t count);
/* Takes the services out of the registered ones and advertises the rest. */
VORQAC_API uint32_t VorqaC_DeregisterService(const int32_t* services, size_t count);

/* Sets *list to a new snapshot of the device list (the peers merged with the
 * PAN library's devices, this computer left out), or to null on failure.
 * Free it with VorqaC_FreeDeviceList. Blocks up to about 1 s (a peer's
 * TXT record on its way; with the PAN library up to 2 s more).
 * VORQAC_E_INVALIDARG for a null list; VORQAC_E_FAILED when not initialised. */
VORQAC_API uint32_t VorqaC_GetDiscoveredDevices(VorqaC_DeviceList** list);
/* The number of devices in list; 0 for a null list. */
VORQAC_API size_t VorqaC_DeviceCount(const VorqaC_DeviceList* list);
/* Device index of list, or null when list is null or index is not below
 * VorqaC_DeviceCount. */
VORQAC_API const VorqaC_Device* VorqaC_DeviceAt(const VorqaC_DeviceList* list, size_t index);
/* Releases list and everything it points to; null is allowed. */
VORQAC_API void VorqaC_FreeDeviceList(VorqaC_DeviceList* list);

/* The PAN library's own device list, passed through: *list is allocated by
 * the PAN library and must be given back with VorqaC_KillRawPanDeviceList.
 * VORQAC_E_FAILED without an instance or without the PAN library. */
VORQAC_API uint32_t VorqaC_GetRawPanDeviceList(VorqaC_PanDeviceList** list);
/* 0 and nothing done when the PAN library is not installed; VORQAC_E_FAIL
 * when its release failed; VORQAC_E_FAILED when not initialised. */
VORQAC_API uint32_t VorqaC_KillRawPanDeviceList(VorqaC_PanDeviceList* list);

/* Stores value as the PAN device monitor's discovery flag, which nothing
 * reads in this version: no behaviour changes. Never blocks. Always 0. */
VORQAC_API uint32_t VorqaC_StopDiscoveryProcess(uint8_t value);
/* The name announced to the peers (TXT "AN"), sent within about a second;
 * works before VorqaC_Initialize too. Never blocks.
 * VORQAC_E_INVALIDARG for a null name. */
VORQAC_API uint32_t VorqaC_UpdateAdvertisedName(const char* name);

#ifdef __cplusplus
}
#endif

/* The x64 layout that other languages declare (docs/API.md): fixed. */
#if defined(__cplusplus)
#define VORQAC_STATIC_ASSERT static_assert
#else
#define VORQAC_STATIC_ASSERT _Static_assert
#endif
VORQAC_STATIC_ASSERT(sizeof(VorqaC_PanDeviceEntry) == 324, "PAN entry layout");
VORQAC_STATIC_ASSERT(offsetof(VorqaC_PanDeviceList, entries) == 4, "PAN list layout");
#if defined(_WIN64)
VORQAC_STATIC_ASSERT(offsetof(VorqaC_Device, port) == 32, "device layout");
VORQAC_STATIC_ASSERT(offsetof(VorqaC_Device, lastResolved) == 40, "device layout");
VORQAC_STATIC_ASSERT(offsetof(VorqaC_Device, addresses) == 88, "device layout");
VORQAC_STATIC_ASSERT(offsetof(VorqaC_Device, panDevice) == 96, "device layout");
VORQAC_STATIC_ASSERT(offsetof(VorqaC_Device, localAddressCount) == 424, "device layout");
VORQAC_STATIC_ASSERT(sizeof(VorqaC_Device) == 432, "device layout");
#endif
#undef VORQAC_STATIC_ASSERT

#endif
