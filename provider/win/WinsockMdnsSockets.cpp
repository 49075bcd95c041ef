#include "WinsockMdnsSockets.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>

#include "ProviderLog.h"
#include "platform/win/AdaptersInUse.h"

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kMdnsGroup = 0xE00000FB;                                                     // 224.0.0.251
constexpr uint8_t kMdnsGroup6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};  // ff02::fb
// A burst of answers (hundreds of peers at once) waits in the socket's
// buffer until the thread reads it: as large a buffer as the system grants.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

in_addr Address(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    return address;
}

// Unicast to port 5353 reaches one of the sockets that share it. A bind
// without SO_REUSEADDR fails when any socket holds the port, on Windows as on
// Linux (and so under Wine).
bool NoOtherSocketOnPort() {
    UniqueSocket probe(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kMdnsPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

sockaddr_in6 Group6(uint32_t ifIndex) {
    sockaddr_in6 group{};
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(kMdnsPort);
    std::memcpy(&group.sin6_addr, kMdnsGroup6, sizeof kMdnsGroup6);
    group.sin6_scope_id = ifIndex;
    return group;
}

bool LinkLocal(const Ipv6Bytes& address) { return address[0] == 0xfe && (address[1] & 0xc0) == 0x80; }

// Addresses that name this host on the link: link-local and global ones that
// are usable (not still tentative, not a duplicate), no loopback or multicast.
bool Announceable(const IP_ADAPTER_UNICAST_ADDRESS& unicast, const Ipv6Bytes& address) {
    static const Ipv6Bytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address == loopback || address == Ipv6Bytes{} || address[0] == 0xff) return false;
    return unicast.DadState != IpDadStateTentative && unicast.DadState != IpDadStateDuplicate;
}

int SetOption(SOCKET socket, int level, int name, DWORD value) {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

void AskForBuffer(SOCKET socket, const char* family) {
    int asked = kReceiveBufferBytes;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&asked), sizeof asked) != 0)
        ProviderLog("dnssd: setting the receive buffer failed with error %d", ::WSAGetLastError());
    int granted = 0;
    int grantedLength = sizeof granted;
    ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &grantedLength);
    ProviderLog("dnssd: receive buffer of %d bytes (asked for %d) on %s", granted, asked, family);
}

}  // namespace

std::unique_ptr<WinsockMdnsSockets> WinsockMdnsSockets::Open() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ProviderLog("dnssd: WSAStartup failed");
        return nullptr;
    }
    std::unique_ptr<WinsockMdnsSockets> sockets(new WinsockMdnsSockets());
    sockets->ipv4_.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    SOCKET socket = sockets->ipv4_.get();
    if (!sockets->ipv4_) {
        ProviderLog("dnssd: socket failed with error %d", ::WSAGetLastError());
        return nullptr;
    }
    u_long nonBlocking = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kMdnsPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    AskForBuffer(socket, "IPv4");
    sockets->alone_ = NoOtherSocketOnPort();
    ProviderLog(
        sockets->alone_
            ? "dnssd: UDP port 5353 is ours alone: first queries ask for unicast replies"
            : "dnssd: UDP port 5353 is shared with another program: every reply is asked for by multicast");
    if (SetOption(socket, SOL_SOCKET, SO_REUSEADDR, TRUE) != 0 ||
        ::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        SetOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, 255) != 0 ||
        SetOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, 1) != 0 ||
        ::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        ProviderLog("dnssd: the socket on port 5353 failed with error %d", ::WSAGetLastError());
        return nullptr;
    }
    GUID recvMsgId = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &recvMsgId, sizeof recvMsgId, &sockets->recvMsg_,
                   sizeof sockets->recvMsg_, &bytes, nullptr, nullptr) != 0)
        sockets->recvMsg_ = nullptr;
    sockets->wait_.Add(socket);
    return sockets;
}

std::vector<MdnsInterface> WinsockMdnsSockets::ReadInterfaces() {
    std::vector<MdnsInterface> interfaces;
    prefixes6_.clear();
    // The link's state as the system reports it (media connect): an
    // interface that is down is not in use, and is probed on again when it
    // comes back.
    ForEachAdapterInUse(AF_UNSPEC, [&](const IP_ADAPTER_ADDRESSES& adapter) {
        // Wine 8 leaves Ipv6IfIndex 0; both indexes are the same interface's.
        MdnsInterface ipv6 =
            MdnsInterface::Ipv6(adapter.Ipv6IfIndex != 0 ? adapter.Ipv6IfIndex : adapter.IfIndex, {});
        for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr) continue;
            if (address->sa_family == AF_INET) {
                uint32_t v4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
                if (v4 == 0 || v4 == 0xFFFFFFFF || (v4 >> 24) == 127) continue;
                const ULONG prefix = std::min<ULONG>(unicast->OnLinkPrefixLength, 32);
                uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
                interfaces.push_back(MdnsInterface{adapter.IfIndex, v4, mask});
            } else if (address->sa_family == AF_INET6 && ipv6.index != 0) {
                Ipv6Bytes v6;
                std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, v6.size());
                prefixes6_[ipv6.index].emplace_back(v6, unicast->OnLinkPrefixLength);
                if (!Announceable(*unicast, v6)) continue;
                auto at = LinkLocal(v6) ? ipv6.addresses6.begin() : ipv6.addresses6.end();
                ipv6.addresses6.insert(at, v6);
            }
        }
        // Without a link-local address the interface cannot send on ff02::fb yet
        // (a link just up gets one within a few seconds).
        if (!ipv6.addresses6.empty() && LinkLocal(ipv6.addresses6.front())) interfaces.push_back(ipv6);
    });
    return interfaces;
}

