#include "EventGather.h"

#include <algorithm>

bool EventGather::Event(uint64_t nowMs) {
    lastEventMs_ = nowMs;
    if (pending_) return false;
    pending_ = true;
    firstEventMs_ = nowMs;
    return true;
}

void EventGather::Fetching(uint64_t nowMs) {
    pending_ = false;
    fetched_ = true;
    lastFetchMs_ = nowMs;
}

uint64_t EventGather::DueMs() const {
    if (!pending_) return kNever;
    if (!fetched_ || firstEventMs_ >= lastFetchMs_ + kGatherMs) return firstEventMs_;
    return std::min(lastEventMs_ + kQuietMs, lastFetchMs_ + kGatherMs);
}
