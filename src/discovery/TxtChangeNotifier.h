// Tells the table's callback, on a thread of its own, that peers' TXT records
// have changed what a device record shows. The resolvers report each change
// on the TXT query server's threads, where no client callback may run (a
// slow one would hold the answers of every other peer); changes that come
// close together are told once.
#pragma once

#include <atomic>
#include <functional>

#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

class TxtChangeNotifier {
public:
    // A burst of answers (a LAN full of peers coming up, for example) gives
    // one event; no change waits longer than this for its event.
    static constexpr unsigned kGatherMs = 50;

    // `deliver` runs on the notifier's thread, never on a caller of Changed.
    explicit TxtChangeNotifier(std::function<void()> deliver);
    // Stops the thread and waits for it (and so for a delivery under way).
    ~TxtChangeNotifier();
    TxtChangeNotifier(const TxtChangeNotifier&) = delete;
    TxtChangeNotifier& operator=(const TxtChangeNotifier&) = delete;

    // Any thread, any lock held: takes no lock and does not wait. After Stop
    // it changes nothing.
    void Changed();
    // Ends the thread; deliveries end with it.
    void Stop();

private:
    void Serve(WorkerSignals& signals);

    const std::function<void()> deliver;
    std::atomic<bool> pending{false};
    UniqueHandle changed;  // auto-reset: pending went from false to true
    Worker worker;         // last: it uses everything above
};
