#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../dnssd/TxtBytes.h"
#include "LogCapture.h"
#include "ScriptedDnssd.h"
#include "TableTestSupport.h"
#include "aggregation/AggregatedList.h"
#include "clock/LibraryClock.h"
#include "discovery/BonjourDiscovery.h"
#include "dnssd/BonjourServiceAdvertiser.h"

namespace {

const char* const kType = "_vok-tu._tcp.";

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedDnssd_Reset();
        logcapture::Clear();
        discovery = std::make_unique<BonjourDiscovery>();
        ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_BROWSE) == 1; }, 3000));
    }

    static void Browse(DNSServiceFlags flags, const char* name, uint32_t index, const char* domain = "local.") {
        ScriptedBrowseReply reply{flags, index, 0, name, kType, domain};
        ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(&reply, 1), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    }

    // Answers the TXT query of the instance on one interface and waits until
    // the resolver has parsed it.
    static void Answer(const std::string& fullName, uint32_t index, const std::string& txt) {
        ASSERT_TRUE(WaitUntil([&] { return ScriptedDnssd_OpenQueriesFor(fullName.c_str()) > 0; }, 3000));
        ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, kDNSServiceType_TXT, static_cast<uint16_t>(txt.size()),
                                   txt.data()};
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswersOn(fullName.c_str(), index, &answer, 1), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    }

    std::unique_ptr<BonjourDiscovery> discovery;
};

}  // namespace

TEST_F(DiscoveryTest, WithoutPeersTheListIsEmptied) {
    std::vector<ServiceRecord> list(2);
    list[0].serviceName = "stale";
    discovery->GetServices(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(logcapture::Count("BonjourDiscovery::GetServices"), 2u);
    EXPECT_EQ(logcapture::Count("Entering BonjourServiceHelper::GetServices"), 1u);
}

TEST_F(DiscoveryTest, UnresolvedPeersGiveRecordsWithTheirNamesOnly) {
    Browse(kDNSServiceFlagsAdd, "peer-a", 1);
    Browse(kDNSServiceFlagsAdd, "peer-a", 4242, "other.");  // no interface has this index
    std::vector<ServiceRecord> list(1);
    discovery->GetServices(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fullName, "peer-a._vok-tu._tcp.local.");
    EXPECT_EQ(list[0].serviceName, "peer-a");
    EXPECT_EQ(list[0].serviceType, kType);
    EXPECT_EQ(list[0].domain, "local.");
    EXPECT_EQ(list[0].interfaceIndex, 1u);
    EXPECT_FALSE(list[0].interfaceName.empty());
    EXPECT_EQ(list[1].fullName, "peer-a._vok-tu._tcp.other.");
    EXPECT_EQ(list[1].interfaceIndex, 4242u);
    EXPECT_EQ(list[1].interfaceName, "");
    for (const ServiceRecord& record : list) {
        EXPECT_EQ(record.advertisedName, "");
        EXPECT_EQ(record.machineGuid, "");
        EXPECT_TRUE(record.macToIp.empty());
        EXPECT_TRUE(record.services.empty());
        EXPECT_TRUE(record.txtValues.empty());
        EXPECT_EQ(record.lastResolved, 0u);
    }
}

TEST_F(DiscoveryTest, ResolvedPeerGivesItsTxtValuesAndPort) {
    Browse(kDNSServiceFlagsAdd, "peer-a", 2);
    Answer("peer-a._vok-tu._tcp.local.", 2,
           TxtBytes({"G=guid-a", "AN=Alpha", "P=5000", "MI0=02:77:00:00:00:0A&10.77.0.10", "S=Ab"}));
    std::vector<ServiceRecord> list;
    discovery->GetServices(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].machineGuid, "guid-a");
    EXPECT_EQ(list[0].advertisedName, "Alpha");
    EXPECT_EQ(list[0].macToIp, (std::map<std::string, std::string>{{"02:77:00:00:00:0A", "10.77.0.10"}}));
    EXPECT_EQ(list[0].services, (std::list<uint8_t>{'A', 'b'}));
    EXPECT_EQ(list[0].txtValues.at("P"), "5000");
    EXPECT_GT(list[0].lastResolved, 0u);

    NetworkAddress address = discovery->GetNetworkAddress(2, "peer-a", kType, "local.");
    EXPECT_EQ(address.port, 5000);
    EXPECT_EQ(address.hostName, "");
    EXPECT_EQ(address.ipAddress, "");
    EXPECT_EQ(logcapture::Count("BonjourDiscovery::GetNetworkAddress"), 2u);
}

