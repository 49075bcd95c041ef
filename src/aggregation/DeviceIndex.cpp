#include "aggregation/DeviceIndex.h"

#include <algorithm>
#include <cctype>

namespace {

std::string ConvertCase(std::string text, int (*convert)(int)) {
    for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return text;
}

void Erase(std::map<std::string, std::set<size_t>>& positions, const std::string& key, size_t position) {
    auto found = positions.find(key);
    if (found == positions.end()) return;
    found->second.erase(position);
    if (found->second.empty()) positions.erase(found);
}

}  // namespace

void DeviceIndex::Add(size_t position, const DeviceRecord& record) {
    if (!record.machineGuid.empty()) byGuid[record.machineGuid].insert(position);
    for (const std::string& mac : record.macAddresses) byMac[mac].insert(position);
}

void DeviceIndex::Remove(size_t position, const DeviceRecord& record) {
    if (!record.machineGuid.empty()) Erase(byGuid, record.machineGuid, position);
    for (const std::string& mac : record.macAddresses) Erase(byMac, mac, position);
}

void DeviceIndex::Lower(size_t& first, const Positions& positions, const std::string& key) {
    auto found = positions.find(key);
    if (found != positions.end()) first = std::min(first, *found->second.begin());
}

DeviceIndex::Match DeviceIndex::Find(const ServiceRecord& service,
                                     const std::vector<DeviceRecord>& devices) const {
    Match match;
    size_t first = npos;
    if (!service.machineGuid.empty()) Lower(first, byGuid, service.machineGuid);
    for (const auto& entry : service.macToIp) {
        Lower(first, byMac, ConvertCase(entry.first, ::toupper));
        Lower(first, byMac, ConvertCase(entry.first, ::tolower));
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
        for (int (*convert)(int) : {::toupper, ::tolower}) {
            std::string text = ConvertCase(entry.first, convert);
            if (record.macAddresses.count(text) != 0) {
                match.macText = std::move(text);
                return match;
            }
        }
    }
    return match;
}
