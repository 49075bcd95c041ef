#include "clock/LibraryClock.h"

#include <atomic>

namespace {

// While stopped, a wait looks at the clock this often.
constexpr DWORD kStoppedSliceMs = 2;

std::atomic<bool> stopped{false};
std::atomic<uint64_t> stoppedAt{0};
// Added to GetTickCount64 while the clock runs: a clock that was stopped and
// moved goes on from where it stood.
std::atomic<int64_t> offset{0};

}  // namespace

uint64_t LibraryClock::Now() {
    if (stopped.load()) return stoppedAt.load();
    return ::GetTickCount64() + offset.load();
}

DWORD LibraryClock::Wait(HANDLE handle, DWORD timeoutMs) {
    if (!stopped.load()) return ::WaitForSingleObject(handle, timeoutMs);
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : Now() + timeoutMs;
    for (;;) {
        const uint64_t now = Now();
        if (now >= deadline) return ::WaitForSingleObject(handle, 0);
        DWORD result = ::WaitForSingleObject(handle, RealWaitUntil(deadline));
        if (result != WAIT_TIMEOUT) return result;
    }
}

void LibraryClock::Sleep(DWORD ms) {
    if (!stopped.load()) {
        ::Sleep(ms);
        return;
    }
    const uint64_t deadline = Now() + ms;
    while (Now() < deadline) ::Sleep(RealWaitUntil(deadline));
}

DWORD LibraryClock::RealWaitUntil(uint64_t deadline) {
    const uint64_t now = Now();
    if (now >= deadline) return 0;
    if (stopped.load()) return kStoppedSliceMs;
    const uint64_t left = deadline - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

void LibraryClock::Stop() {
    stoppedAt.store(Now());
    stopped.store(true);
}

void LibraryClock::Advance(uint64_t ms) { stoppedAt.fetch_add(ms); }

void LibraryClock::Start() {
    offset.store(static_cast<int64_t>(stoppedAt.load()) - static_cast<int64_t>(::GetTickCount64()));
    stopped.store(false);
}