namespace {

void ExpectSameRecords(const std::vector<ServiceRecord>& kept, const std::vector<ServiceRecord>& fresh) {
    ASSERT_EQ(kept.size(), fresh.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].fullName, fresh[i].fullName);
        EXPECT_EQ(kept[i].serviceName, fresh[i].serviceName);
        EXPECT_EQ(kept[i].serviceType, fresh[i].serviceType);
        EXPECT_EQ(kept[i].domain, fresh[i].domain);
        EXPECT_EQ(kept[i].interfaceName, fresh[i].interfaceName);
        EXPECT_EQ(kept[i].advertisedName, fresh[i].advertisedName);
        EXPECT_EQ(kept[i].interfaceIndex, fresh[i].interfaceIndex);
        EXPECT_EQ(kept[i].machineGuid, fresh[i].machineGuid);
        EXPECT_EQ(kept[i].macToIp, fresh[i].macToIp);
        EXPECT_EQ(kept[i].services, fresh[i].services);
        EXPECT_EQ(kept[i].txtValues, fresh[i].txtValues);
        EXPECT_EQ(kept[i].port, fresh[i].port);
        EXPECT_EQ(kept[i].lastResolved, fresh[i].lastResolved);
    }
}

}  // namespace

// A caller may keep its list between calls (the device query does): what it
// held before must not show through, also after a peer's record changed.
TEST_F(DiscoveryTest, AKeptListGetsEveryFieldAnew) {
    Browse(kDNSServiceFlagsAdd, "peer-a", 2);
    Browse(kDNSServiceFlagsAdd, "peer-b", 4242, "other.");
    Answer("peer-a._vok-tu._tcp.local.", 2,
           TxtBytes({"G=guid-a", "AN=Alpha", "P=5000", "MI0=02:77:00:00:00:0A&10.77.0.10", "S=Ab"}));
    ServiceRecord junk;
    junk.fullName = junk.serviceName = junk.serviceType = junk.domain = "junk that is longer than a short text";
    junk.interfaceName = junk.advertisedName = junk.machineGuid = "junk";
    junk.interfaceIndex = 99;
    junk.macToIp = {{"02:00:00:00:00:99", "10.0.0.99"}, {"02:00:00:00:00:98", "10.0.0.98"}};
    junk.services = {'Z', 'Y', 'X'};
    junk.txtValues = {{"JUNK", "1"}, {"G", "guid-junk"}};
    junk.port = 7;
    junk.lastResolved = 99;
    std::vector<ServiceRecord> kept(3, junk);
    std::vector<ServiceRecord> fresh;
    discovery->GetServices(kept);
    discovery->GetServices(fresh);
    ExpectSameRecords(kept, fresh);

    Answer("peer-a._vok-tu._tcp.local.", 2, TxtBytes({"G=guid-a2", "P=6000", "MI1=02:77:00:00:00:0B&10.77.0.11"}));
    discovery->GetServices(kept);
    fresh.clear();
    discovery->GetServices(fresh);
    EXPECT_EQ(fresh[0].machineGuid, "guid-a2");
    ExpectSameRecords(kept, fresh);
}

