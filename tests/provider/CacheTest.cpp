// The record cache behind the querier: refreshes, expiry, goodbyes,
// reconfirmation and records whose queries go unanswered.
#include "EngineTest.h"

namespace {

// RFC 6762 section 10.4: a goodbye from an address other than the one the
// record came from is not its owner's word; the record is asked for at once
// and after a second, and goes only if no answer renews it within 3 s.
TEST_F(EngineTest, AGoodbyeFromAnotherAddressIsReconfirmed) {
    constexpr uint32_t kForger = 0x0A000042;  // 10.0.0.66
    engine.Browse(5, 0, kType, now);
    struct Case {
        const char* instance;
        bool ownerAnswers;
    } cases[] = {{"Kept", true}, {"Gone", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        events.clear();
        Inject(Response({Ptr(c.instance, 4500)}));
        AdvanceTo(now + 100);
        sent.clear();
        const uint64_t goodbye = now;
        Inject(Response({Ptr(c.instance, 0)}), 5353, kForger);
        AdvanceTo(now + 1);
        auto asks = [&] {
            return Matching([&](const DnsMessage& m) {
                bool asked = !m.IsResponse() &&
                             std::any_of(m.questions.begin(), m.questions.end(), [](const DnsQuestion& q) {
                                 return q.type == dns::kTypePtr && q.name.Equals(kType);
                             });
                // The record in question is no known answer of ours.
                const DnsRecord disputed = Ptr(c.instance, 0);
                return asked && std::none_of(m.answers.begin(), m.answers.end(),
                                             [&](const DnsRecord& r) { return r.SameData(disputed); });
            });
        };
        ASSERT_EQ(asks().size(), 1u);
        if (c.ownerAnswers) Inject(Response({Ptr(c.instance, 4500)}));
        AdvanceTo(goodbye + 2900);
        EXPECT_TRUE(EventsOf("browse-").empty());
        EXPECT_EQ(asks().size(), c.ownerAnswers ? 1u : 2u);
        AdvanceTo(goodbye + 5000);
        auto removed = EventsOf("browse-");
        ASSERT_EQ(removed.size(), c.ownerAnswers ? 0u : 1u);
        if (!c.ownerAnswers) {
            EXPECT_EQ(removed[0].at, goodbye + 3000);
        }
    }
}

// The records of refused instances are not cached: a flood of them leaves
// room for a real peer's new TXT record.
TEST_F(EngineTest, RecordsOfRefusedInstancesDoNotFillTheCache) {
    engine.Browse(5, 0, kType, now);
    engine.Query(6, 0, kType.Child("Real"), dns::kTypeTxt, dns::kClassIn, now);
    Inject(Response({Ptr("Real", 4500), Txt("Real", {3, 'v', '=', '1'}, 4500)}));
    for (int i = 0; i < 9000; ++i) {
        const std::string name = "forged " + std::to_string(i);
        Inject(Response({Ptr(name.c_str(), 4500), Srv(name.c_str(), 9, "hostile.local."),
                         Txt(name.c_str(), {3, 'G', '=', 'x'}, 4500)}),
               5353, 0x0A000042);
    }
    AdvanceTo(now + 2000);
    Inject(Response({Txt("Real", {3, 'v', '=', '2'}, 4500)}));
    auto answers = EventsOf("query+");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().rdata, (std::vector<uint8_t>{3, 'v', '=', '2'}));
    EXPECT_EQ(EventsOf("browse+").size(), 1u + 256u);
}

// One instance that is taken may not fill the cache with records of its
// own (TXT records of ever other data, none flushing the others, or
// addresses of ever other value): a real peer's instance that comes later is
// still found, and the flood takes the place of its own kind only, not of
// the instance's SRV.
TEST_F(EngineTest, RecordsOfOneInstanceDoNotFillTheCache) {
    constexpr uint32_t kForger = 0x0A000042;  // 10.0.0.66
    engine.Browse(5, 0, kType, now);
    struct Case {
        const char* forged;
        const char* real;
        uint16_t type;
    } cases[] = {{"forged", "Real", dns::kTypeTxt}, {"forged again", "Real again", dns::kTypeAaaa}};
    uint64_t op = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        events.clear();
        engine.Query(op++, 0, kType.Child(c.forged), dns::kTypeSrv, dns::kClassIn, now);
        Inject(Response({Ptr(c.forged, 0xFFFFFFFF), Srv(c.forged, 9, "hostile.local.")}), 5353, kForger);
        for (uint32_t i = 0; i < RecordCache::kMaxEntries; i += 100) {
            std::vector<DnsRecord> records;
            for (uint32_t k = i; k < i + 100; ++k) {
                std::vector<uint8_t> data(c.type == dns::kTypeTxt ? 2 : 13, 'x');
                data.insert(data.begin() + 1, {static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8),
                                               static_cast<uint8_t>(k)});
                records.push_back(Record(kType.Child(c.forged), c.type, 0xFFFFFFFF, data, false));
            }
            Inject(Response(records), 5353, kForger);
        }
        AdvanceTo(now + 2000);
        Inject(Response({Ptr(c.real, 4500)}));
        auto added = EventsOf("browse+");
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(added[1].name, c.real);
        EXPECT_EQ(EventsOf("query+").size(), 1u);
        EXPECT_TRUE(EventsOf("query-").empty());
    }
}

