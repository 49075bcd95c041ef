// The library's one source of time: a millisecond count (GetTickCount64's)
// and the timed waits that run by it. Every time rule of the library (how
// long a query waits for a TXT record, how often the advertiser looks at the
// adapters, how long a stop may take) reads this clock, so a test can stop
// it and move it by hand instead of waiting the time out.
#pragma once

#include <windows.h>

#include <cstdint>

class LibraryClock {
public:
    LibraryClock() = delete;

    static uint64_t Now();
    // WaitForSingleObject by this clock: WAIT_OBJECT_0 (or WAIT_ABANDONED)
    // when the handle is signalled, WAIT_TIMEOUT once timeoutMs of this clock
    // have passed (INFINITE: never), WAIT_FAILED for a bad handle.
    static DWORD Wait(HANDLE handle, DWORD timeoutMs);
    static void Sleep(DWORD ms);
    // The longest real wait (a select's time-out, for example) after which a
    // loop must look at this clock again to keep a deadline: what is left
    // of it while the clock runs, a few milliseconds while it is stopped.
    static DWORD RealWaitUntil(uint64_t deadline);

    // For tests: Stop holds the clock at its current time, Advance moves a
    // stopped clock forward (waits whose time has come return within a few
    // milliseconds), Start lets it run again from where it stands.
    static void Stop();
    static void Advance(uint64_t ms);
    static void Start();
};
