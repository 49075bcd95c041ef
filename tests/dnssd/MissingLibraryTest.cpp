// The DNS-SD classes where no dnssd.dll can be loaded (none beside this exe).
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "LogCapture.h"
#include "dnssd/BonjourServiceAdvertiser.h"
#include "dnssd/BonjourServiceResolver.h"
#include "dnssd/DnssdBinding.h"

TEST(MissingLibrary, NoDnssdBesideThisTest) { EXPECT_EQ(dnssdLibrary.Module(), nullptr); }

TEST(MissingLibrary, ResolverQueryFailsAndDestructionDoesNotWait) {
    logcapture::Clear();
    auto resolver =
        std::make_unique<BonjourServiceResolver>(1, "x._vok-tu._tcp.local.", "x", "_vok-tu._tcp.", "local.");
    EXPECT_EQ(resolver->LastError(), 0);
    ASSERT_TRUE(
        logcapture::WaitFor("BonjourServiceResolver::ThreadHandlerProc - x._vok-tu._tcp.local. - -65537", 3000));
    ULONGLONG begin = ::GetTickCount64();
    resolver.reset();
    EXPECT_LT(::GetTickCount64() - begin, 200u);
    EXPECT_TRUE(logcapture::Contains("after wait(0)"));
}

TEST(MissingLibrary, RegistrationFailsAndDestructionDoesNotWait) {
    logcapture::Clear();
    auto advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, std::list<uint8_t>{'a', 'b', 'c', 'd'});
    ASSERT_TRUE(
        logcapture::WaitFor("BonjourServiceAdvertiser::ThreadHandlerProc -- DNSServiceRegister(-65537)", 3000));
    ASSERT_TRUE(logcapture::WaitFor("ThreadHandlerProc - exit", 3000));
    ULONGLONG begin = ::GetTickCount64();
    advertiser.reset();
    EXPECT_LT(::GetTickCount64() - begin, 200u);
    EXPECT_TRUE(logcapture::Contains("after wait(0)"));
}