// A host may have many addresses on one link (IPv6 ones above all); the
// per-name bound is for the records of browsed instances, and a host's
// addresses are all kept: each goes out as a known answer, so that the host
// is not asked again for some of them (an answer with the cache-flush bit
// would then take the others away).
TEST_F(EngineTest, EveryAddressOfAHostWithManyOnOneLinkIsKept) {
    const DnsName host = Name("multi.local.");
    engine.Query(6, 0, host, dns::kTypeAny, dns::kClassIn, now);
    AdvanceTo(now + 100);
    std::vector<DnsRecord> addresses = {Record(host, dns::kTypeA, 120, {10, 0, 0, 7}, true)};
    for (uint8_t i = 1; i <= 12; ++i)
        addresses.push_back(
            Record(host, dns::kTypeAaaa, 120, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, i}, true));
    Inject(Response(addresses));
    sent.clear();
    AdvanceTo(now + 5000);
    auto asked = Matching([&](const DnsMessage& m) {
        return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(host);
    });
    ASSERT_FALSE(asked.empty());
    for (const auto& address : addresses)
        EXPECT_TRUE(std::any_of(asked.back().message.answers.begin(), asked.back().message.answers.end(),
                                [&](const DnsRecord& known) { return known.SameData(address); }))
            << "type " << address.type << " ending " << int(address.rdata.back());
}

// A PTR record set is shared: another host's PTR record with the cache-flush
// bit set (a broken or hostile responder) takes no other instance away.
TEST_F(EngineTest, AFlushBitOnAnotherHostsPtrRecordLeavesTheOtherInstances) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Real", 4500)}));
    AdvanceTo(now + 2000);
    DnsRecord forged = Ptr("forged", 4500);
    forged.cacheFlush = true;
    Inject(Response({forged}), 5353, 0x0A000042);
    AdvanceTo(now + 5000);
    EXPECT_EQ(EventsOf("browse+").size(), 2u);
    EXPECT_TRUE(EventsOf("browse-").empty());
}

TEST_F(EngineTest, CachedRecordsAreRefreshedAt80To95PercentAndExpire) {
    engine.Browse(5, 0, kType, now);
    const uint64_t heard = now;
    Inject(Response({Ptr("Peer", 100)}));  // TTL 100 s
    AdvanceTo(heard + 99999);
    EXPECT_TRUE(EventsOf("browse-").empty());
    std::vector<uint64_t> refreshes;
    for (const auto& s : sent) {
        uint64_t at = s.at - heard;
        if (!s.message.IsResponse() && at >= 80000) refreshes.push_back(at);
    }
    ASSERT_EQ(refreshes.size(), 4u);  // no continuous query falls in 80-100 s (63 s, 127 s)
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(refreshes[i], 80000 + 5000 * i) << i;
        EXPECT_LE(refreshes[i], 82000 + 5000 * i) << i;
    }
    AdvanceTo(heard + 100000);
    auto removed = EventsOf("browse-");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].at, heard + 100000);
}

