// Maps keyed by a name's key (DnsName::Key) that are searched by the name's
// labels, so that a search builds no key: the engine searches its maps
// several times for each record it hears, and a key is an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "DnsName.h"

// The labels of a name, or of one of its parents: what a key is made of.
struct NameLabels {
    const std::string* begin = nullptr;
    const std::string* end = nullptr;

    static NameLabels Of(const DnsName& name) {
        const auto& labels = name.Labels();
        return {labels.data(), labels.data() + labels.size()};
    }
    // The name without its first label (the root's parent is the root).
    static NameLabels ParentOf(const DnsName& name) {
        NameLabels labels = Of(name);
        if (labels.begin != labels.end) ++labels.begin;
        return labels;
    }
};

// Hashes a key and the labels it is made of alike; equal keys and labels
// compare equal.
struct NameKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const;
    size_t operator()(NameLabels labels) const;
};
struct NameKeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(NameLabels labels, std::string_view key) const;
    bool operator()(std::string_view key, NameLabels labels) const { return (*this)(labels, key); }
};

template <typename T>
using NameKeyMap = std::unordered_map<std::string, T, NameKeyHash, NameKeyEqual>;
template <typename T>
using NameKeyMultimap = std::unordered_multimap<std::string, T, NameKeyHash, NameKeyEqual>;
using NameKeySet = std::unordered_set<std::string, NameKeyHash, NameKeyEqual>;

// Adds the name's key unless it is there; builds the key only then.
inline void AddKey(NameKeySet& keys, const DnsName& name) {
    if (keys.find(NameLabels::Of(name)) == keys.end()) keys.insert(name.Key());
}
