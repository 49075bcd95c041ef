#include "dnssd/SpareEvents.h"

#include <windows.h>

namespace {

HANDLE MakeEndEvent() { return ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

SpareEvents& SpareEvents::Process() {
    static SpareEvents events;
    return events;
}

UniqueHandle SpareEvents::Take() {
    {
        CriticalSection::Guard guard(lock);
        if (!spare.empty()) {
            UniqueHandle event = std::move(spare.back());
            spare.pop_back();
            return event;
        }
    }
    return UniqueHandle(MakeEndEvent());
}

void SpareEvents::Refill(size_t most) {
    for (size_t made = 0; made < most; ++made) {
        {
            CriticalSection::Guard guard(lock);
            if (spare.size() >= kKept) return;
        }
        UniqueHandle event(MakeEndEvent());
        if (!event) return;
        CriticalSection::Guard guard(lock);
        spare.push_back(std::move(event));
    }
}

void SpareEvents::Clear() {
    std::vector<UniqueHandle> closing;  // closed as it goes, outside the lock
    {
        CriticalSection::Guard guard(lock);
        closing.swap(spare);
    }
}
