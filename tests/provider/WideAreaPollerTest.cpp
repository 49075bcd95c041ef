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
        {{}, {}, {"B", "C"}},                  // reported under the first spelling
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
    const Packet* check =
        AdvanceUntilSent([&](const Packet& p) { return p.message.questions.at(0).name.Equals(goneLease); },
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
    EXPECT_EQ(firsts[1] - firsts[0], 7000u + 1000u);  // three attempts, then 1 s
    EXPECT_EQ(firsts[2] - firsts[1], 7000u + 2000u);  // then 2 s
}

// The zone's answers meet the link's filter: an instance name with a NUL
// would reach the host as another peer's name cut short, one with a line
// break would forge a line of the log.
TEST_F(WideAreaPollerTest, ZoneAnswersGoThroughTheControlByteFilterOfTheLink) {
    const std::string nul("Office Printer\0-attacker", 24);
    const std::string lineBreak = "Evil\ndnssd: \"Office Printer\" registered in lab.example.";
    auto ptr = [](const std::string& label) {
        return Rr(kTypeInZone, dns::kTypePtr, Wire(kTypeInZone.Child(label)));
    };
    BrowseWith({ptr(nul), ptr(lineBreak), Ptr("Office Printer")});
    const auto added = EventsOf("browse+");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "Office Printer");
    AdvanceTo(now + 1000);
    EXPECT_TRUE(LogsMention("dropped 2 records of the zone (the latest: a name with a control byte)"));
    for (const auto& line : logs) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// One browse holds at most kMaxInstances of the zone's instances; those it
// holds stay while new ones past the cap are refused and counted.
TEST_F(WideAreaPollerTest, ABrowseHoldsAtMostTheCapOfInstancesFromTheZone) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("Instance-" + std::to_string(1000 + i));
    std::vector<DnsRecord> all;
    for (const auto& n : names) all.push_back(Ptr(n.c_str()));
    engine.Browse(2, kType, now);
    engine.Run(now);
    Answer(*LastQuery(kTypeInZone, dns::kTypePtr), 0, all, 0, true);
    EXPECT_EQ(EventsOf("browse+").size(), WideAreaPoller::kMaxInstances);
    AdvanceTo(now + 1000);
    EXPECT_TRUE(
        LogsMention("dropped 44 records of the zone (the latest: new instances past the cap of a browse)"));
    events.clear();
    AdvanceTo(now + WideAreaEngine::kDefaultPollMs);
    Answer(*LastQuery(kTypeInZone, dns::kTypePtr), 0, all, 0, true);
    EXPECT_TRUE(events.empty());  // the same 256, none traded for another
}

// A lease record is a few bytes; a truncated answer to its query is taken as
// it came instead of fetching a record of any size over TCP.
TEST_F(WideAreaPollerTest, ALeaseAnswerIsNeverAskedAgainOverTcp) {
    BrowseWith({Ptr("A")});
    engine.Run(now);
    const Packet* lease = LastQuery(kTypeInZone.Child("A").Child("_lease"), dns::kTypeTxt);
    ASSERT_NE(lease, nullptr);
    const size_t before = sent.size();
    Answer(*lease, 0, {Lease("A", "1")}, dns::kFlagTruncated);
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
}

}  // namespace

