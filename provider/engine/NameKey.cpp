#include "NameKey.h"

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

size_t NameKeyHash::operator()(std::string_view key) const {
    uint64_t hash = kFnvOffset;
    for (char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
    return static_cast<size_t>(hash);
}

size_t NameKeyHash::operator()(NameLabels labels) const {
    uint64_t hash = kFnvOffset;
    DnsName::VisitKey(labels.begin, labels.end, [&](char c) {
        hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
        return true;
    });
    return static_cast<size_t>(hash);
}

bool NameKeyEqual::operator()(NameLabels labels, std::string_view key) const {
    size_t at = 0;
    bool same =
        DnsName::VisitKey(labels.begin, labels.end, [&](char c) { return at < key.size() && key[at++] == c; });
    return same && at == key.size();
}
