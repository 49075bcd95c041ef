// This executable's folder holds no dnssd.dll: every wrapper answers as the
// library were missing.
#include <gtest/gtest.h>

#include "dnssd/DnssdBinding.h"

TEST(DnssdBinding, MissingLibraryAnswers) {
    EXPECT_EQ(dnssdLibrary.Module(), nullptr);
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(dnssd::DNSServiceRefSockFD(nullptr), -1);
    EXPECT_EQ(dnssd::DNSServiceProcessResult(nullptr), kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::DNSServiceRegister(&ref, 0, 0, "n", "_t._tcp", "", nullptr, 0, 0, nullptr, nullptr, nullptr),
              kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::DNSServiceUpdateRecord(nullptr, nullptr, 0, 0, nullptr, 0), kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::DNSServiceBrowse(&ref, 0, 0, "_t._tcp", "", nullptr, nullptr), kDNSServiceErr_Unknown);
    char full[kDNSServiceMaxDomainName] = "untouched";
    EXPECT_EQ(dnssd::DNSServiceConstructFullName(full, "a", "_t._tcp", "local"), kDNSServiceErr_Unknown);
    EXPECT_STREQ(full, "untouched");
    EXPECT_EQ(dnssd::DNSServiceQueryRecord(&ref, 0, 0, "a._t._tcp.local.", 16, 1, nullptr, nullptr),
              kDNSServiceErr_Unknown);
    EXPECT_EQ(ref, nullptr);
    TXTRecordRef txt;
    char buffer[16];
    dnssd::TXTRecordCreate(&txt, sizeof(buffer), buffer);
    EXPECT_EQ(dnssd::TXTRecordSetValue(&txt, "k", 1, "v"), kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::TXTRecordGetLength(&txt), 0);
    EXPECT_EQ(dnssd::TXTRecordGetBytesPtr(&txt), nullptr);
    char key[256];
    uint8_t len = 0;
    const void* value = nullptr;
    EXPECT_EQ(dnssd::TXTRecordGetItemAtIndex(0, buffer, 0, sizeof(key), key, &len, &value),
              kDNSServiceErr_Unknown);
    dnssd::TXTRecordDeallocate(&txt);
    dnssd::DNSServiceRefDeallocate(nullptr);
}
