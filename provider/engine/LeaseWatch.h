// A browser's view of one instance's lease record in the zone. Registrants
// rewrite that record every refresh period; a record that has not changed
// for three periods belongs to a host that is gone without deregistering.
// Only changes are compared, never the registrant's clock against ours,
// and only a digest of the record is kept: whatever size the zone gives it,
// it costs eight bytes here.
#pragma once

#include <cstdint>
#include <vector>

class LeaseWatch {
public:
    static constexpr int kPeriodsBeforeStale = 3;

    explicit LeaseWatch(uint64_t firstSeen) : lastChange_(firstSeen) {}

    // The lease record as read now; empty when the instance has none (a
    // registrant of another kind, which is never judged stale).
    void Observe(const std::vector<uint8_t>& value, uint64_t now) {
        const uint64_t digest = Digest(value);
        if (!observed_ || value.empty() != empty_ || digest != digest_) lastChange_ = now;
        observed_ = true;
        empty_ = value.empty();
        digest_ = digest;
    }
    bool Stale(uint64_t now, uint64_t periodMs) const { return now >= StaleAt(periodMs); }
    // When the lease goes stale unless it changes; never for no lease.
    uint64_t StaleAt(uint64_t periodMs) const {
        if (observed_ && empty_) return UINT64_MAX;
        return lastChange_ + kPeriodsBeforeStale * periodMs;
    }

private:
    // FNV-1a: a change of the record is all that is looked for, and a
    // registrant that wanted to look unchanged could simply not change it.
    static uint64_t Digest(const std::vector<uint8_t>& value) {
        uint64_t hash = 14695981039346656037ull;
        for (uint8_t byte : value) hash = (hash ^ byte) * 1099511628211ull;
        return hash;
    }

    bool observed_ = false;
    bool empty_ = false;
    uint64_t digest_ = 0;
    uint64_t lastChange_;
};
