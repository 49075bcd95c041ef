#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceFormat.h"

namespace {

DeviceRecord Peer() {
    DeviceRecord d;
    d.validBonjour = 1;
    d.hostName = "alpha";
    d.advertisedName = "Desk \"1\"\n";
    d.machineGuid = "guid-a";
    d.deviceId = "guid-a";
    d.port = 5001;
    d.serviceIds = {"103", "100"};
    d.macAddresses = {"02:77:00:00:00:0B", "02:77:00:00:00:0A"};
    d.macToIp = {{"02:77:00:00:00:0A", "10.77.0.10"}, {"02:77:00:00:00:0B", "10.78.0.10"}};
    d.lastResolved = 123456;
    return d;
}

DeviceRecord PanOnly() {
    DeviceRecord d;
    d.validPan = 1;
    d.hostName = "Tablet\xff";
    d.macAddresses = {"02:77:00:00:00:99"};
    std::memcpy(d.panDevice.deviceName, "Tablet", 6);
    return d;
}

}  // namespace

TEST(DeviceFormat, JsonHasEveryFieldInOrderWithTextsEscaped) {
    EXPECT_EQ(FormatDevicesJson({}, LocalSubnets()), "{\"devices\":[]}");
    std::string expected =
        "{\"devices\":[{\"hostName\":\"alpha\",\"advertisedName\":\"Desk "
        "\\\"1\\\"\\n\",\"machineGuid\":\"guid-a\","
        "\"deviceId\":\"guid-a\",\"port\":5001,\"serviceIds\":[\"100\",\"103\"],"
        "\"macAddresses\":[\"02:77:00:00:00:0A\",\"02:77:00:00:00:0B\"],"
        "\"macToIp\":{\"02:77:00:00:00:0A\":\"10.77.0.10\",\"02:77:00:00:00:0B\":\"10.78.0.10\"},"
        "\"localSubnetMacs\":[],\"validBonjour\":1,\"validPan\":0,\"lastResolved\":123456},"
        "{\"hostName\":\"Tablet\\ufffd\",\"advertisedName\":\"\",\"machineGuid\":\"\",\"deviceId\":\"\",\"port\":"
        "0,"
        "\"serviceIds\":[],\"macAddresses\":[\"02:77:00:00:00:99\"],\"macToIp\":{},"
        "\"localSubnetMacs\":[],\"validBonjour\":0,\"validPan\":1,\"lastResolved\":0}]}";
    EXPECT_EQ(FormatDevicesJson({Peer(), PanOnly()}, LocalSubnets()), expected);
}

TEST(DeviceFormat, JsonWithoutLastResolvedChangesOnlyWithTheDevices) {
    DeviceRecord later = Peer();
    later.lastResolved = 999999;
    EXPECT_EQ(FormatDevicesJson({Peer()}, LocalSubnets(), false),
              FormatDevicesJson({later}, LocalSubnets(), false));
    EXPECT_EQ(FormatDevicesJson({Peer()}, LocalSubnets(), false).find("lastResolved"), std::string::npos);
    DeviceRecord renamed = Peer();
    renamed.advertisedName = "Desk 2";
    EXPECT_NE(FormatDevicesJson({Peer()}, LocalSubnets(), false),
              FormatDevicesJson({renamed}, LocalSubnets(), false));
}

TEST(DeviceFormat, TableShowsEachDeviceWithItsAddressesAndAge) {
    std::string table = FormatDevicesTable({Peer(), PanOnly()}, LocalSubnets(), 125956, "04:05:06 UTC");
    EXPECT_EQ(table,
              "vorqa-peers: 2 devices at 04:05:06 UTC\n"
              "HOST     ADVERTISED  PORT  SEEN BY  RESOLVED   SERVICES  GUID\n"
              "alpha    Desk \"1\"?   5001  DNS-SD   2.5 s ago  100,103   guid-a\n"
              "    02:77:00:00:00:0A  10.77.0.10\n"
              "    02:77:00:00:00:0B  10.78.0.10\n"
              "Tablet?  -           -     PAN      never      -         -\n"
              "    02:77:00:00:00:99\n");
    EXPECT_EQ(FormatDevicesTable({}, LocalSubnets(), 0, "00:00:00 UTC"),
              "vorqa-peers: 0 devices at 00:00:00 UTC\n(no peers found yet)\n");
}

TEST(DeviceFormat, TableCutsLongTextsAndMarksBothSources) {
    DeviceRecord both = Peer();
    both.validPan = 1;
    both.hostName = std::string(40, 'h');
    std::string table = FormatDevicesTable({both}, LocalSubnets(), 0, "t");
    EXPECT_NE(table.find(std::string(31, 'h') + "~  "), std::string::npos) << table;
    EXPECT_EQ(table.find(std::string(32, 'h')), std::string::npos) << table;
    EXPECT_NE(table.find("DNS-SD+PAN"), std::string::npos) << table;
    // A GUID (36 characters) is shown whole; a longer identity is cut at 40.
    both.machineGuid = "d950eb9d-5d50-4187-8991-38cdbb5a1f0e";
    EXPECT_NE(FormatDevicesTable({both}, LocalSubnets(), 0, "t").find(both.machineGuid + "\n"), std::string::npos);
    both.machineGuid = std::string(41, 'g');
    EXPECT_NE(FormatDevicesTable({both}, LocalSubnets(), 0, "t").find(std::string(39, 'g') + "~\n"),
              std::string::npos);
    // lastResolved after "now": a reply that came in during the query.
    EXPECT_NE(table.find("just now"), std::string::npos) << table;
}

TEST(DeviceFormat, PairsOnThisComputersSubnetsComeFirstAndAreNamed) {
    // This computer is on 10.78.0.0/16 only: the peer's second pair is the
    // one to use, although its MAC sorts last.
    const LocalSubnets ours({{0x0A4E0105, 0xFFFF0000}});
    std::string table = FormatDevicesTable({Peer()}, ours, 125956, "t");
    EXPECT_NE(table.find("    02:77:00:00:00:0B  10.78.0.10  on this computer's 10.78.0.0/16\n"
                         "    02:77:00:00:00:0A  10.77.0.10\n"),
              std::string::npos)
        << table;
    EXPECT_NE(FormatDevicesJson({Peer()}, ours).find("\"localSubnetMacs\":[\"02:77:00:00:00:0B\"]"),
              std::string::npos);
    // On both subnets: both pairs, in the order of the MACs.
    const LocalSubnets both({{0x0A4E0105, 0xFFFF0000}, {0x0A4D0001, 0xFFFFFF00}});
    EXPECT_NE(FormatDevicesJson({Peer()}, both)
                  .find("\"localSubnetMacs\":[\"02:77:00:00:00:0A\",\"02:77:00:00:00:0B\"]"),
              std::string::npos);
}
