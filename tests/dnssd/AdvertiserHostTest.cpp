// BonjourServiceAdvertiser on a test host whose adapters the driving script
// (advertiser_host_test.sh) sets and changes: first none, then two adapters
// of known MAC and IP, then one changed IP, then a third adapter. The script runs this exe in
// the host's network namespace and answers its requests through files in the
// folder that VQ3_CONTROL names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "RecordedItems.h"
#include "ScriptedDnssd.h"
#include "WaitUntil.h"
#include "api/AdvertisedName.h"
#include "dnssd/BonjourServiceAdvertiser.h"
#include "identity/HostIdentity.h"

namespace {

std::string ControlFolder() {
    const char* unixPath = std::getenv("VQ3_CONTROL");
    std::string path = std::string("Z:") + (unixPath ? unixPath : "");
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Asks the script for an adapter change and waits until it is made.
bool Request(const std::string& action) {
    const std::string folder = ControlFolder();
    const std::string done = folder + "\\done-" + action;
    UniqueFile request(::CreateFileA((folder + "\\request-" + action).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!request) return false;
    return WaitUntil([&] { return ::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000);
}

Items Record(const std::string& name, std::initializer_list<const char*> macIps) {
    std::string guid;
    identity::GetMachineGuid(guid);
    Items items{{"AN", name}, {"G", guid}, {"P", "5000"}};
    int n = 1;
    for (const char* macIp : macIps) items.emplace_back("MI" + std::to_string(n++), macIp);
    items.emplace_back("S", "aBcd");
    return items;
}

ScriptedCall Call(ScriptedKind kind, int index) {
    ScriptedCall call{};
    EXPECT_EQ(ScriptedDnssd_GetCall(kind, index, &call), 0);
    return call;
}

int Updates() { return ScriptedDnssd_CallCount(SCRIPTED_UPDATE); }

}  // namespace

// Run first, while the host has only its loopback interface.
TEST(AdvertiserHost, WithoutAdaptersNoMacIpItems) {
    ASSERT_NE(std::getenv("VQ3_CONTROL"), nullptr) << "run through advertiser_host_test.sh";
    ::SetEnvironmentVariableA("PROGRAMDATA", "Z:\\nonexistent-vq3");
    auto advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, std::list<uint8_t>{'a', 'B', 'c', 'd'});
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_CallCount(SCRIPTED_REGISTER) == 1; }, 3000));
    EXPECT_EQ(ItemsOf(Call(SCRIPTED_REGISTER, 0)), Record(ComputerName(), {}));
}

TEST(AdvertiserHost, FollowsTheAdaptersOfItsHost) {
    ASSERT_NE(std::getenv("VQ3_CONTROL"), nullptr) << "run through advertiser_host_test.sh";
    ::SetEnvironmentVariableA("PROGRAMDATA", "Z:\\nonexistent-vq3");
    const char* eth0 = "02:77:03:00:00:01&10.77.3.10";
    const char* eth1 = "02:77:03:00:00:02&10.77.4.10";
    const char* eth1Moved = "02:77:03:00:00:02&10.77.6.11";
    const char* eth2 = "02:77:03:00:00:03&10.77.5.10";

    auto advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, std::list<uint8_t>{'a', 'B', 'c', 'd'});
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_CallCount(SCRIPTED_REGISTER) == 1; }, 3000));
    EXPECT_EQ(ItemsOf(Call(SCRIPTED_REGISTER, 0)), Record(ComputerName(), {eth0, eth1}));
    ::Sleep(1500);
    EXPECT_EQ(Updates(), 0);

    // One adapter's IP changes, the count stays: an update with the new IP.
    ASSERT_TRUE(Request("move-eth1"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            int n = Updates();
            return n > 0 && ItemsOf(Call(SCRIPTED_UPDATE, n - 1)) == Record("", {eth0, eth1Moved});
        },
        3000));
    ::Sleep(1500);
    const int afterMove = Updates();
    EXPECT_LE(afterMove, 2);  // at most one more for a state between removal and addition

    // A new adapter and a new name in the same second: two updates one second apart.
    ASSERT_TRUE(Request("add-eth2"));
    advertisedName.Update("Both");
    ULONGLONG first = 0, second = 0;
    ASSERT_TRUE(WaitUntil([&] { return Updates() >= afterMove + 1; }, 3000));
    first = ::GetTickCount64();
    ASSERT_TRUE(WaitUntil([&] { return Updates() >= afterMove + 2; }, 3000));
    second = ::GetTickCount64();
    EXPECT_GE(second - first, 800u);
    EXPECT_LE(second - first, 2200u);
    ::Sleep(2000);
    EXPECT_EQ(Updates(), afterMove + 2);
    EXPECT_EQ(ItemsOf(Call(SCRIPTED_UPDATE, afterMove + 1)), Record("Both", {eth0, eth1Moved, eth2}));
    advertiser.reset();
}

// Run last, after FollowsTheAdaptersOfItsHost: sixteen adapters' MI items are
// more than the 512-byte record holds. The services stand all the same, and
// the MI items that stand are the first ones, whole.
TEST(AdvertiserHost, ManyAdaptersLeaveRoomForTheServices) {
    ASSERT_NE(std::getenv("VQ3_CONTROL"), nullptr) << "run through advertiser_host_test.sh";
    ::SetEnvironmentVariableA("PROGRAMDATA", "Z:\\nonexistent-vq3");
    ASSERT_TRUE(Request("add-many"));
    std::list<AdapterAddress> adapters;
    identity::GetAdapterAddresses(adapters);
    ASSERT_GE(adapters.size(), 16u);
    auto advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, std::list<uint8_t>{'a', 'B', 'c', 'd'});
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_CallCount(SCRIPTED_REGISTER) == 1; }, 3000));
    const Items items = ItemsOf(Call(SCRIPTED_REGISTER, 0));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), (std::pair<std::string, std::string>("S", "aBcd")));
    size_t macIps = 0;
    auto adapter = adapters.begin();
    for (const auto& item : items) {
        if (item.first.rfind("MI", 0) != 0) continue;
        ++macIps;
        EXPECT_EQ(item.first, "MI" + std::to_string(macIps));
        EXPECT_EQ(item.second, identity::FormatAdapterAddress(*adapter++));
    }
    EXPECT_GE(macIps, 10u);
    EXPECT_LT(macIps, adapters.size());
    advertiser.reset();
}
