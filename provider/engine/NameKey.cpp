#include "NameKey.h"

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Visits the bytes of the labels' key in order, as DnsName::Key lays them
// out: each label in lower case, a zero byte and the label's length; stops
// early when `visit` returns false.
template <typename Visit>
bool ForEachKeyByte(NameLabels labels, Visit&& visit) {
    for (const std::string* label = labels.begin; label != labels.end; ++label) {
        for (char c : *label)
            if (!visit(Lower(c))) return false;
        if (!visit('\0') || !visit(static_cast<char>(label->size()))) return false;
    }
    return true;
}

}  // namespace

size_t NameKeyHash::operator()(std::string_view key) const {
    uint64_t hash = kFnvOffset;
    for (char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
    return static_cast<size_t>(hash);
}

size_t NameKeyHash::operator()(NameLabels labels) const {
    uint64_t hash = kFnvOffset;
    ForEachKeyByte(labels, [&](char c) {
        hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
        return true;
    });
    return static_cast<size_t>(hash);
}

bool NameKeyEqual::operator()(NameLabels labels, std::string_view key) const {
    size_t at = 0;
    bool same = ForEachKeyByte(labels, [&](char c) { return at < key.size() && key[at++] == c; });
    return same && at == key.size();
}
