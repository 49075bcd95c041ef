// The service core's link to the Wi-Fi PAN library: keeps the PAN adapter
// index, fetches and releases the raw device list, tells the library of the
// registered service numbers, and turns notifications 1379 and 256 into
// service events.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <list>

#include "api/ServiceEvent.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"
#include "pan/PanLibrary.h"

class PanDeviceMonitor {
public:
    // Loads the library, asks it for the adapter and registers for its
    // notifications. The callback and context are used until destruction.
    PanDeviceMonitor(ServiceEventCallback eventCallback, void* eventContext);
    // Deregisters, then waits until no notification of the library still
    // runs and the notification worker has delivered what it was given, then
    // unloads the library.
    ~PanDeviceMonitor();
    PanDeviceMonitor(const PanDeviceMonitor&) = delete;
    PanDeviceMonitor& operator=(const PanDeviceMonitor&) = delete;

    int32_t RefreshAdapter();
    // One library call per number, mode 1 (registering) or 2; the result of
    // the last call. VORQA_E_FAILED for an empty list or without an adapter.
    uint32_t PublishServices(const std::list<int32_t>& services, bool registering);
    uint32_t GetRawPanDeviceList(PanDeviceList** list);
    uint32_t KillRawPanDeviceList(PanDeviceList* list);
    uint32_t RegisterPanCallback();
    uint32_t DeregisterPanCallback();

    // The function of the registered callback record; context is the monitor.
    static void OnPanNotification(const PanNotificationRecord* record, void* context);

    void SetDiscoveryFlag(uint8_t value) { discoveryFlag.store(value); }
    uint8_t DiscoveryFlag() const { return discoveryFlag.load(); }
    bool LibraryLoaded() const { return library.Loaded(); }

private:
    // Delivers the device-list changes, in turn, outside the library's thread.
    void NotificationWorker(WorkerSignals& signals);
    static bool EnterNotification(PanDeviceMonitor* monitor);
    void LeaveNotification();

    PanLibrary library;
    int32_t adapterIndex = -1;
    std::atomic<uint8_t> discoveryFlag{1};
    ServiceEventCallback eventCallback;
    void* eventContext;
    // Notifications in progress on the library's threads; guarded by the
    // process-wide lock of the live monitors. The idle event is set at zero.
    long inFlight = 0;
    UniqueHandle idleEvent;
    // Device-list changes not yet delivered, and the event that tells of them.
    std::atomic<long> pendingChanges{0};
    UniqueHandle changesEvent;
    Worker notifier;  // last: it uses everything above
};
