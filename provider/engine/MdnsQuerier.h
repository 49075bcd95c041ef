// The querier half of the engine (RFC 6762 sections 5, 7, 10): browses and
// record queries with continuous querying and known-answer lists, the cache
// of what the network answered, and the add and remove replies that follow
// the cache.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "MdnsContext.h"
#include "RecordCache.h"

class MdnsQuerier {
public:
    static constexpr uint64_t kMaxQueryIntervalMs = 3600 * 1000;

    MdnsQuerier(MdnsContext& context, RecordCache& cache) : context_(context), cache_(cache) {}

    void Start(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name, uint16_t type,
               uint16_t rclass, uint64_t now);
    void Cancel(uint64_t op);

    // A response heard on the interface: its records of interest are cached.
    void HandleResponse(uint32_t ifIndex, const DnsMessage& message, uint64_t now);
    // Forgets what was heard on an interface that went; true when any was.
    bool Forget(uint32_t ifIndex);
    // Asks every question on a new interface at once.
    void QueryOn(const MdnsInterface& iface, uint64_t now);
    // Brings the replies in line with the cache.
    void Reconcile(uint64_t now);

    // Expires the cache, then sends the questions that are due.
    void Run(uint64_t now);
    uint64_t NextEvent() const;

private:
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

    // A query asks for the record: it is cached and refreshed.
    bool Asked(const DnsRecord& record) const;
    // The record is cached: asked for, or a record of a browsed instance.
    bool Interesting(const DnsRecord& record) const;

    void SendQueries(uint64_t now);
    void SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions,
                       uint64_t now);
    void ReconcileBrowse(ContinuousQuery& query, uint64_t now);
    void ReconcileRecord(ContinuousQuery& query, uint64_t now);

    MdnsContext& context_;
    RecordCache& cache_;
    std::vector<ContinuousQuery> queries_;
};
