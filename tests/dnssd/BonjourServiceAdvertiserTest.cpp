// BonjourServiceAdvertiser against the scripted dnssd.dll: what it registers
// and updates, read back from what the double recorded.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "RecordedItems.h"
#include "ScriptedDnssd.h"
#include "WaitUntil.h"
#include "api/AdvertisedName.h"
#include "clock/LibraryClock.h"
#include "dnssd/AdvertiserWorker.h"
#include "dnssd/BonjourServiceAdvertiser.h"
#include "dnssd/DnssdBinding.h"
#include "identity/HostIdentity.h"

namespace {

struct StoppedClock {
    StoppedClock() { LibraryClock::Stop(); }
    ~StoppedClock() { LibraryClock::Start(); }
};

const std::list<uint8_t> kOnly101 = {'a', 'B', 'c', 'd'};

// The record this computer sends: AN (when given), G, P, MI1..n, S.
Items Expected(const std::optional<std::string>& name, const std::string& port, const std::string& services) {
    Items items;
    if (name) items.emplace_back("AN", *name);
    std::string guid;
    identity::GetMachineGuid(guid);
    items.emplace_back("G", guid);
    items.emplace_back("P", port);
    std::list<AdapterAddress> adapters;
    identity::GetAdapterAddresses(adapters);
    int n = 1;
    for (const AdapterAddress& a : adapters)
        items.emplace_back("MI" + std::to_string(n++), identity::FormatAdapterAddress(a));
    items.emplace_back("S", services);
    return items;
}

// PROGRAMDATA points at a folder of the test's own while the test runs.
class AdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        advertisedName.Update("");
        advertisedName.ConsumeChanged();
        logcapture::Clear();
        char saved[MAX_PATH] = {};
        hadProgramData = ::GetEnvironmentVariableA("PROGRAMDATA", saved, sizeof(saved)) != 0;
        savedProgramData = saved;
        char temp[MAX_PATH] = {};
        ::GetTempPathA(sizeof(temp), temp);
        root = std::string(temp) + "vorqa_advertiser_test";
        ::CreateDirectoryA(root.c_str(), nullptr);
        ::SetEnvironmentVariableA("PROGRAMDATA", root.c_str());
    }

    void TearDown() override {
        advertiser.reset();
        ::DeleteFileA(SettingsFile().c_str());
        for (const char* dir : {"\\Quovex\\Wireless\\Settings", "\\Quovex\\Wireless", "\\Quovex", ""})
            ::RemoveDirectoryA((root + dir).c_str());
        ::SetEnvironmentVariableA("PROGRAMDATA", hadProgramData ? savedProgramData.c_str() : nullptr);
        ScriptedDnssd_Reset();
    }

    std::string SettingsFile() const { return root + "\\Quovex\\Wireless\\Settings\\P2P.ini"; }

    void WriteSettings(const char* name) {
        std::string dir = root;
        for (const char* part : {"\\Quovex", "\\Wireless", "\\Settings"}) {
            dir += part;
            ::CreateDirectoryA(dir.c_str(), nullptr);
        }
        ASSERT_TRUE(
            ::WritePrivateProfileStringA("AdvertisedName", "AdvertisedName", name, SettingsFile().c_str()));
    }

    ScriptedCall Registered(uint32_t hostPort = 5000, std::list<uint8_t> services = kOnly101) {
        advertiser = std::make_unique<BonjourServiceAdvertiser>(hostPort, services);
        EXPECT_TRUE(WaitUntil([] { return ScriptedDnssd_CallCount(SCRIPTED_REGISTER) == 1; }, 3000));
        ScriptedCall call{};
        EXPECT_EQ(ScriptedDnssd_GetCall(SCRIPTED_REGISTER, 0, &call), 0);
        return call;
    }

    static ScriptedCall Update(int index) {
        ScriptedCall call{};
        EXPECT_EQ(ScriptedDnssd_GetCall(SCRIPTED_UPDATE, index, &call), 0);
        return call;
    }

    std::unique_ptr<BonjourServiceAdvertiser> advertiser;
    bool hadProgramData = false;
    std::string savedProgramData;
    std::string root;
};

}  // namespace