bool WinsockMdnsSockets::Join(const MdnsInterface& iface) {
    if (!iface.IsV6()) {
        ip_mreq membership{};
        membership.imr_multiaddr = Address(kMdnsGroup);
        membership.imr_interface = Address(iface.address);
        if (::setsockopt(ipv4_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<char*>(&membership),
                         sizeof membership) == 0 ||
            ::WSAGetLastError() == WSAEADDRINUSE)
            return true;
        ProviderLog("dnssd: joining 224.0.0.251 on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
        return false;
    }
    // A socket of its own for each interface: Wine joins IPv6 groups by
    // interface index only, and sends by IPV6_MULTICAST_IF.
    UniqueSocket socket(::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket) {
        ProviderLog("dnssd: an IPv6 socket for interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
        return false;
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(kMdnsPort);
    ipv6_mreq membership{};
    std::memcpy(&membership.ipv6mr_multiaddr, kMdnsGroup6, sizeof kMdnsGroup6);
    membership.ipv6mr_interface = iface.index;
    u_long nonBlocking = 1;
    AskForBuffer(socket.get(), "IPv6");
    if (SetOption(socket.get(), SOL_SOCKET, SO_REUSEADDR, TRUE) != 0 ||
        SetOption(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0 ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, reinterpret_cast<char*>(&membership),
                     sizeof membership) != 0 ||
        SetOption(socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, iface.index) != 0 ||
        SetOption(socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) != 0 ||
        SetOption(socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1) != 0 ||
        ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
        ProviderLog("dnssd: joining ff02::fb on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
        return false;
    }
    // Without it the interface of a sender of a global address is unknown.
    if (recvMsg_ != nullptr && SetOption(socket.get(), IPPROTO_IPV6, IPV6_PKTINFO, 1) != 0)
        ProviderLog("dnssd: IPV6_PKTINFO on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
    wait_.Add(socket.get());
    ipv6_[iface.index] = std::move(socket);
    return true;
}

void WinsockMdnsSockets::Leave(const MdnsInterface& iface) {
    if (!iface.IsV6()) {
        ip_mreq membership{};
        membership.imr_multiaddr = Address(kMdnsGroup);
        membership.imr_interface = Address(iface.address);
        ::setsockopt(ipv4_.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<char*>(&membership),
                     sizeof membership);
        return;
    }
    auto found = ipv6_.find(iface.index);
    if (found == ipv6_.end()) return;
    wait_.Remove(found->second.get());
    // A reader's cursor that pointed past the sockets left starts again
    // at the first.
    ipv6_.erase(found);
}

void WinsockMdnsSockets::Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) {
    int sent;
    if (!iface.IsV6()) {
        in_addr local = Address(iface.address);
        ::setsockopt(ipv4_.get(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char*>(&local), sizeof local);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kMdnsPort);
        group.sin_addr = Address(kMdnsGroup);
        sent = ::sendto(ipv4_.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                        0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    } else {
        auto found = ipv6_.find(iface.index);
        if (found == ipv6_.end()) return;
        sockaddr_in6 group = Group6(iface.index);
        sent = ::sendto(found->second.get(), reinterpret_cast<const char*>(packet.data()),
                        static_cast<int>(packet.size()), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
    if (sent < 0)
        ProviderLog("dnssd: sending on interface %lu (%s) failed with error %d",
                    static_cast<unsigned long>(iface.index), iface.IsV6() ? "IPv6" : "IPv4", ::WSAGetLastError());
}

void WinsockMdnsSockets::SendTo(const MdnsInterface& iface, const MdnsSource& to,
                                const std::vector<uint8_t>& packet) {
    int sent;
    if (to.family == IpFamily::V4) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(to.port);
        peer.sin_addr = Address(to.address);
        sent = ::sendto(ipv4_.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                        0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } else {
        auto found = ipv6_.find(iface.index);
        if (found == ipv6_.end()) return;
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(to.port);
        std::memcpy(&peer.sin6_addr, to.address6.data(), to.address6.size());
        peer.sin6_scope_id = iface.index;
        sent = ::sendto(found->second.get(), reinterpret_cast<const char*>(packet.data()),
                        static_cast<int>(packet.size()), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    if (sent < 0)
        ProviderLog("dnssd: a unicast reply on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
}

MdnsSockets::Received WinsockMdnsSockets::Receive(Cursor& cursor, uint8_t* slot, size_t capacity, size_t& size,
                                                  MdnsSource& source) {
    const size_t count = 1 + ipv6_.size();
    for (size_t tried = 0; tried < count; ++tried) {
        if (cursor.turn >= count) cursor.turn = 0;
        uint32_t ifIndex = 0;
        SOCKET socket = ipv4_.get();
        if (cursor.turn > 0) {
            auto it = std::next(ipv6_.begin(), static_cast<std::ptrdiff_t>(cursor.turn - 1));
            ifIndex = it->first;
            socket = it->second.get();
        }
        Received received = ReceiveFrom(ifIndex, socket, slot, capacity, size, source);
        if (received != Received::None && ++cursor.streak < kTurnPackets) return received;
        ++cursor.turn;
        cursor.streak = 0;
        if (received != Received::None) return received;
    }
    return Received::None;
}

MdnsSockets::Received WinsockMdnsSockets::ReceiveMessage(SOCKET socket, uint8_t* slot, size_t capacity,
                                                         size_t& size, sockaddr_storage& from, uint32_t& arrivedOn,
                                                         bool& unicast) const {
    WSABUF buffer{static_cast<ULONG>(capacity), reinterpret_cast<char*>(slot)};
    char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control, control};
    DWORD bytes = 0;
    if (recvMsg_(socket, &message, &bytes, nullptr, nullptr) != 0)
        return ::WSAGetLastError() == WSAEMSGSIZE ? Received::TooLarge : Received::None;
    if ((message.dwFlags & MSG_TRUNC) != 0) return Received::TooLarge;
    size = bytes;
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IPV6 || header->cmsg_type != IPV6_PKTINFO) continue;
        const auto* info = reinterpret_cast<const IN6_PKTINFO*>(WSA_CMSG_DATA(header));
        arrivedOn = info->ipi6_ifindex;
        unicast = arrivedOn != 0 && info->ipi6_addr.s6_addr[0] != 0xff;
    }
    return Received::Packet;
}

MdnsSockets::Received WinsockMdnsSockets::ReceiveFrom(uint32_t ifIndex, SOCKET socket, uint8_t* slot,
                                                      size_t capacity, size_t& size, MdnsSource& source) {
    for (;;) {
        sockaddr_storage from{};
        // Every socket that joined ff02::fb on some interface hears the
        // group on all of them: the interface a datagram arrived on (or a
        // link-local sender's scope) names the one it came over, and that
        // interface's socket takes it. A unicast datagram comes to one of
        // the sockets that share the port, whichever interface it came
        // over: it is taken as received on that interface.
        uint32_t arrivedOn = 0;
        bool unicast = false;
        if (ifIndex != 0 && recvMsg_ != nullptr) {
            if (Received read = ReceiveMessage(socket, slot, capacity, size, from, arrivedOn, unicast);
                read != Received::Packet)
                return read;
        } else {
            int fromLength = sizeof from;
            int received = ::recvfrom(socket, reinterpret_cast<char*>(slot), static_cast<int>(capacity), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0) return ::WSAGetLastError() == WSAEMSGSIZE ? Received::TooLarge : Received::None;
            size = static_cast<size_t>(received);
        }
        if (from.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
            source = MdnsSource{0, ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port)};
            return Received::Packet;
        }
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
        if (arrivedOn == 0) arrivedOn = v6.sin6_scope_id;
        if (arrivedOn != 0 && arrivedOn != ifIndex && !unicast) continue;
        Ipv6Bytes address;
        std::memcpy(address.data(), &v6.sin6_addr, address.size());
        // Multicast on ff02::fb comes from the link whatever its source;
        // unicast from another link is not ours to trust.
        if (unicast && !OnLink(arrivedOn, address)) continue;
        source = MdnsSource::Ipv6(unicast ? arrivedOn : ifIndex, address, ntohs(v6.sin6_port));
        return Received::Packet;
    }
}

bool WinsockMdnsSockets::OnLink(uint32_t ifIndex, const Ipv6Bytes& address) const {
    if (LinkLocal(address)) return true;
    auto found = prefixes6_.find(ifIndex);
    if (found == prefixes6_.end()) return false;
    for (const auto& [ours, length] : found->second) {
        const ULONG bits = std::min<ULONG>(length, 128);
        const size_t whole = bits / 8;
        const auto mask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
        if (std::equal(ours.begin(), ours.begin() + whole, address.begin()) &&
            (whole == 16 || (ours[whole] & mask) == (address[whole] & mask)))
            return true;
    }
    return false;
}

bool WinsockMdnsSockets::Wait(HANDLE stop, DWORD timeoutMs) {
    return wait_.Wait(stop, timeoutMs, ready_) != SocketWait::Result::Stopped;
}

void WinsockMdnsSockets::Wake() { wait_.Wake(); }

uint64_t WinsockMdnsSockets::Now() { return ::GetTickCount64(); }
