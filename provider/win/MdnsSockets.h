// What MdnsHost needs of the system: the interfaces, the multicast sockets on
// port 5353, a wait for packets and the clock. WinsockMdnsSockets is the real
// one; a test gives the host its own to feed packets, change the interfaces
// and move time without root or a network.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MdnsInterface.h"
#include "MdnsSource.h"

class MdnsSockets {
public:
    enum class Received { Packet, TooLarge, None };

    virtual ~MdnsSockets() = default;

    // The usable interfaces as the system shows them now. Called outside the
    // host's lock: it may take a while.
    virtual std::vector<MdnsInterface> ReadInterfaces() = 0;
    // Joins the group on the interface; false when it cannot be used (yet).
    virtual bool Join(const MdnsInterface& iface) = 0;
    virtual void Leave(const MdnsInterface& iface) = 0;
    virtual void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) = 0;
    // A unicast reply from our port 5353 to one querier.
    virtual void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) = 0;
    // No other socket held UDP port 5353 when ours was bound, so unicast to
    // the port reaches us (RFC 6762 section 15.1).
    virtual bool AloneOnPort() const = 0;
    // Where a reader of the sockets goes on: each thread that reads keeps
    // its own, so that several may read at once.
    struct Cursor {
        size_t turn = 0;    // the socket it reads: 0 the IPv4 one, then the others in order
        size_t streak = 0;  // packets in a row from that socket
    };
    // Copies one waiting datagram into `slot`. The source's ifIndex is 0
    // where the socket cannot tell the interface: the host finds it by subnet.
    // Several threads may call it at once, each with its cursor, while the
    // interfaces do not change.
    virtual Received Receive(Cursor& cursor, uint8_t* slot, size_t capacity, size_t& size, MdnsSource& source) = 0;
    // Returns when a datagram may wait, Wake was called or timeoutMs passed;
    // false when `stop` is set.
    virtual bool Wait(HANDLE stop, DWORD timeoutMs) = 0;
    virtual void Wake() = 0;
    virtual uint64_t Now() = 0;
};
