#include <gtest/gtest.h>

#include <string>

#include "TextEscape.h"

namespace {
std::string B(const char* bytes, size_t size) { return std::string(bytes, size); }
std::string JsonString(const std::string& bytes) {
    std::string out;
    AppendJsonString(out, bytes);
    return out;
}
}  // namespace

TEST(JsonString, EscapesWhatJsonRequiresAndRepairsInvalidUtf8) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Lab PC", "\"Lab PC\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
        {B("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\x1b[2J", "\"\\u001b[2J\""},  // a terminal escape sequence
        {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80\""},         // valid UTF-8 kept
        {"\xff", "\"\\ufffd\""},                                   // never valid
        {"a\xc3", "\"a\\ufffd\""},                                 // sequence cut at the end
        {"\xc3(", "\"\\ufffd(\""},                                 // lead byte without continuation
        {"\x80\xbf", "\"\\ufffd\\ufffd\""},                        // lone continuation bytes
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong "/"
        {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},             // overlong, 3 bytes
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
        {"\xc2\x9b", "\"\xc2\x9b\""},                              // C1 control: valid JSON as it is
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(DisplayText, ControlsAndInvalidBytesBecomeQuestionMarks) {
    struct Case {
        std::string in;
        const char* out;
        size_t width;
    };
    const Case cases[] = {
        {"Lab PC", "Lab PC", 6},
        {"\x1b[31mred", "?[31mred", 8},
        {B("a\x00\nb", 4), "a??b", 4},
        {"\xc2\x9b"
         "2J",
         "?2J", 3},                              // C1 CSI
        {"K\xc3\xb6ln\xff", "K\xc3\xb6ln?", 5},  // one character per code point
        {"\xe2\x82", "??", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayText(c.in), c.out) << c.in;
        EXPECT_EQ(DisplayWidth(DisplayText(c.in)), c.width) << c.in;
    }
}
