// Records heard from the network, per interface, with TTL expiry, goodbyes
// (TTL 0 keeps a record one more second), cache flushing of unique records
// and the refresh points at 80, 85, 90 and 95 % of the TTL (RFC 6762 5.2, 10).
#pragma once

#include <cstdint>
#include <vector>

#include "DnsMessage.h"

struct CachedRecord {
    DnsRecord record;
    uint32_t ifIndex = 0;
    uint64_t received = 0;
    uint64_t expires = 0;
    int refreshStep = 0;  // refreshes sent; 4 = none left
    uint64_t nextRefresh = 0;
    uint32_t jitterPermille = 0;

    bool Live(uint64_t now) const { return now < expires; }
    uint32_t RemainingTtl(uint64_t now) const {
        return now >= expires ? 0 : static_cast<uint32_t>((expires - now + 999) / 1000);
    }
};

class RecordCache {
public:
    static constexpr size_t kMaxEntries = 2048;
    static constexpr uint64_t kGoodbyeDelayMs = 1000;

    // False when the cache is full and the record is new.
    bool Add(const DnsRecord& record, uint32_t ifIndex, uint64_t now, uint32_t jitterPermille);
    // Removes expired entries; true when one went.
    bool Expire(uint64_t now);
    bool RemoveInterface(uint32_t ifIndex);
    // Marks the refresh as sent and schedules the next one.
    static void RefreshSent(CachedRecord& entry);

    std::vector<CachedRecord>& Entries() { return entries_; }
    const std::vector<CachedRecord>& Entries() const { return entries_; }
    // The earliest expiry or refresh point.
    uint64_t NextEvent() const;

private:
    static void Schedule(CachedRecord& entry);
    std::vector<CachedRecord> entries_;
};
