// The device query as a host application meets it: built against the public
// header and the import library of Vorqa_Api.dll only, with the scripted
// dnssd.dll and our PanApi.dll beside it, driven through their controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PanApiControl.h"
#include "PanInstallation.h"
#include "ScriptedDnssd.h"
#include "Vorqa_Api.h"

namespace {

const char kType[] = "_vok-tu._tcp.";
const char kOwnGuid[] = "HOST-GUID-0001";
const uint8_t kTabletMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

std::string Txt(std::initializer_list<std::string> items) {
    std::string out;
    for (const std::string& item : items) out += static_cast<char>(item.size()) + item;
    return out;
}

bool WaitUntil(bool (*done)(const char*), const char* arg, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done(arg)) return true;
        ::Sleep(10);
    }
    return done(arg);
}

std::string TracePath() {
    char dir[MAX_PATH];
    ::GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "AggregatedList.txt";
}

std::string ReadTrace() {
    HANDLE file = ::CreateFileA(TracePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string text(::GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    ::CloseHandle(file);
    return text;
}

size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++n;
    return n;
}

long long QueryMs(std::vector<DeviceRecord>& devices) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Vorqa_GetDiscoveredDevices(devices), 0u);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class DeviceQueryHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        PanTest_Reset();
        ::DeleteFileA(TracePath().c_str());
        ASSERT_EQ(Vorqa_Initialize(5000, kOwnGuid), 0u);
        ASSERT_TRUE(
            WaitUntil([](const char*) { return ScriptedDnssd_OpenCount(SCRIPTED_BROWSE) == 1; }, "", 3000));
    }
    void TearDown() override {
        Vorqa_Uninitialize();
        PanTest_Reset();
    }

    // A peer found by browsing on interface 2; with a TXT record when one is given.
    void AddPeer(const std::string& name, const std::string& txt) {
        ScriptedBrowseReply add{kDNSServiceFlagsAdd, 2, 0, name.c_str(), kType, "local."};
        ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(&add, 1), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
        if (txt.empty()) return;
        std::string fullName = name + "." + kType + "local.";
        ASSERT_TRUE(
            WaitUntil([](const char* n) { return ScriptedDnssd_OpenQueriesFor(n) == 1; }, fullName.c_str(), 3000));
        ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, 16, static_cast<uint16_t>(txt.size()), txt.data()};
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswers(fullName.c_str(), &answer, 1), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    }
    void AddTablet() {
        PanDeviceEntry tablet{};
        std::memcpy(tablet.deviceMac, kTabletMac, 6);
        std::strcpy(tablet.deviceName, "Tablet");
        PanTest_SetDevices(&tablet, 1);
    }

    PanInstallation install{1, PanInstallation::ExecutableDirectory()};
};

}  // namespace

TEST_F(DeviceQueryHostTest, PanDeviceAndPeerAreMergedAndThisComputerLeftOut) {
    AddTablet();
    AddPeer("LAB-PC", Txt({"AN=Lab", "G=PEER-GUID-7", "P=5123", "MI1=02:aa:bb:cc:dd:01&10.0.0.2", "S=aBcd"}));
    AddPeer("SELF",
            Txt({"AN=Me", std::string("G=") + kOwnGuid, "P=5000", "MI1=02:00:00:00:00:05&10.0.0.5", "S=abcd"}));
    AddPeer("NOADDR", Txt({"AN=None", "G=PEER-GUID-8", "P=1", "S=abcd"}));
    std::vector<DeviceRecord> devices(3);  // emptied by the query
    EXPECT_LT(QueryMs(devices), 900);      // every GUID known: no wait
    ASSERT_EQ(devices.size(), 1u);
    const DeviceRecord& r = devices[0];
    EXPECT_EQ(r.validBonjour, 1);
    EXPECT_EQ(r.validPan, 1);
    EXPECT_EQ(r.hostName, "LAB-PC");
    EXPECT_EQ(r.advertisedName, "Lab");
    EXPECT_EQ(r.machineGuid, "PEER-GUID-7");
    EXPECT_EQ(r.deviceId, "PEER-GUID-7");
    EXPECT_EQ(r.port, 5123);
    EXPECT_EQ(r.macAddresses, (std::unordered_set<std::string>{"02:aa:bb:cc:dd:01"}));
    EXPECT_EQ(r.serviceIds, (std::unordered_set<std::string>{"101"}));
    EXPECT_EQ(r.macToIp.at("02:aa:bb:cc:dd:01"), "10.0.0.2");
    EXPECT_STREQ(r.panDevice.deviceName, "Tablet");
    EXPECT_NE(r.lastResolved, 0u);
    PanTestStats stats{};
    PanTest_GetStats(&stats);
    EXPECT_EQ(stats.listRequests, 1);
    EXPECT_EQ(stats.outstandingLists, 0);  // handed back within the query
}

