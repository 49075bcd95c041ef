// The merging of the aggregated device list and its trace lines, on the list
// alone (no facade: no port lookup, no snapshot waits).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "aggregation/AggregatedList.h"
#include "aggregation/TraceFile.h"
#include "identity/HostIdentity.h"

namespace {

const char kOwnGuid[] = "0D0E0F10-AAAA-BBBB-CCCC-000000000001";

PanDeviceEntry PanEntry(const uint8_t deviceMac[6], const uint8_t interfaceMac[6], const char* name) {
    PanDeviceEntry entry{};
    std::memcpy(entry.deviceMac, deviceMac, 6);
    std::memcpy(entry.interfaceMac, interfaceMac, 6);
    std::strncpy(entry.deviceName, name, sizeof(entry.deviceName));
    entry.panData[0] = 0x5A;  // carried unchanged
    return entry;
}

// A PanDeviceList with the entries back to back, as the PAN library gives it.
std::vector<uint8_t> PanList(const std::vector<PanDeviceEntry>& entries, int32_t count) {
    std::vector<uint8_t> bytes(4 + sizeof(PanDeviceEntry) * std::max<size_t>(entries.size(), 1));
    std::memcpy(bytes.data(), &count, 4);
    if (!entries.empty()) std::memcpy(bytes.data() + 4, entries.data(), entries.size() * sizeof(PanDeviceEntry));
    return bytes;
}

const PanDeviceList* AsList(const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const PanDeviceList*>(bytes.data());
}

ServiceRecord Peer(const std::string& name, const std::string& guid, std::map<std::string, std::string> macToIp,
                   uint64_t lastResolved, const std::string& services = "aBcd") {
    ServiceRecord s;
    s.serviceName = name;
    s.serviceType = "_vok-tu._tcp.";
    s.domain = "local.";
    s.interfaceName = "ethernet_2";
    s.interfaceIndex = 2;
    s.machineGuid = guid;
    s.advertisedName = name + "-AN";
    s.macToIp = std::move(macToIp);
    s.services.assign(services.begin(), services.end());
    s.lastResolved = lastResolved;
    return s;
}

const uint8_t kZeroMac[6] = {};
const uint8_t kTabletMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
const uint8_t kTabletMac2[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};

class AggregatedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        identity::SetMachineGuid(kOwnGuid);
        logcapture::Clear();
    }
    std::vector<DeviceRecord> Result() {
        std::vector<DeviceRecord> out;
        list.GetList(out);
        return out;
    }
    AggregatedList list{nullptr};
};

}  // namespace

TEST_F(AggregatedListTest, PanDeviceGivesAPanOnlyRecord) {
    auto bytes = PanList({PanEntry(kTabletMac, kZeroMac, "Tablet"), PanEntry(kZeroMac, kZeroMac, "NoMacs")}, 2);
    list.UpdateFromPan(AsList(bytes));
    auto devices = Result();
    ASSERT_EQ(devices.size(), 2u);
    const DeviceRecord& r = devices[0];
    EXPECT_EQ(r.validBonjour, 0);
    EXPECT_EQ(r.validPan, 1);
    EXPECT_EQ(r.hostName, "Tablet");
    EXPECT_EQ(r.macAddresses, (std::unordered_set<std::string>{"02:AA:BB:CC:DD:01"}));
    EXPECT_TRUE(r.machineGuid.empty() && r.advertisedName.empty() && r.deviceId.empty());
    EXPECT_TRUE(r.serviceIds.empty() && r.macToIp.empty());
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.lastResolved, 0u);
    EXPECT_EQ(std::memcmp(&r.panDevice, bytes.data() + 4, sizeof(PanDeviceEntry)), 0);
    EXPECT_TRUE(devices[1].macAddresses.empty());
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::UpdateFromPan Deveice 0 - device mac - 02:AA:BB:CC:DD:01,interface "
                             "mac - 00:00:00:00:00:00"));
    EXPECT_TRUE(logcapture::Contains("Exiting AggregatedList::UpdateFromPan"));
}

