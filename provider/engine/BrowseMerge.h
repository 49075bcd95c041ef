// One browse over two sources, multicast DNS on the link and the wide-area
// zone: an instance on an interface is added when the first source finds it
// and removed when the last one loses it, so that neither source undoes
// what the other still sees. Instance names compare without case, as DNS
// names do.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "DnsName.h"

class BrowseMerge {
public:
    enum Source : uint8_t { kLink = 1, kWideArea = 2 };

    // True when the reply is to be passed on.
    bool Apply(Source source, bool add, const std::string& instance, uint32_t ifIndex) {
        auto key = std::make_pair(DnsName(std::vector<std::string>{instance}).Key(), ifIndex);
        uint8_t& sources = sources_[key];
        const uint8_t before = sources;
        sources = add ? static_cast<uint8_t>(sources | source) : static_cast<uint8_t>(sources & ~source);
        const bool passOn = add ? before == 0 : before == source;
        if (sources == 0) sources_.erase(key);
        return passOn;
    }

private:
    std::map<std::pair<std::string, uint32_t>, uint8_t> sources_;
};
