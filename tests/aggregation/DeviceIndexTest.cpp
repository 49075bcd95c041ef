// The merge's index on its own: which record of the list takes a service, and
// by which test. Plain C++: it runs under Wine and in the native sanitizer
// build (make check).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregation/DeviceIndex.h"

namespace {

DeviceRecord Device(const std::string& guid, std::vector<std::string> macs) {
    DeviceRecord record;
    record.machineGuid = guid;
    record.macAddresses.insert(macs.begin(), macs.end());
    return record;
}

ServiceRecord Service(const std::string& guid, std::vector<std::string> macs) {
    ServiceRecord service;
    service.machineGuid = guid;
    for (const std::string& mac : macs) service.macToIp[mac] = "10.0.0.1";
    return service;
}

struct Indexed {
    explicit Indexed(std::vector<DeviceRecord> list) : devices(std::move(list)) {
        for (size_t i = 0; i < devices.size(); ++i) index.Add(i, devices[i]);
    }
    std::vector<DeviceRecord> devices;
    DeviceIndex index;
};

}  // namespace

TEST(DeviceIndexTest, TheFirstRecordInListOrderTakesTheServiceWithTheTestThatMatched) {
    const std::vector<DeviceRecord> list = {
        Device("", {"AA:BB:CC:00:00:01"}),        // PAN-only, upper-case MAC
        Device("guid-b", {"aa:bb:cc:00:00:02"}),  // lower-case MAC
        Device("guid-c", {"AA:BB:CC:00:00:03"}), Device("guid-d", {"aa:bb:cc:00:00:01"}),  // same MAC as 0, later
    };
    struct Case {
        const char* what;
        ServiceRecord service;
        size_t position;
        bool byGuid;
        const char* macText;
    };
    const Case cases[] = {
        {"by GUID", Service("guid-c", {"02:00:00:00:00:99"}), 2, true, ""},
        {"by upper-case MAC text", Service("guid-x", {"aa:bb:cc:00:00:01"}), 0, false, "AA:BB:CC:00:00:01"},
        {"by lower-case MAC text", Service("guid-x", {"AA:BB:CC:00:00:02"}), 1, false, "aa:bb:cc:00:00:02"},
        {"the earlier record wins over a later GUID", Service("guid-d", {"aa:bb:cc:00:00:01"}), 0, false,
         "AA:BB:CC:00:00:01"},
        {"the GUID test comes first at the record", Service("guid-b", {"AA:BB:CC:00:00:02"}), 1, true, ""},
        {"nothing matches", Service("guid-x", {"02:00:00:00:00:99"}), DeviceIndex::npos, false, ""},
        {"an empty GUID matches no empty GUID", Service("", {"02:00:00:00:00:99"}), DeviceIndex::npos, false, ""},
    };
    Indexed indexed(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceIndex::Match match = indexed.index.Find(c.service, indexed.devices);
        EXPECT_EQ(match.position, c.position);
        EXPECT_EQ(match.byGuid, c.byGuid);
        EXPECT_EQ(match.macText, c.macText);
    }
}

TEST(DeviceIndexTest, ARemovedRecordNoLongerTakesServicesAndAddedAgainItDoes) {
    Indexed indexed({Device("guid-a", {"AA:BB:CC:00:00:01"}), Device("guid-b", {"AA:BB:CC:00:00:01"})});
    const ServiceRecord service = Service("guid-x", {"AA:BB:CC:00:00:01"});
    indexed.index.Remove(0, indexed.devices[0]);
    EXPECT_EQ(indexed.index.Find(service, indexed.devices).position, 1u);
    EXPECT_EQ(indexed.index.Find(Service("guid-a", {}), indexed.devices).position, DeviceIndex::npos);

    indexed.devices[0].machineGuid = "guid-new";
    indexed.index.Add(0, indexed.devices[0]);
    EXPECT_EQ(indexed.index.Find(service, indexed.devices).position, 0u);
    EXPECT_TRUE(indexed.index.Find(Service("guid-new", {}), indexed.devices).byGuid);
}
