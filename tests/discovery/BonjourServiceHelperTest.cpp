#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../dnssd/TxtBytes.h"
#include "CreateEventFailure.h"
#include "LogCapture.h"
#include "ScriptedDnssd.h"
#include "TableTestSupport.h"
#include "discovery/BonjourServiceHelper.h"

namespace {

const std::string kType = "_vok-tu._tcp.";
constexpr uint32_t kAdd = BONJOUR_EVENT_ADD_SERVICE;
constexpr uint32_t kRemove = BONJOUR_EVENT_REMOVE_SERVICE;

// Queries that the resolvers started, waited for since their threads start
// them.
bool QueriesStarted(int32_t count) {
    return WaitUntil([&] { return ScriptedDnssd_CallCount(SCRIPTED_QUERY) >= count; }, 3000) &&
           ScriptedDnssd_CallCount(SCRIPTED_QUERY) == count;
}

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        logcapture::Clear();
        table = std::make_unique<BonjourServiceHelper>();
        table->SetCallback(EventRecorder::Record, &events);
    }

    EventRecorder events;
    std::unique_ptr<BonjourServiceHelper> table;
};

}  // namespace

TEST_F(TableTest, SetCallbackSendsOneUpdateEventOutsideTheLock) {
    EXPECT_EQ(events.Codes(), std::vector<uint32_t>{BONJOUR_EVENT_UPDATE_SERVICE});
    EXPECT_EQ(logcapture::Count("send event BONJOUR_EVENT_UPDATE_SERVICE"), 1u);
    // A null callback is stored and gets no event; adds are then silent.
    table->SetCallback(nullptr, nullptr);
    table->AddService("peer-a", kType, "local.", 2);
    EXPECT_EQ(events.Codes().size(), 1u);
    EXPECT_EQ(logcapture::Count("send event"), 1u);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/2/local."});
}

TEST_F(TableTest, TypeFilterAcceptsOnlyTheExactServiceType) {
    const char* refused[] = {"_vok-tu._tcp", "_VOK-TU._TCP.", "_vok-tu._udp.", "", "_vok-tu._tcp.."};
    for (const char* type : refused) {
        table->AddService("peer-a", type, "local.", 2);
        EXPECT_TRUE(logcapture::Contains(std::string("BonjourServiceHelper::AddService - ") + type +
                                         " : peer-a : local. : 2"))
            << type;
    }
    EXPECT_EQ(logcapture::Count("skip    : ("), std::size(refused));
    EXPECT_EQ(logcapture::Count("Entering BonjourServiceHelper::AddService"), 0u);
    EXPECT_TRUE(Entries(*table).empty());
    EXPECT_EQ(events.Codes().size(), 1u);  // the update event only
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_QUERY), 0);
}

TEST_F(TableTest, FirstAddCreatesEveryLevelAndOneResolver) {
    table->AddService("peer-a", kType, "local.", 2);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/2/local."});
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd}));
    ASSERT_TRUE(QueriesStarted(1));
    ScriptedCall query;
    ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_QUERY, 0, &query), 0);
    EXPECT_STREQ(query.fullName, "peer-a._vok-tu._tcp.local.");
    EXPECT_EQ(query.interfaceIndex, 2u);
    for (const char* line : {"Entering BonjourServiceHelper::AddService", "enter   : (", "exit    : (",
                             "exit 02 : (", "Exiting BonjourServiceHelper::AddService"})
        EXPECT_TRUE(logcapture::Contains(line)) << line;
    EXPECT_TRUE(logcapture::Contains("BonjourServiceHelper::AddService - " + kType + " : peer-a : local. : 2"));
}

TEST_F(TableTest, RepeatedAddKeepsTheFirstDomainAndResolverAndStillSendsItsEvent) {
    table->AddService("peer-a", kType, "local.", 2);
    table->AddService("peer-a", kType, "other.", 2);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/2/local."});
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd, kAdd}));
    EXPECT_TRUE(QueriesStarted(1));
}

