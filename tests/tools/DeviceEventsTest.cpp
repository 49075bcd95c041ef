#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceEvents.h"
#include "DeviceFormat.h"

namespace {

DeviceRecord Peer(const std::string& guid, const std::string& name, uint64_t lastResolved = 5000) {
    DeviceRecord d;
    d.validBonjour = 1;
    d.hostName = "host-" + guid;
    d.advertisedName = name;
    d.machineGuid = guid;
    d.deviceId = guid;
    d.port = 5000;
    d.lastResolved = lastResolved;
    return d;
}

DeviceRecord PanOnly(uint8_t lastMacByte) {
    DeviceRecord d;
    d.validPan = 1;
    d.hostName = "Headset";
    const uint8_t mac[6] = {0x02, 0x77, 0, 0, 0, lastMacByte};
    std::copy(mac, mac + 6, d.panDevice.deviceMac);
    return d;
}

// A PAN-only device without a device MAC: with the interface MAC that ends
// in `interfaceByte`, or with no MAC at all when it is 0.
DeviceRecord PanWithoutDeviceMac(uint8_t interfaceByte, const std::string& name = "Headset") {
    DeviceRecord d;
    d.validPan = 1;
    d.hostName = name;
    const uint8_t mac[6] = {0x02, 0x66, 0, 0, 0, interfaceByte};
    if (interfaceByte != 0) std::copy(mac, mac + 6, d.panDevice.interfaceMac);
    return d;
}

// A DNS-SD peer whose TXT record has no "G": listed with an empty GUID.
DeviceRecord NoGuid(const std::string& name, int32_t port = 6000) {
    DeviceRecord d = Peer("", "", 5000);
    d.hostName = name;
    d.port = port;
    return d;
}

// "added guid-b", "removed guid-a", ... for a compact comparison.
std::vector<std::string> Summary(const std::vector<DeviceEvent>& events) {
    std::vector<std::string> out;
    for (const DeviceEvent& e : events) {
        const char* kind = e.kind == DeviceEvent::Kind::Added     ? "added"
                           : e.kind == DeviceEvent::Kind::Removed ? "removed"
                                                                  : "changed";
        out.push_back(std::string(kind) + " " +
                      (e.device.machineGuid.empty() ? e.device.hostName : e.device.machineGuid) +
                      (e.device.advertisedName.empty() ? "" : "=" + e.device.advertisedName));
    }
    return out;
}

}  // namespace

TEST(DeviceEvents, OneEventPerDeviceThatCameWentOrChanged) {
    struct Case {
        const char* what;
        std::vector<DeviceRecord> before, after;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"first list", {}, {Peer("a", "A"), Peer("b", "B")}, {"added a=A", "added b=B"}},
        {"nothing changed", {Peer("a", "A")}, {Peer("a", "A")}, {}},
        {"only a newer TXT reply", {Peer("a", "A", 5000)}, {Peer("a", "A", 9000)}, {}},
        {"a new name", {Peer("a", "A"), Peer("b", "B")}, {Peer("a", "A2"), Peer("b", "B")}, {"changed a=A2"}},
        {"one leaves, one comes",
         {Peer("a", "A"), Peer("b", "B")},
         {Peer("b", "B"), Peer("c", "C")},
         {"removed a=A", "added c=C"}},
        {"all leave", {Peer("a", "A")}, {}, {"removed a=A"}},
        // A PAN-only device has no GUID: it is known by its PAN device MAC.
        {"PAN devices by MAC", {PanOnly(1)}, {PanOnly(1), PanOnly(2)}, {"added Headset"}},
        {"a PAN device leaves", {PanOnly(1), PanOnly(2)}, {PanOnly(2)}, {"removed Headset"}},
        // Without a device MAC, by its interface MAC; without any MAC, by its name.
        {"a second PAN device without a device MAC",
         {PanWithoutDeviceMac(1)},
         {PanWithoutDeviceMac(1), PanWithoutDeviceMac(2)},
         {"added Headset"}},
        {"a PAN device without a device MAC leaves",
         {PanWithoutDeviceMac(1), PanWithoutDeviceMac(2)},
         {PanWithoutDeviceMac(2)},
         {"removed Headset"}},
        {"a second PAN device without any MAC",
         {PanWithoutDeviceMac(0, "Pen")},
         {PanWithoutDeviceMac(0, "Pen"), PanWithoutDeviceMac(0, "Watch")},
         {"added Watch"}},
        // A peer without a GUID (no TXT "G") is listed too: each is a device of its own.
        {"a second peer without a GUID", {NoGuid("one")}, {NoGuid("one"), NoGuid("two")}, {"added two"}},
        {"a peer without a GUID leaves", {NoGuid("one"), NoGuid("two")}, {NoGuid("one")}, {"removed two"}},
        {"two peers without a GUID, nothing changed",
         {NoGuid("one"), NoGuid("two")},
         {NoGuid("one"), NoGuid("two")},
         {}},
        {"a peer without a GUID changes",
         {NoGuid("one"), NoGuid("two")},
         {NoGuid("one"), NoGuid("two", 6001)},
         {"changed two"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Summary(DiffDevices(c.before, c.after)), c.events) << c.what;
    }
}

TEST(DeviceEvents, ARemovedDeviceCarriesItsLastRecord) {
    DeviceRecord gone = Peer("a", "Desk");
    gone.port = 5123;
    std::vector<DeviceEvent> events = DiffDevices({gone}, {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(FormatDeviceJson(events[0].device, LocalSubnets()), FormatDeviceJson(gone, LocalSubnets()));
}

TEST(DeviceEvents, IsoUtcTexts) {
    struct Case {
        uint64_t unixMs;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000ull + 1, "2000-02-29T00:00:00.001Z"},   // a leap day of a year divisible by 400
        {1709164800000ull - 1, "2024-02-28T23:59:59.999Z"},  // the last millisecond before a leap day
        {1798761599999ull, "2026-12-31T23:59:59.999Z"},
        {4107542400000ull, "2100-03-01T00:00:00.000Z"},  // 2100 is not a leap year
    };
    for (const Case& c : cases) EXPECT_EQ(IsoUtcText(c.unixMs), c.text) << c.unixMs;
}

TEST(DeviceEvents, EventLineHasKindTimeOfTheLastReplyAndTheDevice) {
    DeviceRecord peer = Peer("a", "Desk", 10000);
    // now is tick 12500 and 1970-01-01T00:01:00.000Z: the reply came 2.5 s earlier.
    EXPECT_EQ(FormatDeviceEvent({DeviceEvent::Kind::Added, peer}, LocalSubnets(), 60000, 12500),
              "{\"event\":\"added\",\"resolvedAt\":\"1970-01-01T00:00:57.500Z\",\"device\":" +
                  FormatDeviceJson(peer, LocalSubnets()) + "}");
    // A reply within the query itself (tick after now) is "now"; a device
    // without any TXT reply has no time.
    EXPECT_NE(FormatDeviceEvent({DeviceEvent::Kind::Changed, peer}, LocalSubnets(), 60000, 9000)
                  .find("\"event\":\"changed\",\"resolvedAt\":\"1970-01-01T00:01:00.000Z\""),
              std::string::npos);
    EXPECT_NE(FormatDeviceEvent({DeviceEvent::Kind::Removed, PanOnly(1)}, LocalSubnets(), 60000, 12500)
                  .find("\"event\":\"removed\",\"resolvedAt\":null,\"device\":{"),
              std::string::npos);
}
