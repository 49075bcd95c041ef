// Waits for a worker's end event. When the process is ending without
// Vorqa_Uninitialize, the workers are already gone and their events will
// never be set, so the waits of that last shutdown do not block.
#pragma once

#include <windows.h>

#include <atomic>

// Set on process detach at process exit: the process's other threads are
// gone, and worker owners do not wait for them. One in every module.
inline std::atomic<bool> processExiting{false};

// Called by every library's DllMain with its reason and reserved arguments:
// a non-null reserved argument at process detach means the process is ending.
inline void NoteProcessDetach(DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) processExiting.store(true);
}

// How a timed wait is done: WaitForSingleObject, or a clock of the caller's
// that tests can move (src/ has one).
using TimedWait = DWORD (*)(HANDLE handle, DWORD timeoutMs);

inline DWORD WaitForWorkerEnd(HANDLE endEvent, DWORD timeoutMs, TimedWait wait = nullptr) {
    const DWORD timeout = processExiting.load() ? 0 : timeoutMs;
    return wait != nullptr ? wait(endEvent, timeout) : ::WaitForSingleObject(endEvent, timeout);
}