TEST_F(TableTest, OneInstanceOnTwoInterfacesHasTwoEntriesInOrder) {
    table->AddService("peer-a", kType, "local.", 5);
    table->AddService("peer-a", kType, "local.", 7);
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{kType + "/peer-a/5/local.", kType + "/peer-a/7/local."}));
    ASSERT_TRUE(QueriesStarted(2));
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == 2; }, 3000));

    table->RemoveService("peer-a", kType, "local.", 5);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/7/local."});
    // The resolver of index 5 is gone, with its query, when the remove returns.
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 1);
    // The two resolver threads start their queries in either order.
    for (int32_t i = 0; i < 2; ++i) {
        ScriptedCall query;
        ASSERT_EQ(ScriptedDnssd_GetCall(SCRIPTED_QUERY, i, &query), 0);
        EXPECT_EQ(query.open, query.interfaceIndex == 7 ? 1 : 0) << query.interfaceIndex;
    }
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd, kAdd, kRemove}));
    EXPECT_EQ(logcapture::Count("RemoveService - delete resolver for " + kType + " : peer-a : local. : 5"), 1u);
}

TEST_F(TableTest, RemoveThatMatchesNothingChangesNothingAndStillSendsItsEvent) {
    table->AddService("peer-a", kType, "local.", 2);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == 1; }, 3000));
    struct Case {
        const char* name;
        std::string type;
        uint32_t index;
    };
    const Case cases[] = {
        {"peer-b", kType, 2},           // unknown instance
        {"peer-a", "_other._tcp.", 2},  // unknown type
        {"peer-a", kType, 3},           // unknown interface
        {"PEER-A", kType, 2},           // names compare case-sensitively
    };
    for (const Case& c : cases) table->RemoveService(c.name, c.type, "local.", c.index);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/2/local."});
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 1);
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd, kRemove, kRemove, kRemove, kRemove}));
    EXPECT_EQ(logcapture::Count("delete resolver"), 0u);
    EXPECT_EQ(logcapture::Count("exit 03 : ("), std::size(cases));
}

TEST_F(TableTest, RemoveIgnoresTheDomain) {
    table->AddService("peer-a", kType, "local.", 2);
    table->RemoveService("peer-a", kType, "elsewhere.", 2);
    EXPECT_TRUE(Entries(*table).empty());
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}

TEST_F(TableTest, RemovalsKeepTheOrderOfTheOthersAndAReaddGoesLast) {
    for (const char* name : {"peer-a", "peer-b", "peer-c"}) table->AddService(name, kType, "local.", 2);
    table->RemoveService("peer-b", kType, "local.", 2);
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{kType + "/peer-a/2/local.", kType + "/peer-c/2/local."}));
    table->RemoveService("peer-a", kType, "local.", 2);
    table->AddService("peer-a", kType, "local.", 2);
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{kType + "/peer-c/2/local.", kType + "/peer-a/2/local."}));
    // The last entry of the only type takes its type entry with it; the next
    // add creates it again.
    table->RemoveService("peer-c", kType, "local.", 2);
    table->RemoveService("peer-a", kType, "local.", 2);
    EXPECT_TRUE(table->GetServices().empty());
    table->AddService("peer-d", kType, "local.", 4);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-d/4/local."});
}

TEST_F(TableTest, DestructionDestroysEveryResolverAndSendsNothingMore) {
    for (uint32_t index : {2u, 3u}) table->AddService("peer-a", kType, "local.", index);
    table->AddService("peer-b", kType, "local.", 2);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == 3; }, 3000));
    size_t eventsBefore = events.Codes().size();
    ULONGLONG start = ::GetTickCount64();
    table.reset();
    EXPECT_LT(::GetTickCount64() - start, 3u * 1500u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    EXPECT_EQ(logcapture::Count("BonjourServiceResolver::~BonjourServiceResolver - "),
              6u);  // before and after wait
    EXPECT_EQ(events.Codes().size(), eventsBefore);
    auto lines = logcapture::Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.back().find("exit    : ("), std::string::npos);
    EXPECT_NE(lines.back().find("BonjourServiceHelper::~BonjourServiceHelper"), std::string::npos);
}

