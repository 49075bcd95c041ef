// One line of the trace file, built the way "%s" and "%d" print their
// values: a thousand peers make a thousand lines a query, and the run-time
// library's formatter took most of their time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

class TraceText {
public:
    static constexpr size_t kLineLimit = 256;  // a line has at most 255 characters

    // The text up to its first zero byte, at most `field` - 1 characters of
    // it (a field of the trace's fixed layout). Peers choose these texts: a
    // control byte is written as "?", so that no text can break or forge a
    // line of the trace file.
    void Field(std::string_view text, size_t field) {
        const size_t length = std::min({text.find('\0'), text.size(), field - 1});
        for (size_t i = 0; i < length; ++i) line[at++] = IsControl(text[i]) ? '?' : text[i];
    }
    void Text(std::string_view text) {
        std::memcpy(line + at, text.data(), text.size());
        at += text.size();
    }
    // In decimal, with a leading "-" when negative, zero-padded to `width` characters.
    void Decimal(int64_t value, size_t width = 1) {
        char digits[24];
        size_t count = 0;
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) line[at++] = '-';
        for (size_t shown = count + (value < 0 ? 1 : 0); shown < width; ++shown) line[at++] = '0';
        while (count > 0) line[at++] = digits[--count];
    }
    // The line; one that is longer than the limit is cut to its first 253
    // characters and a line break.
    std::string_view Cut() {
        if (at >= kLineLimit) {
            at = kLineLimit - 1;
            line[at - 2] = '\r';
            line[at - 1] = '\n';
        }
        return {line, at};
    }

private:
    static bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

    // Room for the longest line before its cut: its fixed texts, a 63-character
    // name, four 31-character IP texts and six numbers.
    char line[512];
    size_t at = 0;
};
