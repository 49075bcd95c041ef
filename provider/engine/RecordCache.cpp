#include "RecordCache.h"

#include <algorithm>
#include <limits>

namespace {

// The record type counts towards RecordCache::kMaxPerName.
bool Bounded(uint16_t type) { return type != dns::kTypePtr && type != dns::kTypeA && type != dns::kTypeAaaa; }

}  // namespace

bool CachedRecord::Refreshed() const {
    return state == State::Fresh || (state == State::Refreshing && refreshes < RecordCache::kRefreshes);
}

uint64_t RecordCache::RefreshPoint(const CachedRecord& entry, bool withJitter) {
    const uint64_t permille =
        800 + 50 * static_cast<uint64_t>(entry.refreshes) + (withJitter ? entry.jitterPermille : 0);
    return entry.received + uint64_t{entry.record.ttl} * permille;
}

// The one place that tells from an entry's state when it asks next.
void RecordCache::Schedule(CachedRecord& entry) {
    switch (entry.state) {
    case CachedRecord::State::Fresh:
    case CachedRecord::State::Refreshing:
        entry.nextQuestion = entry.Refreshed() ? RefreshPoint(entry, true) : std::numeric_limits<uint64_t>::max();
        return;
    case CachedRecord::State::Reconfirming:
        return;  // its questions are set by Reconfirm and ReconfirmAsked
    case CachedRecord::State::Goodbye:
    case CachedRecord::State::Expired:
        entry.nextQuestion = std::numeric_limits<uint64_t>::max();
        return;
    }
}

void RecordCache::RefreshSent(CachedRecord& entry) {
    entry.state = CachedRecord::State::Refreshing;
    ++entry.refreshes;
    Schedule(entry);
}

bool RecordCache::Reconfirm(CachedRecord& entry, uint64_t now, uint64_t questionMs, uint64_t deadlineMs) {
    if (entry.state != CachedRecord::State::Fresh && entry.state != CachedRecord::State::Refreshing) return false;
    entry.state = CachedRecord::State::Reconfirming;
    entry.nextQuestion = now + questionMs;
    entry.deadline = now + deadlineMs;
    return true;
}

void RecordCache::ReconfirmAsked(CachedRecord& entry) { entry.nextQuestion = entry.deadline; }

void RecordCache::Retire(CachedRecord& entry, uint64_t at) {
    entry.expires = std::min(entry.expires, at);
    entry.state = CachedRecord::State::Goodbye;
    Schedule(entry);
}

std::vector<CachedRecord>* RecordCache::Find(NameLabels name) {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &found->second;
}

const std::vector<CachedRecord>* RecordCache::Find(NameLabels name) const {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &found->second;
}

uint64_t RecordCache::DataHash(const std::vector<uint8_t>& rdata) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : rdata) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

RecordCache::AddResult RecordCache::Add(const DnsRecord& record, uint32_t ifIndex, uint32_t source, uint64_t now,
                                        uint32_t jitterPermille) {
    std::vector<CachedRecord>* entries = Find(record.name);
    const uint64_t hash = DataHash(record.rdata);
    // A PTR record set is shared among its hosts (RFC 6763 section 4.1): a
    // cache-flush bit on one host's PTR does not take the others' instances.
    if (entries != nullptr && record.cacheFlush && record.ttl != 0 && record.type != dns::kTypePtr) {
        for (auto& entry : *entries) {
            if (entry.ifIndex != ifIndex || entry.record.type != record.type ||
                entry.record.rclass != record.rclass || entry.HasData(hash, record.rdata))
                continue;
            if (entry.received + kGoodbyeDelayMs <= now) Retire(entry, now + kGoodbyeDelayMs);
        }
    }
    // The entries share the record's name: its type, class and data decide.
    CachedRecord* found = nullptr;
    if (entries != nullptr)
        for (auto& entry : *entries)
            if (entry.ifIndex == ifIndex && entry.record.type == record.type &&
                entry.record.rclass == record.rclass && entry.HasData(hash, record.rdata))
                found = &entry;
    if (record.ttl == 0) {
        if (found != nullptr && found->source != source) return AddResult::Disputed;
        if (found != nullptr) Retire(*found, now + kGoodbyeDelayMs);
        return AddResult::Added;
    }
    AddResult result = found == nullptr ? AddResult::Added : AddResult::Renewed;
    if (found == nullptr && entries != nullptr && Bounded(record.type)) {
        // Past the bound the new record takes the place of the one of its
        // type heard longest ago (of any type when it has none), so that a
        // flood of one type does not take the name's other records.
        size_t held = 0;
        CachedRecord* oldest = nullptr;
        CachedRecord* oldestOfType = nullptr;
        for (auto& entry : *entries) {
            if (entry.ifIndex != ifIndex || !Bounded(entry.record.type)) continue;
            ++held;
            if (oldest == nullptr || entry.received < oldest->received) oldest = &entry;
            if (entry.record.type == record.type &&
                (oldestOfType == nullptr || entry.received < oldestOfType->received))
                oldestOfType = &entry;
        }
        if (held >= kMaxPerName) found = oldestOfType != nullptr ? oldestOfType : oldest;
    }
    if (found == nullptr) {
        if (size_ >= kMaxEntries) return AddResult::Full;
        if (entries == nullptr) entries = &byName_[record.name.Key()];
        entries->push_back(CachedRecord{});
        ++size_;
        found = &entries->back();
        found->ifIndex = ifIndex;
    }
    found->record = record;
    found->dataHash = hash;
    found->received = now;
    found->expires = now + uint64_t{record.ttl} * 1000;
    found->state = CachedRecord::State::Fresh;
    found->refreshes = 0;
    found->jitterPermille = jitterPermille;
    found->unansweredQueries = 0;
    found->source = source;
    Schedule(*found);
    return result;
}

bool RecordCache::Expire(uint64_t now, std::vector<CachedRecord>& gone) {
    size_t before = gone.size();
    for (auto it = byName_.begin(); it != byName_.end();) {
        auto& entries = it->second;
        auto end = std::stable_partition(entries.begin(), entries.end(),
                                         [&](const CachedRecord& e) { return e.Live(now); });
        for (auto expired = end; expired != entries.end(); ++expired)
            expired->state = CachedRecord::State::Expired;
        gone.insert(gone.end(), std::make_move_iterator(end), std::make_move_iterator(entries.end()));
        size_ -= static_cast<size_t>(entries.end() - end);
        entries.erase(end, entries.end());
        it = entries.empty() ? byName_.erase(it) : std::next(it);
    }
    return gone.size() != before;
}

bool RecordCache::RemoveInterface(uint32_t ifIndex) {
    bool removed = false;
    for (auto it = byName_.begin(); it != byName_.end();) {
        auto& entries = it->second;
        auto end = std::remove_if(entries.begin(), entries.end(),
                                  [&](const CachedRecord& e) { return e.ifIndex == ifIndex; });
        removed |= end != entries.end();
        size_ -= static_cast<size_t>(entries.end() - end);
        entries.erase(end, entries.end());
        it = entries.empty() ? byName_.erase(it) : std::next(it);
    }
    return removed;
}

uint64_t RecordCache::NextEvent() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    ForEach([&](const CachedRecord& entry) { next = std::min({next, entry.expires, entry.nextQuestion}); });
    return next;
}
