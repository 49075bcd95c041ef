#include "dnssd/SpareEvents.h"

#include "diag/CLogger.h"

SpareEvents::SpareEvents() {
    const int error = low ? worker.Start([this](WorkerSignals& signals) { Serve(signals); }) : ENOMEM;
    if (error != 0)
        logger.Log(
            "ERROR   : (%X) SpareEvents::SpareEvents - no thread (%d): end events are made as they are needed",
            LogId(this), error);
}

SpareEvents::~SpareEvents() { worker.Stop(INFINITE); }

UniqueHandle SpareEvents::Take() {
    UniqueHandle event;
    bool wake = false;
    {
        CriticalSection::Guard guard(lock);
        if (!spare.empty()) {
            event = std::move(spare.back());
            spare.pop_back();
        }
        wake = spare.size() < kKept / 2 && WakeForRefill();
    }
    if (wake) ::SetEvent(low.get());
    if (!event) event = Make();
    return event;
}

UniqueHandle SpareEvents::Make() { return UniqueHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

void SpareEvents::Prepare() {
    bool wake;
    {
        CriticalSection::Guard guard(lock);
        wake = spare.size() < kKept && WakeForRefill();
    }
    if (wake) ::SetEvent(low.get());
}

size_t SpareEvents::Ready() {
    CriticalSection::Guard guard(lock);
    return spare.size();
}

bool SpareEvents::WakeForRefill() {
    if (refilling || !worker.Running()) return false;
    refilling = true;
    return true;
}

void SpareEvents::Serve(WorkerSignals& signals) {
    const HANDLE handles[] = {low.get(), signals.StopEvent()};
    while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 && !signals.StopRequested()) {
        const bool made = Refill(signals);
        const DWORD error = made ? 0 : ::GetLastError();
        {
            CriticalSection::Guard guard(lock);
            refilling = false;
        }
        if (!made) {
            logger.Log("ERROR   : (%X) SpareEvents::Serve - CreateEvent failed (%lu): no more spares are made",
                       LogId(this), error);
            return;
        }
    }
}

bool SpareEvents::Refill(WorkerSignals& signals) {
    while (!signals.StopRequested()) {
        {
            CriticalSection::Guard guard(lock);
            if (spare.size() >= kKept) return true;
        }
        UniqueHandle event = Make();
        if (!event) return false;
        CriticalSection::Guard guard(lock);
        spare.push_back(std::move(event));
    }
    return true;
}