TEST_F(TableTest, AResolverThatCannotBeCreatedLeavesTheTableUnlockedAndTheNextAddCreatesIt) {
    {
        // No resolver can be made on this thread.
        CreateEventFailure failure;
        ASSERT_TRUE(failure.Installed());
        table->AddService("peer-a", kType, "local.", 2);
    }
    EXPECT_TRUE(logcapture::Contains(
        "BonjourServiceResolver::BonjourServiceResolver - peer-a._vok-tu._tcp.local. - CreateEvent failed"));
    EXPECT_TRUE(logcapture::Contains("BonjourServiceHelper::AddService - no resolver (-100) - " + kType +
                                     " : peer-a : local. : 2"));
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd}));
    // Another thread can take the table lock: the failure left it free.
    auto seen = std::make_shared<std::vector<std::string>>();
    auto read = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([&table = *table, seen, read] {
        *seen = Entries(table);
        *read = true;
    });
    bool unlocked = WaitUntil([&] { return read->load(); }, 3000);
    if (!unlocked) reader.detach();  // stuck on the lock: fail instead of hanging
    ASSERT_TRUE(unlocked);
    reader.join();
    EXPECT_EQ(*seen, std::vector<std::string>{kType + "/peer-a/2/local. -"});
    EXPECT_EQ(ScriptedDnssd_CallCount(SCRIPTED_QUERY), 0);

    table->AddService("peer-a", kType, "local.", 2);
    EXPECT_EQ(Entries(*table), std::vector<std::string>{kType + "/peer-a/2/local."});
    EXPECT_TRUE(QueriesStarted(1));
    EXPECT_EQ(events.Codes(), (std::vector<uint32_t>{0, kAdd, kAdd}));
}

TEST_F(TableTest, FiftyServingResolversEndTogether) {
    for (int i = 0; i < 50; ++i) table->AddService("peer-" + std::to_string(i), kType, "local.", 2);
    ASSERT_TRUE(QueriesStarted(50));
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == 50; }, 3000));
    ULONGLONG start = ::GetTickCount64();
    table.reset();
    // Told all at once, they do not wait for each other: one resolver waiting
    // in turn for each would take many seconds.
    EXPECT_LT(::GetTickCount64() - start, 1500u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    EXPECT_EQ(logcapture::Count("BonjourServiceResolver::ThreadHandlerProc - end - peer-"), 50u);
}

// More instances than one query thread serves: every one gets its answer,
// and they still end together.
TEST_F(TableTest, TwoHundredResolversAcrossQueryThreadsAllTakeTheirAnswers) {
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) table->AddService("peer-" + std::to_string(i), kType, "local.", 2);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == kCount; }, 5000));
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "peer-" + std::to_string(i);
        const std::string txt = TxtBytes({"G=guid-" + name});
        ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, kDNSServiceType_TXT, static_cast<uint16_t>(txt.size()),
                                   txt.data()};
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswers((name + "._vok-tu._tcp.local.").c_str(), &answer, 1), 1);
    }
    auto resolved = [&] {
        int count = 0;
        for (const auto& type : table->GetServices())
            for (const auto& instance : type.instances)
                for (const auto& entry : instance.interfaces)
                    if (entry.record && entry.record->machineGuid == "guid-" + instance.serviceName) ++count;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return resolved() == kCount; }, 5000)) << resolved();
    ULONGLONG start = ::GetTickCount64();
    table.reset();
    EXPECT_LT(::GetTickCount64() - start, 1500u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}
