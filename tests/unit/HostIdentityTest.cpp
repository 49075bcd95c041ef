#include <gtest/gtest.h>
#include <windows.h>

#include <list>
#include <string>
#include <vector>

#include "identity/HostIdentity.h"
#include "identity/MachineGuidCache.h"

namespace {

AdapterAddress Adapter(uint8_t last, const char* ip) {
    AdapterAddress a;
    a.mac = {0x02, 0x77, 0x00, 0x00, 0x00, last};
    a.ip = ip;
    return a;
}

}  // namespace

TEST(HostIdentity, MergeAdaptersSharingMac) {
    struct Case {
        const char* name;
        std::vector<AdapterAddress> in;
        std::vector<AdapterAddress> out;
    };
    const Case cases[] = {
        {"no address first", {Adapter(1, "0.0.0.0"), Adapter(1, "192.168.1.20")}, {Adapter(1, "192.168.1.20")}},
        {"address first", {Adapter(1, "192.168.1.20"), Adapter(1, "0.0.0.0")}, {Adapter(1, "192.168.1.20")}},
        {"empty ip counts as none", {Adapter(1, ""), Adapter(1, "10.0.0.1")}, {Adapter(1, "10.0.0.1")}},
        {"two real addresses",
         {Adapter(1, "10.0.0.1"), Adapter(1, "10.0.0.2")},
         {Adapter(1, "10.0.0.1"), Adapter(1, "10.0.0.2")}},
        {"lone adapter without address", {Adapter(2, "0.0.0.0")}, {Adapter(2, "0.0.0.0")}},
        {"replacement moves to the end",
         {Adapter(1, "0.0.0.0"), Adapter(2, "10.0.0.2"), Adapter(1, "10.0.0.1")},
         {Adapter(2, "10.0.0.2"), Adapter(1, "10.0.0.1")}},
    };
    for (const Case& c : cases) {
        std::list<AdapterAddress> list;
        for (const AdapterAddress& a : c.in) identity::MergeAdapter(list, a);
        EXPECT_EQ(std::vector<AdapterAddress>(list.begin(), list.end()), c.out) << c.name;
    }
}

TEST(HostIdentity, MacTexts) {
    const uint8_t mac[6] = {0x00, 0x1a, 0xff, 0x01, 0x02, 0x03};
    EXPECT_EQ(identity::FormatMacAddress(mac), "00:1A:FF:01:02:03");
    AdapterAddress a;
    a.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    a.ip = "192.168.1.20";
    EXPECT_EQ(identity::FormatAdapterAddress(a), "00:1A:2B:3C:4D:5E&192.168.1.20");
}

TEST(HostIdentity, AdaptersOfThisMachineAreListed) {
    std::list<AdapterAddress> adapters;
    adapters.push_back(Adapter(9, "stale"));
    identity::GetAdapterAddresses(adapters);
    for (const AdapterAddress& a : adapters) EXPECT_NE(a.ip, "stale");
    for (const AdapterAddress& a : adapters) EXPECT_FALSE(a.ip.empty());
}

// The registry value with upper-case letters, the identity text, and the
// fall-back to the registry are one sequence: the cache is process-wide.
TEST(HostIdentity, MachineGuidFromIdentityOrRegistry) {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Cryptography", 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    char saved[100] = {};
    DWORD savedSize = sizeof(saved);
    bool hadValue = ::RegQueryValueExA(key, "MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(saved),
                                       &savedSize) == ERROR_SUCCESS;
    const char upper[] = "ABCDEF01-2345-6789-ABCD-EF0123456789";
    ASSERT_EQ(::RegSetValueExA(key, "MachineGuid", 0, REG_SZ, reinterpret_cast<const BYTE*>(upper), sizeof(upper)),
              ERROR_SUCCESS);

    std::string guid;
    identity::SetMachineGuid("Host-Identity-ABC");
    EXPECT_TRUE(identity::GetMachineGuid(guid));
    EXPECT_EQ(guid, "Host-Identity-ABC");
    EXPECT_TRUE(identity::IsThisMachineGuid("Host-Identity-ABC"));
    EXPECT_FALSE(identity::IsThisMachineGuid("host-identity-abc"));

    identity::SetMachineGuid("");
    EXPECT_TRUE(identity::GetMachineGuid(guid));
    EXPECT_EQ(guid, "abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_FALSE(identity::IsThisMachineGuid(upper));

    if (hadValue) ::RegSetValueExA(key, "MachineGuid", 0, REG_SZ, reinterpret_cast<BYTE*>(saved), savedSize);
    ::RegCloseKey(key);
    identity::SetMachineGuid("");
}
