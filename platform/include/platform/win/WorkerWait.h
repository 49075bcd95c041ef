// Waits for a worker's end event. When the process is ending without
// Vorqa_Uninitialize, the workers are already gone and their events will
// never be set, so the waits of that last shutdown do not block.
#pragma once

#include <windows.h>

#include <atomic>

// Set by the library's entry point on process detach at process exit.
extern std::atomic<bool> processExiting;

inline DWORD WaitForWorkerEnd(HANDLE endEvent, DWORD timeoutMs) {
    return ::WaitForSingleObject(endEvent, processExiting.load() ? 0 : timeoutMs);
}
