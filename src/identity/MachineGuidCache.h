// This computer's identity text for the whole process: the identity given at
// initialisation, or else the registry's MachineGuid in lower case.
#pragma once

#include <string>

#include "platform/win/CriticalSection.h"

class MachineGuidCache {
public:
    // Stores the text unchanged; an empty text leaves the registry as the source.
    void Set(const std::string& guid);
    // Fills the cache from the registry while it is empty; false when it stays empty.
    bool Get(std::string& guid);
    // Whether the text is this computer's identity (filled as Get fills it),
    // without a copy: a device query asks it once per peer.
    bool Is(const std::string& guid);

private:
    // The cached text, read from the registry while it is empty; under lock_.
    const std::string& Filled();

    // The advertiser's worker and a device query may both find the cache
    // empty at the same moment; the lock makes the fill happen once.
    CriticalSection lock_;
    std::string guid_;
};

// Created during the library's static initialisation (see LibraryGlobals.cpp).
extern MachineGuidCache machineGuidCache;
