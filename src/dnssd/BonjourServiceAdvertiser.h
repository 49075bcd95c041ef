// Makes this computer visible to its peers: registers one DNS-SD service of
// the system's type with this computer's TXT record, keeps the record current
// while it lives (see AdvertiserWorker) and withdraws it when it goes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

class AdvertiserWorker;

class BonjourServiceAdvertiser {
public:
    // Reserves a TCP port (never listened on; registered as the service's
    // port, 0 when the reservation fails) and starts the worker. Never fails
    // towards the caller; without an end event the advertiser stays inert.
    BonjourServiceAdvertiser(uint32_t hostPort, const std::list<uint8_t>& services);
    // Stops the worker, waiting at most 5000 ms, then releases the port.
    ~BonjourServiceAdvertiser();
    BonjourServiceAdvertiser(const BonjourServiceAdvertiser&) = delete;
    BonjourServiceAdvertiser& operator=(const BonjourServiceAdvertiser&) = delete;

    // Ends an earlier worker, then starts a new one.
    void StartRegistration();
    // Asks the worker to end and waits up to 5000 ms. When the time runs out
    // the worker keeps its share of what it uses and releases it when it
    // ends; this advertiser is inert from then on.
    void StopRegistration();

private:
    uint16_t ReservePort();

    std::shared_ptr<AdvertiserWorker> worker;  // null when inert
    bool winsockStarted = false;
    UniqueSocket reservedSocket;
    Worker thread;  // last: the worker's thread
};
