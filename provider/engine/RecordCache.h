// Records heard from the network, per interface and held by name, with TTL
// expiry, goodbyes (TTL 0 keeps a record one more second), cache flushing of
// unique records, the refresh points at 80, 85, 90 and 95 % of the TTL
// (RFC 6762 5.2, 10), the count of queries for a record that went
// unanswered (passive observation of failures, section 10.5) and the address
// each record last came from: a goodbye from another address is not the
// owner's word, and the record is reconfirmed instead (section 10.4).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "DnsMessage.h"
#include "NameKey.h"

struct CachedRecord {
    // Where the entry is in its life. RecordCache alone moves it from one
    // state to the next, and derives from the state when it asks next.
    enum class State {
        Fresh,         // heard; no refresh asked yet
        Refreshing,    // `refreshes` of the refresh questions asked
        Reconfirming,  // a goodbye from another address: asked for again, gone at `deadline` unless heard
        Goodbye,       // leaving by `expires` (a goodbye, a flush, queries unanswered): nothing more is asked
        Expired,       // past `expires`: out of the cache
    };

    // What a search of a name's entries looks at comes first, in the entry's
    // first cache line with the record's type: a browsed type's name holds
    // hundreds of PTR entries, and each search of them touches every one.
    // A hash of the record data tells them apart before their data are compared.
    uint64_t dataHash = 0;
    uint64_t expires = 0;
    uint32_t ifIndex = 0;
    DnsRecord record;
    uint64_t received = 0;
    State state = State::Fresh;
    int refreshes = 0;
    uint64_t nextQuestion = 0;  // the next refresh or reconfirming question
    uint64_t deadline = 0;
    uint32_t jitterPermille = 0;
    int unansweredQueries = 0;  // others' queries for it since it was last heard
    uint64_t firstUnanswered = 0;
    uint32_t source = 0;  // the address it last came from

    bool HasData(uint64_t hash, const std::vector<uint8_t>& rdata) const {
        return dataHash == hash && record.rdata == rdata;
    }

    bool Live(uint64_t now) const { return now < expires; }
    // Still to be asked for before it expires, and so vouched for as a
    // known answer.
    bool Refreshed() const;
    uint32_t RemainingTtl(uint64_t now) const {
        return now >= expires ? 0 : static_cast<uint32_t>((expires - now + 999) / 1000);
    }
};

class RecordCache {
public:
    static constexpr size_t kMaxEntries = 16384;
    // Records other than PTR, A and AAAA that one name may have on one
    // interface: a new one past this takes the place of the one of its type
    // heard longest ago (of any type when it has none), so that the
    // instances a browse may hold (InstanceCaps) cannot fill the cache with
    // records of ever other data. A host's addresses are not bounded here:
    // a host may have many on one link, and the querier caches addresses
    // only for a query that asks for them, never as a browsed instance's.
    static constexpr size_t kMaxPerName = 8;
    static constexpr uint64_t kGoodbyeDelayMs = 1000;
    static constexpr int kRefreshes = 4;

    enum class AddResult { Added, Renewed, Full, Disputed };
    // Added: a record not held before (or a goodbye); Renewed: the same
    // record again; Full: new, and no room for it; Disputed: a goodbye for a
    // record held from another address, which leaves the record as it is.
    AddResult Add(const DnsRecord& record, uint32_t ifIndex, uint32_t source, uint64_t now,
                  uint32_t jitterPermille);
    // Removes expired entries, adding them to `gone`; true when one went.
    bool Expire(uint64_t now, std::vector<CachedRecord>& gone);
    bool RemoveInterface(uint32_t ifIndex);
    // The refresh point of the next refresh question: 80, 85, 90 or 95 % of
    // the TTL, later by the entry's random part when `withJitter`.
    static uint64_t RefreshPoint(const CachedRecord& entry, bool withJitter);
    // Marks the refresh as sent and schedules the next one.
    static void RefreshSent(CachedRecord& entry);
    // A goodbye for the entry from another address: asked for at once, again
    // `questionMs` later, and gone `deadlineMs` after `now` unless heard.
    // False when the entry is already reconfirming or leaving.
    static bool Reconfirm(CachedRecord& entry, uint64_t now, uint64_t questionMs, uint64_t deadlineMs);
    // The reconfirming entry's second question went.
    static void ReconfirmAsked(CachedRecord& entry);
    // Ends the entry at `at` at the latest, with nothing more asked.
    static void Retire(CachedRecord& entry, uint64_t at);

    // FNV-1a of the record data, as kept in CachedRecord::dataHash.
    static uint64_t DataHash(const std::vector<uint8_t>& rdata);

    // The entries of one name (every type and interface); null for none.
    std::vector<CachedRecord>* Find(const DnsName& name) { return Find(NameLabels::Of(name)); }
    const std::vector<CachedRecord>* Find(const DnsName& name) const { return Find(NameLabels::Of(name)); }
    std::vector<CachedRecord>* Find(NameLabels name);
    const std::vector<CachedRecord>* Find(NameLabels name) const;
    template <typename F>
    void ForEach(F&& visit) {
        for (auto& [key, entries] : byName_)
            for (auto& entry : entries) visit(entry);
    }
    template <typename F>
    void ForEach(F&& visit) const {
        for (const auto& [key, entries] : byName_)
            for (const auto& entry : entries) visit(entry);
    }
    size_t Size() const { return size_; }
    // The earliest expiry, question or reconfirmation deadline.
    uint64_t NextEvent() const;

private:
    static void Schedule(CachedRecord& entry);
    NameKeyMap<std::vector<CachedRecord>> byName_;
    size_t size_ = 0;
};