TEST_F(DiscoveryTest, NetworkAddressMatchesIndexNameTypeAndTheFirstDomainExactly) {
    Browse(kDNSServiceFlagsAdd, "peer-a", 5);
    Browse(kDNSServiceFlagsAdd, "peer-a", 7);
    Browse(kDNSServiceFlagsAdd, "peer-a", 7, "other.");  // keeps "local."
    Answer("peer-a._vok-tu._tcp.local.", 5, TxtBytes({"P=5005"}));
    Answer("peer-a._vok-tu._tcp.local.", 7, TxtBytes({"P=5007"}));
    struct Case {
        uint32_t index;
        const char* name;
        const char* type;
        const char* domain;
        int32_t port;
    };
    const Case cases[] = {
        {7, "peer-a", kType, "local.", 5007},       {5, "peer-a", kType, "local.", 5005},
        {7, "peer-a", kType, "local", 0},   // differs by the final dot
        {7, "peer-a", kType, "other.", 0},  // the later add's domain was not stored
        {7, "peer-a", "_vok-tu._tcp", "local.", 0}, {7, "Peer-a", kType, "local.", 0},
        {6, "peer-a", kType, "local.", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(discovery->GetNetworkAddress(c.index, c.name, c.type, c.domain).port, c.port)
            << c.index << " " << c.name << " " << c.type << " " << c.domain;

    Browse(0, "peer-a", 7);
    EXPECT_EQ(discovery->GetNetworkAddress(7, "peer-a", kType, "local.").port, 0);
    EXPECT_EQ(discovery->GetNetworkAddress(5, "peer-a", kType, "local.").port, 5005);
}

TEST_F(DiscoveryTest, DestructionEndsAdvertiserBrowserAndTableInOrder) {
    EXPECT_EQ(discovery->advertiser, nullptr);
    discovery->advertiser = std::make_unique<BonjourServiceAdvertiser>(5000, std::list<uint8_t>{'a'});
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_REGISTER) == 1; }, 3000));
    Browse(kDNSServiceFlagsAdd, "peer-a", 2);
    Browse(kDNSServiceFlagsAdd, "peer-b", 2);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDnssd_OpenCount(SCRIPTED_QUERY) == 2; }, 3000));
    logcapture::Clear();
    discovery.reset();
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 0);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    auto lines = logcapture::Lines();
    // The first line that holds both texts.
    auto position = [&](const std::string& text, const std::string& also = "") {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos && lines[i].find(also) != std::string::npos) return i;
        return lines.size();
    };
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("enter   : ("), std::string::npos);
    EXPECT_NE(lines.front().find("BonjourDiscovery::~BonjourDiscovery"), std::string::npos);
    EXPECT_NE(lines.back().find("exit    : ("), std::string::npos);
    EXPECT_NE(lines.back().find("BonjourDiscovery::~BonjourDiscovery"), std::string::npos);
    // The advertiser ends first; the browser stops before the table goes, and
    // the table's resolvers with it.
    std::vector<size_t> order = {
        position("BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- ", "before wait"),
        position("BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- ", "after wait"),
        position("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - before wait"),
        position("BonjourBrowse::~BonjourBrowse -- _vok-tu._tcp. :  - after wait(0)"),
        position("BonjourServiceHelper::~BonjourServiceHelper"),
        position("BonjourServiceResolver::~BonjourServiceResolver"),
        lines.size() - 1};
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
}

