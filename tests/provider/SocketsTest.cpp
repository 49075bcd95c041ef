// WinsockMdnsSockets on a test host with two IPv6 links (run by
// sockets-test.sh in a network namespace): a packet from a global address
// is read once, as received on the interface it came over.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "WinsockMdnsSockets.h"

namespace {

// The environment's interface index and address: where the packet is sent.
uint32_t SendingIndex() { return static_cast<uint32_t>(std::atoi(std::getenv("SOCKETS_TEST_INDEX"))); }

TEST(WinsockMdnsSocketsTest, AGlobalSenderIsHeardOnceOnItsOwnInterface) {
    std::unique_ptr<WinsockMdnsSockets> sockets = WinsockMdnsSockets::Open();
    ASSERT_NE(sockets, nullptr);
    size_t joined6 = 0;
    for (const auto& iface : sockets->ReadInterfaces())
        if (iface.IsV6() && sockets->Join(iface)) ++joined6;
    ASSERT_EQ(joined6, 2u);

    const uint32_t index = SendingIndex();
    SOCKET sender = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(sender, INVALID_SOCKET);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, std::getenv("SOCKETS_TEST_FROM"), &from.sin6_addr), 1);
    ASSERT_EQ(::bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    DWORD value = index;
    ::setsockopt(sender, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<char*>(&value), sizeof value);
    value = 1;
    ::setsockopt(sender, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, reinterpret_cast<char*>(&value), sizeof value);
    // Multicast on the link, and unicast to our address there (as a reply
    // to a query of ours comes): each read once, from the link it came over.
    for (const char* to : std::initializer_list<const char*>{"ff02::fb", std::getenv("SOCKETS_TEST_FROM")}) {
        SCOPED_TRACE(to);
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        destination.sin6_port = htons(5353);
        ASSERT_EQ(::inet_pton(AF_INET6, to, &destination.sin6_addr), 1);
        destination.sin6_scope_id = index;
        const char packet[12] = {0, 1, static_cast<char>(0x84), 0};
        ASSERT_EQ(::sendto(sender, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&destination),
                           sizeof destination),
                  static_cast<int>(sizeof packet));
        ::Sleep(500);

        std::vector<uint32_t> heardOn;
        MdnsSockets::Cursor cursor;
        uint8_t slot[9001];
        size_t size = 0;
        MdnsSource source;
        while (sockets->Receive(cursor, slot, sizeof slot, size, source) == MdnsSockets::Received::Packet)
            if (source.family == IpFamily::V6 && size == sizeof packet) heardOn.push_back(source.ifIndex);
        EXPECT_EQ(heardOn, std::vector<uint32_t>{index});
    }
    ::closesocket(sender);
}

// sockets-test.sh's peer on the first link sends unicast to our address
// there every 100 ms, from its address on the link and from one of a prefix
// routed to it: only the first is from the link.
TEST(WinsockMdnsSocketsTest, UnicastFromOffTheLinkIsNotRead) {
    std::unique_ptr<WinsockMdnsSockets> sockets = WinsockMdnsSockets::Open();
    ASSERT_NE(sockets, nullptr);
    for (const auto& iface : sockets->ReadInterfaces()) {
        if (!iface.IsV6()) continue;
        ASSERT_TRUE(sockets->Join(iface));
    }
    Ipv6Bytes onLink;
    Ipv6Bytes offLink;
    ASSERT_EQ(::inet_pton(AF_INET6, std::getenv("SOCKETS_TEST_PEER"), onLink.data()), 1);
    ASSERT_EQ(::inet_pton(AF_INET6, std::getenv("SOCKETS_TEST_OFF_LINK"), offLink.data()), 1);
    size_t fromOnLink = 0;
    size_t fromOffLink = 0;
    MdnsSockets::Cursor cursor;
    uint8_t slot[9001];
    size_t size = 0;
    MdnsSource source;
    for (int i = 0; i < 20; ++i) {
        ::Sleep(50);
        while (sockets->Receive(cursor, slot, sizeof slot, size, source) == MdnsSockets::Received::Packet) {
            if (source.family != IpFamily::V6) continue;
            fromOnLink += source.address6 == onLink;
            fromOffLink += source.address6 == offLink;
        }
    }
    EXPECT_GT(fromOnLink, 0u);
    EXPECT_EQ(fromOffLink, 0u);
}

}  // namespace
