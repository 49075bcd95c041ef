// A browser's view of one instance's lease record in the zone. Registrants
// rewrite that record every refresh period; a record that has not changed
// for three periods belongs to a host that is gone without deregistering.
// Only changes are compared, never the registrant's clock against ours.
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
        if (!observed_ || value != value_) lastChange_ = now;
        observed_ = true;
        value_ = value;
    }
    bool Stale(uint64_t now, uint64_t periodMs) const { return now >= StaleAt(periodMs); }
    // When the lease goes stale unless it changes; never for no lease.
    uint64_t StaleAt(uint64_t periodMs) const {
        if (observed_ && value_.empty()) return UINT64_MAX;
        return lastChange_ + kPeriodsBeforeStale * periodMs;
    }

private:
    bool observed_ = false;
    std::vector<uint8_t> value_;
    uint64_t lastChange_;
};
