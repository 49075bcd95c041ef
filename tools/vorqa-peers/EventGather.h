// When the scanner fetches the list after the library's events. An event is
// fetched at once when the last fetch is at least kGatherMs old. Otherwise it
// waits with the events that follow it: a burst (hundreds of peers coming up
// together) raises events fractions of a millisecond apart, and is fetched
// once it pauses for kQuietMs, and at the latest kGatherMs after the fetch
// before, so a long burst costs a fetch every kGatherMs at most.
#pragma once

#include <cstdint>

class EventGather {
public:
    static constexpr uint64_t kGatherMs = 100;
    static constexpr uint64_t kQuietMs = 2;
    static constexpr uint64_t kNever = UINT64_MAX;

    // An event came; true when it is the first one not fetched yet.
    bool Event(uint64_t nowMs);
    // The list is being fetched: the events so far go with it.
    void Fetching(uint64_t nowMs);
    bool Pending() const { return pending_; }
    // When the events not fetched yet are due; kNever without one.
    uint64_t DueMs() const;

private:
    bool pending_ = false;
    bool fetched_ = false;  // a fetch has happened
    uint64_t lastFetchMs_ = 0;
    uint64_t firstEventMs_ = 0;  // of the events not fetched yet
    uint64_t lastEventMs_ = 0;
};
