// The open handles of this process, counted by scanning handle values:
// GetProcessHandleCount gives 0 under Wine.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Handle values are multiples of 4; Wine hands out the lowest free ones, so
// the open handles of a process lie far below this bound.
inline size_t CountHandles() {
    size_t open = 0;
    for (uintptr_t value = 4; value < 0x40000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    }
    return open;
}
