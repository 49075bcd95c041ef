#include "ScanSchedule.h"

#include <algorithm>

namespace {

constexpr uint64_t kIdleWaitMs = 60 * 60 * 1000;

uint64_t Remaining(uint64_t nowMs, uint64_t dueMs) { return dueMs > nowMs ? dueMs - nowMs : 0; }

}  // namespace

ScanSchedule::ScanSchedule(Timers timers, uint64_t startMs)
    : timers_(timers), startMs_(startMs), lastChangeMs_(startMs), lastDrawMs_(startMs), lastControlMs_(startMs) {}

void ScanSchedule::Fetched(uint64_t nowMs, bool changed) {
    if (changed) lastChangeMs_ = nowMs;
}

void ScanSchedule::Drawn(uint64_t nowMs) { lastDrawMs_ = nowMs; }

void ScanSchedule::ControlRead(uint64_t nowMs) { lastControlMs_ = nowMs; }

bool ScanSchedule::RedrawDue(uint64_t nowMs) const {
    return timers_.redrawAges && nowMs >= lastDrawMs_ + kRedrawMs;
}

bool ScanSchedule::ControlDue(uint64_t nowMs) const {
    return timers_.readControl && nowMs >= lastControlMs_ + kControlMs;
}

bool ScanSchedule::OnceDone(uint64_t nowMs) const {
    return timers_.once && (nowMs >= lastChangeMs_ + kSettledMs || nowMs >= startMs_ + timers_.onceTimeoutMs);
}

uint64_t ScanSchedule::WaitMs(uint64_t nowMs) const {
    uint64_t wait = kIdleWaitMs;
    if (timers_.redrawAges) wait = std::min(wait, Remaining(nowMs, lastDrawMs_ + kRedrawMs));
    if (timers_.readControl) wait = std::min(wait, Remaining(nowMs, lastControlMs_ + kControlMs));
    if (timers_.once) {
        wait = std::min({wait, Remaining(nowMs, lastChangeMs_ + kSettledMs),
                         Remaining(nowMs, startMs_ + timers_.onceTimeoutMs)});
    }
    return wait;
}
