#include "aggregation/DeviceIndex.h"

#include <algorithm>
#include <cctype>

namespace {

// The text with `convert` applied to each character, in `into`.
std::string_view ConvertCase(std::string& into, const std::string& text, int (*convert)(int)) {
    into.assign(text);
    for (char& c : into) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return into;
}

// The text of an all-zero MAC ("00:00:00:00:00:00"): what a peer sends for
// an adapter without a hardware address (a VPN's tunnel, say), which many
// machines have. Like the all-zero MACs of PAN devices, it names no device.
bool IsZeroMac(std::string_view text) {
    bool zero = false;
    for (char c : text) {
        if (c == '0')
            zero = true;
        else if (c != ':' && c != '-')
            return false;
    }
    return zero;
}

}  // namespace

DeviceIndex::DeviceIndex(size_t records) {
    byGuid.reserve(records);
    byMac.reserve(records);
}

void DeviceIndex::Add(size_t position, const DeviceRecord& record) {
    if (!record.machineGuid.empty()) byGuid.emplace(record.machineGuid, position);
    for (const std::string& mac : record.macAddresses)
        if (!IsZeroMac(mac)) byMac.emplace(mac, position);
}

void DeviceIndex::Remove(size_t position, const DeviceRecord& record) {
    if (!record.machineGuid.empty()) Erase(byGuid, record.machineGuid, position);
    for (const std::string& mac : record.macAddresses) Erase(byMac, mac, position);
}

void DeviceIndex::Erase(Positions& positions, std::string_view key, size_t position) {
    auto [begin, end] = positions.equal_range(key);
    auto found = std::find_if(begin, end, [&](const auto& entry) { return entry.second == position; });
    if (found != end) positions.erase(found);
}

void DeviceIndex::Lower(size_t& first, const Positions& positions, std::string_view key) {
    auto [begin, end] = positions.equal_range(key);
    for (auto it = begin; it != end; ++it) first = std::min(first, it->second);
}

DeviceIndex::Match DeviceIndex::Find(const ServiceRecord& service,
                                     const std::vector<DeviceRecord>& devices) const {
    Match match;
    size_t first = npos;
    if (!service.machineGuid.empty()) Lower(first, byGuid, service.machineGuid);
    std::string converted;
    for (const auto& entry : service.macToIp) {
        if (IsZeroMac(entry.first)) continue;
        Lower(first, byMac, ConvertCase(converted, entry.first, ::toupper));
        Lower(first, byMac, ConvertCase(converted, entry.first, ::tolower));
    }
    if (first == npos) return match;
    // Which test took the service at that record, in the order of the rule.
    const DeviceRecord& record = devices[first];
    match.position = first;
    if (!record.machineGuid.empty() && record.machineGuid == service.machineGuid) {
        match.byGuid = true;
        return match;
    }
    for (const auto& entry : service.macToIp) {
        if (IsZeroMac(entry.first)) continue;
        for (int (*convert)(int) : {::toupper, ::tolower}) {
            ConvertCase(converted, entry.first, convert);
            if (record.macAddresses.count(converted) != 0) {
                match.macText = converted;
                return match;
            }
        }
    }
    return match;
}
