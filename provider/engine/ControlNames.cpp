#include "ControlNames.h"

#include <algorithm>

#include "DnsMessageParser.h"

namespace ControlNames {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool Refused(const DnsRecord& record) {
    if (Has(record.name)) return true;
    if (record.type != dns::kTypePtr) return false;
    DnsName target;
    size_t offset = 0;
    return DnsMessageParser::ReadName(record.rdata.data(), record.rdata.size(), offset, target) ==
               DnsMessageParser::Result::Ok &&
           Has(target);
}

}  // namespace

bool Has(const DnsName& name) {
    return std::any_of(name.Labels().begin(), name.Labels().end(), [](const std::string& label) {
        return std::any_of(label.begin(), label.end(), IsControl);
    });
}

size_t Drop(DnsMessage& message) {
    size_t dropped = 0;
    for (auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        auto end = std::remove_if(section->begin(), section->end(), Refused);
        dropped += static_cast<size_t>(section->end() - end);
        section->erase(end, section->end());
    }
    return dropped;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!IsControl(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '\\';
        out += static_cast<char>('0' + byte / 100);
        out += static_cast<char>('0' + byte / 10 % 10);
        out += static_cast<char>('0' + byte % 10);
    }
    return out;
}

}  // namespace ControlNames
