// Where the machine GUIDs and MAC texts of the aggregated list's records are,
// so that a service finds the record it belongs to without being compared
// with every record: the first record in list order whose GUID equals the
// service's, or that holds the upper- or else lower-case text of one of the
// service's MAC texts; for that record the GUID test comes first. An all-zero
// MAC text (an adapter without a hardware address) matches nothing.
//
// The index refers to the records' own texts, not to copies (a query of a
// thousand peers would otherwise copy each GUID and MAC text once more): a
// record must neither move nor change while it is indexed. Remove it before
// its GUID or MAC texts change and Add it again afterwards, and reserve the
// list's storage before indexing, so that appending does not move records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // Room for `records` records of one GUID and one MAC text each, so that
    // indexing them does not rehash.
    explicit DeviceIndex(size_t records = 0);

    // A record's entries, under its position in the list.
    void Add(size_t position, const DeviceRecord& record);
    void Remove(size_t position, const DeviceRecord& record);

    Match Find(const ServiceRecord& service, const std::vector<DeviceRecord>& devices) const;

private:
    using Positions = std::unordered_multimap<std::string_view, size_t>;
    static void Lower(size_t& first, const Positions& positions, std::string_view key);
    static void Erase(Positions& positions, std::string_view key, size_t position);

    Positions byGuid;
    Positions byMac;
};
