#include "diag/CLogger.h"

#include <algorithm>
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
// How long the writer, once woken, lets lines gather before it writes them:
// long enough for a query's burst to fill its batches, short for a reader.
constexpr DWORD kGatherMs = 5;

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

CLogger::CLogger(size_t queueBytes) : queueBytes(queueBytes) { std::memset(moduleName, 0, sizeof(moduleName)); }

CLogger::~CLogger() { StopWriter(); }

void CLogger::StopWriter() {
    {
        SrwGuard guard(queueLock);
        stopping = true;
    }
    ::WakeAllConditionVariable(&wakeWriter);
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

size_t CLogger::Prefix(char* line) const {
    // "[module(TID=0x%08lx)]", written out: the same for every line of a thread.
    static const char kHex[] = "0123456789abcdef";
    size_t at = 0;
    line[at++] = '[';
    for (const char* c = moduleName; *c != '\0'; ++c) line[at++] = *c;
    for (const char* c = "(TID=0x"; *c != '\0'; ++c) line[at++] = *c;
    const unsigned long id = ::GetCurrentThreadId();
    for (int shift = 28; shift >= 0; shift -= 4) line[at++] = kHex[(id >> shift) & 0xF];
    line[at++] = ')';
    line[at++] = ']';
    return at;
}

void CLogger::Log(const char* format, ...) {
    if (moduleName[0] == '\0' && !InitModuleName()) return;
    try {
        char line[kLineSize];
        const size_t prefix = Prefix(line);
        // The run-time library's formatter: a thousand peers make thousands
        // of lines a query, and it takes half the time of the C library's
        // own for these conversions (%s, %d, %u, %ld, %X, widths). It cuts a
        // message that does not fit without a terminator and returns -1.
        const size_t room = kLineSize - prefix;
        va_list args;
        va_start(args, format);
        int message = ::_vsnprintf(line + prefix, room - 1, format ? format : "", args);
        va_end(args);
        const size_t length = prefix + (message < 0 ? room - 1 : std::min<size_t>(message, room - 1));
        line[length] = '\0';
        Enqueue(line, length);
    } catch (...) {
        ::OutputDebugStringA("!!!*** Exception in CLogger::Log ***!!!\n");
    }
}

void CLogger::Enqueue(const char* line, size_t length) {
    // At process exit the writer is gone: the line goes out at once, after
    // whatever is still queued.
    if (processExiting.load()) {
        {
            SrwGuard guard(queueLock, true);
            if (!guard.Held()) return;
            queued.append(line, length).push_back('\n');
        }
        WriteQueued(true);
        return;
    }
    bool wake = false;
    {
        SrwGuard guard(queueLock);
        if (!stopping) {
            ::InitOnceExecuteOnce(
                &writerStarted,
                [](PINIT_ONCE, void* self, void**) -> BOOL {
                    static_cast<CLogger*>(self)->StartWriter();
                    return TRUE;
                },
                this, nullptr);
        }
        // One line alone may pass a full queue, so that a line longer than
        // the bound cannot wait for ever.
        while (!queued.empty() && queued.size() + length + 1 > queueBytes && writerRunning.load() && !stopping)
            ::SleepConditionVariableSRW(&room, &queueLock, INFINITE, 0);
        queued.append(line, length).push_back('\n');
        wake = writerAsleep;
        writerAsleep = false;
    }
    if (!writerRunning.load()) {
        WriteQueued(false);  // no thread could be started: written here
        return;
    }
    if (wake) ::WakeConditionVariable(&wakeWriter);
}

void CLogger::StartWriter() {
    writerRunning.store(writer.Start([this](WorkerSignals& signals) { Serve(signals); }) == 0);
}

void CLogger::Output(size_t from) {
    const std::string& text = writing;
    char batch[kBatchBytes + 1];
    size_t begin = from;
    while (begin < text.size()) {
        // Up to the last line break that keeps the batch within one buffer;
        // a line is at most kLineSize bytes with its break, so there is one.
        size_t end = std::min(text.size(), begin + kBatchBytes);
        if (end < text.size()) end = text.rfind('\n', end - 1) + 1;
        std::memcpy(batch, text.data() + begin, end - begin);
        batch[end - begin] = '\0';
        ::OutputDebugStringA(batch);
        begin = end;
        writtenTo.store(begin);
    }
}

void CLogger::WriteQueued(bool exiting) {
    SrwGuard output(outputLock, exiting);
    // A writer that died holding the output lock at process exit left its
    // lines in `writing`: they come first (the batch it was writing again,
    // as it may not have gone out), then the rest of the queue.
    // Not when it died moving them out of the queue (it holds queueLock
    // then): they may be half moved.
    if (!output.Held()) {
        bool intact;
        {
            SrwGuard guard(queueLock, exiting);
            intact = guard.Held();
        }
        if (intact) Output(writtenTo.load());
    }
    for (;;) {
        {
            SrwGuard guard(queueLock, exiting);
            if (!guard.Held() || queued.empty()) break;
            writing.swap(queued);
            queued.clear();
            writtenTo.store(0);
        }
        ::WakeAllConditionVariable(&room);
        Output(0);
    }
    writing.clear();
    writtenTo.store(0);
}

void CLogger::Flush() { WriteQueued(processExiting.load()); }

void CLogger::Serve(WorkerSignals& signals) {
    for (;;) {
        {
            SrwGuard guard(queueLock);
            while (queued.empty() && !stopping && !signals.StopRequested()) {
                writerAsleep = true;
                ::SleepConditionVariableSRW(&wakeWriter, &queueLock, INFINITE, 0);
            }
            writerAsleep = false;
            if (queued.empty()) return;
        }
        // The lines that follow close behind go in the same batches.
        if (!stopping) ::Sleep(kGatherMs);
        WriteQueued(false);
    }
}
