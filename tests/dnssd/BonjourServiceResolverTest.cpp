// BonjourServiceResolver against the scripted dnssd.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <functional>

#include "LogCapture.h"
#include "ScriptedDnssd.h"
#include "TxtBytes.h"
#include "WaitUntil.h"
#include "dnssd/BonjourServiceResolver.h"

namespace {

const char kFullName[] = "peer\\032one._vok-tu._tcp.local.";

using Pairs = std::map<std::string, std::string>;

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        logcapture::Clear();
    }
    void TearDown() override {
        resolver.reset();
        ScriptedDnssd_Reset();
    }

    void Start() {
        resolver = std::make_unique<BonjourServiceResolver>(7, kFullName, "peer one", "_vok-tu._tcp.", "local.");
        ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenQueriesFor(kFullName) == 1; }, 3000));
    }

    // Pushes the answers and waits until the resolver has handled them.
    void Answer(std::initializer_list<ScriptedQueryAnswer> answers) {
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswers(kFullName, answers.begin(), static_cast<int32_t>(answers.size())),
                  1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    }

    static ScriptedQueryAnswer Txt(const std::string& bytes, DNSServiceErrorType error = 0,
                                   uint16_t rrtype = kDNSServiceType_TXT) {
        return {kDNSServiceFlagsAdd, error, rrtype, static_cast<uint16_t>(bytes.size()), bytes.data()};
    }

    std::unique_ptr<BonjourServiceResolver> resolver;
};

}  // namespace

TEST_F(ResolverTest, QueriesTheTxtRecordOfItsInstance) {
    Start();
    EXPECT_EQ(resolver->LastError(), 0);
    EXPECT_EQ(resolver->InterfaceIndex(), 7u);
    EXPECT_EQ(resolver->ServiceName(), "peer one");
    ScriptedCall call;
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_QUERY, 0, &call), 0);
    EXPECT_STREQ(call.fullName, kFullName);
    EXPECT_EQ(call.interfaceIndex, 7u);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.rrtype, kDNSServiceType_TXT);
    EXPECT_EQ(call.rrclass, kDNSServiceClass_IN);
    // No answer yet.
    ResolverSnapshot s = resolver->Snapshot();
    EXPECT_EQ(s.lastResolved, 0u);
    EXPECT_TRUE(s.machineGuid.empty());
    EXPECT_TRUE(s.advertisedName.empty());
    EXPECT_EQ(s.peerPort, 0);
    EXPECT_TRUE(logcapture::Contains("BonjourServiceResolver::BonjourServiceResolver -- Start thread for " +
                                     std::string(kFullName)));
    EXPECT_TRUE(
        logcapture::Contains("BonjourServiceResolver::ThreadHandlerProc - start - " + std::string(kFullName)));
}

TEST_F(ResolverTest, SecondAnswerWithoutGuidKeepsItAndReplacesPairsAndServices) {
    Start();
    const std::string first =
        TxtBytes({"AN=Desk", "G=guid-1", "P=5000", "MI1=AA&10.0.0.1", "MI2=BB&10.0.0.2", "S=aBcd"});
    const std::string second = TxtBytes({"MI1=CC&10.0.0.3", "S=Abcd", "PORT=6000"});
    Answer({Txt(first)});
    ResolverSnapshot s1 = resolver->Snapshot();
    EXPECT_EQ(s1.machineGuid, "guid-1");
    EXPECT_EQ(s1.advertisedName, "Desk");
    EXPECT_EQ(s1.peerPort, 5000);
    EXPECT_EQ(s1.macToIp, (Pairs{{"AA", "10.0.0.1"}, {"BB", "10.0.0.2"}}));
    EXPECT_EQ(s1.services, (std::list<uint8_t>{'a', 'B', 'c', 'd'}));
    EXPECT_NE(s1.lastResolved, 0u);
    ::Sleep(20);
    Answer({Txt(second)});
    ResolverSnapshot s2 = resolver->Snapshot();
    EXPECT_EQ(s2.machineGuid, "guid-1");
    EXPECT_EQ(s2.advertisedName, "Desk");
    EXPECT_EQ(s2.peerPort, 6000);
    EXPECT_EQ(s2.macToIp, (Pairs{{"CC", "10.0.0.3"}}));
    EXPECT_EQ(s2.services, (std::list<uint8_t>{'A', 'b', 'c', 'd'}));
    EXPECT_EQ(s2.txtValues, (Pairs{{"AN", "Desk"},
                                   {"G", "guid-1"},
                                   {"P", "5000"},
                                   {"MI1", "CC&10.0.0.3"},
                                   {"MI2", "BB&10.0.0.2"},
                                   {"S", "Abcd"},
                                   {"PORT", "6000"}}));
    EXPECT_GT(s2.lastResolved, s1.lastResolved);
    EXPECT_EQ(
        logcapture::Count("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- " + std::string(kFullName)),
        4u);  // enter and exit, twice
}

