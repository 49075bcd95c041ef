#include <gtest/gtest.h>

#include "platform/win/LocalSubnets.h"

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Two adapters as a computer on two LANs has them, a host route, and the
// entries an adapter without an address or with a zero mask would give.
const LocalSubnets kOurs({
    {Ip(10, 77, 0, 10), Ip(255, 255, 255, 0)},     // eth0 10.77.0.10/24
    {Ip(172, 16, 5, 1), Ip(255, 255, 240, 0)},     // eth1 172.16.5.1/20: 172.16.0.0 to 172.16.15.255
    {Ip(192, 168, 9, 9), Ip(255, 255, 255, 255)},  // a /32: only itself
    {Ip(0, 0, 0, 0), Ip(255, 0, 0, 0)},            // no address: left out
    {Ip(10, 99, 0, 1), Ip(0, 0, 0, 0)},            // mask 0 would hold every address: left out
});

struct Case {
    const char* ip;
    const char* subnet;  // "" when the address is on none of ours
};

}  // namespace

TEST(LocalSubnets, AnAddressIsLocalWhenItsMaskedBitsMatchAnAdapter) {
    const Case cases[] = {
        {"10.77.0.11", "10.77.0.0/24"},  // a peer on eth0's LAN
        {"10.77.0.10", "10.77.0.0/24"},  // our own address
        {"10.77.0.255", "10.77.0.0/24"},
        {"10.77.1.11", ""},  // the peer's other LAN
        {"10.78.0.11", ""},
        {"172.16.15.254", "172.16.0.0/20"},  // the top of a /20
        {"172.16.16.1", ""},                 // just past it
        {"172.16.0.1", "172.16.0.0/20"},
        {"192.168.9.9", "192.168.9.9/32"},
        {"192.168.9.8", ""},
        {"10.99.0.2", ""},  // only the adapter with mask 0 would take it
        {"0.0.0.5", ""},
        // Texts from a peer that are not a dotted IPv4 address are never local.
        {"", ""},
        {"10.77.0", ""},
        {"10.77.0.", ""},
        {"10.77.0.11.", ""},
        {"10.77.0.256", ""},
        {"10.77.0.1111", ""},
        {"010.77.0.11", ""},  // octal to inet_addr, decimal to others: refused
        {" 10.77.0.11", ""},
        {"10.77.0.11 ", ""},
        {"10.77.0.11x", ""},
        {"10.77.-0.11", ""},
        {"0x0a.77.0.11", ""},
        {"fe80::1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kOurs.SubnetOf(c.ip), c.subnet) << '"' << c.ip << '"';
        EXPECT_EQ(kOurs.Contains(c.ip), c.subnet[0] != '\0') << '"' << c.ip << '"';
    }
}

TEST(LocalSubnets, ParsesOnlyFourDecimalParts) {
    EXPECT_EQ(LocalSubnets::ParseIpv4("10.77.0.11"), Ip(10, 77, 0, 11));
    EXPECT_EQ(LocalSubnets::ParseIpv4("255.255.255.255"), Ip(255, 255, 255, 255));
    EXPECT_EQ(LocalSubnets::ParseIpv4("0.0.0.0"), 0u);
    for (const char* bad :
         {"", "1", "1.2.3", "1.2.3.4.5", "1..2.3", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "01.2.3.4"}) {
        EXPECT_FALSE(LocalSubnets::ParseIpv4(bad).has_value()) << bad;
    }
}

TEST(LocalSubnets, NoSubnetsHoldNothing) {
    EXPECT_FALSE(LocalSubnets().Contains("10.77.0.11"));
    EXPECT_TRUE(LocalSubnets().Subnets().empty());
    EXPECT_EQ(kOurs.Subnets().size(), 3u);
}
