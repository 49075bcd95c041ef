// The service core: the one object behind the exported functions. It owns
// the components that do the work, the client callbacks and the service
// numbers that the host application has registered.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "api/ServiceEvent.h"
#include "platform/win/CriticalSection.h"

class AggregatedList;
class BonjourDiscovery;
class PanDeviceMonitor;

class ServiceApi {
public:
    ServiceApi(uint32_t hostPort, std::string identity);
    ~ServiceApi();
    ServiceApi(const ServiceApi&) = delete;
    ServiceApi& operator=(const ServiceApi&) = delete;

    uint32_t Init();
    uint32_t Uninit();

    // Client callbacks and event dispatch.
    uint32_t RegisterCallback(const ClientCallback* callback);
    uint32_t DeregisterCallback(void (*notify)(uint32_t, void*));
    static void OnTableEvent(ServiceEvent event, void* context);
    static void OnPanEvent(ServiceEvent event, void* context);
    void EventReceived(ServiceEvent event);

    // Service registration.
    uint32_t RegisterService(std::list<int32_t>* services);
    uint32_t DeregisterService(std::list<int32_t>* services);
    std::list<uint8_t> BuildServiceCodes();

    // The device query behind Vorqa_GetDiscoveredDevices.
    uint32_t GetDiscoveredDevices(std::vector<DeviceRecord>& devices);

    // Vorqa_StopDiscoveryProcess: stored in the PAN device monitor, if any.
    void StopDiscoveryProcess(uint8_t value);
    // The PAN device monitor, present only when the PAN library is
    // installed; for the exports, which run under apiLock as Init and Uninit do.
    PanDeviceMonitor* PanMonitor() const { return panMonitor.get(); }

    uint32_t HostPort() const { return hostPort; }
    const std::string& HostIdentity() const { return hostIdentity; }
    const std::list<int32_t>& RegisteredServices() const { return registeredServices; }

private:
    void AddServices(std::list<int32_t>& services);
    // A new advertiser with the current service codes in the facade's slot.
    void ReplaceAdvertiser();
    bool HasAggregatedList();

    uint8_t initialised = 0;
    uint8_t panInstalled = 0;
    uint32_t hostPort;
    std::string hostIdentity;
    std::unique_ptr<BonjourDiscovery> discovery;
    std::unique_ptr<PanDeviceMonitor> panMonitor;
    std::unique_ptr<AggregatedList> aggregatedList;
    // The service lock (recursive): guards `callbacks` and the component
    // fields against the threads that deliver events.
    CriticalSection lock;
    std::list<ClientCallback> callbacks;
    std::list<int32_t> registeredServices;
    std::list<int32_t> knownServices;
};