TEST_F(AdvertiserTest, RegistersTheRecordWithItsParameters) {
    WriteSettings("Desk");
    ScriptedCall call = Registered();
    EXPECT_EQ(call.result, 0);
    EXPECT_TRUE(call.open);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.interfaceIndex, 0u);
    EXPECT_TRUE(call.nameNull);
    EXPECT_STREQ(call.regtype, "_vok-tu._tcp.");
    EXPECT_TRUE(call.domainNull);
    EXPECT_TRUE(call.hostNull);
    EXPECT_EQ(ItemsOf(call), Expected("Desk", "5000", "aBcd"));
    // The reserved port is registered and logged as stored, in network byte order.
    int logged = -1;
    for (const std::string& line : logcapture::Lines()) {
        size_t at = line.find("Port selected - ");
        if (at != std::string::npos) std::sscanf(line.c_str() + at, "Port selected - %d", &logged);
    }
    EXPECT_NE(call.port, 0);
    EXPECT_EQ(logged, call.port);
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceAdvertiser::ThreadHandlerProc -- _vok-tu._tcp. - ThreadHandlerProc - start - port - 5000"));
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceAdvertiser::ThreadHandlerProc -- ThreadHandlerProc - port string - 5000"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::ThreadHandlerProc -- Service advertised"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::StartRegistration _vok-tu._tcp."));
    std::list<AdapterAddress> adapters;
    identity::GetAdapterAddresses(adapters);
    if (!adapters.empty()) {
        EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::ThreadHandlerProc - Mac IP Record 1 - " +
                                         identity::FormatAdapterAddress(adapters.front())));
    }
}

TEST_F(AdvertiserTest, AdvertisedNameAtRegistration) {
    struct Case {
        const char* what;
        const char* settings;                    // null: no settings file
        std::optional<std::string> programData;  // nullopt: variable absent; "": the test's folder
        std::optional<std::string> name;         // nullopt: no AN item
    };
    const std::string tooLong(240, 'x');
    const Case cases[] = {
        {"settings file", "Kitchen", "", "Kitchen"},
        {"cut to 15 characters", "ABCDEFGHIJKLMNOPQRST", "", "ABCDEFGHIJKLMNO"},
        {"no settings file", nullptr, "", ComputerName()},
        {"no PROGRAMDATA", "Kitchen", std::nullopt, std::nullopt},
        {"settings path does not fit", nullptr, "C:\\" + tooLong, ComputerName()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDnssd_Reset();
        ::DeleteFileA(SettingsFile().c_str());
        if (c.settings) WriteSettings(c.settings);
        if (!c.programData)
            ::SetEnvironmentVariableA("PROGRAMDATA", nullptr);
        else if (!c.programData->empty())
            ::SetEnvironmentVariableA("PROGRAMDATA", c.programData->c_str());
        EXPECT_EQ(ItemsOf(Registered()), Expected(c.name, "5000", "aBcd"));
        advertiser.reset();
        ::SetEnvironmentVariableA("PROGRAMDATA", root.c_str());
    }
    EXPECT_TRUE(logcapture::Contains("settings path of 276 characters does not fit, not read"));
}

TEST_F(AdvertiserTest, HostPortAsSignedDecimalAndEmptyServiceList) {
    EXPECT_EQ(ItemsOf(Registered(3000000000u, {})), Expected(ComputerName(), "-1294967296", ""));
    EXPECT_TRUE(logcapture::Contains("ThreadHandlerProc - start - port - -1294967296"));
}

TEST_F(AdvertiserTest, IdentityTooLongForAnItemIsLeftOut) {
    identity::SetMachineGuid(std::string(300, 'g'));
    Items items = ItemsOf(Registered());
    identity::SetMachineGuid("");
    ASSERT_FALSE(items.empty());
    for (const auto& item : items) EXPECT_NE(item.first, "G");
    EXPECT_EQ(items.back(), (std::pair<std::string, std::string>("S", "aBcd")));
    EXPECT_TRUE(logcapture::Contains("PeerTxtWriter::Set -- G - value of 300 bytes does not fit"));
}

// The advertiser looks at the adapters and the name after each quiet second
// of the library's clock, here stopped and moved by hand.
TEST_F(AdvertiserTest, NameUpdateIsSentOnceWithinASecond) {
    WriteSettings("Desk");
    StoppedClock clock;
    Registered();
    auto updates = [] { return ScriptedDnssd_CallCount(SCRIPTED_UPDATE); };
    LibraryClock::Advance(1000);  // an idle check with nothing changed
    EXPECT_FALSE(WaitUntil([&] { return updates() > 0; }, 200));
    advertisedName.Update("Renamed");
    LibraryClock::Advance(999);  // the next check is a second after the last
    EXPECT_FALSE(WaitUntil([&] { return updates() > 0; }, 200));
    LibraryClock::Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return updates() == 1; }, 3000));
    ScriptedCall update = Update(0);
    EXPECT_EQ(update.result, 0);
    EXPECT_EQ(update.registration, 0);
    EXPECT_TRUE(update.recordRefNull);
    EXPECT_EQ(update.flags, 0u);
    EXPECT_EQ(update.ttl, 1000u);
    EXPECT_EQ(ItemsOf(update), Expected("Renamed", "5000", "aBcd"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::UpdateRecord -- enter"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::UpdateRecord - port string - 5000"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::UpdateRecord -- Service advertised"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceAdvertiser::UpdateRecord exit"));
    for (int check = 0; check < 3; ++check) {
        LibraryClock::Advance(1000);
        EXPECT_FALSE(WaitUntil([&] { return updates() > 1; }, 100));
    }
}

