// The library's process-wide state whose construction order matters.
#pragma once

#include "platform/win/FifoLock.h"

// Serialises the exported functions, except Vorqa_StopDiscoveryProcess and
// Vorqa_UpdateAdvertisedName. Lock order: apiLock, then the service lock,
// then the locks of the components.
extern FifoLock apiLock;