TEST_F(EngineTest, ABrowsedInstanceIsFollowedThroughItsSrvRecordAndGoesWhenItExpires) {
    engine.Browse(5, 0, kType, now);
    const DnsName full = kType.Child("Peer");
    engine.Query(6, kIf, full, dns::kTypeTxt, dns::kClassIn, now);
    AdvanceTo(now + 100);
    const uint64_t heard = now;
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 7000, "peer.local."), Txt("Peer", {3, 'a', '=', '1'}, 4500)}));
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    ASSERT_EQ(EventsOf("query+").size(), 1u);
    sent.clear();
    AdvanceTo(heard + 119999);
    std::vector<uint64_t> srvQuestions;
    for (const auto& s : sent)
        for (const auto& q : s.message.questions)
            if (!s.message.IsResponse() && q.type == dns::kTypeSrv && q.name.Equals(full))
                srvQuestions.push_back(s.at - heard);
    ASSERT_EQ(srvQuestions.size(), 4u);  // at 80, 85, 90 and 95 % of 120 s, each up to 2 % later
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(srvQuestions[i], 96000 + 6000 * i) << i;
        EXPECT_LE(srvQuestions[i], 98400 + 6000 * i) << i;
    }
    EXPECT_TRUE(EventsOf("browse-").empty());
    AdvanceTo(heard + 120000);
    auto removed = EventsOf("browse-");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].at, heard + 120000);
    auto txtRemoved = EventsOf("query-");
    ASSERT_EQ(txtRemoved.size(), 1u);
    EXPECT_EQ(txtRemoved[0].at, heard + 120000);
}

TEST_F(EngineTest, AnAnsweredSrvRefreshKeepsTheInstance) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 7000, "peer.local.")}));
    for (int round = 0; round < 5; ++round) {
        sent.clear();
        AdvanceTo(now + 99000);  // past the first refresh point
        bool asked = !Matching([](const DnsMessage& m) {
                          return !m.IsResponse() &&
                                 std::any_of(m.questions.begin(), m.questions.end(),
                                             [](const DnsQuestion& q) { return q.type == dns::kTypeSrv; });
                      }).empty();
        ASSERT_TRUE(asked) << round;
        Inject(Response({Srv("Peer", 7000, "peer.local.")}));
    }
    EXPECT_TRUE(EventsOf("browse-").empty());
}

// RFC 6762 section 10.5: others ask, nobody answers within ten seconds.
TEST_F(EngineTest, ARecordThatOthersQueriesFindUnansweredIsRemoved) {
    struct Case {
        const char* what;
        int queries;
        bool knownInQuery;  // their query lists it: no answer was due
        bool answered;
        bool removed;
    } cases[] = {
        {"two unanswered queries", 2, false, false, true},
        {"one unanswered query", 1, false, false, false},
        {"queries listing it as known", 2, true, false, false},
        {"answered", 2, false, true, false},
    };
    uint64_t op = 10;
    for (const auto& c : cases) {
        events.clear();
        const std::string instance = std::string("Peer ") + c.what;
        engine.Browse(++op, 0, kType, now);
        Inject(Response({Ptr(instance.c_str(), 4500)}));
        ASSERT_EQ(EventsOf("browse+").size(), 1u) << c.what;
        const uint64_t first = now;
        for (int i = 0; i < c.queries; ++i) {
            std::vector<DnsRecord> known;
            if (c.knownInQuery) known.push_back(Ptr(instance.c_str(), 4500));
            Inject(Question(kType, dns::kTypePtr, known));
            AdvanceTo(now + 2000);
            if (c.answered) Inject(Response({Ptr(instance.c_str(), 4500)}));
        }
        AdvanceTo(first + 10000);
        EXPECT_EQ(EventsOf("browse-").size(), c.removed ? 1u : 0u) << c.what;
        Inject(Response({Ptr(instance.c_str(), 0)}));
        AdvanceTo(now + 2000);
        engine.Cancel(op);
    }
}

}  // namespace