TEST_F(AdvertiserTest, NameSetBeforehandComesInTheFirstUpdate) {
    WriteSettings("Desk");
    advertisedName.Update("");  // set, but empty: the item is still sent
    EXPECT_EQ(ItemsOf(Registered()), Expected("Desk", "5000", "aBcd"));
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_CallCount(SCRIPTED_UPDATE) == 1; }, 3000));
    EXPECT_EQ(ItemsOf(Update(0)), Expected("", "5000", "aBcd"));
}

// The name the host set, already sent by an earlier advertiser (the change
// consumed), is what a new advertiser registers with.
TEST_F(AdvertiserTest, NameSetByTheHostSurvivesANewAdvertiser) {
    WriteSettings("Desk");
    advertisedName.Update("Host chosen name");
    advertisedName.ConsumeChanged();
    EXPECT_EQ(ItemsOf(Registered()), Expected("Host chosen name", "5000", "aBcd"));
    ::Sleep(1200);  // an idle check: nothing changed, nothing sent
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_UPDATE), 0);
}

TEST_F(AdvertiserTest, FailedUpdateIsLoggedAndNotRetried) {
    Registered();
    ScriptedDnssd_SetFailure(SCRIPTED_UPDATE, kDNSServiceErr_BadParam);
    advertisedName.Update("Renamed");
    ASSERT_TRUE(
        logcapture::WaitFor("BonjourServiceAdvertiser::UpdateRecord -- DNSServiceUpdateRecord(-65540)", 3000));
    ::Sleep(2200);
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_UPDATE), 1);
    EXPECT_FALSE(logcapture::Contains("BonjourServiceAdvertiser::UpdateRecord exit"));
}

