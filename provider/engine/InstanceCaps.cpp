#include "InstanceCaps.h"

namespace InstanceCaps {

const char* Refusal(const RecordCache& cache, const DnsRecord& ptr, uint32_t ifIndex, uint32_t source,
                    uint64_t now) {
    const std::vector<CachedRecord>* entries = cache.Find(ptr.name);
    if (entries == nullptr) return nullptr;
    size_t ofType = 0;
    size_t fromSource = 0;
    const uint64_t hash = RecordCache::DataHash(ptr.rdata);
    for (const auto& entry : *entries) {
        if (entry.record.type != dns::kTypePtr || !entry.Live(now)) continue;
        if (entry.ifIndex == ifIndex && entry.HasData(hash, ptr.rdata)) return nullptr;
        ++ofType;
        if (entry.source == source) ++fromSource;
    }
    if (fromSource >= kPerSource) return "over 256 instances from one address";
    if (ofType >= kPerType) return "over 1024 instances of one type";
    return nullptr;
}

}  // namespace InstanceCaps
