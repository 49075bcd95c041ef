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

    void AppendWire(std::vector<uint8_t>& out) const;

private:
    std::vector<std::string> labels_;
};

bool LabelEquals(std::string_view a, std::string_view b);
