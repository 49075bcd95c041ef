#include "WinsockMdnsSockets.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "ProviderLog.h"

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
// A burst of answers (hundreds of peers at once) waits in the socket's
// buffer until the thread reads it: as large a buffer as the system grants.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// GetAdaptersInfo lists interfaces that are down too.
bool Up(DWORD index) {
    MIB_IFROW row{};
    row.dwIndex = index;
    if (::GetIfEntry(&row) != NO_ERROR) return true;
    return row.dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL || row.dwOperStatus == MIB_IF_OPER_STATUS_CONNECTED;
}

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
    BOOL reuse = TRUE;
    DWORD ttl = 255;
    DWORD loop = 1;
    u_long nonBlocking = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kMdnsPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    int asked = kReceiveBufferBytes;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&asked), sizeof asked) != 0)
        ProviderLog("dnssd: setting the receive buffer failed with error %d", ::WSAGetLastError());
    int granted = 0;
    int grantedLength = sizeof granted;
    ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &grantedLength);
    ProviderLog("dnssd: receive buffer of %d bytes (asked for %d)", granted, asked);
    sockets->alone_ = NoOtherSocketOnPort();
    ProviderLog(sockets->alone_
                    ? "dnssd: UDP port 5353 is ours alone: first queries ask for unicast replies"
                    : "dnssd: UDP port 5353 is shared with another program: every reply is asked for by multicast");
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), sizeof reuse) != 0 ||
        ::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<char*>(&ttl), sizeof ttl) != 0 ||
        ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<char*>(&loop), sizeof loop) != 0 ||
        ::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        ProviderLog("dnssd: the socket on port 5353 failed with error %d", ::WSAGetLastError());
        return nullptr;
    }
    sockets->wait_.Add(socket);
    return sockets;
}

std::vector<MdnsInterface> WinsockMdnsSockets::ReadInterfaces() {
    std::vector<MdnsInterface> interfaces;
    ULONG size = 0;
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return interfaces;
    std::vector<uint8_t> buffer(size);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (::GetAdaptersInfo(info, &size) != NO_ERROR) return interfaces;
    for (auto* adapter = info; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->Type == MIB_IF_TYPE_LOOPBACK || !Up(adapter->Index)) continue;
        for (auto* ip = &adapter->IpAddressList; ip != nullptr; ip = ip->Next) {
            uint32_t address = ntohl(::inet_addr(ip->IpAddress.String));
            uint32_t mask = ntohl(::inet_addr(ip->IpMask.String));
            if (address == 0 || address == 0xFFFFFFFF || (address >> 24) == 127) continue;
            interfaces.push_back(MdnsInterface{adapter->Index, address, mask});
        }
    }
    return interfaces;
}

bool WinsockMdnsSockets::Join(const MdnsInterface& iface) {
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

void WinsockMdnsSockets::Leave(const MdnsInterface& iface) {
    ip_mreq membership{};
    membership.imr_multiaddr = Address(kMdnsGroup);
    membership.imr_interface = Address(iface.address);
    ::setsockopt(ipv4_.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<char*>(&membership), sizeof membership);
}

void WinsockMdnsSockets::Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) {
    in_addr local = Address(iface.address);
    ::setsockopt(ipv4_.get(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char*>(&local), sizeof local);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    group.sin_addr = Address(kMdnsGroup);
    if (::sendto(ipv4_.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                 reinterpret_cast<sockaddr*>(&group), sizeof group) < 0)
        ProviderLog("dnssd: sending on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
}

void WinsockMdnsSockets::SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(to.port);
    peer.sin_addr = Address(to.address);
    if (::sendto(ipv4_.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                 reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0)
        ProviderLog("dnssd: a unicast reply on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
}

MdnsSockets::Received WinsockMdnsSockets::Receive(uint8_t* slot, size_t capacity, size_t& size, MdnsSource& source) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int received = ::recvfrom(ipv4_.get(), reinterpret_cast<char*>(slot), static_cast<int>(capacity), 0,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) return ::WSAGetLastError() == WSAEMSGSIZE ? Received::TooLarge : Received::None;
    source = MdnsSource{0, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    size = static_cast<size_t>(received);
    return Received::Packet;
}

bool WinsockMdnsSockets::Wait(HANDLE stop, DWORD timeoutMs) {
    return wait_.Wait(stop, timeoutMs, ready_) != SocketWait::Result::Stopped;
}

void WinsockMdnsSockets::Wake() { wait_.Wake(); }

uint64_t WinsockMdnsSockets::Now() { return ::GetTickCount64(); }
