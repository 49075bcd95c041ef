// The aggregated device list: merges the PAN library's devices with the
// DNS-SD peers of the discovery facade into one list of device records.
#pragma once

class BonjourDiscovery;

class AggregatedList {
public:
    // The facade is not owned and outlives the list's use of it.
    explicit AggregatedList(BonjourDiscovery* discovery);
    AggregatedList(const AggregatedList&) = delete;
    AggregatedList& operator=(const AggregatedList&) = delete;

private:
    BonjourDiscovery* discovery;
};
