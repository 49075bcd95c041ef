// Where the machine GUIDs and MAC texts of the aggregated list's records are,
// so that a service finds the record it belongs to without being compared
// with every record: the first record in list order whose GUID equals the
// service's, or that holds the upper- or else lower-case text of one of the
// service's MAC texts; for that record the GUID test comes first.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "discovery/ServiceRecord.h"

class DeviceIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    struct Match {
        size_t position = npos;  // npos: no record takes the service
        bool byGuid = false;
        std::string macText;  // the converted text that matched, when not by GUID
    };

    // A record's entries, under its position in the list. Remove before the
    // record's GUID or MAC texts change, Add again afterwards.
    void Add(size_t position, const DeviceRecord& record);
    void Remove(size_t position, const DeviceRecord& record);

    Match Find(const ServiceRecord& service, const std::vector<DeviceRecord>& devices) const;

private:
    using Positions = std::map<std::string, std::set<size_t>>;
    static void Lower(size_t& first, const Positions& positions, const std::string& key);

    Positions byGuid;
    Positions byMac;
};
