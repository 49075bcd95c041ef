/* The C interface as a C program sees it (compiled as C, not C++).
 *
 *   capi_check.exe                        result codes of every function, without peers
 *   capi_check.exe --peer GUID SECONDS    lists the peer GUID through the C interface
 *
 * Prints one line per failed check and exits 1 when any failed. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Vorqa_ApiC.h"

static int failures = 0;
static volatile LONG events = 0;

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        unsigned long long a_ = (unsigned long long)(actual), e_ = (unsigned long long)(expected); \
        if (a_ != e_) {                                                                            \
            printf("FAIL line %d: %s is 0x%llx, expected 0x%llx\n", __LINE__, #actual, a_, e_);    \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void OnDevicesChanged(uint32_t event, void* context) {
    if (event == VORQAC_EVENT_DEVICES_CHANGED && context == &events) InterlockedIncrement(&events);
}

static int IsVersionText(const char* text) {
    int dots = 0, digits = 0;
    for (; *text; ++text) {
        if (*text == '.') {
            if (digits == 0) return 0;
            ++dots;
            digits = 0;
        } else if (*text >= '0' && *text <= '9') {
            ++digits;
        } else {
            return 0;
        }
    }
    return dots == 2 && digits > 0;
}

static void CheckContract(void) {
    const int32_t services[] = {101, 103};
    VorqaC_DeviceList* list = (VorqaC_DeviceList*)&failures; /* must be overwritten */
    VorqaC_PanDeviceList* raw = NULL;

    if (!IsVersionText(VorqaC_GetVersion())) {
        printf("FAIL: version \"%s\"\n", VorqaC_GetVersion());
        ++failures;
    }

    /* Before VorqaC_Initialize. */
    CHECK_EQ(VorqaC_Uninitialize(), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_RegisterCallback(OnDevicesChanged, (void*)&events), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_DeregisterCallback(OnDevicesChanged), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_RegisterService(services, 2), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_DeregisterService(services, 2), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_GetDiscoveredDevices(&list), VORQAC_E_FAILED);
    CHECK_EQ(list, NULL);
    CHECK_EQ(VorqaC_GetRawPanDeviceList(&raw), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_KillRawPanDeviceList(NULL), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_StopDiscoveryProcess(1), VORQAC_OK);
    CHECK_EQ(VorqaC_UpdateAdvertisedName("C desk"), VORQAC_OK);

    /* Arguments that cannot be right, refused whatever the state. */
    CHECK_EQ(VorqaC_RegisterCallback(NULL, NULL), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_RegisterService(NULL, 1), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_DeregisterService(NULL, 3), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_GetDiscoveredDevices(NULL), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_GetRawPanDeviceList(NULL), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_UpdateAdvertisedName(NULL), VORQAC_E_INVALIDARG);
    CHECK_EQ(VorqaC_DeviceCount(NULL), 0);
    CHECK_EQ(VorqaC_DeviceAt(NULL, 0), NULL);
    VorqaC_FreeDeviceList(NULL);

    /* Initialised, on a computer without a PAN library or peers. */
    CHECK_EQ(VorqaC_Initialize(5000, NULL), VORQAC_OK);
    CHECK_EQ(VorqaC_Initialize(5001, "other"), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_RegisterCallback(OnDevicesChanged, (void*)&events), VORQAC_OK);
    CHECK_EQ(VorqaC_RegisterService(services, 2), VORQAC_OK);
    CHECK_EQ(VorqaC_RegisterService(NULL, 0), VORQAC_OK);
    CHECK_EQ(VorqaC_DeregisterService(services, 1), VORQAC_OK);
    CHECK_EQ(VorqaC_GetDiscoveredDevices(&list), VORQAC_OK);
    if (list == NULL) {
        printf("FAIL: no device list\n");
        ++failures;
    } else {
        CHECK_EQ(VorqaC_DeviceCount(list), 0);
        CHECK_EQ(VorqaC_DeviceAt(list, 0), NULL);
        VorqaC_FreeDeviceList(list);
    }
    CHECK_EQ(VorqaC_GetRawPanDeviceList(&raw), VORQAC_E_FAILED);
    CHECK_EQ(VorqaC_KillRawPanDeviceList(raw), VORQAC_OK);
    CHECK_EQ(VorqaC_DeregisterCallback(OnDevicesChanged), VORQAC_OK);
    CHECK_EQ(VorqaC_DeregisterCallback(OnDevicesChanged), VORQAC_OK);
    CHECK_EQ(VorqaC_Uninitialize(), VORQAC_OK);
    CHECK_EQ(VorqaC_Uninitialize(), VORQAC_E_FAILED);
}

