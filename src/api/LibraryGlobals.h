// The library's process-wide state whose construction order matters.
#pragma once

#include "platform/win/FifoLock.h"

// Serialises the exported functions, except Vorqa_StopDiscoveryProcess and
// Vorqa_UpdateAdvertisedName. Lock order: apiLock, then the service lock,
// then the locks of the components.
extern FifoLock apiLock;

// Set on a library thread while it runs the host's client callbacks: an
// export that takes apiLock refuses to run there (it could deadlock against a
// device query, and Vorqa_Uninitialize would free the thread's own objects).
extern thread_local bool inClientCallback;