namespace {

using namespace wide_area_test;

class WideAreaSerialTest : public WideAreaFixture {
protected:
    static DnsRecord Soa(uint32_t serial) {
        std::vector<uint8_t> rdata = Wire(Name("ns.lab.example."));
        const std::vector<uint8_t> admin = Wire(Name("admin.lab.example."));
        rdata.insert(rdata.end(), admin.begin(), admin.end());
        for (uint32_t field : {serial, 3600u, 600u, 86400u, 60u})
            for (int shift = 24; shift >= 0; shift -= 8) rdata.push_back(static_cast<uint8_t>(field >> shift));
        return Rr(Name("lab.example."), dns::kTypeSoa, rdata);
    }
    // Moves on to the next serial read and answers it with `serial`.
    void AnswerNextSerial(uint32_t serial) {
        const size_t before = serialQueries.size();
        while (serialQueries.size() == before) AdvanceTo(now + 100);
        Answer(serialQueries.back(), 0, {Soa(serial)});
    }
    size_t Asked(const DnsName& name, uint16_t type) const {
        return std::count_if(sent.begin(), sent.end(), [&](const Packet& p) {
            return p.message.questions.size() == 1 && p.message.questions[0].name.Equals(name) &&
                   p.message.questions[0].type == type;
        });
    }
    const DnsName txtName = kTypeInZone.Child("A");
};

TEST_F(WideAreaSerialTest, TheSerialIsReadEverySecondAndAHalfAndItsChangeBrowsesAgainAtOnce) {
    BrowseWith({});
    engine.Query(3, txtName, dns::kTypeTxt, dns::kClassIn, now);
    engine.Run(now);
    Answer(*LastQuery(txtName, dns::kTypeTxt), 0, {Rr(txtName, dns::kTypeTxt, {3, 'a', '=', '1'})});
    ASSERT_EQ(serialQueries.size(), 1u);
    Answer(serialQueries.back(), 0, {Soa(7)});
    sent.clear();
    const uint64_t start = now;
    // The same serial: nothing is asked again until the browse's own poll.
    for (int i = 0; i < 5; ++i) AnswerNextSerial(7);
    EXPECT_EQ(now - start, 5 * WideAreaPoller::kSerialMs);
    EXPECT_TRUE(sent.empty());
    // A new serial: the browse at once, and it finds the new instance.
    AnswerNextSerial(8);
    engine.Run(now);
    const Packet* browse = LastQuery(kTypeInZone, dns::kTypePtr);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->at, now);
    Answer(*browse, 0, {Ptr("New")});
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_EQ(EventsOf("browse+")[0].name, "New");
    // The record query, answered over 2 s ago, is asked again too.
    EXPECT_EQ(Asked(txtName, dns::kTypeTxt), 1u);
    EXPECT_EQ(LastQuery(txtName, dns::kTypeTxt)->at, now);
}

TEST_F(WideAreaSerialTest, AfterAChangeRecordQueriesAreAskedFromABudgetLongestUnaskedFirst) {
    BrowseWith({});
    std::vector<DnsName> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(kTypeInZone.Child("I" + std::to_string(i)));
        engine.Query(10 + i, names.back(), dns::kTypeTxt, dns::kClassIn, now);
        engine.Run(now);
        Answer(*LastQuery(names.back(), dns::kTypeTxt), 0, {});
        now += 10;  // each answered a little after the one before
    }
    Answer(serialQueries.back(), 0, {Soa(7)});
    AnswerNextSerial(7);
    AnswerNextSerial(8);  // over 2 s after the last answer
    engine.Run(now);
    const uint64_t changed = now;
    auto askedSince = [&](uint64_t since) {
        std::vector<size_t> asked;
        for (size_t i = 0; i < names.size(); ++i)
            if (const Packet* p = LastQuery(names[i], dns::kTypeTxt); p != nullptr && p->at >= since)
                asked.push_back(i);
        return asked;
    };
    std::vector<size_t> first = askedSince(changed);
    ASSERT_EQ(first.size(), static_cast<size_t>(WideAreaPoller::kQueryBurst));
    EXPECT_EQ(first.front(), 0u);  // the oldest answers first
    EXPECT_EQ(first.back(), 19u);
    for (auto& p : std::vector<Packet>(sent))
        if (p.at == now && p.message.questions[0].type == dns::kTypeTxt) Answer(p, 0, {});
    AdvanceTo(changed + 1000);
    EXPECT_EQ(askedSince(changed).size(), WideAreaPoller::kQueryBurst + 2u);
    AdvanceTo(changed + 10000 + 100);
    EXPECT_EQ(askedSince(changed).size(), 40u);
}