static void PrintDevice(const VorqaC_Device* d) {
    size_t i;
    printf("peer host=%s name=%s guid=%s port=%d dnssd=%u pan=%u services=", d->hostName, d->advertisedName,
           d->machineGuid, (int)d->port, (unsigned)d->validBonjour, (unsigned)d->validPan);
    for (i = 0; i < d->serviceIdCount; ++i) printf("%s%s", i ? "," : "", d->serviceIds[i]);
    printf(" addresses=");
    for (i = 0; i < d->addressCount; ++i) printf("%s%s=%s", i ? "," : "", d->addresses[i].mac, d->addresses[i].ip);
    printf(" local=%u\n", (unsigned)d->localAddressCount);
}

/* Waits until the device list holds the peer guid; 0 when it did in time. */
static int ListPeer(const char* guid, unsigned seconds) {
    const int32_t services[] = {102};
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
    int found = 0;

    ULONGLONG start = GetTickCount64(), registered;
    CHECK_EQ(VorqaC_Initialize(5102, NULL), VORQAC_OK);
    CHECK_EQ(VorqaC_RegisterCallback(OnDevicesChanged, (void*)&events), VORQAC_OK);
    registered = GetTickCount64();
    CHECK_EQ(VorqaC_RegisterService(services, 1), VORQAC_OK);
    printf("took: Initialize %llu ms, RegisterService %llu ms\n", registered - start,
           GetTickCount64() - registered);
    CHECK_EQ(VorqaC_UpdateAdvertisedName("C host"), VORQAC_OK);
    while (!found && GetTickCount64() < deadline) {
        VorqaC_DeviceList* list = NULL;
        size_t i;
        ULONGLONG asked;
        Sleep(1000);
        asked = GetTickCount64();
        if (VorqaC_GetDiscoveredDevices(&list) != VORQAC_OK) continue;
        printf("took: GetDiscoveredDevices %llu ms, %u devices\n", GetTickCount64() - asked,
               (unsigned)VorqaC_DeviceCount(list));
        for (i = 0; i < VorqaC_DeviceCount(list); ++i) {
            const VorqaC_Device* d = VorqaC_DeviceAt(list, i);
            /* The peer's first TXT reply brings its GUID, port and addresses. */
            if (strcmp(d->machineGuid, guid) == 0 && d->port != 0 && d->addressCount > 0) {
                if (d->localAddressCount > d->addressCount) {
                    printf("FAIL: %u local addresses of %u\n", (unsigned)d->localAddressCount,
                           (unsigned)d->addressCount);
                    ++failures;
                }
                PrintDevice(d);
                found = 1;
            }
        }
        VorqaC_FreeDeviceList(list);
    }
    start = GetTickCount64();
    CHECK_EQ(VorqaC_DeregisterService(services, 1), VORQAC_OK);
    printf("took: DeregisterService (a new advertiser in place of the running one) %llu ms\n",
           GetTickCount64() - start);
    CHECK_EQ(VorqaC_DeregisterCallback(OnDevicesChanged), VORQAC_OK);
    start = GetTickCount64();
    CHECK_EQ(VorqaC_Uninitialize(), VORQAC_OK);
    printf("took: Uninitialize %llu ms\n", GetTickCount64() - start);
    if (!found) {
        printf("FAIL: peer %s not listed within %u s\n", guid, seconds);
        ++failures;
    }
    if (events == 0) {
        printf("FAIL: the callback was never called\n");
        ++failures;
    }
    return failures;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--peer") == 0) {
        ListPeer(argv[2], (unsigned)atoi(argv[3]));
    } else if (argc == 1) {
        CheckContract();
    } else {
        fprintf(stderr, "usage: capi_check.exe [--peer GUID SECONDS]\n");
        return 2;
    }
    printf("%s\n", failures ? "capi_check: FAILED" : "capi_check: passed");
    return failures ? 1 : 0;
}
