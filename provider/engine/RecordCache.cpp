#include "RecordCache.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int kRefreshes = 4;
}

void RecordCache::Schedule(CachedRecord& entry) {
    if (entry.refreshStep >= kRefreshes) {
        entry.nextRefresh = std::numeric_limits<uint64_t>::max();
        return;
    }
    uint64_t permille = 800 + 50 * static_cast<uint64_t>(entry.refreshStep) + entry.jitterPermille;
    entry.nextRefresh = entry.received + uint64_t{entry.record.ttl} * permille;
}

void RecordCache::RefreshSent(CachedRecord& entry) {
    ++entry.refreshStep;
    Schedule(entry);
}

bool RecordCache::Add(const DnsRecord& record, uint32_t ifIndex, uint64_t now,
                      uint32_t jitterPermille) {
    if (record.cacheFlush && record.ttl != 0) {
        for (auto& entry : entries_) {
            if (entry.ifIndex != ifIndex || entry.record.type != record.type ||
                entry.record.rclass != record.rclass || entry.record.rdata == record.rdata ||
                !entry.record.name.Equals(record.name))
                continue;
            if (entry.received + kGoodbyeDelayMs <= now) {
                entry.expires = std::min(entry.expires, now + kGoodbyeDelayMs);
                entry.refreshStep = kRefreshes;
                Schedule(entry);
            }
        }
    }
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const CachedRecord& e) {
        return e.ifIndex == ifIndex && e.record.SameData(record);
    });
    if (record.ttl == 0) {
        if (found != entries_.end()) {
            found->expires = std::min(found->expires, now + kGoodbyeDelayMs);
            found->refreshStep = kRefreshes;
            Schedule(*found);
        }
        return true;
    }
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxEntries) return false;
        entries_.push_back(CachedRecord{});
        found = entries_.end() - 1;
        found->ifIndex = ifIndex;
    }
    found->record = record;
    found->received = now;
    found->expires = now + uint64_t{record.ttl} * 1000;
    found->refreshStep = 0;
    found->jitterPermille = jitterPermille;
    Schedule(*found);
    return true;
}

bool RecordCache::Expire(uint64_t now) {
    auto end = std::remove_if(entries_.begin(), entries_.end(),
                              [&](const CachedRecord& e) { return !e.Live(now); });
    bool removed = end != entries_.end();
    entries_.erase(end, entries_.end());
    return removed;
}

bool RecordCache::RemoveInterface(uint32_t ifIndex) {
    auto end = std::remove_if(entries_.begin(), entries_.end(),
                              [&](const CachedRecord& e) { return e.ifIndex == ifIndex; });
    bool removed = end != entries_.end();
    entries_.erase(end, entries_.end());
    return removed;
}

uint64_t RecordCache::NextEvent() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (const auto& entry : entries_) next = std::min({next, entry.expires, entry.nextRefresh});
    return next;
}
