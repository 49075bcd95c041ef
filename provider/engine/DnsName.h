// A domain name as a list of raw labels, compared case-insensitively (ASCII),
// with the escaped text form of the DNS-SD API ("My\.Name._x._tcp.local.").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DnsName {
public:
    static constexpr size_t kMaxLabel = 63;
    // Encoded length including the root byte.
    static constexpr size_t kMaxWire = 255;

    DnsName() = default;
    explicit DnsName(std::vector<std::string> labels) : labels_(std::move(labels)) {}

    // Parses the escaped text form ("\." "\\" "\ddd"); a trailing dot is
    // optional. Refuses empty inner labels and names over the length caps.
    static std::optional<DnsName> FromText(std::string_view text);
    // The escaped text form with a trailing dot; the root is ".".
    std::string ToText() const;
    // A single label in the API's escaped form, without a dot.
    static std::string EscapeLabel(std::string_view label);

    const std::vector<std::string>& Labels() const { return labels_; }
    bool Empty() const { return labels_.empty(); }
    size_t WireLength() const;
    bool Valid() const;

    bool Equals(const DnsName& other) const;
    // This name is `label` followed by exactly the labels of `parent`.
    bool IsChildOf(const DnsName& parent) const;
    DnsName Child(std::string_view label) const;
    DnsName Parent() const;
    // Lower-case text, usable as a map key.
    std::string Key() const;
    // The bytes of the key of the labels [begin, end) (a name's, or one of
    // its parents'), in order: each label in lower case (ASCII), a zero byte
    // (a separator that no escaped text contains raw) and the label's
    // length. Stops at the first byte for which `visit` gives false, and
    // gives false then.
    template <typename Visit>
    static bool VisitKey(const std::string* begin, const std::string* end, Visit&& visit) {
        for (const std::string* label = begin; label != end; ++label) {
            for (char c : *label)
                if (!visit(LowerAscii(c))) return false;
            if (!visit('\0') || !visit(static_cast<char>(label->size()))) return false;
        }
        return true;
    }
    static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    void AppendWire(std::vector<uint8_t>& out) const;

private:
    std::vector<std::string> labels_;
};

bool LabelEquals(std::string_view a, std::string_view b);
