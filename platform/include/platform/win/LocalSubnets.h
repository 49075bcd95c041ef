// The IPv4 subnets of this computer's own adapters, and whether a peer's
// address lies on one of them: a peer with adapters on two LANs sends both
// of its addresses, and only the one on a subnet of ours can be reached
// without a router.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LocalSubnets {
public:
    struct Subnet {
        uint32_t address;  // host byte order
        uint32_t mask;     // host byte order
    };

    LocalSubnets() = default;
    // Subnets whose address or mask is 0 are left out: a mask of 0 would
    // take in every address, an address of 0 is an adapter without one.
    explicit LocalSubnets(const std::vector<Subnet>& subnets);

    // The subnets of the adapters that are up now, loopback left out
    // (GetAdaptersAddresses; under Wine the interfaces of the process's
    // network namespace). None when the adapters cannot be read.
    static LocalSubnets OfThisComputer();

    // True when ip is a dotted IPv4 address ("10.77.0.11", nothing else
    // accepted: it comes from a peer) on one of the subnets.
    bool Contains(std::string_view ip) const;

    // "10.77.0.0/24" of the first subnet that holds ip, or "" when none does.
    std::string SubnetOf(std::string_view ip) const;

    // Four decimal numbers of 0 to 255 without leading zeros, a dot between
    // them and nothing else; the address in host byte order.
    static std::optional<uint32_t> ParseIpv4(std::string_view text);

    const std::vector<Subnet>& Subnets() const { return subnets_; }

private:
    const Subnet* Find(std::string_view ip) const;

    std::vector<Subnet> subnets_;
};
