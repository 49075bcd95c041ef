// One browse over two sources, multicast DNS on the link ("local.") and the
// wide-area zone. An instance is its name (compared without case, as DNS
// names are), its interface and its domain: the zone's "Office Printer" is
// another instance than the link's, so that an entry in the zone can
// neither hide a link-local instance of the same name nor remove it. An add
// of an instance already listed, or a remove of one not listed, is not
// passed on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "DnsName.h"

class BrowseMerge {
public:
    // True when the reply is to be passed on.
    bool Apply(bool add, const std::string& instance, uint32_t ifIndex, const std::string& domain) {
        auto zone = DnsName::FromText(domain);
        Key key{DnsName(std::vector<std::string>{instance}).Key(), ifIndex, zone ? zone->Key() : domain};
        return add ? listed_.insert(std::move(key)).second : listed_.erase(key) > 0;
    }

private:
    using Key = std::tuple<std::string, uint32_t, std::string>;
    std::set<Key> listed_;
};
