#include "diag/CLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win/WorkerWait.h"

namespace {

constexpr size_t kLineSize = 2048;
// What OutputDebugStringA passes on in one piece: the 4 KB debug-output
// buffer less its process id and terminating zero.
constexpr size_t kBatchBytes = 4096 - sizeof(DWORD) - 1;

class SrwGuard {
public:
    explicit SrwGuard(SRWLOCK& lock) : lock_(&lock) { ::AcquireSRWLockExclusive(lock_); }
    // Takes the lock only when it is free; Held() tells.
    SrwGuard(SRWLOCK& lock, bool tryOnly)
        : lock_(tryOnly ? (::TryAcquireSRWLockExclusive(&lock) ? &lock : nullptr) : &lock) {
        if (!tryOnly) ::AcquireSRWLockExclusive(lock_);
    }
    ~SrwGuard() {
        if (lock_ != nullptr) ::ReleaseSRWLockExclusive(lock_);
    }
    bool Held() const { return lock_ != nullptr; }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;

private:
    SRWLOCK* lock_;
};

}  // namespace

CLogger::CLogger(size_t queueBytes) : queueBytes(queueBytes) {
    std::memset(moduleName, 0, sizeof(moduleName));
}

CLogger::~CLogger() { StopWriter(); }

void CLogger::StopWriter() {
    {
        SrwGuard guard(queueLock);
        stopping = true;
    }
    ::WakeAllConditionVariable(&queued);
    ::WakeAllConditionVariable(&room);
    writer.Stop(INFINITE);
    writerRunning.store(false);
    WriteQueued(processExiting.load());
}

bool CLogger::InitModuleName() {
    char path[261] = {};
    if (::GetModuleFileNameA(nullptr, path, 260) == 0) return false;
    const char* slash = std::strrchr(path, '\\');
    const char* name = slash ? slash + 1 : path;
    // Two threads may both get here first; both write the same text.
    std::snprintf(moduleName, sizeof(moduleName), "%s", name);
    return true;
}

void CLogger::Log(const char* format, ...) {
    if (moduleName[0] == '\0' && !InitModuleName()) return;
    try {
        char line[kLineSize];
        int prefix = std::snprintf(line, kLineSize, "[%s(TID=0x%08lx)]", moduleName,
                                   static_cast<unsigned long>(::GetCurrentThreadId()));
        if (prefix < 0) throw std::bad_alloc();
        if (static_cast<size_t>(prefix) >= kLineSize) prefix = kLineSize - 1;
        va_list args;
        va_start(args, format);
        // vsnprintf cuts a message that does not fit and always terminates the line.
        std::vsnprintf(line + prefix, kLineSize - prefix, format ? format : "", args);
        va_end(args);
        Enqueue(std::string(line));
    } catch (...) {
        ::OutputDebugStringA("!!!*** Exception in CLogger::Log ***!!!\n");
    }
}

void CLogger::Enqueue(std::string&& line) {
    // At process exit the writer is gone: the line goes out at once, after
    // whatever is still queued.
    if (processExiting.load()) {
        {
            SrwGuard guard(queueLock, true);
            if (!guard.Held()) return;
            lines.push_back(std::move(line));
            bytes += lines.back().size();
        }
        WriteQueued(true);
        return;
    }
    bool wasEmpty;
    {
        SrwGuard guard(queueLock);
        if (!stopping) {
            ::InitOnceExecuteOnce(&writerStarted, [](PINIT_ONCE, void* self, void**) -> BOOL {
                static_cast<CLogger*>(self)->StartWriter();
                return TRUE;
            }, this, nullptr);
        }
        // One line alone may pass a full queue, so that a line longer than
        // the bound cannot wait for ever.
        while (bytes > 0 && bytes + line.size() > queueBytes && writerRunning.load() && !stopping)
            ::SleepConditionVariableSRW(&room, &queueLock, INFINITE, 0);
        wasEmpty = lines.empty();
        bytes += line.size();
        lines.push_back(std::move(line));
    }
    if (!writerRunning.load()) {
        WriteQueued(false);  // no thread could be started: written here
        return;
    }
    if (wasEmpty) ::WakeConditionVariable(&queued);
}

void CLogger::StartWriter() {
    writerRunning.store(writer.Start([this](WorkerSignals& signals) { Serve(signals); }) == 0);
}

bool CLogger::TakeBatch(std::string& batch) {
    batch.clear();
    bool taken = false;
    while (!lines.empty() && (batch.empty() || batch.size() + lines.front().size() + 1 <= kBatchBytes)) {
        batch += lines.front();
        batch += '\n';
        bytes -= lines.front().size();
        lines.pop_front();
        taken = true;
    }
    return taken;
}

void CLogger::WriteQueued(bool exiting) {
    SrwGuard output(outputLock, exiting);
    // A writer that died holding the output lock at process exit took its
    // batch with it; the rest of the queue is still written.
    std::string batch;
    for (;;) {
        {
            SrwGuard guard(queueLock, exiting);
            if (!guard.Held() || !TakeBatch(batch)) break;
        }
        ::WakeAllConditionVariable(&room);
        ::OutputDebugStringA(batch.c_str());
    }
}

void CLogger::Flush() { WriteQueued(processExiting.load()); }

void CLogger::Serve(WorkerSignals& signals) {
    for (;;) {
        {
            SrwGuard guard(queueLock);
            while (lines.empty() && !stopping && !signals.StopRequested())
                ::SleepConditionVariableSRW(&queued, &queueLock, INFINITE, 0);
            if (lines.empty()) return;
        }
        WriteQueued(false);
    }
}