TEST_F(ResolverTest, AnswersWithAnErrorOrAnotherTypeChangeNothing) {
    Start();
    Answer({Txt(TxtBytes({"G=guid-1", "MI1=AA&1", "S=A"}))});
    ResolverSnapshot before = resolver->Snapshot();
    const std::string other = TxtBytes({"G=guid-2", "MI1=BB&2", "S=B"});
    Answer({Txt(other, kDNSServiceErr_Unknown), Txt(other, 0, 1), Txt(other, -65549, 16)});
    ResolverSnapshot after = resolver->Snapshot();
    EXPECT_EQ(after.machineGuid, "guid-1");
    EXPECT_EQ(after.macToIp, before.macToIp);
    EXPECT_EQ(after.services, before.services);
    EXPECT_EQ(after.txtValues, before.txtValues);
    EXPECT_EQ(after.lastResolved, before.lastResolved);
}

TEST_F(ResolverTest, EmptyRecordEmptiesPairsAndServices) {
    Start();
    Answer({Txt(TxtBytes({"G=guid-1", "MI1=AA&1", "S=A"}))});
    ULONGLONG first = resolver->Snapshot().lastResolved;
    ::Sleep(20);
    Answer({Txt("")});
    ResolverSnapshot s = resolver->Snapshot();
    EXPECT_TRUE(s.macToIp.empty());
    EXPECT_TRUE(s.services.empty());
    EXPECT_EQ(s.machineGuid, "guid-1");
    EXPECT_GT(s.lastResolved, first);
}

// A record that goes is told without the Add flag, with its old bytes: after
// a peer's new record (the old one expires a second later when the library
// flushes its cache), or when the record expires. It tells no values.
TEST_F(ResolverTest, RemovedRecordChangesNothing) {
    int changes = 0;
    resolver = std::make_unique<BonjourServiceResolver>(7, kFullName, "peer one", "_vok-tu._tcp.", "local.",
                                                        [&] { ++changes; });
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenQueriesFor(kFullName) == 1; }, 3000));
    const std::string old = TxtBytes({"AN=Old", "G=guid-1", "P=5000", "MI1=AA&10.0.0.1", "S=aBcd"});
    const std::string renewed = TxtBytes({"AN=New", "G=guid-1", "P=6000", "MI1=BB&10.0.0.2", "S=Abcd"});
    Answer({Txt(old)});
    Answer({Txt(renewed)});
    const ResolverSnapshot before = resolver->Snapshot();
    ::Sleep(20);
    ScriptedQueryAnswer gone = Txt(old);
    gone.flags = 0;
    Answer({gone});
    const ResolverSnapshot after = resolver->Snapshot();
    EXPECT_EQ(after.advertisedName, "New");
    EXPECT_EQ(after.peerPort, 6000);
    EXPECT_EQ(after.macToIp, (Pairs{{"BB", "10.0.0.2"}}));
    EXPECT_EQ(after.services, (std::list<uint8_t>{'A', 'b', 'c', 'd'}));
    EXPECT_EQ(after.txtValues, before.txtValues);
    EXPECT_EQ(after.lastResolved, before.lastResolved);
    EXPECT_EQ(changes, 2);
}