// Peers come, resolve and go on the browse and resolver threads while this
// thread takes snapshots: every record must come whole from one resolver.
TEST_F(DiscoveryTest, SnapshotsStayWholeWhilePeersComeResolveAndGo) {
    const std::string names[] = {"peer-0", "peer-1", "peer-2"};
    std::atomic<bool> stop{false};
    std::thread peers([&] {
        for (size_t i = 0; !stop; ++i) {
            const std::string& name = names[i % 3];
            ScriptedBrowseReply add{kDNSServiceFlagsAdd, 2, 0, name.c_str(), kType, "local."};
            ScriptedDnssd_PushBrowseReplies(&add, 1);
            std::string fullName = name + "._vok-tu._tcp.local.";
            WaitUntil([&] { return ScriptedDnssd_OpenQueriesFor(fullName.c_str()) > 0 || stop; }, 3000);
            std::string txt = TxtBytes({"G=guid-" + name, "P=" + std::to_string(6000 + i % 3), "AN=" + name});
            ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, kDNSServiceType_TXT,
                                       static_cast<uint16_t>(txt.size()), txt.data()};
            ScriptedDnssd_PushQueryAnswers(fullName.c_str(), &answer, 1);
            if (i % 2 == 1) {
                ScriptedBrowseReply remove{0, 2, 0, names[(i + 1) % 3].c_str(), kType, "local."};
                ScriptedDnssd_PushBrowseReplies(&remove, 1);
            }
            WaitUntil([] { return ScriptedDnssd_PendingCount() < 4; }, 3000);
        }
    });
    size_t snapshots = 0, resolved = 0;
    ULONGLONG end = ::GetTickCount64() + 3000;
    std::vector<ServiceRecord> list;
    while (::GetTickCount64() < end) {
        discovery->GetServices(list);
        ++snapshots;
        for (const ServiceRecord& record : list) {
            EXPECT_EQ(record.fullName, record.serviceName + "._vok-tu._tcp.local.");
            if (record.lastResolved == 0) continue;
            ++resolved;
            EXPECT_EQ(record.machineGuid, "guid-" + record.serviceName);
            EXPECT_EQ(record.advertisedName, record.serviceName);
            EXPECT_EQ(record.txtValues.at("G"), record.machineGuid);
            int32_t port = discovery->GetNetworkAddress(2, record.serviceName, kType, "local.").port;
            EXPECT_TRUE(port == 0 || (port >= 6000 && port <= 6002)) << port;
        }
    }
    stop = true;
    peers.join();
    EXPECT_GT(snapshots, 10u);
    EXPECT_GT(resolved, 0u);
}

namespace {

// A device query of the facade on a thread of its own, so that a wait that
// does not end fails the test instead of blocking it.
class QueryThread {
public:
    explicit QueryThread(AggregatedList& list) {
        thread = std::thread([this, &list] {
            started = true;
            list.UpdateFromBonjour();
            done = true;
        });
        // Whether or not its wait has begun yet, the stopped clock holds it
        // until the test moves it.
        EXPECT_TRUE(WaitUntil([this] { return started.load(); }, 3000));
    }
    ~QueryThread() { thread.join(); }
    bool Done() const { return done; }
    bool Ends() const {
        return WaitUntil([this] { return done.load(); }, 3000);
    }

private:
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

struct StoppedClock {
    StoppedClock() { LibraryClock::Stop(); }
    ~StoppedClock() { LibraryClock::Start(); }
};

}  // namespace

// The query waits for a TXT record that has not come only until 1 s after its
// service was found, and never again after that; a record that comes ends
// the wait at the query's next look. The clock is stopped and moved by hand.
TEST_F(DiscoveryTest, AQueryWaitsForAMissingTxtRecordOnlyWithinASecondOfTheDiscovery) {
    AggregatedList list(discovery.get());
    StoppedClock clock;
    Browse(kDNSServiceFlagsAdd, "silent", 2);
    {
        QueryThread query(list);
        LibraryClock::Advance(900);
        EXPECT_FALSE(WaitUntil([&] { return query.Done(); }, 200));
        LibraryClock::Advance(100);
        EXPECT_TRUE(query.Ends());
    }
    {
        QueryThread again(list);  // the clock stands still: no wait at all
        EXPECT_TRUE(again.Ends());
    }
    Browse(kDNSServiceFlagsAdd, "late", 2);
    {
        QueryThread query(list);
        EXPECT_FALSE(WaitUntil([&] { return query.Done(); }, 200));
        Answer("late._vok-tu._tcp.local.", 2, TxtBytes({"G=LATE-GUID", "MI1=02:aa:bb:cc:dd:07&10.0.0.7"}));
        // The record's arrival wakes the query, which looks again once the
        // rest of a burst has had 1 ms to come: before its next 50 ms step.
        LibraryClock::Advance(1);
        EXPECT_TRUE(query.Ends());
    }
}
