// The one object through which the service core reaches DNS-SD: it owns the
// discovered-service table, the browser that fills it and the slot of this
// computer's advertiser, and turns the table into ServiceRecord snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/BonjourBrowse.h"
#include "discovery/BonjourServiceHelper.h"
#include "discovery/NetworkAddress.h"
#include "discovery/ServiceRecord.h"
#include "dnssd/BonjourServiceAdvertiser.h"

class BonjourDiscovery {
public:
    // Creates the table, then the browser, which starts browsing at once.
    BonjourDiscovery();
    // Destroys the advertiser, the browser and the table, in this order, each
    // waiting for its threads: it must not run on one of those threads, nor
    // while holding a lock that a table callback waits for.
    ~BonjourDiscovery();
    BonjourDiscovery(const BonjourDiscovery&) = delete;
    BonjourDiscovery& operator=(const BonjourDiscovery&) = delete;

    // Replaces the list with one record per table entry that has a resolver,
    // in table order.
    void GetServices(std::vector<ServiceRecord>& list);
    // See BonjourServiceHelper::WaitForTxt; without a table it sleeps.
    bool WaitForTxt(DWORD timeoutMs);
    // See BonjourServiceHelper::AnyAwaitsTxt; false without a table.
    bool AnyAwaitsTxt(uint64_t now, uint64_t waitMs);
    // The host name, IP address and port of the first entry that matches all
    // four values exactly (the domain is the one of the entry's first add);
    // empty texts and port 0 when none does.
    NetworkAddress GetNetworkAddress(uint32_t interfaceIndex, const std::string& serviceName,
                                     const std::string& serviceType, const std::string& domain);

    std::unique_ptr<BonjourBrowse> browser;
    std::unique_ptr<BonjourServiceHelper> table;
    // This computer's advertiser; null until the host application registers
    // its services, which destroys the one in the slot and puts a new one there.
    std::unique_ptr<BonjourServiceAdvertiser> advertiser;
};
