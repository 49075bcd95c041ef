// The advertised name that Vorqa_UpdateAdvertisedName sets and the current
// advertiser's worker sends with its next TXT record update.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win/CriticalSection.h"

struct AdvertisedName {
    // Stores the text under the lock, then sets the flag.
    void Update(const std::string& name);
    // A copy of the text, taken under the lock.
    std::string Read();
    // Tests and clears the changed flag in one atomic step.
    bool ConsumeChanged() { return changed.exchange(0) != 0; }

    CriticalSection lock;
    std::string text;
    std::atomic<uint8_t> changed{0};
};

// Created during the library's static initialisation (see LibraryGlobals.cpp).
extern AdvertisedName advertisedName;
