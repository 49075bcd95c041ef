// While it lives, CreateEventA fails on the thread that made it
// (ERROR_NOT_ENOUGH_MEMORY), through this executable's import table. The
// library's other threads may call it too, also just as the patch goes:
// they get the system's, looked up rather than read from the patch.
#pragma once

#include <windows.h>

#include <atomic>

#include "ImportPatch.h"

class CreateEventFailure {
public:
    CreateEventFailure() : patch_("kernel32.dll", "CreateEventA", Arm()) {}
    ~CreateEventFailure() { failing_.store(0); }
    CreateEventFailure(const CreateEventFailure&) = delete;
    CreateEventFailure& operator=(const CreateEventFailure&) = delete;

    bool Installed() const { return patch_.Installed(); }

private:
    // The failing thread is set before the patch goes in.
    static void* Arm() {
        failing_.store(::GetCurrentThreadId());
        return reinterpret_cast<void*>(&Replacement);
    }
    static HANDLE WINAPI Replacement(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCSTR name) {
        if (::GetCurrentThreadId() == failing_.load()) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        static const auto original = reinterpret_cast<decltype(&::CreateEventA)>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CreateEventA")));
        return original(attributes, manual, initial, name);
    }

    static inline std::atomic<DWORD> failing_{0};
    ImportPatch patch_;
};
