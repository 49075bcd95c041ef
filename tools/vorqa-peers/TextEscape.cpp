#include "TextEscape.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the byte
// does not begin one.
size_t Utf8SequenceLength(std::string_view bytes, size_t i) {
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    uint8_t lead = at(i);
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

bool IsControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F, which some terminals take as control codes too.
bool IsC1Control(std::string_view bytes, size_t i, size_t length) {
    return length == 2 && static_cast<uint8_t>(bytes[i]) == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(i, length));
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (IsControl(byte)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
        i += length;
    }
    out += '"';
}

std::string DisplayText(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0 || (length == 1 && IsControl(static_cast<uint8_t>(bytes[i]))) ||
            IsC1Control(bytes, i, length)) {
            out += '?';
            i += (length == 0) ? 1 : length;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

size_t DisplayWidth(std::string_view bytes) {
    size_t width = 0;
    for (size_t i = 0; i < bytes.size(); ++width) {
        size_t length = Utf8SequenceLength(bytes, i);
        i += (length == 0) ? 1 : length;
    }
    return width;
}
