#include "api/ServiceApi.h"

#include <algorithm>

#include "aggregation/AggregatedList.h"
#include "aggregation/TraceFile.h"
#include "api/LibraryGlobals.h"
#include "diag/CLogger.h"
#include "diag/LogScope.h"
#include "discovery/BonjourDiscovery.h"
#include "dnssd/BonjourServiceAdvertiser.h"
#include "identity/HostIdentity.h"
#include "pan/PanDeviceMonitor.h"
#include "pan/PanLibrary.h"
#include "platform/win/GuardedCall.h"

ServiceApi::ServiceApi(uint32_t hostPort, std::string identity)
    : hostPort(hostPort), hostIdentity(std::move(identity)) {
    identity::SetMachineGuid(hostIdentity);
    knownServices = {100, 101, 102, 103};
}

ServiceApi::~ServiceApi() {
    if (initialised) Uninit();
}

uint32_t ServiceApi::Init() {
    if (initialised) return VORQA_E_FAILED;
    LogScope scope("Entering ServiceApi::Init", "Exiting ServiceApi::Init");
    {
        CriticalSection::Guard guard(lock);
        GuardedCall(
            [&] {
                panInstalled = IsPanInstalled() ? 1 : 0;
                initialised = 1;
                discovery = std::make_unique<BonjourDiscovery>();
                aggregatedList = std::make_unique<AggregatedList>(discovery.get());
                // Sends the first update event on this thread, inside the service lock.
                discovery->table->SetCallback(OnTableEvent, this);
                // The monitor stays in place even when the library cannot be loaded.
                if (panInstalled) panMonitor = std::make_unique<PanDeviceMonitor>(&OnPanEvent, this);
            },
            ExceptionLine("ServiceApi::Init"));
    }
    return 0;
}

uint32_t ServiceApi::Uninit() {
    LogScope scope("Entering ServiceApi::Uninit", "Exiting ServiceApi::Uninit");
    std::unique_ptr<BonjourDiscovery> discoveryOut;
    std::unique_ptr<PanDeviceMonitor> panMonitorOut;
    std::unique_ptr<AggregatedList> aggregatedListOut;
    {
        CriticalSection::Guard guard(lock);
        if (!initialised) return VORQA_E_FAILED;
        discoveryOut = std::move(discovery);
        panMonitorOut = std::move(panMonitor);
        aggregatedListOut = std::move(aggregatedList);
        initialised = 0;
        panInstalled = 0;
    }
    // Outside the lock: destroying the facade waits for the browse thread and
    // the monitor for its notification workers, and either may be waiting for
    // the lock in EventReceived. Taken out of the instance first, no component
    // can be destroyed twice.
    uint32_t result = GuardedCall(
        VORQA_E_FAILED,
        [&]() -> uint32_t {
            discoveryOut.reset();
            panMonitorOut.reset();
            aggregatedListOut.reset();
            return 0;
        },
        ExceptionLine("ServiceApi::Uninit"));
    return result;
}

uint32_t ServiceApi::RegisterCallback(const ClientCallback* callback) {
    if (!initialised || callback == nullptr) return VORQA_E_FAILED;
    LogScope scope("Entering ServiceApi::RegisterCallback", "Exiting ServiceApi::RegisterCallback");
    CriticalSection::Guard guard(lock);
    auto same = std::find_if(callbacks.begin(), callbacks.end(),
                             [&](const ClientCallback& c) { return c.notify == callback->notify; });
    if (same == callbacks.end()) callbacks.push_back(*callback);
    return 0;
}

uint32_t ServiceApi::DeregisterCallback(void (*notify)(uint32_t, void*)) {
    if (!initialised) return 0;
    LogScope scope("Entering ServiceApi::DeregisterCallback", "Exiting ServiceApi::DeregisterCallback");
    CriticalSection::Guard guard(lock);
    auto same = std::find_if(callbacks.begin(), callbacks.end(),
                             [&](const ClientCallback& c) { return c.notify == notify; });
    if (same != callbacks.end()) callbacks.erase(same);
    return 0;
}

bool ServiceApi::HasAggregatedList() {
    CriticalSection::Guard guard(lock);
    return aggregatedList != nullptr;
}

void ServiceApi::OnTableEvent(ServiceEvent event, void* context) {
    if (context == nullptr || event.code > BONJOUR_EVENT_REMOVE_SERVICE) return;
    auto* service = static_cast<ServiceApi*>(context);
    if (!service->HasAggregatedList()) return;
    service->EventReceived(ServiceEvent{0});
}

void ServiceApi::OnPanEvent(ServiceEvent event, void* context) {
    if (context == nullptr) return;
    uint32_t code;
    if (event.code == PAN_EVENT_DEVICES_CHANGED)
        code = 1;
    else if (event.code == PAN_EVENT_CONNECTION)
        code = 2;
    else
        return;
    auto* service = static_cast<ServiceApi*>(context);
    if (!service->HasAggregatedList()) return;
    service->EventReceived(ServiceEvent{code});
}

