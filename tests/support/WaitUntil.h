// Bounded polling for tests: a hang fails instead of blocking.
#pragma once

#include <windows.h>

#include <functional>

inline bool WaitUntil(const std::function<bool()>& condition, unsigned timeoutMs) {
    ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(5);
    }
    return true;
}
