#include "VorqaC_DeviceList.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

std::vector<std::string> Sorted(const std::unordered_set<std::string>& texts) {
    std::vector<std::string> sorted(texts.begin(), texts.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return pointers;
}

}  // namespace

VorqaC_DeviceList::VorqaC_DeviceList(std::vector<DeviceRecord> records, const LocalSubnets& subnets)
    : records_(std::move(records)) {
    views_.resize(records_.size());
    devices_.resize(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
        const DeviceRecord& record = records_[i];
        Views& views = views_[i];
        // Service ids are the three-digit texts "100" to "103", so the
        // order of the texts is their numeric order.
        views.serviceIds = Sorted(record.serviceIds);
        views.macAddresses = Sorted(record.macAddresses);
        views.serviceIdPointers = Pointers(views.serviceIds);
        views.macPointers = Pointers(views.macAddresses);
        for (const auto& [mac, ip] : record.macToIp) views.addresses.push_back({mac.c_str(), ip.c_str()});
        // Every observer gets a peer's pairs in the same order, so on all but
        // one of the peer's LANs the first pair is one that cannot be reached.
        auto firstRemote = std::stable_partition(views.addresses.begin(), views.addresses.end(),
                                                 [&](const VorqaC_Address& a) { return subnets.Contains(a.ip); });

        VorqaC_Device& device = devices_[i];
        device.hostName = record.hostName.c_str();
        device.advertisedName = record.advertisedName.c_str();
        device.machineGuid = record.machineGuid.c_str();
        device.deviceId = record.deviceId.c_str();
        device.port = record.port;
        device.validBonjour = record.validBonjour ? 1 : 0;
        device.validPan = record.validPan ? 1 : 0;
        device.lastResolved = record.lastResolved;
        device.serviceIdCount = views.serviceIdPointers.size();
        device.serviceIds = views.serviceIdPointers.data();
        device.macCount = views.macPointers.size();
        device.macAddresses = views.macPointers.data();
        device.addressCount = views.addresses.size();
        device.addresses = views.addresses.data();
        device.localAddressCount = static_cast<size_t>(firstRemote - views.addresses.begin());
        std::memcpy(&device.panDevice, &record.panDevice, sizeof device.panDevice);
    }
}
