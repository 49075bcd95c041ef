// The dnssd.dll beside this executable has DNSServiceRefSockFD,
// TXTRecordGetLength and DNSServiceConstructFullName only.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dnssd/DnssdBinding.h"

TEST(DnssdBindingPartial, PresentEntryPointsAreCalled) {
    ASSERT_NE(dnssdLibrary.Module(), nullptr);
    EXPECT_EQ(dnssd::DNSServiceRefSockFD(nullptr), 42);
    EXPECT_EQ(dnssd::TXTRecordGetLength(nullptr), 7);
    char full[kDNSServiceMaxDomainName] = {};
    EXPECT_EQ(dnssd::DNSServiceConstructFullName(full, "a", "_t._tcp", ""), 0);
    EXPECT_STREQ(full, "partial.");
}

TEST(DnssdBindingPartial, MissingEntryPointsAnswerAsWithoutLibrary) {
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(dnssd::DNSServiceRegister(&ref, 0, 0, "n", "_t._tcp", "", nullptr, 0, 0, nullptr, nullptr, nullptr),
              kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::DNSServiceProcessResult(nullptr), kDNSServiceErr_Unknown);
    EXPECT_EQ(dnssd::TXTRecordGetBytesPtr(nullptr), nullptr);
    dnssd::DNSServiceRefDeallocate(nullptr);
    // A failed look-up is tried again: still missing, still the same answer.
    EXPECT_EQ(dnssd::DNSServiceProcessResult(nullptr), kDNSServiceErr_Unknown);
}

TEST(DnssdBindingPartial, ConcurrentFirstCallsAgree) {
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = dnssd::DNSServiceRefSockFD(nullptr); });
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 42);
}
