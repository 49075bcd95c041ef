// The owner of one worker thread: its end event, its stop request (a flag and
// an event that a waiting worker sees at once) and its start gate.
//
// The thread holds a share of the signals and its own copy of the body, so an
// owner whose stop ran out of time may go while the thread still runs: what
// the body needs must be captured by it (a shared pointer, for example).
//
// The end is told by the thread's last act: everything it holds is released
// before, through a handle of the end event of its own. An owner that has
// waited may therefore let the library be unloaded at once (the library's
// entry point stops its workers just before its code is unmapped). So that
// the thread does not even return into code that may be gone, its last acts
// are APCs of system functions that it queues to itself and runs in one
// alertable wait: set the end event, close its handle of it, exit the thread.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include "platform/win/ThreadStartGate.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/WorkerWait.h"

// What a worker's body sees of its owner.
class WorkerSignals {
public:
    WorkerSignals()
        : stopEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          endEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    WorkerSignals(const WorkerSignals&) = delete;
    WorkerSignals& operator=(const WorkerSignals&) = delete;

    bool Valid() const { return stopEvent_.valid() && endEvent_.valid() && gate_.valid(); }
    bool StopRequested() const { return stop_.load(); }
    // Set together with the flag; a worker waits on it beside its sockets.
    HANDLE StopEvent() const { return stopEvent_.get(); }
    // True when the stop came within timeoutMs.
    bool WaitStop(DWORD timeoutMs) const {
        return StopRequested() || ::WaitForSingleObject(stopEvent_.get(), timeoutMs) != WAIT_TIMEOUT;
    }
    // For a body that opens the gate itself, after its start-up calls.
    void OpenGate() { gate_.Open(); }

private:
    friend class Worker;
    void RequestStop() {
        stop_.store(true);
        ::SetEvent(stopEvent_.get());
    }

    UniqueHandle stopEvent_;
    UniqueHandle endEvent_;
    std::atomic<bool> stop_{false};
    ThreadStartGate gate_;
};

class Worker {
public:
    using Body = std::function<void(WorkerSignals&)>;
    // Who opens the start gate that Start waits for.
    enum class Gate { AtStart, ByBody };
    // Enough for the library's workers, which keep no large buffers on the stack.
    static constexpr unsigned kStackReserve = 256 * 1024;

    Worker() : signals_(std::make_shared<WorkerSignals>()) {}
    // Stops and waits without a time limit (the process-exit rule applies).
    ~Worker() { Stop(INFINITE); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when the events could not be made; Start then fails too.
    bool Valid() const { return signals_ && signals_->Valid(); }
    bool Running() const { return thread_.valid(); }

    // Runs body on a new thread and waits until its start gate is open. 0 on
    // success, else the error number of the thread start (ENOMEM without
    // events). Each start after the first gets fresh signals.
    int Start(Body body, Gate gate = Gate::AtStart, unsigned stackReserve = kStackReserve) {
        if (Running()) Stop(INFINITE);
        if (used_) signals_ = std::make_shared<WorkerSignals>();
        if (!Valid()) return ENOMEM;
        used_ = true;
        HANDLE threadEnd = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), signals_->endEvent_.get(), ::GetCurrentProcess(), &threadEnd,
                               EVENT_MODIFY_STATE, FALSE, 0))
            return ENOMEM;
        auto* launch = new Launch{signals_, std::move(body), gate == Gate::AtStart, UniqueHandle(threadEnd)};
        errno = 0;
        uintptr_t thread = ::_beginthreadex(nullptr, stackReserve, &Worker::Run, launch,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId_);
        if (thread == 0 || thread == static_cast<uintptr_t>(-1)) {
            int error = errno != 0 ? errno : EAGAIN;
            delete launch;
            return error;
        }
        thread_.reset(reinterpret_cast<HANDLE>(thread));
        signals_->gate_.WaitOpen();
        return 0;
    }

    // Asks the worker to end and wakes it; no wait. Safe on any thread.
    void RequestStop() {
        if (Running()) signals_->RequestStop();
    }
    bool StopRequested() const { return signals_ && signals_->StopRequested(); }

    // Waits at most timeoutMs for the end and lets the thread handle go
    // whatever the result: a worker that outlives the wait keeps its share.
    // Refused (WAIT_FAILED) on the worker's own thread, which would wait for
    // itself; WAIT_OBJECT_0 when no worker runs. `wait` times the wait (see
    // WorkerWait.h).
    DWORD Wait(DWORD timeoutMs, TimedWait wait = nullptr) {
        if (!Running()) return WAIT_OBJECT_0;
        if (OnWorkerThread()) return WAIT_FAILED;
        DWORD result = WaitForWorkerEnd(signals_->endEvent_.get(), timeoutMs, wait);
        thread_.reset();
        return result;
    }
    DWORD Stop(DWORD timeoutMs, TimedWait wait = nullptr) {
        if (!Running() || OnWorkerThread()) return Running() ? WAIT_FAILED : WAIT_OBJECT_0;
        RequestStop();
        return Wait(timeoutMs, wait);
    }

    bool OnWorkerThread() const { return Running() && ::GetCurrentThreadId() == threadId_; }

private:
    struct Launch {
        std::shared_ptr<WorkerSignals> signals;
        Body body;
        bool openGate;
        // The thread's handle of the end event: it closes it itself.
        UniqueHandle threadEnd;
    };

    static unsigned __stdcall Run(void* argument) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
        std::shared_ptr<WorkerSignals> signals = launch->signals;
        if (launch->openGate) signals->OpenGate();
        // Bodies log their own failures; this only makes sure that nothing
        // leaves the thread and that the end is always told.
        try {
            launch->body(*signals);
        } catch (...) {}
        signals->OpenGate();
        // The body, what it captured and the thread's share of the signals go
        // before the end is told, so that the owner may release what it shares
        // with them, or unload the library, once it has waited.
        HANDLE threadEnd = launch->threadEnd.release();
        launch.reset();
        signals.reset();
        TellEndAndExit(threadEnd);
        return 0;
    }

    // The wait runs the three APCs in the order they were queued, without
    // returning in between: the end is told, and the thread ends, in system
    // code. Should an APC not be queued (no memory), the rest is done here.
    static void TellEndAndExit(HANDLE threadEnd) {
        const HANDLE self = ::GetCurrentThread();
        const auto argument = reinterpret_cast<ULONG_PTR>(threadEnd);
        const bool told = ::QueueUserAPC(AsApc(&::SetEvent), self, argument) != 0;
        const bool closed = told && ::QueueUserAPC(AsApc(&::CloseHandle), self, argument) != 0;
        const bool exits = closed && ::QueueUserAPC(AsApc(&::ExitThread), self, 0) != 0;
        if (told) ::SleepEx(exits ? INFINITE : 0, TRUE);
        if (!told) ::SetEvent(threadEnd);
        if (!closed) ::CloseHandle(threadEnd);
    }

    // A system function of one pointer-sized argument as an APC routine: on
    // x64 the two share the calling convention, and a result is ignored.
    template <typename Function>
    static PAPCFUNC AsApc(Function* function) {
        return reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(function));
    }

    std::shared_ptr<WorkerSignals> signals_;
    bool used_ = false;
    unsigned threadId_ = 0;
    UniqueHandle thread_;
};
