// Runs one job at a time on a thread of its own while its caller does other
// work: the engine thread has the next pieces of a burst read while it hands
// the last ones to the engine. Under Wine each read of a socket is two
// server calls (about 0.1 ms in a burst), longer than the engine's work on a
// packet; on one thread the two took turns.
//
// Without its thread (not started, or it could not be had) a job runs on the
// caller's thread when the caller waits for it, so the caller sees the same
// order as if it had done the job itself at that point: a host that a test
// drives without threads reads and hands on its pieces in turn.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/win/Worker.h"

class ReadAhead {
public:
    ReadAhead() = default;
    // Ends the thread after the job in hand.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False (jobs then run on the caller's thread) when the thread cannot be had.
    bool Start();
    // Hands over the next job; one at a time: the caller waits for a job
    // (Finish) before it begins the next. The job must not throw.
    void Begin(std::function<void()> job);
    // Returns when the job begun last has ended (at once when none is).
    void Finish();

private:
    void Serve();

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::function<void()> job_;  // begun, not yet taken by the thread
    bool busy_ = false;          // a job begun and not yet ended
    bool quit_ = false;
    Worker worker_;  // last: its thread uses everything above
};
