// The life of a unique name (RFC 6762 sections 8.1 and 8.3): three probes
// 250 ms apart, then two announcements one second apart.
#pragma once

#include <cstdint>

class ProbeSchedule {
public:
    enum class Step { None, SendProbe, Won, SendAnnouncement };

    static constexpr int kProbes = 3;
    static constexpr uint64_t kProbeIntervalMs = 250;
    static constexpr int kAnnouncements = 2;
    static constexpr uint64_t kAnnounceIntervalMs = 1000;

    void Restart(uint64_t at) {
        probing_ = true;
        probesSent_ = 0;
        announcementsLeft_ = 0;
        next_ = at;
    }
    // Announces again (after new record data) without probing.
    void Reannounce(uint64_t at) {
        if (probing_) return;
        announcementsLeft_ = kAnnouncements;
        next_ = at;
    }

    // What is due now; after Won the caller sends the first announcement.
    Step Advance(uint64_t now) {
        if (now < next_) return Step::None;
        if (probing_) {
            if (probesSent_ < kProbes) {
                ++probesSent_;
                next_ = now + kProbeIntervalMs;
                return Step::SendProbe;
            }
            probing_ = false;
            announcementsLeft_ = kAnnouncements - 1;
            next_ = now + kAnnounceIntervalMs;
            return Step::Won;
        }
        if (announcementsLeft_ > 0) {
            --announcementsLeft_;
            next_ = now + kAnnounceIntervalMs;
            return Step::SendAnnouncement;
        }
        return Step::None;
    }

    bool Probing() const { return probing_; }
    // Every probe is out: the next step claims the name.
    bool ProbesDone() const { return probing_ && probesSent_ >= kProbes; }
    bool Pending() const { return probing_ || announcementsLeft_ > 0; }
    uint64_t Next() const { return next_; }
    // When the name is claimed if no conflict comes: the last probe's 250 ms
    // after the probes still to go.
    uint64_t ClaimTime() const {
        return probing_ ? next_ + static_cast<uint64_t>(kProbes - probesSent_) * kProbeIntervalMs : next_;
    }

private:
    bool probing_ = true;
    int probesSent_ = 0;
    int announcementsLeft_ = 0;
    uint64_t next_ = 0;
};
