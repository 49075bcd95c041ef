// Waits for a worker's end event. When the process is ending without
// Vorqa_Uninitialize, the workers are already gone and their events will
// never be set, so the waits of that last shutdown do not block.
#pragma once

#include <windows.h>

#include <atomic>

// Set by the library's entry point on process detach at process exit.
extern std::atomic<bool> processExiting;

// How a timed wait is done: WaitForSingleObject, or a clock of the caller's
// that tests can move (src/ has one).
using TimedWait = DWORD (*)(HANDLE handle, DWORD timeoutMs);

inline DWORD WaitForWorkerEnd(HANDLE endEvent, DWORD timeoutMs, TimedWait wait = nullptr) {
    const DWORD timeout = processExiting.load() ? 0 : timeoutMs;
    return wait != nullptr ? wait(endEvent, timeout) : ::WaitForSingleObject(endEvent, timeout);
}
