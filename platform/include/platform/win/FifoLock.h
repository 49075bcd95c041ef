// A recursive lock that is granted in the order it was asked for.
//
// A critical section lets a thread that arrives (or leaves and comes back at
// once) take the lock before a waiter that has just been woken, so under
// steady contention one caller can wait for seconds while the others go
// round many times. Here each caller takes a ticket and enters when its
// number comes up; a thread that holds the lock may enter again, as with a
// critical section.
#pragma once

#include <windows.h>

#include <cstdint>

class FifoLock {
public:
    FifoLock() {
        ::InitializeCriticalSection(&section_);
        ::InitializeConditionVariable(&turn_);
    }
    ~FifoLock() { ::DeleteCriticalSection(&section_); }
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

    void Enter() {
        const DWORD self = ::GetCurrentThreadId();
        ::EnterCriticalSection(&section_);
        if (owner_ == self) {
            ++depth_;
        } else {
            const uint64_t ticket = nextTicket_++;
            while (serving_ != ticket) ::SleepConditionVariableCS(&turn_, &section_, INFINITE);
            owner_ = self;
            depth_ = 1;
        }
        ::LeaveCriticalSection(&section_);
    }

    // Enters only when no other thread holds the lock or waits for it (at
    // process exit a thread that ended inside the lock never leaves it).
    bool TryEnter() {
        const DWORD self = ::GetCurrentThreadId();
        ::EnterCriticalSection(&section_);
        bool entered = true;
        if (owner_ == self) {
            ++depth_;
        } else if (owner_ == 0 && serving_ == nextTicket_) {
            ++nextTicket_;
            owner_ = self;
            depth_ = 1;
        } else {
            entered = false;
        }
        ::LeaveCriticalSection(&section_);
        return entered;
    }

    void Leave() {
        ::EnterCriticalSection(&section_);
        const bool released = --depth_ == 0;
        if (released) {
            owner_ = 0;
            ++serving_;
        }
        ::LeaveCriticalSection(&section_);
        // Every waiter looks at the number; only the next one goes on.
        if (released) ::WakeAllConditionVariable(&turn_);
    }

    class [[nodiscard]] Guard {
    public:
        explicit Guard(FifoLock& lock) : lock_(lock) { lock_.Enter(); }
        ~Guard() { lock_.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        FifoLock& lock_;
    };

private:
    CRITICAL_SECTION section_;  // guards the fields below only, never held long
    CONDITION_VARIABLE turn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    DWORD owner_ = 0;  // thread ids are never 0
    unsigned depth_ = 0;
};
