// Events made ahead of need: manual-reset, unnamed, not set, as a resolver's
// end event must be. A resolver is made on the browse thread as its peer is
// found, and an event made there is a server call under Wine, paid for every
// peer of a burst on the thread that hands the peers on; the TXT query
// threads make them instead, one for each query they opened, between their
// batches.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"

class SpareEvents {
public:
    static constexpr size_t kKept = 32;

    // The process's spares.
    static SpareEvents& Process();

    // A spare event, or one made now; null when none can be made
    // (GetLastError then tells why).
    UniqueHandle Take();
    // Makes up to `most` events while fewer than kKept are spare.
    void Refill(size_t most);
    // Closes the spares: once nothing needs them any more.
    void Clear();

private:
    CriticalSection lock;
    std::vector<UniqueHandle> spare;  // under lock
};
