#include "DnsName.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LabelEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (DnsName::LowerAscii(a[i]) != DnsName::LowerAscii(b[i])) return false;
    return true;
}

std::optional<DnsName> DnsName::FromText(std::string_view text) {
    std::vector<std::string> labels;
    std::string label;
    bool pending = false;  // a label has started since the last dot
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (label.empty()) return std::nullopt;
            labels.push_back(std::move(label));
            label.clear();
            pending = false;
            continue;
        }
        pending = true;
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            if (IsDigit(text[i + 1])) {
                if (i + 3 >= text.size() || !IsDigit(text[i + 2]) || !IsDigit(text[i + 3])) return std::nullopt;
                int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
                if (value > 255) return std::nullopt;
                label += static_cast<char>(value);
                i += 3;
            } else {
                label += text[i + 1];
                i += 1;
            }
        } else {
            label += c;
        }
        if (label.size() > kMaxLabel) return std::nullopt;
    }
    if (pending) labels.push_back(std::move(label));
    DnsName name(std::move(labels));
    if (!name.Valid()) return std::nullopt;
    return name;
}

std::string DnsName::EscapeLabel(std::string_view label) {
    std::string out;
    for (char ch : label) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '.' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c <= 0x20) {
            out += '\\';
            out += static_cast<char>('0' + c / 100);
            out += static_cast<char>('0' + (c / 10) % 10);
            out += static_cast<char>('0' + c % 10);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string DnsName::ToText() const {
    if (labels_.empty()) return ".";
    std::string out;
    for (const auto& label : labels_) {
        out += EscapeLabel(label);
        out += '.';
    }
    return out;
}

size_t DnsName::WireLength() const {
    size_t length = 1;
    for (const auto& label : labels_) length += 1 + label.size();
    return length;
}

bool DnsName::Valid() const {
    for (const auto& label : labels_)
        if (label.empty() || label.size() > kMaxLabel) return false;
    return WireLength() <= kMaxWire;
}

bool DnsName::Equals(const DnsName& other) const {
    if (labels_.size() != other.labels_.size()) return false;
    for (size_t i = 0; i < labels_.size(); ++i)
        if (!LabelEquals(labels_[i], other.labels_[i])) return false;
    return true;
}

bool DnsName::IsChildOf(const DnsName& parent) const {
    if (labels_.size() != parent.labels_.size() + 1) return false;
    for (size_t i = 0; i < parent.labels_.size(); ++i)
        if (!LabelEquals(labels_[i + 1], parent.labels_[i])) return false;
    return true;
}

DnsName DnsName::Child(std::string_view label) const {
    std::vector<std::string> labels;
    labels.reserve(labels_.size() + 1);
    labels.emplace_back(label);
    labels.insert(labels.end(), labels_.begin(), labels_.end());
    return DnsName(std::move(labels));
}

DnsName DnsName::Parent() const {
    if (labels_.empty()) return {};
    return DnsName(std::vector<std::string>(labels_.begin() + 1, labels_.end()));
}

std::string DnsName::Key() const {
    size_t size = 0;
    for (const auto& label : labels_) size += label.size() + 2;
    std::string key;
    key.reserve(size);
    VisitKey(labels_.data(), labels_.data() + labels_.size(), [&](char c) {
        key.push_back(c);
        return true;
    });
    return key;
}

void DnsName::AppendWire(std::vector<uint8_t>& out) const {
    for (const auto& label : labels_) {
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}
