// Where a received packet came from: the interface it arrived on and the
// sender's address and port.
#pragma once

#include <cstdint>

#include "MdnsInterface.h"

struct MdnsSource {
    MdnsSource() = default;
    MdnsSource(uint32_t interfaceIndex, uint32_t ipv4, uint16_t sourcePort)
        : ifIndex(interfaceIndex), address(ipv4), port(sourcePort) {}
    static MdnsSource Ipv6(uint32_t interfaceIndex, const Ipv6Bytes& from, uint16_t sourcePort) {
        MdnsSource source(interfaceIndex, 0, sourcePort);
        source.family = IpFamily::V6;
        source.address6 = from;
        return source;
    }

    uint32_t ifIndex = 0;
    uint32_t address = 0;  // IPv4, host byte order
    uint16_t port = 0;
    IpFamily family = IpFamily::V4;
    Ipv6Bytes address6{};

    // The sender as the cache and the bounds count it: its IPv4 address, or
    // a digest of its IPv6 address (two senders that share one digest only
    // share a bound).
    uint32_t Origin() const {
        if (family == IpFamily::V4) return address;
        uint32_t hash = 2166136261u;  // FNV-1a
        for (uint8_t byte : address6) hash = (hash ^ byte) * 16777619u;
        return hash;
    }
};