// Each read of the serial is three attempts over 7 s; a server that answers
// none is asked again after 1.5 s, 3 s, 6 s ... up to 5 min, and once it
// answers, every 1.5 s again.
TEST_F(WideAreaSerialTest, ASilentServersSerialIsReadAfterADoublingWaitAndAtTheNormalRateOnceItAnswers) {
    engine.Browse(2, kType, now);
    AdvanceTo(now + 30 * 60 * 1000);
    std::vector<uint64_t> firsts;  // first attempt of each read
    for (size_t i = 0; i < serialQueries.size(); ++i)
        if (i == 0 || serialQueries[i].message.id != serialQueries[i - 1].message.id)
            firsts.push_back(serialQueries[i].at);
    ASSERT_GE(firsts.size(), 11u);
    uint64_t wait = WideAreaPoller::kSerialMs;
    for (size_t i = 1; i < firsts.size(); ++i) {
        EXPECT_EQ(firsts[i] - firsts[i - 1], 7000u + wait) << "read " << i;
        wait = std::min(wait * 2, WideAreaPoller::kMaxRetryMs);
    }
    EXPECT_EQ(wait, WideAreaPoller::kMaxRetryMs);  // the cap was reached
    AnswerNextSerial(7);
    for (int i = 0; i < 3; ++i) {
        const uint64_t answered = now;
        AnswerNextSerial(7);
        EXPECT_EQ(now - answered, WideAreaPoller::kSerialMs);
    }
}

// A busy zone whose serial changes at every read, on a server that turns the
// browse down (SERVFAIL): the browse keeps its doubling wait, 10 s then 20 s.
TEST_F(WideAreaSerialTest, AChangedSerialDoesNotCutABrowsesBackoffShort) {
    constexpr uint16_t kServFail = 2;
    engine.Browse(2, kType, now);
    engine.Run(now);
    const uint64_t start = now;
    uint32_t serial = 7;
    std::vector<uint64_t> asked;
    while (now < start + 60000) {
        for (auto& p : std::vector<Packet>(serialQueries))
            if (p.at == now) Answer(p, 0, {Soa(serial++)});
        for (auto& p : std::vector<Packet>(sent))
            if (p.at == now && p.message.questions[0].name.Equals(kTypeInZone)) {
                asked.push_back(now - start);
                Answer(p, kServFail);
            }
        AdvanceTo(now + 100);
    }
    EXPECT_GT(serial, 30u);  // the serial was read and changed all along
    EXPECT_EQ(asked,
              (std::vector<uint64_t>{0, WideAreaEngine::kDefaultPollMs, 3 * WideAreaEngine::kDefaultPollMs}));
}

TEST_F(WideAreaSerialTest, WhileTheSerialStaysRecordQueriesAndLeaseReadsWaitAndWithoutOneEverythingIsPolled) {
    BrowseWith({Ptr("A")});
    engine.Query(3, txtName, dns::kTypeTxt, dns::kClassIn, now);
    engine.Run(now);
    Answer(*LastQuery(txtName, dns::kTypeTxt), 0, {});
    const DnsName lease = kTypeInZone.Child("A").Child("_lease");
    Answer(*LastQuery(lease, dns::kTypeTxt), 0, {Lease("A", "1")});
    const uint64_t start = now;
    // The server answers the serial (always 7), browses and record queries.
    auto serve = [&](uint64_t until, bool serials) {
        while (now < until) {
            AdvanceTo(now + 100);
            for (auto& p : std::vector<Packet>(serialQueries))
                if (p.at == now && serials) Answer(p, 0, {Soa(7)});
            for (auto& p : std::vector<Packet>(sent))
                if (p.at == now) Answer(p, 0, {});
        }
    };
    serve(start + WideAreaPoller::kQuietQueryMs - 1000, true);
    EXPECT_EQ(Asked(txtName, dns::kTypeTxt), 1u);  // only the first
    EXPECT_EQ(Asked(lease, dns::kTypeTxt), 1u);
    serve(start + WideAreaPoller::kQuietQueryMs + 1000, true);
    EXPECT_EQ(Asked(txtName, dns::kTypeTxt), 2u);      // the quiet fallback
    EXPECT_GE(Asked(kTypeInZone, dns::kTypePtr), 6u);  // the browse's own poll goes on
    // A server that gives no serial: every poll interval, as without a watch.
    const size_t before = Asked(txtName, dns::kTypeTxt);
    serve(now + 3 * WideAreaEngine::kDefaultPollMs + 8000, false);
    EXPECT_GE(Asked(txtName, dns::kTypeTxt) - before, 3u);
}

}  // namespace
