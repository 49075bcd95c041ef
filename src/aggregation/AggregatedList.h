// The aggregated device list: merges the PAN library's devices with the
// DNS-SD peers of the discovery facade into one list of device records,
// rebuilt on every device query, and writes each record it makes or refills
// to the trace file.
#pragma once

#include <vector>

#include "Vorqa_Api.h"
#include "platform/win/CriticalSection.h"
#include "discovery/ServiceRecord.h"

class BonjourDiscovery;

class AggregatedList {
public:
    // The facade is not owned and outlives the list's use of it; with none,
    // nothing is merged from DNS-SD.
    explicit AggregatedList(BonjourDiscovery* discovery);
    AggregatedList(const AggregatedList&) = delete;
    AggregatedList& operator=(const AggregatedList&) = delete;

    // Empties the list, then makes one record per entry of the PAN list
    // (none for a null list).
    void UpdateFromPan(const PanDeviceList* list);
    // Waits, by steps of at most 50 ms and for at most 1 s, while a service
    // found less than 1 s ago lacks its machine GUID and its TXT record, then
    // copies the facade's services once and merges them.
    void UpdateFromBonjour();
    // Merges one snapshot: this computer's own service and services without
    // MAC/IP items are left out; a service joins the first record with its
    // machine GUID or one of its MAC texts, or is appended.
    void MergeServices(const std::vector<ServiceRecord>& snapshot);
    // Appends every record to the array and empties the list: each query
    // makes the list anew, so its records are moved, not copied.
    void GetList(std::vector<DeviceRecord>& array);
    void ConvertBonjourRecord(const ServiceRecord* service, DeviceRecord* record);
    // Appends one line for the record to the open trace file, if any (it is
    // written when the query closes the file, see TraceFile).
    static void WriteTraceLine(const DeviceRecord& record);

private:
    BonjourDiscovery* discovery;
    std::vector<DeviceRecord> devices;
    CriticalSection lock;
    // UpdateFromBonjour's copy of the services. Its records stay from one
    // query to the next and are assigned in place by the next copy: the
    // texts and containers of a thousand peers are then reused, not made
    // and freed again at every query.
    std::vector<ServiceRecord> services;
};
