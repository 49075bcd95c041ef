// The host's sockets on Winsock: one socket on 0.0.0.0:5353 that joins
// 224.0.0.251 on each interface's IPv4 address, one socket on [::]:5353 for
// each interface with IPv6 that joins ff02::fb on it, the adapters of
// GetAdaptersAddresses and GetTickCount64.
#pragma once

#include <mswsock.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "MdnsSockets.h"
#include "platform/win/SocketWait.h"
#include "platform/win/UniqueResource.h"

class WinsockMdnsSockets : public MdnsSockets {
public:
    // Null (logged) when Winsock or the IPv4 socket cannot be had.
    static std::unique_ptr<WinsockMdnsSockets> Open();

    std::vector<MdnsInterface> ReadInterfaces() override;
    bool Join(const MdnsInterface& iface) override;
    void Leave(const MdnsInterface& iface) override;
    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override;
    void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) override;
    bool AloneOnPort() const override { return alone_; }
    Received Receive(Cursor& cursor, uint8_t* slot, size_t capacity, size_t& size, MdnsSource& source) override;
    bool Wait(HANDLE stop, DWORD timeoutMs) override;
    void Wake() override;
    uint64_t Now() override;

private:
    WinsockMdnsSockets() = default;
    // From the IPv4 socket (0) or the IPv6 socket of an interface.
    Received ReceiveFrom(uint32_t ifIndex, SOCKET socket, uint8_t* slot, size_t capacity, size_t& size,
                         MdnsSource& source);
    // Reads one datagram of an IPv6 socket through WSARecvMsg, with the
    // interface it arrived on and whether it was sent to us alone.
    Received ReceiveMessage(SOCKET socket, uint8_t* slot, size_t capacity, size_t& size, sockaddr_storage& from,
                            uint32_t& arrivedOn, bool& unicast) const;

    // A unicast sender is on the link: link-local, or in an on-link prefix
    // of the interface's addresses.
    bool OnLink(uint32_t ifIndex, const Ipv6Bytes& address) const;

    UniqueSocket ipv4_;
    bool alone_ = false;
    // Reads an IPv6 datagram with the interface it arrived on; null when
    // the system has none (a sender's scope then tells link-local ones).
    LPFN_WSARECVMSG recvMsg_ = nullptr;
    std::map<uint32_t, UniqueSocket> ipv6_;  // by interface index
    // The IPv6 addresses and on-link prefix lengths of each interface, as
    // ReadInterfaces last found them.
    std::map<uint32_t, std::vector<std::pair<Ipv6Bytes, ULONG>>> prefixes6_;
    // A reader stays on one socket until it is empty or has given
    // kTurnPackets in a row, so that a flood on one family or interface
    // leaves the others read, and an empty socket costs one call. The
    // IPv6 sockets come in index order.
    static constexpr size_t kTurnPackets = 16;
    SocketWait wait_;
    std::vector<SOCKET> ready_;
};