TEST_F(AdvertiserTest, AdapterSetComparisonIgnoresOrder) {
    auto entry = [](uint8_t last, const char* ip) {
        AdapterAddress a;
        a.mac = {0x02, 0x77, 0, 0, 0, last};
        a.ip = ip;
        return a;
    };
    struct Case {
        const char* what;
        std::list<AdapterAddress> fresh, stored;
        bool same;
    };
    const Case cases[] = {
        {"same order",
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.2")},
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.2")},
         true},
        {"reordered",
         {entry(2, "10.0.0.2"), entry(1, "10.0.0.1")},
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.2")},
         true},
        {"changed IP",
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.9")},
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.2")},
         false},
        {"changed MAC", {entry(3, "10.0.0.1")}, {entry(1, "10.0.0.1")}, false},
        {"IP with a longer text", {entry(1, "10.0.0.10")}, {entry(1, "10.0.0.1")}, false},
        {"one partner for two",
         {entry(1, "10.0.0.1"), entry(1, "10.0.0.1")},
         {entry(1, "10.0.0.1"), entry(2, "10.0.0.2")},
         true},
        {"none", {}, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdvertiserWorker::HasPartnerForEach(c.fresh, c.stored), c.same) << c.what;
}

TEST_F(AdvertiserTest, ServingAdvertiserIsDestroyedWithinASecond) {
    Registered();
    ::Sleep(300);
    ULONGLONG begin = ::GetTickCount64();
    advertiser.reset();
    EXPECT_LT(::GetTickCount64() - begin, 2000u);              // one select time-out of 1 s at most
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 0);  // withdrawn
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- _vok-tu._tcp. - before wait"));
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- _vok-tu._tcp. - after wait(0)"));
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceAdvertiser::ThreadHandlerProc -- _vok-tu._tcp. - ThreadHandlerProc - exit"));
}

// A worker stuck in DNSServiceProcessResult is waited for 5 s of the
// library's clock, then left to end on its own.
TEST_F(AdvertiserTest, StuckWorkerOutlivesItsAdvertiser) {
    Registered();
    StoppedClock clock;
    ScriptedDnssd_HoldProcessing(1);
    ASSERT_EQ(ScriptedDnssd_PushRegisterReply(0, 0, "Desk", "_vok-tu._tcp.", "local."), 1);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_HeldCount() == 1; }, 3000));
    std::atomic<bool> gone{false};
    std::thread destroy([&] {
        advertiser.reset();
        gone = true;
    });
    ASSERT_TRUE(logcapture::WaitFor(
        "BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- _vok-tu._tcp. - before wait", 3000));
    // In steps, since the wait may begin a little after its line.
    uint64_t advanced = 0;
    while (!gone && advanced < 10000) {
        LibraryClock::Advance(100);
        advanced += 100;
        WaitUntil([&] { return gone.load(); }, 20);
    }
    EXPECT_TRUE(WaitUntil([&] { return gone.load(); }, 3000));
    destroy.join();
    EXPECT_GE(advanced, 5000u);
    EXPECT_LE(advanced, 5300u);
    EXPECT_TRUE(logcapture::Contains("after wait(258)"));
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 1);
    // The worker ends on its own once it is let go, and withdraws the registration.
    ScriptedDnssd_HoldProcessing(0);
    EXPECT_TRUE(logcapture::WaitFor("ThreadHandlerProc - exit", 5000));
    EXPECT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_REGISTER) == 0; }, 1000));
}

TEST_F(AdvertiserTest, FailedRegistrationEndsTheWorker) {
    ScriptedDnssd_SetFailure(SCRIPTED_REGISTER, kDNSServiceErr_NoMemory);
    advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, kOnly101);
    ASSERT_TRUE(
        logcapture::WaitFor("BonjourServiceAdvertiser::ThreadHandlerProc -- DNSServiceRegister(-65539)", 3000));
    ASSERT_TRUE(logcapture::WaitFor("ThreadHandlerProc - exit", 3000));
    ULONGLONG begin = ::GetTickCount64();
    advertiser.reset();
    EXPECT_LT(::GetTickCount64() - begin, 200u);
    EXPECT_TRUE(logcapture::Contains("after wait(0)"));
}
