// Where wide-area DNS-SD registers and browses: a DNS zone served by the
// site's DNS server, and the TSIG key that may update it. An empty domain
// turns wide-area DNS-SD off; without a key only browsing is done.
#pragma once

#include <cstdint>
#include <string>

#include "DnsName.h"
#include "Secret.h"
#include "TsigAlgorithm.h"

struct WideAreaSettings {
    DnsName domain;
    DnsName keyName;
    TsigAlgorithm algorithm = TsigAlgorithm::HmacSha256;
    Secret secret;

    bool Enabled() const { return !domain.Empty(); }
    bool CanUpdate() const { return !keyName.Empty() && !secret.empty(); }
    bool Same(const WideAreaSettings& other) const {
        return domain.Equals(other.domain) && keyName.Equals(other.keyName) && algorithm == other.algorithm &&
               secret == other.secret;
    }
    // The computer's own key, named after it in the zone ("alpha.lab.example."
    // in "lab.example."): its first label. A site's policy ("grant * self * A
    // AAAA") lets such a key change the address records of that name only, so
    // the computer's records go there. Empty for a key named otherwise.
    std::string KeyHostLabel() const {
        const auto& zone = domain.Labels();
        const auto& key = keyName.Labels();
        if (zone.empty() || key.size() != zone.size() + 1) return {};
        for (size_t i = 0; i < zone.size(); ++i)
            if (!LabelEquals(key[i + 1], zone[i])) return {};
        return key[0];
    }
};
