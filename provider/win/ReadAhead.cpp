#include "ReadAhead.h"

#include <utility>

ReadAhead::~ReadAhead() {
    ::AcquireSRWLockExclusive(&lock_);
    quit_ = true;
    ::ReleaseSRWLockExclusive(&lock_);
    ::WakeAllConditionVariable(&changed_);
    // worker_ goes first (declared last) and waits for the thread.
}

bool ReadAhead::Start() {
    return worker_.Start([this](WorkerSignals&) { Serve(); }) == 0;
}

void ReadAhead::Begin(std::function<void()> job) {
    ::AcquireSRWLockExclusive(&lock_);
    job_ = std::move(job);
    busy_ = true;
    ::ReleaseSRWLockExclusive(&lock_);
    if (worker_.Running()) ::WakeAllConditionVariable(&changed_);
}

void ReadAhead::Finish() {
    if (!worker_.Running()) {
        std::function<void()> job;
        std::swap(job, job_);
        busy_ = false;
        if (job) job();
        return;
    }
    ::AcquireSRWLockExclusive(&lock_);
    while (busy_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    ::ReleaseSRWLockExclusive(&lock_);
}

void ReadAhead::Serve() {
    ::AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (!quit_ && !job_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        if (quit_) break;
        std::function<void()> job;
        std::swap(job, job_);
        ::ReleaseSRWLockExclusive(&lock_);
        job();
        ::AcquireSRWLockExclusive(&lock_);
        busy_ = false;
        ::WakeAllConditionVariable(&changed_);
    }
    ::ReleaseSRWLockExclusive(&lock_);
}
