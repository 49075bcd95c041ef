#include "discovery/TxtChangeNotifier.h"

#include "clock/LibraryClock.h"
#include "diag/CLogger.h"

TxtChangeNotifier::TxtChangeNotifier(std::function<void()> deliver)
    : deliver(std::move(deliver)), changed(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    int error = changed ? worker.Start([this](WorkerSignals& signals) { Serve(signals); }) : ENOMEM;
    if (error != 0)
        logger.Log(
            "ERROR   : (%X) TxtChangeNotifier::TxtChangeNotifier - no thread (%d): TXT changes raise no event",
            LogId(this), error);
}

TxtChangeNotifier::~TxtChangeNotifier() { Stop(); }

void TxtChangeNotifier::Stop() { worker.Stop(INFINITE); }

void TxtChangeNotifier::Changed() {
    if (!pending.exchange(true) && changed) ::SetEvent(changed.get());
}

void TxtChangeNotifier::Serve(WorkerSignals& signals) {
    const HANDLE handles[] = {changed.get(), signals.StopEvent()};
    while (!signals.StopRequested()) {
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        // The rest of a burst comes meanwhile and goes with this delivery.
        if (LibraryClock::Wait(signals.StopEvent(), kGatherMs) != WAIT_TIMEOUT) break;
        // Cleared before the delivery: a change during it gets one of its own.
        pending.store(false);
        deliver();
    }
}
