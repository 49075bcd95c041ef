#include "pan/PanDeviceMonitor.h"

#include <cstring>
#include <set>

#include "platform/win/CriticalSection.h"
#include "platform/win/GuardedCall.h"
#include "platform/win/WorkerWait.h"
#include "diag/CLogger.h"
#include "pan/NamedMutexGate.h"

namespace {

// The monitors that accept notifications. The PAN library may still be
// delivering a notification while, or after, the callback is deregistered:
// the context pointer is only looked up here and never used once its monitor
// has left the set.
struct LiveMonitors {
    CriticalSection lock;
    std::set<PanDeviceMonitor*> monitors;
};

LiveMonitors& Live() {
    static LiveMonitors live;
    return live;
}

}  // namespace

PanDeviceMonitor::PanDeviceMonitor(ServiceEventCallback eventCallback, void* eventContext)
    : eventCallback(eventCallback),
      eventContext(eventContext),
      idleEvent(::CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      changesEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (changesEvent) notifier.Start([this](WorkerSignals& signals) { NotificationWorker(signals); });
    RefreshAdapter();
    {
        CriticalSection::Guard guard(Live().lock);
        Live().monitors.insert(this);
    }
    RegisterPanCallback();
}

PanDeviceMonitor::~PanDeviceMonitor() {
    DeregisterPanCallback();
    {
        CriticalSection::Guard guard(Live().lock);
        Live().monitors.erase(this);
    }
    if (idleEvent) WaitForWorkerEnd(idleEvent.get(), INFINITE);
    notifier.Stop(INFINITE);
    library.Unload();
}

int32_t PanDeviceMonitor::RefreshAdapter() {
    if (!library.Loaded()) return adapterIndex;
    PanRequestHeader header;
    header.size = PAN_ADAPTER_BUFFER_SIZE;
    uint8_t buffer[PAN_ADAPTER_BUFFER_SIZE] = {};
    if (library.WifiPanGetPanAdapter(&header, buffer) == 0)
        std::memcpy(&adapterIndex, buffer, sizeof(adapterIndex));
    else
        adapterIndex = -1;
    return adapterIndex;
}

uint32_t PanDeviceMonitor::PublishServices(const std::list<int32_t>& services, bool registering) {
    if (services.empty()) return VORQA_E_FAILED;
    if (RefreshAdapter() < 0) return VORQA_E_FAILED;
    uint32_t result = VORQA_E_FAILED;
    for (int32_t number : services) {
        // One entry: count 1, the value 1, four fixed bytes, the low 16 bits.
        uint8_t entry[PAN_SERVICE_ENTRY_SIZE] = {1, 0, 0, 0, 1, 0, 0x02, 0x4B, 0x7E, 0x30};
        auto low = static_cast<uint16_t>(number & 0xFFFF);
        entry[10] = static_cast<uint8_t>(low & 0xFF);
        entry[11] = static_cast<uint8_t>(low >> 8);
        PanRequestHeader header;
        header.size = PAN_SERVICE_ENTRY_SIZE;
        result = library.WifiPanSetSecondaryDeviceList(
            adapterIndex, &header, entry, registering ? PAN_SERVICES_REGISTER : PAN_SERVICES_DEREGISTER);
    }
    return result;
}

uint32_t PanDeviceMonitor::GetRawPanDeviceList(PanDeviceList** list) {
    PassNamedMutexGate(kPanListFetchMutex);
    if (!library.Loaded()) return VORQA_E_FAILED;
    RefreshAdapter();
    PanRequestHeader header;
    header.size = PAN_DEVICE_LIST_REQUEST_SIZE;
    return library.WifiPanGetDiscoveredDeviceList(adapterIndex, &header, list);
}

uint32_t PanDeviceMonitor::KillRawPanDeviceList(PanDeviceList* list) {
    PassNamedMutexGate(kPanListReleaseMutex);
    return GuardedCall(
        E_FAIL, [&] { return library.WifiPanApiReleaseMemory(list); },
        ExceptionLine("PanDeviceMonitor::KillRawPanDeviceList"));
}

uint32_t PanDeviceMonitor::RegisterPanCallback() {
    PanCallbackRecord record{&PanDeviceMonitor::OnPanNotification, this};
    return GuardedCall(
        VORQA_E_FAILED, [&] { return library.WifiPanRegisterQuovexCallback(&record); },
        ExceptionLine("PanDeviceMonitor::RegisterPanCallback"));
}

uint32_t PanDeviceMonitor::DeregisterPanCallback() {
    return GuardedCall(
        VORQA_E_FAILED,
        [&] { return library.WifiPanDeregisterQuovexCallback(&PanDeviceMonitor::OnPanNotification); },
        ExceptionLine("PanDeviceMonitor::DeregisterPanCallback"));
}

bool PanDeviceMonitor::EnterNotification(PanDeviceMonitor* monitor) {
    CriticalSection::Guard guard(Live().lock);
    if (Live().monitors.count(monitor) == 0) return false;
    if (monitor->inFlight++ == 0) ::ResetEvent(monitor->idleEvent.get());
    return true;
}

void PanDeviceMonitor::LeaveNotification() {
    CriticalSection::Guard guard(Live().lock);
    if (--inFlight == 0) ::SetEvent(idleEvent.get());
}

void PanDeviceMonitor::OnPanNotification(const PanNotificationRecord* record, void* context) {
    if (context == nullptr || record == nullptr) return;
    auto* monitor = static_cast<PanDeviceMonitor*>(context);
    uint32_t code = record->code;
    if (code != PAN_NOTIFY_DEVICES_CHANGED && code != PAN_NOTIFY_CONNECTION) return;
    if (!EnterNotification(monitor)) return;
    if (code == PAN_NOTIFY_DEVICES_CHANGED) {
        // Handed over without waiting for its delivery.
        if (monitor->notifier.Running()) {
            ++monitor->pendingChanges;
            ::SetEvent(monitor->changesEvent.get());
        }
    } else {
        GuardedCall([&] { monitor->eventCallback(ServiceEvent{PAN_EVENT_CONNECTION}, monitor->eventContext); },
                    ExceptionLine("PanDeviceMonitor::OnPanNotification"));
    }
    monitor->LeaveNotification();
}

void PanDeviceMonitor::NotificationWorker(WorkerSignals& signals) {
    HANDLE handles[2] = {signals.StopEvent(), changesEvent.get()};
    for (;;) {
        DWORD woken = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        // Every change handed over is delivered, also when the stop came with it.
        for (; pendingChanges.load() > 0; --pendingChanges)
            GuardedCall([&] { eventCallback(ServiceEvent{PAN_EVENT_DEVICES_CHANGED}, eventContext); },
                        ExceptionLine("PanDeviceMonitor::NotificationWorker"));
        if (woken != WAIT_OBJECT_0 + 1) return;
    }
}
