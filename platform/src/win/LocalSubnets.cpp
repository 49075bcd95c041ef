#include "platform/win/LocalSubnets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <bitset>
#include <cstdio>

#include "platform/win/AdaptersInUse.h"

LocalSubnets::LocalSubnets(const std::vector<Subnet>& subnets) {
    for (const Subnet& subnet : subnets) {
        if (subnet.address != 0 && subnet.mask != 0) subnets_.push_back(subnet);
    }
}

LocalSubnets LocalSubnets::OfThisComputer() {
    std::vector<Subnet> subnets;
    ForEachAdapterInUse(AF_INET, [&](const IP_ADAPTER_ADDRESSES& adapter) {
        for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET || unicast->OnLinkPrefixLength > 32) continue;
            // Network byte order, read byte by byte so that Winsock is not needed.
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr);
            const uint32_t ip =
                (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
            const uint8_t bits = unicast->OnLinkPrefixLength;
            const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
            if ((ip >> 24) != 127) subnets.push_back({ip, mask});
        }
    });
    return LocalSubnets(subnets);
}

std::optional<uint32_t> LocalSubnets::ParseIpv4(std::string_view text) {
    uint32_t address = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        size_t start = i;
        uint32_t value = 0;
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        // A leading zero is octal to inet_addr and decimal to others.
        if (i == start || value > 255 || (text[start] == '0' && i - start > 1)) return std::nullopt;
        address = (address << 8) | value;
    }
    if (i != text.size()) return std::nullopt;
    return address;
}

const LocalSubnets::Subnet* LocalSubnets::Find(std::string_view ip) const {
    std::optional<uint32_t> address = ParseIpv4(ip);
    if (!address) return nullptr;
    for (const Subnet& subnet : subnets_) {
        if ((*address & subnet.mask) == (subnet.address & subnet.mask)) return &subnet;
    }
    return nullptr;
}

bool LocalSubnets::Contains(std::string_view ip) const { return Find(ip) != nullptr; }

std::string LocalSubnets::SubnetOf(std::string_view ip) const {
    const Subnet* subnet = Find(ip);
    if (subnet == nullptr) return {};
    const uint32_t network = subnet->address & subnet->mask;
    char text[24];
    // Masks come from prefix lengths, so the number of bits is the prefix.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%zu", network >> 24, (network >> 16) & 0xFF,
                  (network >> 8) & 0xFF, network & 0xFF, std::bitset<32>(subnet->mask).count());
    return text;
}
