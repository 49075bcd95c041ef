// The process-wide diagnostic logger: every line goes to the debugger output,
// prefixed with the host executable's file name and the calling thread's id.
//
// A line is formatted on the calling thread and queued; one writer thread of
// the logger's own hands the queued lines to OutputDebugStringA in the order
// they were queued, several lines per call. A call costs about 25 us under
// Wine whatever its length, so one call per line made the log most of the
// cost of a device query; a batch stays within the 4 KB that the system's
// debug-output buffer carries in one piece. A caller only copies its line
// into the queue's bytes: no allocation of its own, and the writer is woken
// only when it sleeps, then gathers for a few milliseconds so that its
// batches are full.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/win/Worker.h"

class CLogger {
public:
    // A few MB: a burst of thousands of lines fits, while a writer that
    // cannot keep up holds back its callers instead of the process's memory.
    static constexpr size_t kQueueBytes = 4 * 1024 * 1024;

    explicit CLogger(size_t queueBytes = kQueueBytes);
    // Stops the writer (see StopWriter).
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // printf-style, with the conversions of the run-time library's printf
    // (the compiler checks them). Never throws; a message too long for the
    // line is cut. Waits for room while the queue is full.
    void Log(const char* format, ...) __attribute__((format(ms_printf, 2, 3)));

    // Writes every line queued so far on the calling thread before it returns.
    // At process exit (the writer is gone, possibly while holding a lock)
    // it takes only the locks that are free.
    void Flush();

    // Ends the writer thread and writes what is still queued on the calling
    // thread; from then on every caller writes its own line. The library's
    // entry point calls it on unload, before static finalisation: the thread
    // must be long gone when the library's code is unmapped.
    void StopWriter();

private:
    bool InitModuleName();
    // Writes the line's prefix (module name and thread id); its length.
    size_t Prefix(char* line) const;
    void Enqueue(const char* line, size_t length);
    // Writes `writing` (whole lines, each ending with "\n") in batches from
    // `from`, advancing `writtenTo` after each; under outputLock.
    void Output(size_t from);
    // Takes everything queued and writes it, until the queue is empty.
    void WriteQueued(bool exiting);
    // Without a thread (none could be started), callers write their lines.
    void StartWriter();
    void Serve(WorkerSignals& signals);

    char moduleName[261];
    const size_t queueBytes;
    // Guards the queue; producers wait on `room`, the writer on `wakeWriter`.
    SRWLOCK queueLock = SRWLOCK_INIT;
    CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE wakeWriter = CONDITION_VARIABLE_INIT;
    std::string queued;  // the lines, each ending with "\n"
    bool writerAsleep = false;
    bool stopping = false;
    // Held while a batch is taken and written, so that batches reach the
    // output in the order they left the queue, whoever writes them. Taken
    // before queueLock.
    SRWLOCK outputLock = SRWLOCK_INIT;
    // The lines taken out of the queue and being written, and how far. A
    // writer that ends at process exit in the middle of them leaves them
    // here, and the exit's flush writes the rest.
    std::string writing;
    std::atomic<size_t> writtenTo{0};
    INIT_ONCE writerStarted = INIT_ONCE_STATIC_INIT;
    std::atomic<bool> writerRunning{false};
    Worker writer;  // last: it uses everything above
};

// Created during the library's static initialisation (see LibraryGlobals.cpp).
extern CLogger logger;

// The "(%X)" identity of an object in log lines: the low 32 bits of its address.
inline unsigned int LogId(const void* object) {
    return static_cast<unsigned int>(reinterpret_cast<unsigned long long>(object));
}

// The report of a guarded call (win/GuardedCall.h) whose line is
// "<where> -- EXCEPTION(<text>)".
inline auto ExceptionLine(const char* where) {
    return [where](const char* what) { logger.Log("%s -- EXCEPTION(%s)", where, what); };
}