void ServiceApi::EventReceived(ServiceEvent event) {
    if (event.code != 0 && event.code != 1) return;
    std::list<ClientCallback> copy;
    {
        // The callbacks are called after the exit line, outside the lock.
        LogScope scope("Entering ServiceApi::EventReceived", "Exiting ServiceApi::EventReceived");
        CriticalSection::Guard guard(lock);
        // Checked again here: an adapter may have seen the components just
        // before Uninit took them out, and no event may reach a client after that.
        if (aggregatedList != nullptr) copy = callbacks;
    }
    struct CallbackScope {
        bool outer = inClientCallback;
        CallbackScope() { inClientCallback = true; }
        ~CallbackScope() { inClientCallback = outer; }
    } callbackScope;
    for (const ClientCallback& callback : copy) {
        if (callback.notify == nullptr) continue;
        // A failing callback ends its own call only: the rest of the
        // delivery goes on and the delivering thread lives on.
        GuardedCall([&] { callback.notify(EVENT_DEVICES_CHANGED, callback.context); },
                    ExceptionLine("ServiceApi::EventReceived"));
    }
}

void ServiceApi::AddServices(std::list<int32_t>& services) {
    registeredServices.splice(registeredServices.end(), services);
    registeredServices.sort();
    registeredServices.unique();
}

std::list<uint8_t> ServiceApi::BuildServiceCodes() {
    knownServices.sort();
    registeredServices.sort();
    std::list<uint8_t> codes;
    for (int32_t known : knownServices) codes.push_back(static_cast<uint8_t>(known - 3));
    for (int32_t registered : registeredServices) {
        for (uint8_t& code : codes) {
            if (static_cast<int8_t>(code) + 3 == registered) {
                code = static_cast<uint8_t>(registered - 35);
                break;
            }
        }
    }
    return codes;
}

void ServiceApi::ReplaceAdvertiser() {
    std::list<uint8_t> codes = BuildServiceCodes();
    // The old advertiser ends its worker and withdraws its registration first.
    discovery->advertiser.reset();
    discovery->advertiser = std::make_unique<BonjourServiceAdvertiser>(hostPort, codes);
}

uint32_t ServiceApi::RegisterService(std::list<int32_t>* services) {
    if (!initialised) return VORQA_E_FAILED;
    if (services == nullptr) {
        logger.Log("ServiceApi::RegisterService - refused: no service list");
        return VORQA_E_FAILED;
    }
    uint32_t result = VORQA_E_FAILED;
    GuardedCall(
        [&] {
            // The PAN library hears of the numbers before the host's list is emptied.
            result = panMonitor ? panMonitor->PublishServices(*services, true) : 0;
            AddServices(*services);
            if (discovery) ReplaceAdvertiser();
        },
        ExceptionLine("ServiceApi::RegisterService"));
    return result;
}

uint32_t ServiceApi::DeregisterService(std::list<int32_t>* services) {
    if (!initialised) return VORQA_E_FAILED;
    if (services == nullptr) {
        logger.Log("ServiceApi::DeregisterService - refused: no service list");
        return VORQA_E_FAILED;
    }
    return GuardedCall(
        VORQA_E_FAILED,
        [&]() -> uint32_t {
            for (int32_t number : *services) registeredServices.remove(number);
            uint32_t result = 0;
            if (discovery) ReplaceAdvertiser();
            // The PAN library hears of a deregistration after the new advertiser started.
            if (panMonitor) result = panMonitor->PublishServices(*services, false);
            return result;
        },
        ExceptionLine("ServiceApi::DeregisterService"));
}

uint32_t ServiceApi::GetDiscoveredDevices(std::vector<DeviceRecord>& devices) {
    devices.clear();
    TraceFile trace;
    if (!aggregatedList) return VORQA_E_FAILED;
    // The PAN records come first, in the library's order, and the raw list
    // goes back to the library before the DNS-SD work, which may take seconds.
    PanDeviceList* panList = nullptr;
    if (panMonitor) panMonitor->GetRawPanDeviceList(&panList);
    aggregatedList->UpdateFromPan(panList);
    if (panList != nullptr && panMonitor) panMonitor->KillRawPanDeviceList(panList);
    aggregatedList->UpdateFromBonjour();
    aggregatedList->GetList(devices);
    return 0;
}

void ServiceApi::StopDiscoveryProcess(uint8_t value) {
    // The service lock orders this against Init, which builds the monitor.
    CriticalSection::Guard guard(lock);
    if (panMonitor) panMonitor->SetDiscoveryFlag(value);
}