TEST_F(AggregatedListTest, PanListWithoutEntriesOrWithoutList) {
    struct Case {
        const char* name;
        int32_t count;
        bool null;
    };
    const Case cases[] = {{"count 0", 0, false}, {"negative count", -3, false}, {"null list", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = PanList({PanEntry(kTabletMac, kZeroMac, "Old")}, 1);
        list.UpdateFromPan(AsList(old));
        auto bytes = PanList({PanEntry(kTabletMac, kZeroMac, "Tablet")}, c.count);
        logcapture::Clear();
        list.UpdateFromPan(c.null ? nullptr : AsList(bytes));
        EXPECT_TRUE(Result().empty());
        EXPECT_EQ(logcapture::Contains("Entering AggregatedList::UpdateFromPan"), !c.null);
    }
}

TEST_F(AggregatedListTest, PanNameWithoutTerminatorEndsAtTheEntry) {
    PanDeviceEntry entry = PanEntry(kTabletMac, kZeroMac, "");
    std::memset(entry.deviceName, 'n', sizeof(entry.deviceName));
    auto bytes = PanList({entry}, 1);
    list.UpdateFromPan(AsList(bytes));
    EXPECT_EQ(Result().at(0).hostName, std::string(248, 'n'));
}

TEST_F(AggregatedListTest, MergeCases) {
    struct Expected {
        std::string hostName;
        uint8_t validBonjour, validPan;
        std::unordered_set<std::string> macs;
    };
    struct Case {
        const char* name;
        std::vector<PanDeviceEntry> pan;
        std::vector<ServiceRecord> services;
        std::vector<Expected> expected;
        std::string matchedMac{};  // the text of the MAC match's line, when one is expected
        int existingLines = -1;    // "existing machine GUID" lines: one per record matched
    };
    const Case cases[] = {
        {"own service left out", {}, {Peer("SELF", kOwnGuid, {{"02:00:00:00:00:01", "10.0.0.1"}}, 5)}, {}},
        {"service without MAC/IP items left out", {}, {Peer("BARE", "G-1", {}, 5)}, {}},
        {"new peer appended",
         {},
         {Peer("LAB-PC", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 5)},
         {{"LAB-PC", 1, 0, {"02:00:00:00:00:01"}}}},
        {"one peer on two interfaces, second older: passed over",
         {},
         {Peer("LAB-PC", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 9),
          Peer("LAB-PC-2", "G-1", {{"02:00:00:00:00:02", "10.0.1.1"}}, 5)},
         {{"LAB-PC", 1, 0, {"02:00:00:00:00:01"}}}},
        {"one peer on two interfaces, second more recent: refilled",
         {},
         {Peer("LAB-PC", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 5),
          Peer("LAB-PC-2", "G-1", {{"02:00:00:00:00:02", "10.0.1.1"}}, 9)},
         {{"LAB-PC-2", 1, 0, {"02:00:00:00:00:02"}}}},
        {"peer matched with a PAN device by a lower-case MAC",
         {PanEntry(kTabletMac, kZeroMac, "Tablet")},
         {Peer("TAB-PC", "G-2", {{"02:aa:bb:cc:dd:01", "10.0.0.2"}, {"02:00:00:00:00:09", "10.0.0.9"}}, 5)},
         {{"TAB-PC", 1, 1, {"02:aa:bb:cc:dd:01", "02:00:00:00:00:09"}}}},
        {"peer matched with a PAN device by its interface MAC",
         {PanEntry(kZeroMac, kTabletMac, "Tablet")},
         {Peer("TAB-PC", "G-2", {{"02:AA:BB:CC:DD:01", "10.0.0.2"}}, 5)},
         {{"TAB-PC", 1, 1, {"02:AA:BB:CC:DD:01"}}}},
        {"lower-case MAC of an earlier peer matched by the lower-case test",
         {},
         {Peer("A", "G-A", {{"0a:bb:cc:dd:ee:ff", "10.0.0.3"}}, 5),
          Peer("B", "G-B", {{"0A:BB:CC:DD:EE:FF", "10.0.0.4"}}, 6)},
         {{"B", 1, 0, {"0A:BB:CC:DD:EE:FF"}}}},
        {"PAN entry without MACs is matched by no peer",
         {PanEntry(kZeroMac, kZeroMac, "NoMacs")},
         {Peer("LAB-PC", "G-1", {{"00:00:00:00:00:00", "10.0.0.1"}}, 5)},
         {{"NoMacs", 0, 1, {}}, {"LAB-PC", 1, 0, {"00:00:00:00:00:00"}}}},
        {"two peers whose only shared MAC is all zero (adapters without a hardware address) stay two devices",
         {},
         {Peer("VPN-A", "G-A", {{"00:00:00:00:00:00", "10.88.0.1"}, {"02:77:00:00:00:0A", "10.77.0.10"}}, 5),
          Peer("VPN-B", "G-B", {{"00:00:00:00:00:00", "10.88.0.2"}, {"02:77:00:00:00:0B", "10.77.0.11"}}, 6)},
         {{"VPN-A", 1, 0, {"00:00:00:00:00:00", "02:77:00:00:00:0A"}},
          {"VPN-B", 1, 0, {"00:00:00:00:00:00", "02:77:00:00:00:0B"}}},
         "",
         0},
        {"a peer with an all-zero MAC is matched with a PAN device by its real MAC",
         {PanEntry(kTabletMac, kZeroMac, "Tablet")},
         {Peer("TAB-PC", "G-2", {{"00:00:00:00:00:00", "10.88.0.1"}, {"02:AA:BB:CC:DD:01", "10.0.0.2"}}, 5),
          Peer("VPN-B", "G-B", {{"00:00:00:00:00:00", "10.88.0.2"}, {"02:77:00:00:00:0B", "10.77.0.11"}}, 6)},
         {{"TAB-PC", 1, 1, {"00:00:00:00:00:00", "02:AA:BB:CC:DD:01"}},
          {"VPN-B", 1, 0, {"00:00:00:00:00:00", "02:77:00:00:00:0B"}}},
         "02:AA:BB:CC:DD:01",
         1},
        {"first matching record wins",
         {PanEntry(kTabletMac, kZeroMac, "One"), PanEntry(kTabletMac, kZeroMac, "Two")},
         {Peer("TAB-PC", "G-2", {{"02:AA:BB:CC:DD:01", "10.0.0.2"}}, 5)},
         {{"TAB-PC", 1, 1, {"02:AA:BB:CC:DD:01"}}, {"Two", 0, 1, {"02:AA:BB:CC:DD:01"}}}},
        {"GUID test before the MAC test: an older service with the same MAC is passed over",
         {},
         {Peer("NEW", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 9),
          Peer("OLD", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 5)},
         {{"NEW", 1, 0, {"02:00:00:00:00:01"}}},
         "",
         1},
        {"the earliest record wins, not the service's first MAC key",
         {PanEntry(kTabletMac2, kZeroMac, "One"), PanEntry(kTabletMac, kZeroMac, "Two")},
         {Peer("TAB-PC", "G-2", {{"02:AA:BB:CC:DD:01", "10.0.0.1"}, {"02:AA:BB:CC:DD:02", "10.0.0.2"}}, 5)},
         {{"TAB-PC", 1, 1, {"02:AA:BB:CC:DD:01", "02:AA:BB:CC:DD:02"}}, {"Two", 0, 1, {"02:AA:BB:CC:DD:01"}}},
         "02:AA:BB:CC:DD:02",
         1},
        {"upper-case text before lower-case text in one record",
         {},
         {Peer("BOTH", "G-A", {{"0A:BB:CC:DD:EE:FF", "10.0.0.3"}, {"0a:bb:cc:dd:ee:ff", "10.0.0.4"}}, 5),
          Peer("MIXED", "G-B", {{"0a:Bb:cc:dd:ee:ff", "10.0.0.5"}}, 6)},
         {{"MIXED", 1, 0, {"0a:Bb:cc:dd:ee:ff"}}},
         "0A:BB:CC:DD:EE:FF",
         1},
        {"a refilled record is found by its new GUID and MACs only",
         {},
         {Peer("S1", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 5),
          Peer("S2", "G-2", {{"02:00:00:00:00:01", "10.0.0.1"}}, 6),   // by MAC: the record is G-2 now
          Peer("S3", "G-1", {{"02:00:00:00:00:09", "10.0.0.9"}}, 7),   // G-1 is gone: appended
          Peer("S4", "G-2", {{"02:00:00:00:00:08", "10.0.0.8"}}, 8),   // by GUID, more recent
          Peer("S5", "G-9", {{"02:00:00:00:00:01", "10.0.0.1"}}, 9)},  // its old MAC is gone: appended
         {{"S4", 1, 0, {"02:00:00:00:00:08"}},
          {"S3", 1, 0, {"02:00:00:00:00:09"}},
          {"S5", 1, 0, {"02:00:00:00:00:01"}}},
         "",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logcapture::Clear();
        auto bytes = PanList(c.pan, static_cast<int32_t>(c.pan.size()));
        list.UpdateFromPan(c.pan.empty() ? nullptr : AsList(bytes));
        list.MergeServices(c.services);
        auto devices = Result();
        ASSERT_EQ(devices.size(), c.expected.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(devices[i].hostName, c.expected[i].hostName);
            EXPECT_EQ(devices[i].validBonjour, c.expected[i].validBonjour);
            EXPECT_EQ(devices[i].validPan, c.expected[i].validPan);
            EXPECT_EQ(devices[i].macAddresses, c.expected[i].macs);
            if (devices[i].validPan)
                EXPECT_EQ(devices[i].panDevice.panData[0], 0x5A);
            else
                EXPECT_EQ(devices[i].panDevice.panData[0], 0);
        }
        if (!c.matchedMac.empty()) {
            EXPECT_TRUE(logcapture::Contains("Found matching mac address - " + c.matchedMac));
        }
        if (c.existingLines >= 0) {
            EXPECT_EQ(logcapture::Count("UpdateFromBonjour - existing machine GUID"),
                      static_cast<size_t>(c.existingLines));
        }
    }
}

TEST_F(AggregatedListTest, MergedRecordTakesThePeersValues) {
    auto bytes = PanList({PanEntry(kTabletMac, kZeroMac, "Tablet")}, 1);
    list.UpdateFromPan(AsList(bytes));
    list.MergeServices({Peer("TAB-PC", "G-2", {{"02:aa:bb:cc:dd:01", "10.0.0.2"}}, 77)});
    DeviceRecord r = Result().at(0);
    EXPECT_EQ(r.machineGuid, "G-2");
    EXPECT_EQ(r.deviceId, "G-2");
    EXPECT_EQ(r.advertisedName, "TAB-PC-AN");
    EXPECT_EQ(r.lastResolved, 77u);
    EXPECT_EQ(r.macToIp, (std::map<std::string, std::string>{{"02:aa:bb:cc:dd:01", "10.0.0.2"}}));
    EXPECT_EQ(r.serviceIds, (std::unordered_set<std::string>{"101"}));
    EXPECT_EQ(r.port, 0);  // no facade, no lookup
    EXPECT_EQ(std::memcmp(&r.panDevice, bytes.data() + 4, sizeof(PanDeviceEntry)), 0);
    EXPECT_TRUE(logcapture::Contains(
        "AggregatedList::UpdateFromBonjour - Found matching mac address - 02:AA:BB:CC:DD:01"));
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::UpdateFromBonjour - machine GUID - G-2, Interface - ethernet_2"));
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::UpdateFromBonjour - existing machine GUID - , host - Tablet"));
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::ConvertBonjourRecord - host - , machine guid - G-2, port - 0"));
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::ConvertBonjourRecord - Mac - 02:aa:bb:cc:dd:01, IP - 10.0.0.2"));
}

TEST_F(AggregatedListTest, ServiceLettersGiveServiceIds) {
    struct Case {
        const char* name;
        std::string first, second;
        std::unordered_set<std::string> expected;
    };
    const Case cases[] = {
        {"aBcd", "aBcd", "", {"101"}},
        {"empty services keep the ids", "aBcD", "", {"101", "103"}},
        {"new services replace them", "aBcD", "Abcd", {"100"}},
        {"letters beyond D", "Z", "", {"125"}},
        {"other bytes skipped", std::string("a\0B[", 4), "", {"101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.UpdateFromPan(nullptr);
        list.MergeServices({Peer("P", "G-1", {{"02:00:00:00:00:01", "1.1.1.1"}}, 1, c.first),
                            Peer("P", "G-1", {{"02:00:00:00:00:01", "1.1.1.1"}}, 2, c.second)});
        EXPECT_EQ(Result().at(0).serviceIds, c.expected);
    }
}

// Each query makes the list anew: GetList hands its records over.
TEST_F(AggregatedListTest, GetListAppendsTheRecordsAndEmptiesTheList) {
    list.MergeServices({Peer("LAB-PC", "G-1", {{"02:00:00:00:00:01", "10.0.0.1"}}, 5)});
    std::vector<DeviceRecord> out(1);
    list.GetList(out);
    ASSERT_EQ(out.size(), 2u);  // GetList does not empty the array
    EXPECT_TRUE(Result().empty());
    list.UpdateFromPan(nullptr);
    list.MergeServices({Peer("OTHER", "G-9", {{"02:00:00:00:00:09", "10.0.0.9"}}, 5)});
    EXPECT_EQ(out[1].hostName, "LAB-PC");
    EXPECT_EQ(out[1].macToIp.begin()->second, "10.0.0.1");
    EXPECT_TRUE(logcapture::Contains("AggregatedList::GetList - device 0, host name - LAB-PC, port - 0"));
    EXPECT_TRUE(
        logcapture::Contains("AggregatedList::GetList - device 0, Mac - 02:00:00:00:00:01, IP - 10.0.0.1"));
}

namespace {

// Points traceFile at a file of the test's own for the scope.
class OwnTraceFile {
public:
    OwnTraceFile() {
        char dir[MAX_PATH];
        ::GetTempPathA(MAX_PATH, dir);
        path = std::string(dir) + "AggregatedListTest-" + std::to_string(::GetCurrentProcessId()) + ".txt";
        file.reset(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        traceFile = file.get();
    }
    ~OwnTraceFile() {
        TraceFile::WriteGathered();
        file.reset();
        traceFile = INVALID_HANDLE_VALUE;
        ::DeleteFileA(path.c_str());
    }
    // What is in the file once the gathered lines are written.
    std::string Text() const {
        TraceFile::WriteGathered();
        std::string text(::GetFileSize(traceFile, nullptr), '\0');
        DWORD read = 0;
        ::SetFilePointer(traceFile, 0, nullptr, FILE_BEGIN);
        ::ReadFile(traceFile, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
        return text;
    }

private:
    std::string path;
    UniqueFile file;
};

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

TEST_F(AggregatedListTest, TraceLines) {
    OwnTraceFile trace;
    DeviceRecord lab;
    lab.validBonjour = 1;
    lab.hostName = "LAB-PC";
    lab.port = 5000;
    lab.macToIp = {{"02:00:00:00:00:01", "192.168.1.20"}};
    DeviceRecord six;
    for (int i = 6; i >= 1; --i)
        six.macToIp["02:00:00:00:00:0" + std::to_string(i)] = "10.0.0." + std::to_string(i);
    DeviceRecord cut;
    cut.hostName = std::string(100, 'N');
    cut.port = -2147483647 - 1;
    for (int i = 1; i <= 4; ++i) cut.macToIp[std::to_string(i)] = std::string(50, static_cast<char>('0' + i));
    for (const DeviceRecord* r : {&lab, &six, &cut}) AggregatedList::WriteTraceLine(*r);
    // A reader never sees part of a query: its lines go out together.
    EXPECT_EQ(::GetFileSize(traceFile, nullptr), 0u);
    std::string text = trace.Text();
    auto lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(text.size(), lines[0].size() + lines[1].size() + lines[2].size() + 6);
    const std::string stamp = R"(\d\d \d\d:\d\d:\d\d    )";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(stamp + "Name = LAB-PC    Valid B = 1 P = 0    Port = 5000  "
                                     "IP = 192\\.168\\.1\\.20 0\\.0\\.0\\.0 0\\.0\\.0\\.0 0\\.0\\.0\\.0")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(stamp + "Name = \\?\\?\\?    Valid B = 0 P = 0    Port = 0  "
                                     "IP = 10\\.0\\.0\\.1 10\\.0\\.0\\.2 10\\.0\\.0\\.3 10\\.0\\.0\\.4")))
        << lines[1];
    // Each text cut to its field, the whole line to 255 characters with its line break.
    EXPECT_EQ(lines[2].size() + 2, 255u);
    EXPECT_NE(lines[2].find("Name = " + std::string(63, 'N') + "    "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("IP = " + std::string(31, '1') + " " + std::string(31, '2') + " "), std::string::npos);
    EXPECT_EQ(lines[2].find(std::string(32, '1')), std::string::npos);
}

// The lines are built by hand for speed: each must be the bytes that the
// trace's format gives with the run-time library's formatter, at every
// length around the 255-character cut and for every kind of number.
TEST_F(AggregatedListTest, TraceLinesAreThoseOfTheirFormat) {
    const int32_t ports[] = {0, 7, -1, 5000, 2147483647, -2147483647 - 1};
    std::vector<DeviceRecord> records;
    for (size_t nameLength = 0; nameLength <= 70; ++nameLength)
        for (size_t ipLength : {1u, 7u, 31u, 40u})
            for (size_t ips = 0; ips <= 5; ips += 2) {
                DeviceRecord r;
                r.hostName = std::string(nameLength, 'n');
                r.validBonjour = static_cast<uint8_t>(nameLength % 2);
                r.validPan = static_cast<uint8_t>(ips % 2 == 0);
                r.port = ports[(nameLength + ipLength) % std::size(ports)];
                for (size_t i = 0; i < ips; ++i)
                    r.macToIp["02:00:00:00:00:0" + std::to_string(i)] =
                        std::string(ipLength - 1, static_cast<char>('1' + i)) + "x";
                records.push_back(r);
            }
    OwnTraceFile trace;
    for (const DeviceRecord& r : records) AggregatedList::WriteTraceLine(r);
    auto lines = SplitLines(trace.Text());
    ASSERT_EQ(lines.size(), records.size());
    std::set<size_t> lengths;
    for (size_t i = 0; i < records.size(); ++i) {
        const DeviceRecord& r = records[i];
        int day = 0, hour = 0, minute = 0, second = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%2d %2d:%2d:%2d", &day, &hour, &minute, &second), 4) << lines[i];
        std::string ip[4] = {"0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"};
        size_t filled = 0;
        for (const auto& entry : r.macToIp)
            if (filled < 4) ip[filled++] = entry.second.substr(0, 31);
        const std::string name = r.hostName.empty() ? "???" : r.hostName.substr(0, 63);
        char expected[256];
        int length = ::_snprintf(
            expected, sizeof(expected),
            "%02d %02d:%02d:%02d    Name = %s    Valid B = %d P = %d    Port = %d  IP = %s %s %s %s\r\n", day,
            hour, minute, second, name.c_str(), r.validBonjour, r.validPan, r.port, ip[0].c_str(), ip[1].c_str(),
            ip[2].c_str(), ip[3].c_str());
        if (length < 0 || length >= 256) {
            length = 255;
            expected[253] = '\r';
            expected[254] = '\n';
        }
        EXPECT_EQ(lines[i] + "\r\n", std::string(expected, static_cast<size_t>(length))) << i;
        lengths.insert(lines[i].size() + 2);
    }
    // The table reaches the cut from below and passes it.
    for (size_t length : {253u, 254u, 255u}) EXPECT_EQ(lengths.count(length), 1u) << length;
}

TEST_F(AggregatedListTest, ControlBytesOfPeerTextsAreWrittenAsQuestionMarks) {
    struct Case {
        std::string name;
        std::string ip;
        std::string expected;  // the name and IP fields as written
    };
    const Case cases[] = {
        {"evil\r\n01 00:00:00    Name = FORGED", "10.0.0.1", "Name = evil??01 00:00:00    Name = FORGED    "},
        {"tab\tbell\a", "10.0.0.2\r\nX", "Name = tab?bell?    "},
        {std::string("del\x7f\x1f") + "\x1b[2J", "10.0.0.3", "Name = del???[2J    "},
        {"plain", "10.0.\n0.4", "IP = 10.0.?0.4 "},
    };
    OwnTraceFile trace;
    for (const Case& c : cases) {
        DeviceRecord r;
        r.hostName = c.name;
        r.macToIp = {{"02:00:00:00:00:01", c.ip}};
        AggregatedList::WriteTraceLine(r);
    }
    std::string text = trace.Text();
    auto lines = SplitLines(text);
    ASSERT_EQ(lines.size(), std::size(cases)) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(cases[i].expected), std::string::npos) << lines[i];
        for (char ch : lines[i]) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << lines[i];
    }
}

TEST_F(AggregatedListTest, MergingWritesOneLinePerRecordMadeOrRefilled) {
    OwnTraceFile trace;
    auto bytes = PanList({PanEntry(kTabletMac, kZeroMac, "Tablet")}, 1);
    list.UpdateFromPan(AsList(bytes));
    list.MergeServices({Peer("TAB-PC", "G-2", {{"02:AA:BB:CC:DD:01", "10.0.0.2"}}, 5),
                        Peer("TAB-PC", "G-2", {{"02:AA:BB:CC:DD:01", "10.0.0.2"}}, 4),     // older: no line
                        Peer("SELF", kOwnGuid, {{"02:00:00:00:00:01", "10.0.0.1"}}, 5)});  // own: no line
    auto lines = SplitLines(trace.Text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Name = Tablet    Valid B = 0 P = 1"), std::string::npos);
    EXPECT_NE(lines[1].find("Name = TAB-PC    Valid B = 1 P = 1"), std::string::npos);
}

namespace {

// The temporary directory of this process, pointed at a folder of its own.
class OwnTempDirectory {
public:
    OwnTempDirectory() {
        char dir[MAX_PATH];
        ::GetTempPathA(MAX_PATH, dir);
        previous = dir;
        path = previous + "AggregatedListRollover-" + std::to_string(::GetCurrentProcessId()) + "\\";
        ::CreateDirectoryA(path.c_str(), nullptr);
        ::SetEnvironmentVariableA("TMP", path.c_str());
    }
    ~OwnTempDirectory() {
        for (const char* name : {"AggregatedList.txt", "AggregatedList.old.txt"})
            ::DeleteFileA((path + name).c_str());
        ::RemoveDirectoryA(path.c_str());
        ::SetEnvironmentVariableA("TMP", previous.c_str());
    }
    std::string path;

private:
    std::string previous;
};

std::string ReadWhole(const std::string& path) {
    UniqueFile file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return "(missing)";
    std::string text(::GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    if (!text.empty()) ::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    text.resize(read);
    return text;
}

void WriteWhole(const std::string& path, const std::string& text) {
    UniqueFile file(
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

TEST_F(AggregatedListTest, TraceFilePast4MbMovesToTheOldFileAndStartsAgain) {
    OwnTempDirectory temp;
    const std::string current = temp.path + "AggregatedList.txt";
    const std::string old = temp.path + "AggregatedList.old.txt";
    DeviceRecord lab;
    lab.validBonjour = 1;
    lab.hostName = "LAB-PC";
    const size_t kLimit = 4 * 1024 * 1024;
    struct Case {
        const char* name;
        size_t size;
        bool rolled;
    };
    for (const Case& c : {Case{"at 4 MB: kept", kLimit, false}, Case{"past 4 MB: rolled", kLimit + 1, true}}) {
        SCOPED_TRACE(c.name);
        WriteWhole(current, std::string(c.size, 'x'));
        WriteWhole(old, "an older file");
        {
            TraceFile trace;
            ASSERT_NE(traceFile, INVALID_HANDLE_VALUE);
            AggregatedList::WriteTraceLine(lab);
        }
        EXPECT_EQ(traceFile, INVALID_HANDLE_VALUE);
        std::string text = ReadWhole(current);
        std::string oldText = ReadWhole(old);
        if (c.rolled) {
            EXPECT_EQ(oldText, std::string(c.size, 'x'));
            EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d \d\d:\d\d:\d\d    Name = LAB-PC    .*\r\n)")))
                << text;
        } else {
            EXPECT_EQ(oldText, "an older file");
            ASSERT_GT(text.size(), c.size);
            EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));
            EXPECT_TRUE(std::regex_match(text.substr(c.size),
                                         std::regex(R"(\d\d \d\d:\d\d:\d\d    Name = LAB-PC    .*\r\n)")));
        }
    }
}
