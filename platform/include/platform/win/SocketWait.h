// Waits until sockets are readable or an event (a stop, new work) is set,
// without polling.
//
// Every socket signals one event of this object (WSAEventSelect), so a worker
// sleeps on that event and its own event together and sees a stop at once.
// Which sockets are readable is then asked with a select that does not wait:
// a signal may be stale (the reader has already drained the socket), and a
// DNS-SD library may block in DNSServiceProcessResult when nothing is there.
// The select is made only when the event has fired since the last one (a
// socket that has data when it is added, or still has some after a read,
// signals again), so new work that ends a wait costs no look at hundreds of
// quiet sockets.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/win/UniqueResource.h"

class SocketWait {
public:
    enum class Result { Readable, Stopped, Woken, TimedOut, Failed };

    SocketWait() : event_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~SocketWait() {
        for (SOCKET socket : sockets_) ::WSAEventSelect(socket, nullptr, 0);
    }
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    // Also puts the socket into non-blocking mode (WSAEventSelect does). A
    // socket that cannot signal is still asked by every select.
    void Add(SOCKET socket) {
        if (event_) ::WSAEventSelect(socket, event_.get(), FD_READ | FD_CLOSE);
        sockets_.push_back(socket);
    }
    // Before the socket is closed.
    void Remove(SOCKET socket) {
        auto found = std::find(sockets_.begin(), sockets_.end(), socket);
        if (found == sockets_.end()) return;
        ::WSAEventSelect(socket, nullptr, 0);
        sockets_.erase(found);
    }
    // Ends a wait (Woken) that would otherwise go on: new work, or sockets
    // added. Safe on any thread.
    void Wake() {
        woken_.store(true);
        ::SetEvent(event_.get());
    }

    // Readable: `ready` holds the readable sockets. Stopped (the interrupt
    // event, a stop or new work, is set) wins over readable sockets. Failed: the select
    // refused the sockets; the caller waits before it tries again.
    Result Wait(HANDLE interrupt, DWORD timeoutMs, std::vector<SOCKET>& ready) {
        ready.clear();
        const ULONGLONG start = ::GetTickCount64();
        bool looked = false;  // at the event, once its time was up
        for (;;) {
            if (::WaitForSingleObject(interrupt, 0) != WAIT_TIMEOUT) return Result::Stopped;
            if (!sockets_.empty() && (signalled_ || !event_)) {
                signalled_ = false;
                int count = SelectNow(ready);
                if (count < 0) {
                    signalled_ = true;  // asked again on the next try
                    return Result::Failed;
                }
                if (count > 0) return Result::Readable;
            }
            if (woken_.exchange(false)) return Result::Woken;
            DWORD left = timeoutMs;
            if (timeoutMs != INFINITE) {
                ULONGLONG spent = ::GetTickCount64() - start;
                // Even a wait that may not wait looks at the event once: a
                // socket that became readable since the last select has
                // signalled it, and a caller that keeps finding other work
                // (a wait of 0) must still see its sockets.
                if (spent >= timeoutMs && (looked || !event_)) return Result::TimedOut;
                looked = spent >= timeoutMs;
                left = looked ? 0 : static_cast<DWORD>(timeoutMs - spent);
            }
            // Without an event of its own it looks again each second.
            if (!event_) left = std::min<DWORD>(left, kUnsignalledPollMs);
            HANDLE handles[2] = {interrupt, event_.get()};
            DWORD woken = ::WaitForMultipleObjects(event_ ? 2 : 1, handles, FALSE, left);
            if (woken == WAIT_OBJECT_0) return Result::Stopped;
            if (woken == WAIT_OBJECT_0 + 1) signalled_ = true;
            if (woken == WAIT_TIMEOUT && event_) return Result::TimedOut;
            if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) return Result::Failed;
        }
    }

    static constexpr DWORD kRetryMs = 1000;

private:
    static constexpr DWORD kUnsignalledPollMs = 1000;

    // The readable sockets, through a set sized for all of them (an fd_set
    // is a count followed by that many sockets).
    int SelectNow(std::vector<SOCKET>& ready) {
        set_.assign(sockets_.size() + 1, 0);
        set_[0] = sockets_.size();
        std::copy(sockets_.begin(), sockets_.end(), set_.begin() + 1);
        timeval now{0, 0};
        int count = ::select(0, reinterpret_cast<fd_set*>(set_.data()), nullptr, nullptr, &now);
        if (count <= 0) return count;
        const u_int readable = reinterpret_cast<fd_set*>(set_.data())->fd_count;
        ready.assign(set_.begin() + 1, set_.begin() + 1 + readable);
        return count;
    }

    UniqueHandle event_;
    std::atomic<bool> woken_{false};
    bool signalled_ = true;  // the event fired since the last select (the first wait looks)
    std::vector<SOCKET> sockets_;
    // Socket-sized words: fd_count is a u_int padded to a SOCKET on x64.
    std::vector<SOCKET> set_;
};

// The loop of a worker that serves one socket until its stop event:
// readable() when the socket has data, idle() after every idleMs without any
// (INFINITE: never). A refused select is tried again a second later. What the
// calls throw ends the loop and reaches the caller.
template <typename Readable, typename Idle>
void ServeSocket(SOCKET socket, HANDLE stopEvent, DWORD idleMs, Readable&& readable, Idle&& idle) {
    SocketWait wait;
    wait.Add(socket);
    std::vector<SOCKET> ready;
    for (;;) {
        switch (wait.Wait(stopEvent, idleMs, ready)) {
        case SocketWait::Result::Stopped:
            return;
        case SocketWait::Result::Woken:
            break;
        case SocketWait::Result::Readable:
            readable();
            break;
        case SocketWait::Result::TimedOut:
            idle();
            break;
        case SocketWait::Result::Failed:
            if (::WaitForSingleObject(stopEvent, SocketWait::kRetryMs) != WAIT_TIMEOUT) return;
            break;
        }
    }
}
