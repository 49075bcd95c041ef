#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dnssd/DnssdShared.h"

namespace {

std::string Bytes(const TXTRecordRef& ref) {
    return std::string(static_cast<const char*>(TXTRecordGetBytesPtr(&ref)), TXTRecordGetLength(&ref));
}

}  // namespace

TEST(TxtRecord, SetValueWritesLengthPrefixedItemsAndReplacesKeys) {
    uint8_t buffer[64] = {};
    TXTRecordRef ref;
    TXTRecordCreate(&ref, sizeof(buffer), buffer);
    EXPECT_EQ(TXTRecordSetValue(&ref, "AN", 3, "abc"), 0);
    EXPECT_EQ(TXTRecordSetValue(&ref, "P", 4, "5000"), 0);
    EXPECT_EQ(TXTRecordSetValue(&ref, "flag", 0, nullptr), 0);
    EXPECT_EQ(TXTRecordSetValue(&ref, "empty", 0, ""), 0);
    EXPECT_EQ(Bytes(ref), std::string("\x06"
                                      "AN=abc"
                                      "\x06"
                                      "P=5000"
                                      "\x04"
                                      "flag"
                                      "\x06"
                                      "empty=",
                                      26));
    // A key set again is replaced, not repeated (keys compare without case).
    EXPECT_EQ(TXTRecordSetValue(&ref, "an", 1, "z"), 0);
    EXPECT_EQ(Bytes(ref), std::string("\x06"
                                      "P=5000"
                                      "\x04"
                                      "flag"
                                      "\x06"
                                      "empty="
                                      "\x04"
                                      "an=z",
                                      24));
    TXTRecordDeallocate(&ref);
}

TEST(TxtRecord, SetValueRefusals) {
    uint8_t buffer[16] = {};
    TXTRecordRef ref;
    TXTRecordCreate(&ref, sizeof(buffer), buffer);
    struct Case {
        const char* key;
        uint8_t size;
        const char* value;
        DNSServiceErrorType error;
    };
    const Case cases[] = {
        {"", 1, "x", kDNSServiceErr_Invalid},                  // empty key
        {"a=b", 1, "x", kDNSServiceErr_Invalid},               // "=" in a key
        {"a\x01", 1, "x", kDNSServiceErr_Invalid},             // control byte in a key
        {"k", 14, "0123456789abcd", kDNSServiceErr_NoMemory},  // 1+16 bytes > 16
    };
    for (const Case& c : cases) EXPECT_EQ(TXTRecordSetValue(&ref, c.key, c.size, c.value), c.error) << c.key;
    EXPECT_EQ(TXTRecordGetLength(&ref), 0);
    // Exactly full is fine.
    EXPECT_EQ(TXTRecordSetValue(&ref, "k", 13, "0123456789abc"), 0);
    EXPECT_EQ(TXTRecordGetLength(&ref), 16);
    EXPECT_EQ(TXTRecordSetValue(&ref, "x", 0, nullptr), kDNSServiceErr_NoMemory);
    std::string longKey(250, 'k');
    uint8_t big[600];
    TXTRecordCreate(&ref, sizeof(big), big);
    EXPECT_EQ(TXTRecordSetValue(&ref, longKey.c_str(), 5, "12345"), kDNSServiceErr_Invalid);
}

TEST(TxtRecord, GrowsWhenCreatedWithoutBuffer) {
    TXTRecordRef ref;
    TXTRecordCreate(&ref, 0, nullptr);
    std::string value(200, 'v');
    for (int i = 0; i < 10; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(TXTRecordSetValue(&ref, key.c_str(), 200, value.data()), 0);
    }
    EXPECT_EQ(TXTRecordGetLength(&ref), 10 * (1 + 3 + 200));
    TXTRecordDeallocate(&ref);
}

TEST(TxtRecord, GetItemAtIndex) {
    const std::string txt(
        "\x06"
        "AN=abc"
        "\x04"
        "flag"
        "\x03"
        "S=\0"
        "\x00"
        "\x03"
        "P=",
        20);
    char key[256];
    uint8_t len = 99;
    const void* value = nullptr;
    ASSERT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 0, sizeof(key), key, &len, &value), 0);
    EXPECT_STREQ(key, "AN");
    EXPECT_EQ(std::string(static_cast<const char*>(value), len), "abc");
    ASSERT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 1, sizeof(key), key, &len, &value), 0);
    EXPECT_STREQ(key, "flag");
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(len, 0);
    ASSERT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 2, sizeof(key), key, &len, &value), 0);
    EXPECT_STREQ(key, "S");
    EXPECT_EQ(std::string(static_cast<const char*>(value), len), std::string("\0", 1));
    ASSERT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 3, sizeof(key), key, &len, &value), 0);
    EXPECT_STREQ(key, "");  // an empty item
    // The last item claims three bytes but only two remain.
    EXPECT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 4, sizeof(key), key, &len, &value),
              kDNSServiceErr_Invalid);
    EXPECT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 5, sizeof(key), key, &len, &value),
              kDNSServiceErr_Invalid);
    // A key longer than the caller's buffer is refused, not overflowed.
    char small[2];
    EXPECT_EQ(TXTRecordGetItemAtIndex(txt.size(), txt.data(), 1, sizeof(small), small, &len, &value),
              kDNSServiceErr_NoMemory);
    EXPECT_EQ(TXTRecordGetItemAtIndex(0, nullptr, 0, sizeof(key), key, &len, &value), kDNSServiceErr_Invalid);
}

TEST(FullName, EscapesInstanceAndEndsWithDots) {
    struct Case {
        const char* service;
        const char* type;
        const char* domain;
        const char* expected;
    };
    const Case cases[] = {
        {"My PC", "_vok-tu._tcp", "local", "My\\032PC._vok-tu._tcp.local."},
        {"a.b\\c", "_vok-tu._tcp.", "local.", "a\\.b\\\\c._vok-tu._tcp.local."},
        {"tab\there", "_x._udp", "local.", "tab\\009here._x._udp.local."},
        {"\xc3\xa9t\xc3\xa9", "_x._tcp", "local", "\xc3\xa9t\xc3\xa9._x._tcp.local."},
        {nullptr, "_x._tcp", "local", "_x._tcp.local."},
    };
    for (const Case& c : cases) {
        char full[kDNSServiceMaxDomainName];
        ASSERT_EQ(DNSServiceConstructFullName(full, c.service, c.type, c.domain), 0) << c.expected;
        EXPECT_STREQ(full, c.expected);
    }
    char full[kDNSServiceMaxDomainName];
    std::string tooLong(400, ' ');  // 400 * 4 escaped bytes
    EXPECT_EQ(DNSServiceConstructFullName(full, tooLong.c_str(), "_x._tcp", "local"), kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceConstructFullName(full, "a", nullptr, "local"), kDNSServiceErr_BadParam);
}
