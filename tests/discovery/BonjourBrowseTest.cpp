#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImportPatch.h"
#include "LogCapture.h"
#include "ScriptedDnssd.h"
#include "TableTestSupport.h"
#include "discovery/BonjourBrowse.h"
#include "discovery/BonjourServiceHelper.h"

namespace {

const char* const kType = "_vok-tu._tcp.";
const char* const kEveryReply = "BonjourBrowse::BrowseReply -- Name - ";

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        logcapture::Clear();
        table.SetCallback(EventRecorder::Record, &events);
    }

    // Starts the browser and waits until its browse is open.
    void StartBrowsing() {
        browser = std::make_unique<BonjourBrowse>(&table, "");
        ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_BROWSE) == 1; }, 3000));
    }

    void Push(std::vector<ScriptedBrowseReply> replies) {
        ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(replies.data(), static_cast<int32_t>(replies.size())), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    }

    EventRecorder events;
    BonjourServiceHelper table;
    std::unique_ptr<BonjourBrowse> browser;
};

}  // namespace

TEST_F(BrowseTest, BrowsesTheServiceTypeInTheGivenDomainOnAllInterfaces) {
    StartBrowsing();
    ScriptedCall call;
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_BROWSE, 0, &call), 0);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.interfaceIndex, 0u);
    EXPECT_STREQ(call.regtype, kType);
    EXPECT_STREQ(call.domain, "");
    EXPECT_EQ(call.domainNull, 0);
    EXPECT_TRUE(logcapture::Contains(" - BonjourBrowse::BonjourBrowse -- start thread for _vok-tu._tcp. : "));
    EXPECT_TRUE(logcapture::WaitFor(
        "BonjourBrowse::ThreadHandlerProc -- _vok-tu._tcp. :  - ThreadHandlerProc - start", 3000));
}

TEST_F(BrowseTest, ThreeRepliesInOneProcessResultAreAppliedInOrder) {
    StartBrowsing();
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."},
          {kDNSServiceFlagsAdd, 3, 0, "peer-b", kType, "local."},
          {0, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(logcapture::Count("- BonjourBrowse::ThreadHandlerProc -- Data received posting"), 1u);
    EXPECT_EQ(logcapture::Count(kEveryReply), 3u);
    EXPECT_TRUE(logcapture::Contains(
        "BonjourBrowse::BrowseReply -- Name - peer-b : Tyep - _vok-tu._tcp. : Domain - local. : IfIndex - 3"));
    EXPECT_EQ(Entries(table), std::vector<std::string>{std::string(kType) + "/peer-b/3/local."});
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, 1, 1, 2}));
}

TEST_F(BrowseTest, ReplyWithAnErrorCodeIsLoggedAndDropped) {
    StartBrowsing();
    Push({{kDNSServiceFlagsAdd, 2, kDNSServiceErr_Unknown, "peer-a", kType, "local."}});
    EXPECT_EQ(logcapture::Count(kEveryReply), 1u);
    EXPECT_TRUE(logcapture::Contains(
        "BonjourBrowse::BrowseReply -- error code(-65537) - peer-a : _vok-tu._tcp. : local. : 2"));
    EXPECT_TRUE(Entries(table).empty());
    EXPECT_EQ(events.Codes().size(), 1u);
}

TEST_F(BrowseTest, ReplyWithoutTextsIsRefusedAndBrowsingGoesOn) {
    StartBrowsing();
    Push({{kDNSServiceFlagsAdd, 2, 0, nullptr, kType, "local."},
          {kDNSServiceFlagsAdd, 2, 0, "peer-a", nullptr, "local."},
          {kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, nullptr},
          {kDNSServiceFlagsAdd, 2, 0, "peer-b", kType, "local."}});
    EXPECT_EQ(logcapture::Count("BonjourBrowse::BrowseReply -- EXCEPTION(reply without a name, type or domain)"),
              3u);
    EXPECT_EQ(Entries(table), std::vector<std::string>{std::string(kType) + "/peer-b/2/local."});
}

