// Wide-area browses and record queries: polls compared into adds and
// removes, leases that are not renewed, backoff while the server is silent.
#include "WideAreaFixture.h"

namespace {

using namespace wide_area_test;

class WideAreaPollerTest : public WideAreaFixture {};

TEST_F(WideAreaPollerTest, PollsCompareAnswersIntoAddsAndRemovesEveryTenSeconds) {
    BrowseWith({Ptr("A"), Ptr("B")});
    EXPECT_EQ(EventsOf("browse+").size(), 2u);
    struct Step {
        std::vector<DnsRecord> answers;
        std::vector<std::string> added, removed;
    } steps[] = {
        {{Ptr("A"), Ptr("B")}, {}, {}},
        {{Ptr("b"), Ptr("C")}, {"C"}, {"A"}},  // names compare without case
        {{}, {}, {"B", "C"}},  // reported under the first spelling
    };
    for (auto& step : steps) {
        events.clear();
        AdvanceTo(now + WideAreaEngine::kDefaultPollMs);
        const Packet* poll = LastQuery(kTypeInZone, dns::kTypePtr);
        ASSERT_NE(poll, nullptr);
        EXPECT_EQ(poll->at, now);
        Answer(*poll, 0, step.answers);
        std::vector<std::string> added, removed;
        for (const auto& e : EventsOf("browse+")) added.push_back(e.name);
        for (const auto& e : EventsOf("browse-")) removed.push_back(e.name);
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(added, step.added);
        if (step.removed.size() == 2) std::sort(step.removed.begin(), step.removed.end());
        EXPECT_EQ(removed, step.removed);
    }
}

TEST_F(WideAreaPollerTest, AnInstanceWhoseLeaseIsNotRenewedForThreePeriodsIsRemovedAndComesBackWhenItIs) {
    BrowseWith({Ptr("Gone"), Ptr("Live"), Ptr("Foreign")});
    ASSERT_EQ(EventsOf("browse+").size(), 3u);
    uint64_t stamp = 100;
    const uint64_t start = now;
    // The server answers every poll and lease query; "Live" renews its lease,
    // "Gone" never does, "Foreign" has none (a registrant of another kind).
    while (now < start + 3 * WideAreaEngine::kRefreshMs + 60000) {
        AdvanceTo(now + 1000);
        for (auto& p : std::vector<Packet>(sent)) {
            if (p.at != now || p.IsUpdate()) continue;
            const DnsName& q = p.message.questions[0].name;
            if (q.Equals(kTypeInZone)) {
                Answer(p, 0, {Ptr("Gone"), Ptr("Live"), Ptr("Foreign")});
            } else if (q.Equals(kTypeInZone.Child("Gone").Child("_lease"))) {
                Answer(p, 0, {Lease("Gone", "1")});
            } else if (q.Equals(kTypeInZone.Child("Live").Child("_lease"))) {
                Answer(p, 0, {Lease("Live", std::to_string(++stamp).c_str())});
            } else {
                Answer(p, dns::kRcodeNxDomain);
            }
        }
    }
    auto removed = EventsOf("browse-");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].name, "Gone");
    events.clear();
    const DnsName goneLease = kTypeInZone.Child("Gone").Child("_lease");
    const Packet* check = AdvanceUntilSent([&](const Packet& p) { return p.message.questions.at(0).name.Equals(goneLease); },
                                           WideAreaEngine::kRefreshMs);
    ASSERT_NE(check, nullptr);
    Answer(*check, 0, {Lease("Gone", "2")});
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_EQ(EventsOf("browse+")[0].name, "Gone");
}

TEST_F(WideAreaPollerTest, ARecordQueryReportsNewDataAsAnAddAndOldDataAsARemove) {
    const DnsName full = kTypeInZone.Child("A");
    engine.Query(3, full, dns::kTypeTxt, dns::kClassIn, now);
    engine.Query(4, Name("A._vok-tu._tcp.local."), dns::kTypeTxt, dns::kClassIn, now);  // left to multicast
    engine.Run(now);
    ASSERT_EQ(sent.size(), 1u);
    Answer(*LastQuery(full, dns::kTypeTxt), 0, {Rr(full, dns::kTypeTxt, {3, 'a', '=', '1'})});
    AdvanceTo(now + WideAreaEngine::kDefaultPollMs);
    Answer(*LastQuery(full, dns::kTypeTxt), 0, {Rr(full, dns::kTypeTxt, {3, 'a', '=', '2'})});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "query+");
    EXPECT_EQ(events[0].rdata, (std::vector<uint8_t>{3, 'a', '=', '1'}));
    EXPECT_EQ(events[1].kind, "query-");
    EXPECT_EQ(events[2].kind, "query+");
    EXPECT_EQ(events[2].rdata, (std::vector<uint8_t>{3, 'a', '=', '2'}));
    EXPECT_EQ(events[0].name, "A._vok-tu._tcp.lab.example.");
}

TEST_F(WideAreaPollerTest, PollsBackOffWhileTheServerIsSilentAndNoPollIsFasterThanOncePerSecond) {
    engine.SetPollInterval(10);
    engine.Browse(2, kType, now);
    AdvanceTo(now + 30000);
    std::vector<uint64_t> firsts;  // first attempt of each poll
    for (size_t i = 0; i < sent.size(); ++i)
        if (i == 0 || sent[i].message.id != sent[i - 1].message.id) firsts.push_back(sent[i].at);
    ASSERT_GE(firsts.size(), 3u);
    EXPECT_EQ(firsts[1] - firsts[0], 7000u + 1000u);   // three attempts, then 1 s
    EXPECT_EQ(firsts[2] - firsts[1], 7000u + 2000u);   // then 2 s
}

}  // namespace
