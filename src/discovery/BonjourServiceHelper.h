// The table of the peers' DNS-SD services that browsing reports, keyed by
// service type, instance name and interface index, in first-seen order. It
// owns one resolver per interface entry and reports every change to one event
// callback: adds and removes on the browse thread, and a peer's first TXT
// record and every change of what a device record shows of it as
// BONJOUR_EVENT_UPDATE_SERVICE on the thread of its TxtChangeNotifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/ServiceEvent.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "discovery/NetworkAddress.h"
#include "discovery/ServiceRecord.h"
#include "discovery/TxtChangeNotifier.h"
#include "dnssd/BonjourServiceResolver.h"
#include "dnssd/SpareEvents.h"

class BonjourServiceHelper {
public:
    // The value copy of one interface entry that GetServices hands out. The
    // resolver's values are read under the table lock (and the resolver's own
    // lock), so a copy never refers to a resolver that may be deleted later.
    struct InterfaceCopy {
        uint32_t interfaceIndex = 0;
        std::string domain;                   // the domain of the entry's first add
        std::optional<ServiceRecord> record;  // absent when the entry has no resolver;
                                              // interfaceName is left empty
        NetworkAddress address;               // the resolver's host name, IP address and port
    };
    struct InstanceCopy {
        std::string serviceName;
        std::vector<InterfaceCopy> interfaces;
    };
    struct TypeCopy {
        std::string serviceType;
        std::vector<InstanceCopy> instances;
    };

    BonjourServiceHelper();
    // Ends the TXT change deliveries (outside the lock: one may be waiting
    // for it), asks every resolver to end, then destroys them (each waiting
    // for its end), under the lock; no event is sent afterwards.
    ~BonjourServiceHelper();
    BonjourServiceHelper(const BonjourServiceHelper&) = delete;
    BonjourServiceHelper& operator=(const BonjourServiceHelper&) = delete;

    // Stores the callback and sends BONJOUR_EVENT_UPDATE_SERVICE to it, outside
    // the lock, when it is not null.
    void SetCallback(ServiceEventCallback newCallback, void* newContext);
    // Both run on the browse thread and send their event under the lock, so the
    // callback must not wait for a thread that takes the table lock.
    void AddService(const std::string& serviceName, const std::string& serviceType, const std::string& domain,
                    uint32_t interfaceIndex);
    // The domain is not compared. A resolver taken out is destroyed after the
    // lock is released.
    void RemoveService(const std::string& serviceName, const std::string& serviceType, const std::string& domain,
                       uint32_t interfaceIndex);
    // A copy of all three levels, in table order.
    std::vector<TypeCopy> GetServices();
    // The records of the entries that have a resolver, in table order, as
    // the first elements of records (interfaceName left as it was), which
    // are assigned, not made anew: a query every few milliseconds then reuses
    // the texts and containers of the last one. Returns how many were filled;
    // the elements after them are left as they were.
    size_t GetServices(std::vector<ServiceRecord>& records);
    // Whether any resolver awaits its first TXT record (see
    // BonjourServiceResolver::AwaitsTxt), without copying the table.
    bool AnyAwaitsTxt(uint64_t now, uint64_t waitMs);
    // Waits (by the library clock) until a peer's TXT record changes what a
    // device record shows, or timeoutMs pass; true for a change. A change
    // since the last wait ends the next one at once.
    bool WaitForTxt(DWORD timeoutMs);
    // Readies the resolvers' end events ahead of the first peers (see
    // SpareEvents): before browsing starts.
    void PrepareResolvers() { endEvents.Prepare(); }

private:
    struct InterfaceEntry {
        uint32_t interfaceIndex = 0;
        std::string domain;
        std::unique_ptr<BonjourServiceResolver> resolver;
    };
    struct InstanceEntry {
        std::string serviceName;
        std::vector<InterfaceEntry> interfaces;
    };
    struct TypeEntry {
        std::string serviceType;
        std::vector<InstanceEntry> instances;
        // The instances' names: a new instance (each of a burst of hundreds)
        // is told without comparing its name with every one held.
        std::unordered_set<std::string> names;
    };

    bool IsAccepted(const std::string& serviceType) const;
    void CreateResolver(InterfaceEntry& entry, const std::string& serviceName, const std::string& serviceType,
                        const std::string& domain);
    static InterfaceCopy CopyEntry(const InterfaceEntry& entry);
    // Assigns the resolver's texts and resolved fields to the record's
    // (interfaceName is not the resolver's and stays as it was).
    static void FillRecord(BonjourServiceResolver& resolver, ServiceRecord& record);
    void SendEvent(uint32_t code);
    // On the notifier's thread: the callback is called outside the lock.
    void SendTxtEvent();
    // Wakes a query waiting in WaitForTxt.
    void SignalTxt();

    std::vector<std::string> acceptedTypes;
    CriticalSection lock;
    std::vector<TypeEntry> types;
    ServiceEventCallback callback = nullptr;
    void* context = nullptr;
    UniqueHandle txtCame{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};  // auto-reset
    std::atomic<bool> txtSignalled{false};                                 // txtCame set since the last wait ended
    // The resolvers' end events; the resolvers own theirs once taken.
    SpareEvents endEvents;
    // Stopped first by the destructor, which then destroys the resolvers
    // that report to it.
    TxtChangeNotifier txtChanges{[this] { SendTxtEvent(); }};
};
