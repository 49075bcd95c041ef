// Lets the creator of a worker thread wait until the thread runs (or, where
// the worker opens the gate later, until it has passed its start-up calls).
//
// A thread that has been created but not started yet needs the loader lock
// for its start, and the loader lock is held while the library is unloaded.
// A shutdown from the library's entry point that waits for such a thread
// would wait for ever (or, with a time-out, leave the thread to run later in
// an unloaded library). Waiting here first makes the thread's start happen
// before the creator returns to a caller who may unload the library.
#pragma once

#include <windows.h>

#include "platform/win/UniqueResource.h"

class ThreadStartGate {
public:
    ThreadStartGate() : started_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    bool valid() const { return started_.valid(); }
    // Called by the new thread.
    void Open() { ::SetEvent(started_.get()); }
    // Called by the creator after a successful thread start. The bound only
    // keeps the creator from hanging where threads cannot start at all.
    void WaitOpen() const {
        if (started_) ::WaitForSingleObject(started_.get(), kStartTimeoutMs);
    }

private:
    static constexpr DWORD kStartTimeoutMs = 5000;
    UniqueHandle started_;
};
