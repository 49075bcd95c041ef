#include "WireReader.h"

#include <array>
#include <string_view>

bool WireReader::U16(uint16_t& value) {
    if (Left() < 2) return false;
    value = static_cast<uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
    position_ += 2;
    return true;
}

bool WireReader::U32(uint32_t& value) {
    uint16_t high = 0;
    uint16_t low = 0;
    if (Left() < 4 || !U16(high) || !U16(low)) return false;
    value = (static_cast<uint32_t>(high) << 16) | low;
    return true;
}

bool WireReader::U48(uint64_t& value) {
    if (Left() < 6) return false;
    value = 0;
    for (int i = 0; i < 6; ++i) value = (value << 8) | data_[position_ + i];
    position_ += 6;
    return true;
}

bool WireReader::Bytes(size_t count, std::vector<uint8_t>& out) {
    if (Left() < count) return false;
    out.assign(data_ + position_, data_ + position_ + count);
    position_ += count;
    return true;
}

bool WireReader::Skip(size_t count) {
    if (Left() < count) return false;
    position_ += count;
    return true;
}

bool WireReader::Take(size_t count, WireReader& part) {
    if (Left() < count) return false;
    part = WireReader(data_, position_ + count, position_);
    position_ += count;
    return true;
}

WireReader::Result WireReader::Name(DnsName& name) {
    // The labels are found first and copied once, into a list of their
    // exact size: a name is parsed for every record heard.
    std::array<std::string_view, DnsName::kMaxWire / 2> found;
    size_t count = 0;
    size_t wireLength = 1;
    size_t pos = position_;
    size_t next = position_;  // where the name's own bytes end
    size_t floor = position_;
    bool jumped = false;
    for (;;) {
        if (pos >= end_) return Result::LabelPastEnd;
        uint8_t length = data_[pos];
        if (length == 0) {
            if (!jumped) next = pos + 1;
            break;
        }
        uint8_t kind = length & 0xC0;
        if (kind == 0xC0) {
            if (pos + 1 >= end_) return Result::LabelPastEnd;
            size_t target = ((length & 0x3Fu) << 8) | data_[pos + 1];
            if (target >= floor) return Result::PointerForward;
            if (!jumped) next = pos + 2;
            jumped = true;
            floor = target;
            pos = target;
            continue;
        }
        if (kind != 0) return Result::BadLabelType;
        if (length > end_ - pos - 1) return Result::LabelPastEnd;
        wireLength += 1 + length;
        if (wireLength > DnsName::kMaxWire) return Result::NameTooLong;
        found[count++] = std::string_view(reinterpret_cast<const char*>(data_ + pos + 1), length);
        pos += 1 + length;
    }
    name = DnsName(std::vector<std::string>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count)));
    position_ = next;
    return Result::Ok;
}
