// Bounds on the instances of a browsed type that others can make us hold.
// Every instance costs its records here and a resolver with a thread of its
// own in the library above, so one host on the LAN must not be able to
// announce them without end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DnsMessage.h"
#include "RecordCache.h"

namespace InstanceCaps {

constexpr size_t kPerSource = 256;  // of one type, from one address
constexpr size_t kPerType = 1024;

// Why a PTR record of a browsed type, from `source`, is refused: a new
// instance that would go past a bound. Null when it is taken (instances
// already held are renewed whatever the counts).
const char* Refusal(const RecordCache& cache, const DnsRecord& ptr, uint32_t ifIndex, uint32_t source,
                    uint64_t now);

}  // namespace InstanceCaps
