// One multicast DNS responder and querier (RFC 6762, DNS-SD per RFC 6763):
// registrations with probing, conflict renaming, announcements, answers and
// goodbyes; browses and record queries with continuous querying, known-answer
// suppression and a cache. It owns no socket, thread or clock: packets leave
// through the transport, arrive through Receive, and every call carries the
// current time in milliseconds, so tests drive it without sleeping. Not
// thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "MdnsInterface.h"
#include "MdnsListener.h"
#include "MdnsTransport.h"
#include "ProbeSchedule.h"
#include "RecordCache.h"

#if defined(__MINGW32__)
#define MDNS_PRINTF gnu_printf
#else
#define MDNS_PRINTF printf
#endif

class MdnsEngine {
public:
    static constexpr uint32_t kHostTtl = 120;
    static constexpr uint32_t kServiceTtl = 4500;
    static constexpr uint64_t kMaxQueryIntervalMs = 3600 * 1000;
    // RFC 6762 section 8.1: after 15 conflicts within 10 s, probe again only
    // after 5 s.
    static constexpr size_t kConflictsBeforeBackoff = 15;
    static constexpr uint64_t kConflictWindowMs = 10000;
    static constexpr uint64_t kConflictBackoffMs = 5000;
    static constexpr uint64_t kMulticastIntervalMs = 1000;
    static constexpr uint64_t kProbeDefenceIntervalMs = 250;

    MdnsEngine(MdnsTransport& transport, MdnsListener& listener, std::string hostLabel,
               uint32_t seed, uint64_t now);

    // Interfaces that appear are announced on and queried at once; those
    // that go take their cached records with them.
    void SetInterfaces(const std::vector<MdnsInterface>& interfaces, uint64_t now);
    const std::vector<MdnsInterface>& Interfaces() const { return interfaces_; }
    // The interface whose subnet holds this source address; 0 for none.
    uint32_t InterfaceFor(uint32_t sourceAddress) const;

    void Receive(uint32_t ifIndex, uint16_t sourcePort, const uint8_t* data, size_t size,
                 uint64_t now);
    // Sends what is due; returns the time of the next thing due.
    uint64_t Run(uint64_t now);

    // serviceType is "_x._tcp.local"; ifIndex 0 means every interface.
    void Register(uint64_t op, uint32_t ifIndex, const std::string& instance,
                  const DnsName& serviceType, uint16_t port, std::vector<uint8_t> txt,
                  uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now);
    void Browse(uint64_t op, uint32_t ifIndex, const DnsName& serviceType, uint64_t now);
    void Query(uint64_t op, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
               uint64_t now);
    // Ends an operation; a registration that stands sends its goodbyes.
    void Cancel(uint64_t op);

    std::string HostLabel() const { return host_.label; }
    DnsName HostName() const;

private:
    struct HostState {
        std::string base;
        std::string label;
        int suffix = 1;
        ProbeSchedule probe;
    };
    struct Registration {
        uint64_t op = 0;
        uint32_t ifIndex = 0;
        std::string base;
        std::string instance;
        int suffix = 1;
        DnsName type;
        uint16_t port = 0;
        std::vector<uint8_t> txt;
        uint32_t txtTtl = kServiceTtl;
        std::vector<uint8_t> previousTxt;
        uint64_t previousTxtUntil = 0;
        ProbeSchedule probe;
        DnsName FullName() const { return type.Child(instance); }
    };
    struct BrowseEntry {
        std::string instance;
        uint32_t ifIndex;
    };
    struct ContinuousQuery {
        uint64_t op = 0;
        bool browse = false;
        uint32_t ifIndex = 0;
        DnsName name;
        uint16_t type = 0;
        uint16_t rclass = dns::kClassIn;
        uint64_t next = 0;
        uint64_t interval = 1000;
        std::map<std::string, BrowseEntry> instances;               // browse
        std::map<uint32_t, std::vector<uint8_t>> reported;         // record query
    };
    struct PendingResponse {
        uint64_t due = 0;
        std::vector<DnsRecord> answers;
        std::vector<DnsRecord> additionals;
    };

    void Log(const char* format, ...) __attribute__((format(MDNS_PRINTF, 2, 3)));
    uint64_t RandomMs(uint64_t low, uint64_t high);

    bool Applies(uint32_t opIfIndex, const MdnsInterface& iface) const {
        return opIfIndex == 0 || opIfIndex == iface.index;
    }
    const MdnsInterface* FindInterface(uint32_t ifIndex) const;

    // Record sets.
    DnsRecord HostRecord(const MdnsInterface& iface, uint32_t ttl) const;
    std::vector<DnsRecord> UniqueRecords(const Registration& reg) const;
    std::vector<DnsRecord> ServiceRecords(const Registration& reg, uint32_t ttlScale) const;
    void Send(const MdnsInterface& iface, const DnsMessage& message);
    void SendProbe(const DnsName& name, const std::vector<DnsRecord>& authorities,
                   uint32_t ifIndex);
    void Announce(const Registration& reg, const MdnsInterface& iface);
    void SendGoodbyes(const Registration& reg);

    // Incoming.
    void HandleResponse(uint32_t ifIndex, const DnsMessage& message, uint64_t now);
    void HandleQuery(const MdnsInterface& iface, const DnsMessage& message, uint64_t now);
    void CheckConflict(const DnsRecord& record, uint64_t now);
    void CheckProbeTie(const DnsMessage& message, uint64_t now);
    // When the next probe after a conflict may go.
    uint64_t ProbeAfterConflict(uint64_t now);
    // A query asks for the record: it is cached and refreshed.
    bool Asked(const DnsRecord& record) const;
    // The record is cached: asked for, or a record of a browsed instance.
    bool Interesting(const DnsRecord& record) const;
    static std::string MulticastKey(uint32_t ifIndex, const DnsRecord& record);

    // Steps of Run.
    void StepHost(uint64_t now);
    void StepRegistrations(uint64_t now);
    void SendQueries(uint64_t now);
    void SendDelayedResponses(uint64_t now);
    void StartQuery(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name, uint16_t type,
                    uint16_t rclass, uint64_t now);
    void Reconcile(uint64_t now);
    void ReconcileBrowse(ContinuousQuery& query, uint64_t now);
    void ReconcileRecord(ContinuousQuery& query, uint64_t now);
    void QueryInterfaceNow(const MdnsInterface& iface, uint64_t now);
    void SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions,
                       uint64_t now);

    MdnsTransport& transport_;
    MdnsListener& listener_;
    std::minstd_rand random_;
    std::vector<MdnsInterface> interfaces_;
    HostState host_;
    std::vector<Registration> registrations_;
    std::vector<ContinuousQuery> queries_;
    RecordCache cache_;
    std::map<uint32_t, PendingResponse> delayed_;
    std::deque<uint64_t> conflicts_;  // times of the conflicts of the last 10 s
    // Interface/record -> when we last multicast it in a response.
    std::map<std::string, uint64_t> lastMulticast_;
    uint64_t clock_ = 0;  // the time of the call in progress
};
