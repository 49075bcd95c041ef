// Where wide-area DNS-SD registers and browses: a DNS zone served by the
// site's DNS server, and the TSIG key that may update it. An empty domain
// turns wide-area DNS-SD off; without a key only browsing is done.
#pragma once

#include <cstdint>
#include <vector>

#include "DnsName.h"

struct WideAreaSettings {
    DnsName domain;
    DnsName keyName;
    std::vector<uint8_t> secret;

    bool Enabled() const { return !domain.Empty(); }
    bool CanUpdate() const { return !keyName.Empty() && !secret.empty(); }
    bool Same(const WideAreaSettings& other) const {
        return domain.Equals(other.domain) && keyName.Equals(other.keyName) && secret == other.secret;
    }
};
