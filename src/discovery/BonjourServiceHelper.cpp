#include "discovery/BonjourServiceHelper.h"

#include <winsock2.h>

#include <algorithm>

#include "clock/LibraryClock.h"
#include "diag/LogScope.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/ServiceType.h"

namespace {

template <typename Container>
void AssignChanged(Container& target, const Container& source) {
    if (target != source) target = source;
}

template <typename Entries, typename Key, typename KeyOf>
auto FindEntry(Entries& entries, const Key& key, KeyOf keyOf) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return keyOf(entry) == key; });
}

template <typename Entry>
const std::string& TypeOf(const Entry& entry) {
    return entry.serviceType;
}
template <typename Entry>
const std::string& NameOf(const Entry& entry) {
    return entry.serviceName;
}
template <typename Entry>
uint32_t IndexOf(const Entry& entry) {
    return entry.interfaceIndex;
}

}  // namespace

BonjourServiceHelper::BonjourServiceHelper() {
    LogScope scope("enter   : (%X) BonjourServiceHelper::BonjourServiceHelper - w/ arg",
                   "exit    : (%X) BonjourServiceHelper::BonjourServiceHelper - w/ arg", LogId(this));
    acceptedTypes.push_back(serviceTypeText);
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

BonjourServiceHelper::~BonjourServiceHelper() {
    txtChanges.Stop();
    CriticalSection::Guard guard(lock);
    LogScope scope("enter   : (%X) BonjourServiceHelper::~BonjourServiceHelper",
                   "exit    : (%X) BonjourServiceHelper::~BonjourServiceHelper", LogId(this));
    // Every query is told to end first, so that they all end together and
    // each destruction below finds its end already told or on its way.
    for (TypeEntry& type : types)
        for (InstanceEntry& instance : type.instances)
            for (InterfaceEntry& entry : instance.interfaces)
                if (entry.resolver) entry.resolver->RequestStop();
    for (TypeEntry& type : types)
        for (InstanceEntry& instance : type.instances)
            for (InterfaceEntry& entry : instance.interfaces) entry.resolver.reset();
    callback = nullptr;
    context = nullptr;
}

void BonjourServiceHelper::SetCallback(ServiceEventCallback newCallback, void* newContext) {
    ServiceEventCallback stored;
    void* storedContext;
    {
        // The update event is sent after the exit line, outside the lock.
        LogScope scope("Entering BonjourServiceHelper::SetCallback", "Exiting BonjourServiceHelper::SetCallback");
        CriticalSection::Guard guard(lock);
        callback = stored = newCallback;
        context = storedContext = newContext;
    }
    if (stored == nullptr) return;
    logger.Log("exit : (%X) BonjourServiceHelper::SetCallback - send event BONJOUR_EVENT_UPDATE_SERVICE",
               LogId(this));
    stored(ServiceEvent{BONJOUR_EVENT_UPDATE_SERVICE}, storedContext);
}

bool BonjourServiceHelper::IsAccepted(const std::string& serviceType) const {
    return std::find(acceptedTypes.begin(), acceptedTypes.end(), serviceType) != acceptedTypes.end();
}

void BonjourServiceHelper::AddService(const std::string& serviceName, const std::string& serviceType,
                                      const std::string& domain, uint32_t interfaceIndex) {
    if (!IsAccepted(serviceType)) {
        logger.Log("skip    : (%X) BonjourServiceHelper::AddService - %s : %s : %s : %d", LogId(this),
                   serviceType.c_str(), serviceName.c_str(), domain.c_str(), interfaceIndex);
        return;
    }
    LogScope scope("Entering BonjourServiceHelper::AddService", "Exiting BonjourServiceHelper::AddService");
    CriticalSection::Guard guard(lock);
    {
        // The add event is sent after the exit line.
        LogScope locked("enter   : (%X) BonjourServiceHelper::AddService - %s : %s : %s : %d",
                        "exit    : (%X) BonjourServiceHelper::AddService - %s : %s : %s : %d", LogId(this),
                        serviceType.c_str(), serviceName.c_str(), domain.c_str(), interfaceIndex);
        auto type = FindEntry(types, serviceType, TypeOf<TypeEntry>);
        if (type == types.end()) type = types.insert(types.end(), TypeEntry{serviceType, {}, {}});
        auto instance = type->names.count(serviceName) != 0
                            ? FindEntry(type->instances, serviceName, NameOf<InstanceEntry>)
                            : type->instances.end();
        if (instance == type->instances.end()) {
            instance = type->instances.insert(type->instances.end(), InstanceEntry{serviceName, {}});
            type->names.insert(serviceName);
        }
        auto entry = FindEntry(instance->interfaces, interfaceIndex, IndexOf<InterfaceEntry>);
        if (entry == instance->interfaces.end())
            entry = instance->interfaces.insert(instance->interfaces.end(),
                                                InterfaceEntry{interfaceIndex, domain, nullptr});
        if (!entry->resolver) CreateResolver(*entry, serviceName, serviceType, domain);
    }
    if (callback != nullptr) {
        logger.Log("exit 02 : (%X) BonjourServiceHelper::AddService - send event BONJOUR_EVENT_ADD_SERVICE",
                   LogId(this));
        SendEvent(BONJOUR_EVENT_ADD_SERVICE);
    }
}

void BonjourServiceHelper::CreateResolver(InterfaceEntry& entry, const std::string& serviceName,
                                          const std::string& serviceType, const std::string& domain) {
    char fullName[kDNSServiceMaxDomainName] = {};
    if (dnssd::DNSServiceConstructFullName(fullName, serviceName.c_str(), serviceType.c_str(), domain.c_str()) !=
        kDNSServiceErr_NoError)
        fullName[0] = '\0';
    // A resolver that cannot start its thread throws its error code. The entry
    // stays without one, and the next add of the same service tries again.
    try {
        entry.resolver = std::make_unique<BonjourServiceResolver>(
            entry.interfaceIndex, fullName, serviceName, serviceType, domain,
            [this] {
                txtChanges.Changed();
                SignalTxt();
            },
            &endEvents);
    } catch (uint32_t error) {
        logger.Log("ERROR   : (%X) BonjourServiceHelper::AddService - no resolver (%ld) - %s : %s : %s : %d",
                   LogId(this), static_cast<long>(error), serviceType.c_str(), serviceName.c_str(), domain.c_str(),
                   entry.interfaceIndex);
    }
}

void BonjourServiceHelper::RemoveService(const std::string& serviceName, const std::string& serviceType,
                                         const std::string& domain, uint32_t interfaceIndex) {
    // Declared before the guard, so that it is destroyed after the lock is
    // released, also when the callback throws.
    std::unique_ptr<BonjourServiceResolver> removed;
    {
        // The resolver is deleted after the exit line, outside the lock.
        LogScope scope("Entering BonjourServiceHelper::RemoveService",
                       "Exiting BonjourServiceHelper::RemoveService");
        CriticalSection::Guard guard(lock);
        LogScope locked("enter   : (%X) BonjourServiceHelper::RemoveService - %s : %s : %s : %d",
                        "exit 01 : (%X) BonjourServiceHelper::RemoveService - %s : %s : %s : %d", LogId(this),
                        serviceType.c_str(), serviceName.c_str(), domain.c_str(), interfaceIndex);
        auto type = FindEntry(types, serviceType, TypeOf<TypeEntry>);
        if (type != types.end()) {
            auto instance = FindEntry(type->instances, serviceName, NameOf<InstanceEntry>);
            if (instance != type->instances.end()) {
                auto entry = FindEntry(instance->interfaces, interfaceIndex, IndexOf<InterfaceEntry>);
                if (entry != instance->interfaces.end()) {
                    removed = std::move(entry->resolver);
                    instance->interfaces.erase(entry);
                    if (instance->interfaces.empty()) {
                        type->instances.erase(instance);
                        type->names.erase(serviceName);
                    }
                    if (type->instances.empty()) types.erase(type);
                }
            }
        }
        if (callback != nullptr) {
            logger.Log(
                "exit 03 : (%X) BonjourServiceHelper::RemoveService - send event BONJOUR_EVENT_REMOVE_SERVICE",
                LogId(this));
            SendEvent(BONJOUR_EVENT_REMOVE_SERVICE);
        }
    }
    if (removed) {
        logger.Log("exit 02 : (%X) BonjourServiceHelper::RemoveService - delete resolver for %s : %s : %s : %d",
                   LogId(this), serviceType.c_str(), serviceName.c_str(), domain.c_str(), interfaceIndex);
        removed.reset();
    }
}

std::vector<BonjourServiceHelper::TypeCopy> BonjourServiceHelper::GetServices() {
    LogScope scope("Entering BonjourServiceHelper::GetServices", "Exiting BonjourServiceHelper::GetServices");
    std::vector<TypeCopy> copy;
    {
        CriticalSection::Guard guard(lock);
        LogScope locked("enter   : (%X) BonjourServiceHelper::GetServices",
                        "exit    : (%X) BonjourServiceHelper::~GetServices", LogId(this));
        for (const TypeEntry& type : types) {
            TypeCopy& typeCopy = copy.emplace_back(TypeCopy{type.serviceType, {}});
            typeCopy.instances.reserve(type.instances.size());
            for (const InstanceEntry& instance : type.instances) {
                InstanceCopy& instanceCopy =
                    typeCopy.instances.emplace_back(InstanceCopy{instance.serviceName, {}});
                instanceCopy.interfaces.reserve(instance.interfaces.size());
                for (const InterfaceEntry& entry : instance.interfaces)
                    instanceCopy.interfaces.push_back(CopyEntry(entry));
            }
        }
    }
    return copy;
}

size_t BonjourServiceHelper::GetServices(std::vector<ServiceRecord>& records) {
    LogScope scope("Entering BonjourServiceHelper::GetServices", "Exiting BonjourServiceHelper::GetServices");
    size_t filled = 0;
    CriticalSection::Guard guard(lock);
    LogScope locked("enter   : (%X) BonjourServiceHelper::GetServices",
                    "exit    : (%X) BonjourServiceHelper::~GetServices", LogId(this));
    for (const TypeEntry& type : types)
        for (const InstanceEntry& instance : type.instances)
            for (const InterfaceEntry& entry : instance.interfaces) {
                if (!entry.resolver) continue;
                if (filled == records.size()) records.emplace_back();
                FillRecord(*entry.resolver, records[filled++]);
            }
    return filled;
}

bool BonjourServiceHelper::AnyAwaitsTxt(uint64_t now, uint64_t waitMs) {
    CriticalSection::Guard guard(lock);
    for (const TypeEntry& type : types)
        for (const InstanceEntry& instance : type.instances)
            for (const InterfaceEntry& entry : instance.interfaces)
                if (entry.resolver && entry.resolver->AwaitsTxt(now, waitMs)) return true;
    return false;
}

BonjourServiceHelper::InterfaceCopy BonjourServiceHelper::CopyEntry(const InterfaceEntry& entry) {
    InterfaceCopy copy{entry.interfaceIndex, entry.domain, std::nullopt, {}};
    if (!entry.resolver) return copy;
    ServiceRecord& record = copy.record.emplace();
    FillRecord(*entry.resolver, record);
    // Nothing tells a peer's host name or address; the port comes from its TXT record.
    copy.address = NetworkAddress{{}, {}, record.port};
    return copy;
}

void BonjourServiceHelper::FillRecord(BonjourServiceResolver& resolver, ServiceRecord& record) {
    record.fullName = resolver.FullName();
    record.serviceName = resolver.ServiceName();
    record.serviceType = resolver.ServiceType();
    record.domain = resolver.Domain();
    record.interfaceIndex = resolver.InterfaceIndex();
    resolver.ReadResolved([&](const ResolverSnapshot& resolved) {
        record.advertisedName = resolved.advertisedName;
        record.machineGuid = resolved.machineGuid;
        // A map's assignment makes its texts anew even where they are equal;
        // between two queries a peer's record has nearly always stayed the same.
        AssignChanged(record.macToIp, resolved.macToIp);
        AssignChanged(record.services, resolved.services);
        AssignChanged(record.txtValues, resolved.txtValues);
        record.port = resolved.peerPort;
        record.lastResolved = resolved.lastResolved;
    });
}

bool BonjourServiceHelper::WaitForTxt(DWORD timeoutMs) {
    if (!txtCame) {
        LibraryClock::Sleep(timeoutMs);
        return false;
    }
    const bool came = LibraryClock::Wait(txtCame.get(), timeoutMs) == WAIT_OBJECT_0;
    // Before the caller looks at the table: a record that comes after this
    // sets the event again, one that came before is seen by the look.
    txtSignalled.store(false);
    return came;
}

void BonjourServiceHelper::SignalTxt() {
    // Set once until the next wait ends: a burst's hundreds of records then
    // cost a few calls to the system instead of one each.
    if (txtCame && !txtSignalled.exchange(true)) ::SetEvent(txtCame.get());
}

void BonjourServiceHelper::SendEvent(uint32_t code) {
    ServiceEvent event;
    event.code = code;
    callback(event, context);
}

void BonjourServiceHelper::SendTxtEvent() {
    ServiceEventCallback stored;
    void* storedContext;
    {
        CriticalSection::Guard guard(lock);
        stored = callback;
        storedContext = context;
    }
    if (stored == nullptr) return;
    logger.Log("exit 04 : (%X) BonjourServiceHelper::TxtChanged - send event BONJOUR_EVENT_UPDATE_SERVICE",
               LogId(this));
    stored(ServiceEvent{BONJOUR_EVENT_UPDATE_SERVICE}, storedContext);
}
