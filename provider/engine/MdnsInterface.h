// One interface that the engine sends and receives on, in one address
// family: an IPv4 address of it (one entry for each), or its IPv6 addresses
// together (one entry). Entries of both families with the same index are one
// link: what is learnt over either is one record, one instance.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Ipv6Bytes = std::array<uint8_t, 16>;

enum class IpFamily : uint8_t { V4 = 4, V6 = 6 };

struct MdnsInterface {
    MdnsInterface() = default;
    MdnsInterface(uint32_t ifIndex, uint32_t ipv4, uint32_t mask) : index(ifIndex), address(ipv4), netmask(mask) {}
    static MdnsInterface Ipv6(uint32_t ifIndex, std::vector<Ipv6Bytes> addresses) {
        MdnsInterface iface;
        iface.index = ifIndex;
        iface.family = IpFamily::V6;
        iface.addresses6 = std::move(addresses);
        return iface;
    }

    uint32_t index = 0;    // the interface index of the system (IfIndex, Ipv6IfIndex)
    uint32_t address = 0;  // IPv4, host byte order; 0 on an IPv6 entry
    uint32_t netmask = 0;  // IPv4, host byte order
    IpFamily family = IpFamily::V4;
    // IPv6: the interface's addresses, the link-local one first.
    std::vector<Ipv6Bytes> addresses6;

    bool IsV6() const { return family == IpFamily::V6; }
    // The same socket membership: an IPv4 address of an interface (the group
    // is joined on the interface the address names, so an address that moves
    // to another interface is another membership), or an interface's IPv6.
    bool SameMembership(const MdnsInterface& other) const {
        return family == other.family && index == other.index && (IsV6() || address == other.address);
    }
    bool operator==(const MdnsInterface& other) const {
        return index == other.index && address == other.address && netmask == other.netmask &&
               family == other.family && addresses6 == other.addresses6;
    }
    // "10.0.0.1" or "fe80::1" (the first IPv6 address), for the log.
    std::string AddressText() const;
};

// RFC 5952 text: lower case, the longest run of two or more zero groups as "::".
inline std::string Ipv6Text(const Ipv6Bytes& address) {
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text;
    char group[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

inline std::string MdnsInterface::AddressText() const {
    if (IsV6()) return addresses6.empty() ? std::string("no address") : Ipv6Text(addresses6.front());
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                  address & 255);
    return text;
}