TEST_F(DeviceQueryHostTest, QueriesAppendTheirLinesToOneTraceFile) {
    std::vector<DeviceRecord> devices;
    QueryMs(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(CountLines(ReadTrace()), 0u);  // no device, no line
    AddTablet();
    AddPeer("LAB-PC", Txt({"G=PEER-GUID-7", "P=5123", "MI1=02:00:00:00:00:07&10.0.0.7", "S=aBcd"}));
    QueryMs(devices);
    ASSERT_EQ(devices.size(), 2u);
    std::string first = ReadTrace();
    EXPECT_EQ(CountLines(first), 2u);
    EXPECT_NE(
        first.find("Name = Tablet    Valid B = 0 P = 1    Port = 0  IP = 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0\r\n"),
        std::string::npos)
        << first;
    EXPECT_NE(
        first.find("Name = LAB-PC    Valid B = 1 P = 0    Port = 5123  IP = 10.0.0.7 0.0.0.0 0.0.0.0 0.0.0.0\r\n"),
        std::string::npos)
        << first;
    QueryMs(devices);
    std::string second = ReadTrace();
    EXPECT_EQ(CountLines(second), 4u);
    EXPECT_EQ(second.compare(0, first.size(), first), 0);  // appended, never truncated
}

TEST_F(DeviceQueryHostTest, TraceFileLockedByAnotherWriterGivesTheSameListAndNoLines) {
    AddTablet();
    std::vector<DeviceRecord> unlocked;
    QueryMs(unlocked);
    std::string before = ReadTrace();
    HANDLE writer = ::CreateFileA(TracePath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::vector<DeviceRecord> locked;
    QueryMs(locked);
    ::CloseHandle(writer);
    ASSERT_EQ(locked.size(), unlocked.size());
    EXPECT_EQ(locked[0].hostName, "Tablet");
    EXPECT_EQ(ReadTrace(), before);
}

TEST_F(DeviceQueryHostTest, NamedMutexHeldForTwoSecondsDelaysTheQueryByOne) {
    AddTablet();
    HANDLE acquired = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE mutex = ::CreateMutexA(nullptr, TRUE, "4639EA01-AD2E-4114-9451-B2DEF14F010F");
        ::SetEvent(acquired);
        ::Sleep(2000);
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    });
    ASSERT_EQ(::WaitForSingleObject(acquired, 3000), WAIT_OBJECT_0);
    std::vector<DeviceRecord> devices;
    long long ms = QueryMs(devices);
    holder.join();
    ::CloseHandle(acquired);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 1900);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].hostName, "Tablet");
}

// A peer whose TXT record does not come is waited for until a second after
// it was found, once: the next query does not wait for it again.
TEST_F(DeviceQueryHostTest, PeerWithoutTxtRecordIsWaitedForOnlyASecondAfterItWasFound) {
    AddPeer("SLOW-PC", "");
    std::vector<DeviceRecord> devices;
    long long ms = QueryMs(devices);
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 2500);
    EXPECT_TRUE(devices.empty());  // still no MAC/IP items: left out
    EXPECT_LT(QueryMs(devices), 900);
}

TEST_F(DeviceQueryHostTest, PeerWhoseTxtRecordCameWithoutGuidIsNotWaitedFor) {
    const std::string records[] = {
        std::string(1, '\0'),  // one item of length zero
        Txt({"AN=No Guid", "MI1=02:aa:bb:cc:dd:09&10.0.0.9"}),
    };
    for (size_t i = 0; i < std::size(records); ++i) AddPeer("NOGUID-" + std::to_string(i), records[i]);
    std::vector<DeviceRecord> devices;
    EXPECT_LT(QueryMs(devices), 900);
    ASSERT_EQ(devices.size(), 1u);  // the one with a MAC/IP item
    EXPECT_EQ(devices[0].hostName, "NOGUID-1");
}