TEST_F(ResolverTest, AnswerAfterStopIsIgnored) {
    Start();
    ::Sleep(100);  // the worker is in its select
    // The worker wakes for the answer, and its DNSServiceProcessResult holds
    // it for 500 ms: the destructor sets the stop flag in that time, and the
    // answer is delivered after it.
    ScriptedDnssd_SetProcessDelay(500);
    const std::string txt = TxtBytes({"G=late"});
    ScriptedQueryAnswer late = Txt(txt);
    ASSERT_EQ(ScriptedDnssd_PushQueryAnswers(kFullName, &late, 1), 1);
    ::Sleep(100);
    ULONGLONG begin = ::GetTickCount64();
    resolver.reset();
    EXPECT_GE(::GetTickCount64() - begin, 300u);  // it waited for that delivery
    EXPECT_EQ(ScriptedDnssd_PendingCount(), 0);
    EXPECT_EQ(logcapture::Count("DNS_ServiceQueryRecordReply"), 0u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}

TEST_F(ResolverTest, ServingResolverIsDestroyedWithinASecond) {
    Start();
    ::Sleep(100);  // the worker is in its select
    ULONGLONG begin = ::GetTickCount64();
    resolver.reset();
    ULONGLONG took = ::GetTickCount64() - begin;
    EXPECT_LT(took, 2000u);  // one select time-out of 1 s at most
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    EXPECT_TRUE(logcapture::Contains("BonjourServiceResolver::~BonjourServiceResolver - " +
                                     std::string(kFullName) + " - after wait(0)"));
    EXPECT_TRUE(
        logcapture::Contains("BonjourServiceResolver::ThreadHandlerProc - end - " + std::string(kFullName)));
}

// Peers found together (a LAN coming up) are handed to the TXT query thread
// in batches; the last ones of a burst, fewer than a batch, are not left
// waiting for a further peer.
TEST_F(ResolverTest, EveryResolverOfABurstQueriesItsRecord) {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<BonjourServiceResolver>> burst;
    for (int i = 0; i < 19; ++i) {
        names.push_back("peer" + std::to_string(i) + "._vok-tu._tcp.local.");
        burst.push_back(std::make_unique<BonjourServiceResolver>(7, names.back(), "peer" + std::to_string(i),
                                                                 "_vok-tu._tcp.", "local."));
        EXPECT_EQ(burst.back()->LastError(), 0);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return std::all_of(names.begin(), names.end(), [](const std::string& name) {
                return ScriptedDnssd_OpenQueriesFor(name.c_str()) == 1;
            });
        },
        3000));
    for (auto& resolver : burst) resolver->RequestStop();
    const ULONGLONG begin = ::GetTickCount64();
    burst.clear();
    EXPECT_LT(::GetTickCount64() - begin, 2000u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}

TEST_F(ResolverTest, FailedQueryEndsTheWorker) {
    ScriptedDnssd_SetFailure(SCRIPTED_QUERY, kDNSServiceErr_NoMemory);
    resolver = std::make_unique<BonjourServiceResolver>(7, kFullName, "peer one", "_vok-tu._tcp.", "local.");
    ASSERT_TRUE(logcapture::WaitFor(
        "BonjourServiceResolver::ThreadHandlerProc - " + std::string(kFullName) + " - -65539", 3000));
    ULONGLONG begin = ::GetTickCount64();
    resolver.reset();
    EXPECT_LT(::GetTickCount64() - begin, 500u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}

TEST_F(ResolverTest, SnapshotsWhileAnswersArrive) {
    Start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            ResolverSnapshot s = resolver->Snapshot();
            // One answer's replacement is whole: its two pairs come together.
            EXPECT_TRUE(s.macToIp.empty() || s.macToIp.size() == 2u);
        }
    });
    for (int i = 0; i < 50; ++i) {
        const std::string txt = TxtBytes({"MI1=A" + std::to_string(i) + "&1", "MI2=B" + std::to_string(i) + "&2"});
        Answer({Txt(txt)});
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(resolver->Snapshot().macToIp, (Pairs{{"A49", "1"}, {"B49", "2"}}));
}
