// Counts what the engine drops and logs it at most once a second, with the
// count, so that a flood of bad packets costs one log line a second rather
// than one per packet. The context is the engine's (MdnsContext or
// WideAreaContext): anything with a printf-like Log.
#pragma once

#include <cstddef>
#include <cstdint>

class DropCounter {
public:
    static constexpr uint64_t kIntervalMs = 1000;

    // `what` is the plural of what is counted, as logged: "malformed packets".
    explicit DropCounter(const char* what) : what_(what) {}

    // `reason`, a text that lives as long as the program, is logged with the
    // count as the latest reason.
    template <typename Context>
    void Count(Context& context, uint64_t now, size_t count, const char* reason) {
        pending_ += count;
        reason_ = reason;
        Flush(context, now);
    }
    // Logs what was counted since the last line, once its second is over.
    template <typename Context>
    void Flush(Context& context, uint64_t now) {
        if (pending_ == 0 || now < nextLine_) return;
        context.Log("dnssd: dropped %zu %s (the latest: %s)", pending_, what_, reason_);
        pending_ = 0;
        nextLine_ = now + kIntervalMs;
    }
    // When the counted rest is due to be logged.
    uint64_t NextEvent() const { return pending_ == 0 ? UINT64_MAX : nextLine_; }

private:
    const char* what_;
    const char* reason_ = "";
    size_t pending_ = 0;
    uint64_t nextLine_ = 0;
};
