// Notices an interface where our queries have gone out for 30 s and nothing
// at all came back from another host: the usual sign of a firewall that
// lets our packets out but drops inbound UDP port 5353. Told once per
// interface; anything heard there settles it for good.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class SilenceWatch {
public:
    static constexpr uint64_t kSilenceMs = 30000;

    void QuerySent(uint32_t ifIndex, uint64_t now) {
        Watch& watch = watches_[ifIndex];
        if (!watch.querying) {
            watch.querying = true;
            watch.since = now;
        }
    }
    void Heard(uint32_t ifIndex) { watches_[ifIndex].settled = true; }
    // An interface that went: one that comes back is watched anew.
    void Forget(uint32_t ifIndex) { watches_.erase(ifIndex); }

    // The interfaces whose silence reached 30 s now.
    std::vector<uint32_t> Expired(uint64_t now) {
        std::vector<uint32_t> expired;
        for (auto& [ifIndex, watch] : watches_)
            if (watch.querying && !watch.settled && now >= watch.since + kSilenceMs) {
                watch.settled = true;
                expired.push_back(ifIndex);
            }
        return expired;
    }
    uint64_t NextEvent() const {
        uint64_t next = UINT64_MAX;
        for (const auto& [ifIndex, watch] : watches_)
            if (watch.querying && !watch.settled && watch.since + kSilenceMs < next)
                next = watch.since + kSilenceMs;
        return next;
    }

private:
    struct Watch {
        bool querying = false;
        bool settled = false;  // heard from, or told
        uint64_t since = 0;    // the first query
    };
    std::map<uint32_t, Watch> watches_;
};
