// The scripted dnssd.dll as the library's binding sees it.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>
#include <vector>

#include "ScriptedDnssd.h"
#include "dnssd/DnssdBinding.h"

namespace {

bool Readable(DNSServiceRef ref, long timeoutMs) {
    int fd = dnssd::DNSServiceRefSockFD(ref);
    if (fd < 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(fd), &set);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(fd + 1, &set, nullptr, nullptr, &timeout) == 1;
}

struct BrowseSeen {
    DNSServiceFlags flags;
    uint32_t interfaceIndex;
    DNSServiceErrorType error;
    std::string name;
};

struct BrowseLog {
    std::vector<BrowseSeen> seen;
    bool deallocateOnFirst = false;
    DNSServiceRef ref = nullptr;
};

void browse_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                  const char* name, const char*, const char*, void* context) {
    auto* log = static_cast<BrowseLog*>(context);
    log->seen.push_back({flags, interfaceIndex, error, name ? name : "(null)"});
    if (log->deallocateOnFirst && log->ref) {
        dnssd::DNSServiceRefDeallocate(log->ref);
        log->ref = nullptr;
    }
}

void query_reply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                 const char* fullname, uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata,
                 uint32_t, void* context) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->push_back(std::to_string(interfaceIndex) + "|" + std::to_string(error) + "|" + fullname + "|" +
                    std::to_string(rrtype) + "|" + std::to_string(rrclass) + "|" +
                    std::string(static_cast<const char*>(rdata), rdlen));
}

void register_reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*, const char*,
                    void*) {}

class ScriptedDnssd : public ::testing::Test {
protected:
    void SetUp() override { ScriptedDnssd_Reset(); }
    void TearDown() override { ScriptedDnssd_Reset(); }
};

}  // namespace

TEST_F(ScriptedDnssd, RecordsRegistrationsAndUpdates) {
    const char txt[] =
        "\x04"
        "P=50";
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(dnssd::DNSServiceRegister(&ref, 0, 0, nullptr, "_vok-tu._tcp.", nullptr, nullptr, htons(4321), 5,
                                        txt, register_reply, nullptr),
              0);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 1);
    EXPECT_EQ(dnssd::DNSServiceUpdateRecord(ref, nullptr, 0, 3,
                                            "\x02"
                                            "ab",
                                            1000),
              0);

    ScriptedCall call;
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_REGISTER, 0, &call), 0);
    EXPECT_TRUE(call.nameNull);
    EXPECT_STREQ(call.regtype, "_vok-tu._tcp.");
    EXPECT_TRUE(call.domainNull);
    EXPECT_TRUE(call.hostNull);
    EXPECT_EQ(call.port, htons(4321));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(call.data), call.dataLength), std::string(txt, 5));
    EXPECT_TRUE(call.open);
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_UPDATE, 0, &call), 0);
    EXPECT_EQ(call.registration, 0);
    EXPECT_TRUE(call.recordRefNull);
    EXPECT_EQ(call.ttl, 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(call.data), call.dataLength),
              "\x02"
              "ab");

    dnssd::DNSServiceRefDeallocate(ref);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 0);
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_REGISTER, 0, &call), 0);
    EXPECT_FALSE(call.open);
    // An update of a withdrawn registration is refused and still recorded.
    EXPECT_EQ(dnssd::DNSServiceUpdateRecord(ref, nullptr, 0, 0, nullptr, 0), kDNSServiceErr_BadParam);
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_UPDATE), 2);
}

TEST_F(ScriptedDnssd, BrowseRepliesArriveTogetherWithMoreComing) {
    BrowseLog log;
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(dnssd::DNSServiceBrowse(&ref, 0, 0, "_vok-tu._tcp.", nullptr, browse_reply, &log), 0);
    EXPECT_FALSE(Readable(ref, 0));
    EXPECT_EQ(dnssd::DNSServiceProcessResult(ref), 0);  // nothing pending: returns at once
    EXPECT_TRUE(log.seen.empty());

    const ScriptedBrowseReply replies[] = {
        {kDNSServiceFlagsAdd, 2, 0, "a", "_vok-tu._tcp.", "local."},
        {kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 3, 0, "b", "_vok-tu._tcp.", "local."},
        {kDNSServiceFlagsMoreComing, 2, kDNSServiceErr_Unknown, nullptr, nullptr, nullptr},
    };
    EXPECT_EQ(ScriptedDnssd_PushBrowseReplies(replies, 3), 1);
    EXPECT_EQ(ScriptedDnssd_PendingCount(), 3);
    EXPECT_TRUE(Readable(ref, 1000));
    EXPECT_TRUE(Readable(ref, 0));  // stays readable until the replies are delivered
    EXPECT_EQ(dnssd::DNSServiceProcessResult(ref), 0);
    EXPECT_FALSE(Readable(ref, 0));
    EXPECT_EQ(ScriptedDnssd_PendingCount(), 0);
    ASSERT_EQ(log.seen.size(), 3u);
    const DNSServiceFlags more = kDNSServiceFlagsMoreComing, add = kDNSServiceFlagsAdd;
    EXPECT_EQ(log.seen[0].flags, add | more);
    EXPECT_EQ(log.seen[0].interfaceIndex, 2u);
    EXPECT_EQ(log.seen[0].name, "a");
    EXPECT_EQ(log.seen[1].flags, add | more);
    EXPECT_EQ(log.seen[1].interfaceIndex, 3u);
    EXPECT_EQ(log.seen[2].flags, 0u);  // the last of the batch never has MoreComing
    EXPECT_EQ(log.seen[2].error, kDNSServiceErr_Unknown);
    EXPECT_EQ(log.seen[2].name, "(null)");
    dnssd::DNSServiceRefDeallocate(ref);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
}