TEST_F(BrowseTest, FailedBrowseEndsTheThreadAndDestructionReturnsAtOnce) {
    ScriptedDnssd_SetFailure(SCRIPTED_BROWSE, kDNSServiceErr_Unknown);
    browser = std::make_unique<BonjourBrowse>(&table, "");
    EXPECT_TRUE(logcapture::WaitFor("BonjourBrowse::ThreadHandlerProc -- DNSServiceBrowse(-65537)", 3000));
    ScriptedDnssd_SetFailure(SCRIPTED_BROWSE, 0);
    ULONGLONG start = ::GetTickCount64();
    browser.reset();
    EXPECT_LT(::GetTickCount64() - start, 500u);
    EXPECT_TRUE(logcapture::Contains("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - after wait(0)"));
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_BROWSE), 1);  // never retried
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
}

TEST_F(BrowseTest, DestructionWhileWaitingInSelectReturnsWithinAboutASecond) {
    StartBrowsing();
    ::Sleep(200);  // well inside the select
    ULONGLONG start = ::GetTickCount64();
    browser.reset();
    ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
    for (const char* line : {"BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - before wait",
                             "BonjourBrowse::ThreadHandlerProc -- _vok-tu._tcp. :  - ThreadHandlerProc - exit",
                             "BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - after wait(0)"})
        EXPECT_TRUE(logcapture::Contains(line)) << line;
}

namespace {

// Holds the browse thread inside the first add until the browser's
// destruction has asked it to stop.
void WaitForStopRequest(ServiceEvent event, void*) {
    if (event.code == BONJOUR_EVENT_ADD_SERVICE)
        logcapture::WaitFor("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - before wait", 3000);
}

}  // namespace

TEST_F(BrowseTest, ReplyAfterTheStopRequestIsIgnoredWithoutALogLine) {
    table.SetCallback(WaitForStopRequest, nullptr);
    StartBrowsing();
    std::vector<ScriptedBrowseReply> replies = {{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."},
                                                {kDNSServiceFlagsAdd, 2, 0, "peer-b", kType, "local."}};
    ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(replies.data(), 2), 1);
    ASSERT_TRUE(logcapture::WaitFor("exit 02 : (", 3000));
    browser.reset();
    EXPECT_EQ(logcapture::Count(kEveryReply), 1u);
    EXPECT_EQ(Entries(table), std::vector<std::string>{std::string(kType) + "/peer-a/2/local."});
}

namespace {

// The browse thread's select throws, as a failure inside its loop would.
int WSAAPI SelectThrows(int, fd_set*, fd_set*, fd_set*, const timeval*) {
    throw std::runtime_error("select failure of the test");
}

}  // namespace

TEST_F(BrowseTest, AFailureCaughtInTheLoopEndsServingButTheThreadWaitsForItsStop) {
    {
        ImportPatch patch("ws2_32.dll", "select", reinterpret_cast<void*>(&SelectThrows));
        ASSERT_TRUE(patch.Installed());
        StartBrowsing();
        ASSERT_TRUE(logcapture::WaitFor(
            "BonjourBrowse::ThreadHandlerProc -- EXCEPTION(select failure of the test)", 3000));
    }
    // Marked failed, the thread neither selects nor processes any more.
    ScriptedBrowseReply add{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."};
    ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(&add, 1), 1);
    ::Sleep(1500);
    EXPECT_EQ(logcapture::Count(kEveryReply), 0u);
    EXPECT_TRUE(Entries(table).empty());
    EXPECT_EQ(logcapture::Count("ThreadHandlerProc - exit"), 0u);
    ULONGLONG start = ::GetTickCount64();
    browser.reset();
    EXPECT_LT(::GetTickCount64() - start, 1500u);
    EXPECT_EQ(logcapture::Count("ThreadHandlerProc - exit"), 1u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
}

namespace {

std::atomic<int> failedSelects{0};

int WSAAPI SelectFails(int, fd_set*, fd_set*, fd_set*, const timeval*) {
    ++failedSelects;
    ::WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
}

}  // namespace

TEST_F(BrowseTest, AFailingSelectIsRetriedOncePerTimeOutNotInATightLoop) {
    failedSelects = 0;
    {
        ImportPatch patch("ws2_32.dll", "select", reinterpret_cast<void*>(&SelectFails));
        ASSERT_TRUE(patch.Installed());
        StartBrowsing();
        ::Sleep(1500);
        EXPECT_GE(failedSelects.load(), 1);
        EXPECT_LE(failedSelects.load(), 3);
        ULONGLONG start = ::GetTickCount64();
        browser.reset();
        EXPECT_LT(::GetTickCount64() - start, 2500u);
    }
    EXPECT_EQ(logcapture::Count("ThreadHandlerProc - exit"), 1u);
}
