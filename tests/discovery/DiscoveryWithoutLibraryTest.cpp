#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LogCapture.h"
#include "discovery/BonjourDiscovery.h"

TEST(DiscoveryWithoutLibrary, BrowseFailsOnceAndDestructionReturnsAtOnce) {
    logcapture::Clear();
    auto discovery = std::make_unique<BonjourDiscovery>();
    EXPECT_TRUE(logcapture::WaitFor("BonjourBrowse::ThreadHandlerProc -- DNSServiceBrowse(-65537)", 3000));
    std::vector<ServiceRecord> list(1);
    discovery->GetServices(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(discovery->GetNetworkAddress(2, "peer-a", "_vok-tu._tcp.", "local.").port, 0);

    logcapture::Clear();
    ULONGLONG start = ::GetTickCount64();
    discovery.reset();
    EXPECT_LT(::GetTickCount64() - start, 500u);
    EXPECT_EQ(logcapture::Count("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - before wait"), 1u);
    EXPECT_EQ(logcapture::Count("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - after wait(0)"), 1u);
    EXPECT_EQ(logcapture::Count("BonjourBrowse::"), 2u);
}