TEST_F(ScriptedDnssd, DeallocateInsideCallbackDropsTheRest) {
    BrowseLog log;
    log.deallocateOnFirst = true;
    ASSERT_EQ(dnssd::DNSServiceBrowse(&log.ref, 0, 0, "_vok-tu._tcp.", nullptr, browse_reply, &log), 0);
    DNSServiceRef ref = log.ref;
    const ScriptedBrowseReply replies[] = {
        {kDNSServiceFlagsAdd, 1, 0, "a", "t", "d"},
        {kDNSServiceFlagsAdd, 1, 0, "b", "t", "d"},
    };
    ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(replies, 2), 1);
    EXPECT_EQ(dnssd::DNSServiceProcessResult(ref), 0);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(ScriptedDnssd_PendingCount(), 0);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
    EXPECT_EQ(ScriptedDnssd_PushBrowseReplies(replies, 2), 0);
    EXPECT_EQ(dnssd::DNSServiceProcessResult(ref), kDNSServiceErr_BadParam);
    EXPECT_EQ(dnssd::DNSServiceRefSockFD(ref), -1);
}

TEST_F(ScriptedDnssd, QueryAnswersGoToQueriesOfTheirName) {
    std::vector<std::string> seenA, seenB;
    DNSServiceRef a = nullptr, b = nullptr;
    ASSERT_EQ(dnssd::DNSServiceQueryRecord(&a, 0, 4, "peer._vok-tu._tcp.local.", 16, 1, query_reply, &seenA), 0);
    ASSERT_EQ(dnssd::DNSServiceQueryRecord(&b, 0, 5, "other._vok-tu._tcp.local.", 16, 1, query_reply, &seenB), 0);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 2);
    EXPECT_EQ(ScriptedDnssd_OpenQueriesFor("PEER._vok-tu._tcp.local."), 1);
    ScriptedCall call;
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_QUERY, 1, &call), 0);
    EXPECT_STREQ(call.fullName, "other._vok-tu._tcp.local.");
    EXPECT_EQ(call.interfaceIndex, 5u);
    EXPECT_EQ(call.rrtype, 16);
    EXPECT_EQ(call.rrclass, 1);

    const ScriptedQueryAnswer answers[] = {{0, 0, 16, 4,
                                            "\x03"
                                            "a=b"},
                                           {0, -65540, 1, 0, nullptr}};
    EXPECT_EQ(ScriptedDnssd_PushQueryAnswers("peer._vok-tu._tcp.local.", answers, 2), 1);
    EXPECT_FALSE(Readable(b, 0));
    ASSERT_TRUE(Readable(a, 1000));
    EXPECT_EQ(dnssd::DNSServiceProcessResult(a), 0);
    EXPECT_EQ(seenA, (std::vector<std::string>{"4|0|peer._vok-tu._tcp.local.|16|1|\x03"
                                               "a=b",
                                               "4|-65540|peer._vok-tu._tcp.local.|1|1|"}));
    EXPECT_TRUE(seenB.empty());
    dnssd::DNSServiceRefDeallocate(a);
    dnssd::DNSServiceRefDeallocate(b);
    EXPECT_EQ(ScriptedDnssd_OpenQueriesFor("peer._vok-tu._tcp.local."), 0);
}

TEST_F(ScriptedDnssd, ScriptedFailures) {
    std::vector<std::string> seen;
    const ScriptedKind kinds[] = {SCRIPTED_REGISTER, SCRIPTED_BROWSE, SCRIPTED_QUERY};
    for (ScriptedKind kind : kinds) ScriptedDnssd_SetFailure(kind, kDNSServiceErr_NoMemory);
    DNSServiceRef ref = reinterpret_cast<DNSServiceRef>(1);
    EXPECT_EQ(dnssd::DNSServiceRegister(&ref, 0, 0, nullptr, "t", nullptr, nullptr, 0, 0, nullptr, register_reply,
                                        nullptr),
              kDNSServiceErr_NoMemory);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(dnssd::DNSServiceBrowse(&ref, 0, 0, "t", nullptr, browse_reply, nullptr), kDNSServiceErr_NoMemory);
    EXPECT_EQ(dnssd::DNSServiceQueryRecord(&ref, 0, 0, "n", 16, 1, query_reply, &seen), kDNSServiceErr_NoMemory);
    for (ScriptedKind kind : kinds) {
        EXPECT_EQ(ScriptedDnssd_OpenCount(kind), 0);
        ScriptedCall call;
        ASSERT_EQ(ScriptedDnssd_GetCall(kind, 0, &call), 0);
        EXPECT_EQ(call.result, kDNSServiceErr_NoMemory);
        EXPECT_FALSE(call.open);
    }
    ScriptedDnssd_SetFailure(SCRIPTED_QUERY, 0);
    ASSERT_EQ(dnssd::DNSServiceQueryRecord(&ref, 0, 0, "n", 16, 1, query_reply, &seen), 0);
    dnssd::DNSServiceRefDeallocate(ref);
}
