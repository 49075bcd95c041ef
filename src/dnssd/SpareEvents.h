// End events made ahead of need, on a thread of their own: manual-reset,
// unnamed and not set, as a resolver's end event must be. The table makes a
// resolver on the browse thread as each peer is found, and under Wine an
// event made there is a call to the server that the whole burst of a LAN
// full of peers waits for, one by one (30-40 us each while the server is
// busy with the burst, half of the browse thread's time for each peer).
// Taken from here, it costs a lock; the thread makes the next ones
// meanwhile, and the first ones before browsing starts.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

class SpareEvents {
public:
    // Kept ready once asked for; made again when fewer than half are left.
    static constexpr size_t kKept = 64;

    // Starts the thread, which makes none until Prepare or the first Take.
    SpareEvents();
    // Stops the thread and waits for it; the spares are closed.
    ~SpareEvents();
    SpareEvents(const SpareEvents&) = delete;
    SpareEvents& operator=(const SpareEvents&) = delete;

    // A spare event, or one made now on the caller's thread when none is
    // left (or there is no thread); null when none can be made, and
    // GetLastError then tells why.
    UniqueHandle Take();
    // One made now, on the caller's thread; null as Take.
    static UniqueHandle Make();
    // Has kKept made now, on the thread, before the first is needed: the
    // first burst of peers then takes them all ready.
    void Prepare();
    // How many are spare now.
    size_t Ready();

private:
    // Under lock: whether the thread is to be woken to make more.
    bool WakeForRefill();
    void Serve(WorkerSignals& signals);
    // Makes events until kKept are spare; false when one cannot be made.
    bool Refill(WorkerSignals& signals);

    CriticalSection lock;
    std::vector<UniqueHandle> spare;                                   // under lock
    bool refilling = false;                                            // under lock: woken, not done yet
    UniqueHandle low{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};  // auto-reset: refill
    Worker worker;                                                     // last: it uses everything above
};
