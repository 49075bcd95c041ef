// The responder half of the mDNS engine: probing, conflicts and renames,
// answers, announcements and goodbyes of our records.
#include "EngineTest.h"

namespace {

TEST_F(EngineTest, ProbesThreeTimes250MsApartThenRepliesAndAnnouncesTwiceOneSecondApart) {
    engine.Register(1, 0, "Svc", kType, 5000, {3, 'a', '=', '1'}, now);
    AdvanceTo(now + 6000);
    const DnsName full = kType.Child("Svc");
    auto probes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, full); });
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[1].at - probes[0].at, 250u);
    EXPECT_EQ(probes[2].at - probes[1].at, 250u);
    EXPECT_EQ(probes[0].message.questions[0].type, dns::kTypeAny);
    EXPECT_NE(Find(probes[0].message.authorities, full, dns::kTypeSrv), nullptr);
    EXPECT_NE(Find(probes[0].message.authorities, full, dns::kTypeTxt), nullptr);

    auto registered = EventsOf("registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].name, "Svc");
    EXPECT_GE(registered[0].at, probes[2].at + 250);

    auto announcements = Matching([&](const DnsMessage& m) { return Announces(m, full); });
    ASSERT_EQ(announcements.size(), 2u);
    EXPECT_EQ(announcements[0].at, registered[0].at);
    EXPECT_EQ(announcements[1].at - announcements[0].at, 1000u);
    const DnsMessage& a = announcements[0].message;
    EXPECT_FALSE(Find(a.answers, kType, dns::kTypePtr)->cacheFlush);
    EXPECT_TRUE(Find(a.answers, full, dns::kTypeSrv)->cacheFlush);
    EXPECT_TRUE(Find(a.answers, full, dns::kTypeTxt)->cacheFlush);
    EXPECT_EQ(Find(a.answers, full, dns::kTypeTxt)->rdata, (std::vector<uint8_t>{3, 'a', '=', '1'}));
    // The host's address goes in the packet of the first announcement (some
    // browsers take a service's addresses from its packet alone), and once
    // in that second: the host's own announcement is the same packet.
    const DnsRecord* address = Find(a.answers, Name("host.local."), dns::kTypeA);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->rdata, (std::vector<uint8_t>{10, 0, 0, 1}));
    for (const auto& announcement : announcements)
        EXPECT_EQ(MulticastIn(announcement.at - 999, announcement.at, Name("host.local."), dns::kTypeA).size(),
                  1u);
}

TEST_F(EngineTest, WithoutAnInterfaceProbingWaitsForOne) {
    engine.SetInterfaces({}, now);
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    AdvanceTo(now + 5000);
    EXPECT_TRUE(events.empty());
    engine.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now);
    const uint64_t linked = now;
    AdvanceTo(now + 3000);
    auto probes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, kType.Child("Svc")); });
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[0].at, linked);
    EXPECT_EQ(EventsOf("registered").size(), 1u);
}

TEST_F(EngineTest, ConflictingAnswersWhileProbingRenameTheService) {
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    struct Case {
        const char* taken;
        const char* next;
    } cases[] = {{"Svc", "Svc (2)"}, {"Svc (2)", "Svc (3)"}};
    for (const auto& c : cases) {
        const DnsName taken = kType.Child(c.taken);
        AdvanceTo(now + 300);  // at least one probe for the name is out
        ASSERT_FALSE(Matching([&](const DnsMessage& m) { return IsProbeFor(m, taken); }).empty()) << c.taken;
        Inject(Response({Srv(c.taken, 9999, "other.local.")}));
        sent.clear();
        AdvanceTo(now + 300);
        EXPECT_FALSE(Matching([&](const DnsMessage& m) { return IsProbeFor(m, kType.Child(c.next)); }).empty())
            << c.next;
    }
    AdvanceTo(now + 2000);
    auto registered = EventsOf("registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].name, "Svc (3)");
}

// RFC 6762 section 9: a conflicting response for an established name sends it
// back to probing; only a response during that probing (a lost probe)
// renames. Each row claims the service name or the host name.
TEST_F(EngineTest, AConflictForAnEstablishedNameProbesAgainAndRenamesOnlyOnALostProbe) {
    auto claimService = [] {
        return Response({Srv("Svc", 9999, "other.local."), Txt("Svc", {3, 'G', '=', 'x'}, 4500)});
    };
    auto claimHost = [this] {
        return Response({Record(engine.HostName(), dns::kTypeA, 120, {10, 0, 0, 99}, true)});
    };
    struct Case {
        const char* what;
        std::function<DnsMessage()> claim;
        std::function<DnsName()> probed;  // the name probed after the claim
    } cases[] = {
        {"service", claimService, [] { return kType.Child("Svc"); }},
        {"host", claimHost, [this] { return engine.HostName(); }},
    };
    for (const auto& c : cases) {
        for (bool answerTheProbe : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (answerTheProbe ? ", the probe answered" : ", one response"));
            engine.Cancel(1);
            events.clear();
            Establish();
            events.clear();
            const DnsName name = c.probed();
            const std::string hostBefore = engine.HostLabel();
            Inject(c.claim());
            AdvanceTo(now + 10);
            ASSERT_EQ(Matching([&](const DnsMessage& m) { return IsProbeFor(m, name); }).size(), 1u);
            EXPECT_EQ(engine.HostLabel(), hostBefore);
            if (answerTheProbe) Inject(c.claim());
            AdvanceTo(now + 4000);
            const bool renamed = c.what == std::string("service") ? !EventsOf("registered").empty()
                                                                  : engine.HostLabel() != hostBefore;
            EXPECT_EQ(renamed, answerTheProbe);
            if (!answerTheProbe) {
                EXPECT_EQ(Matching([&](const DnsMessage& m) { return IsProbeFor(m, name); }).size(), 3u);
                EXPECT_TRUE(EventsOf("registered").empty());  // the name stands: no new reply
                EXPECT_FALSE(
                    Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); }).empty());
            }
        }
    }
}

// A host that claims every name we probe or announce, for 60 s: RFC 6762
// section 8.1 makes each probe after the first 15 conflicts wait 5 s.
TEST_F(EngineTest, AStormThatFollowsOurNamesCostsAtMost25RenamesAMinute) {
    Establish();
    Inject(Response({Srv("Svc", 1, "other.local.")}));
    const uint64_t end = now + 60000;
    while (now < end) {
        AdvanceTo(now + 5);
        std::vector<DnsMessage> claims;
        for (const auto& s : sent) {
            for (const auto* section : {&s.message.questions}) {
                for (const auto& q : *section)
                    if (!s.message.IsResponse() && q.name.IsChildOf(kType))
                        claims.push_back(
                            Response({Record(q.name, dns::kTypeSrv, 120, {0, 0, 0, 0, 0, 1, 0}, true)}));
            }
            for (const auto& r : s.message.answers)
                if (r.type == dns::kTypeSrv && r.ttl > 0)
                    claims.push_back(Response({Record(r.name, dns::kTypeSrv, 120, {0, 0, 0, 0, 0, 1, 0}, true)}));
        }
        sent.clear();
        for (const auto& claim : claims) Inject(claim);
    }
    size_t renames = std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
        return line.find("is taken, probing") != std::string::npos;
    });
    EXPECT_LE(renames, 25u);
    EXPECT_GE(renames, 20u);  // the storm did claim our names
}

// The longest name a registration may have (57 bytes, room for " (nn)"),
// against a host that claims each name we probe for long enough that the
// number outgrows that room: every name probed and the one reported stay a
// DNS label (at most 63 bytes).
TEST_F(EngineTest, RenamesWithoutEndKeepTheInstanceNameALabel) {
    const std::string base(57, 'n');
    engine.Register(1, 0, base, kType, 5000, {0}, now);
    const auto [conflicts, longest] = ClaimEveryProbe(
        engine, [](const DnsName& name) { return name.IsChildOf(kType); },
        [](const DnsName& name) {
            return Record(name, dns::kTypeSrv, 120, {0, 0, 0, 0, 0, 1, 0}, true);
        });
    EXPECT_EQ(conflicts, 1000u);
    AdvanceTo(now + 10000);
    EXPECT_LE(longest, DnsName::kMaxLabel);
    auto registered = EventsOf("registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_LE(registered[0].name.size(), DnsName::kMaxLabel) << registered[0].name;
    EXPECT_FALSE(
        Matching([&](const DnsMessage& m) { return Announces(m, kType.Child(registered[0].name)); }).empty());
}

// The same for the host name: the longest first label a computer name gives
// (59 bytes, room for "-nn") and a host that claims each host name we probe.
TEST_F(EngineTest, HostRenamesWithoutEndKeepTheHostNameALabel) {
    MdnsEngine hostEngine{*this, *this, std::string(59, 'h'), 7, now};
    hostEngine.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now);
    const auto [conflicts, longest] = ClaimEveryProbe(
        hostEngine, [](const DnsName&) { return true; },
        [](const DnsName& name) {
            return Record(name, dns::kTypeA, 120, {10, 0, 0, 99}, true);
        });
    EXPECT_EQ(conflicts, 1000u);
    RunUntil(hostEngine, now, now + 10000);
    EXPECT_LE(longest, DnsName::kMaxLabel);
    EXPECT_LE(hostEngine.HostLabel().size(), DnsName::kMaxLabel) << hostEngine.HostLabel();
    EXPECT_FALSE(Matching([&](const DnsMessage& m) {
                     return m.IsResponse() && Find(m.answers, hostEngine.HostName(), dns::kTypeA) != nullptr;
                 }).empty());
}

TEST_F(EngineTest, AfterFifteenConflictsInTenSecondsProbingWaitsFiveSeconds) {
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    AdvanceTo(now + 300);
    std::string name = "Svc";
    for (int i = 1; i <= 15; ++i) {
        Inject(Response({Srv(name.c_str(), 9999, "other.local.")}));
        name = "Svc (" + std::to_string(i + 1) + ")";
        sent.clear();
        AdvanceTo(now + 10);
        bool probed = !Matching([&](const DnsMessage& m) { return IsProbeFor(m, kType.Child(name)); }).empty();
        EXPECT_EQ(probed, i < 15) << "conflict " << i;
    }
    const uint64_t last = now - 10;
    AdvanceTo(last + 5000);
    auto probes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, kType.Child(name)); });
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes[0].at, last + 5000);
}

TEST_F(EngineTest, OurOwnLoopedBackProbesAndAnnouncementsAreNoConflict) {
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    for (int i = 0; i < 40; ++i) {
        AdvanceTo(now + 100);
        for (const auto& s : sent) Inject(s.message, 5353, kOurAddress);
        sent.clear();
    }
    auto registered = EventsOf("registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].name, "Svc");
    EXPECT_EQ(engine.HostLabel(), "host");
}

TEST_F(EngineTest, SimultaneousProbeTieBreakByRecordData) {
    struct Case {
        uint16_t theirPort;  // SRV data compared byte for byte: a larger port wins
        bool weBackOff;
    } cases[] = {{65000, true}, {1, false}};
    for (const auto& c : cases) {
        sent.clear();
        events.clear();
        const uint64_t op = c.weBackOff ? 10 : 11;
        const char* instance = c.weBackOff ? "Tie" : "Win";
        const DnsName full = kType.Child(instance);
        engine.Register(op, 0, instance, kType, 5000, {0}, now);
        AdvanceTo(now + 260);  // first probe out
        auto first = Matching([&](const DnsMessage& m) { return IsProbeFor(m, full); });
        ASSERT_EQ(first.size(), 1u);
        DnsMessage probe = Question(full, dns::kTypeAny);
        // The same record types as ours, so that the SRV data decides.
        probe.authorities = {Srv(instance, c.theirPort, "peer.local."), Txt(instance, {0}, 4500)};
        for (auto& r : probe.authorities) r.cacheFlush = false;
        Inject(probe);
        AdvanceTo(now + 3000);
        auto probes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, full); });
        ASSERT_GE(probes.size(), 3u);
        uint64_t gap = probes[1].at - probes[0].at;
        if (c.weBackOff) {
            EXPECT_GE(gap, 1000u) << "port " << c.theirPort;
            EXPECT_EQ(probes.size(), 4u);  // one before the tie, three after
        } else {
            EXPECT_EQ(gap, 250u) << "port " << c.theirPort;
        }
        EXPECT_EQ(EventsOf("registered").size(), 1u);
        engine.Cancel(op);
    }
}

TEST_F(EngineTest, HostNameConflictRenamesTheHostAndTheServiceTarget) {
    AdvanceTo(now + 100);
    DnsRecord other = Record(Name("host.local."), dns::kTypeA, 120, {10, 0, 0, 99}, true);
    Inject(Response({other}));
    EXPECT_EQ(engine.HostLabel(), "host-2");
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    AdvanceTo(now + 3000);
    auto announcements = Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); });
    ASSERT_FALSE(announcements.empty());
    const DnsRecord* srv = Find(announcements[0].message.answers, kType.Child("Svc"), dns::kTypeSrv);
    std::vector<uint8_t> target(srv->rdata.begin() + 6, srv->rdata.end());
    EXPECT_EQ(target, Wire(Name("host-2.local.")));
    EXPECT_NE(Find(announcements[0].message.answers, Name("host-2.local."), dns::kTypeA), nullptr);
    EXPECT_EQ(
        MulticastIn(announcements[0].at - 999, announcements[0].at, Name("host-2.local."), dns::kTypeA).size(),
        1u);
}

TEST_F(EngineTest, AnswersUniqueRecordsAtOnceAndSharedOnesAfter20To120Ms) {
    Establish();
    const DnsName full = kType.Child("Svc");
    Inject(Question(full, dns::kTypeSrv));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at, now);
    EXPECT_NE(Find(sent[0].message.answers, full, dns::kTypeSrv), nullptr);
    EXPECT_NE(Find(sent[0].message.additionals, Name("host.local."), dns::kTypeA), nullptr);

    sent.clear();
    const uint64_t asked = now;
    Inject(Question(kType, dns::kTypePtr));
    EXPECT_TRUE(sent.empty());
    AdvanceTo(now + 200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GE(sent[0].at, asked + 20);
    EXPECT_LE(sent[0].at, asked + 120);
    const DnsMessage& m = sent[0].message;
    EXPECT_NE(Find(m.answers, kType, dns::kTypePtr), nullptr);
    EXPECT_NE(Find(m.additionals, full, dns::kTypeTxt), nullptr);
    // The SRV and address records went a moment ago: not again within 1 s.
    EXPECT_EQ(Find(m.additionals, full, dns::kTypeSrv), nullptr);
    EXPECT_EQ(Find(m.additionals, Name("host.local."), dns::kTypeA), nullptr);
    AdvanceTo(now + 1000);
    sent.clear();
    Inject(Question(kType, dns::kTypePtr));
    AdvanceTo(now + 200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(Find(sent[0].message.additionals, full, dns::kTypeSrv), nullptr);
    EXPECT_NE(Find(sent[0].message.additionals, Name("host.local."), dns::kTypeA), nullptr);
    EXPECT_NE(Find(sent[0].message.additionals, Name("host.local."), dns::kTypeNsec), nullptr);
}

TEST_F(EngineTest, KnownAnswersWithAtLeastHalfTheTtlSuppressOurAnswer) {
    Establish();
    struct Case {
        const char* instance;  // as the querier spells it: names ignore case
        uint32_t knownTtl;
        bool answered;
    } cases[] = {{"Svc", 4500, false}, {"Svc", 2250, false}, {"Svc", 2249, true},
                 {"Svc", 0, true},     {"svc", 4500, false}, {"Svd", 4500, true}};
    for (const auto& c : cases) {
        sent.clear();
        std::vector<DnsRecord> known;
        if (c.knownTtl) known.push_back(Ptr(c.instance, c.knownTtl));
        Inject(Question(kType, dns::kTypePtr, known));
        AdvanceTo(now + 200);
        EXPECT_EQ(!sent.empty(), c.answered) << c.instance << " known TTL " << c.knownTtl;
        AdvanceTo(now + 1000);  // past the once-a-second limit
    }
}

// What truncated queries make us hold is bounded in questions and records,
// over all senders: past the bound a query is answered at once instead of
// 400-500 ms later. A name reached by a compression pointer costs two bytes
// on the wire and a few kilobytes once read, so a count of known answers
// per sender alone lets a few megabytes of queries hold a gigabyte.
TEST_F(EngineTest, TruncatedQueriesHoldBoundedQuestionsAndRecords) {
    Establish();
    auto answeredPtr = [&] {
        return std::any_of(sent.begin(), sent.end(), [](const Sent& s) {
            return s.message.IsResponse() && Find(s.message.answers, kType, dns::kTypePtr) != nullptr;
        });
    };
    struct Case {
        const char* what;
        bool questions;  // each packet brings questions, else known answers
        uint32_t senders;
    } cases[] = {{"questions of one sender", true, 1}, {"known answers of many senders", false, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        logs.clear();
        const uint64_t asked = now;
        for (uint32_t s = 0; s < c.senders; ++s) {
            const uint32_t from = 0x0A000100 + s;
            DnsMessage first = Question(kType, dns::kTypePtr);
            first.flags = dns::kFlagTruncated;
            Inject(first, 5353, from);
            for (int packet = 0; packet < (c.questions ? 11 : 1); ++packet) {
                DnsMessage more;
                more.flags = dns::kFlagTruncated;
                for (int i = 0; i < 400; ++i) {
                    const DnsName name = Name(("q" + std::to_string(packet * 400 + i) + ".local.").c_str());
                    if (c.questions)
                        more.questions.push_back(DnsQuestion{name, dns::kTypeA, dns::kClassIn, false});
                    else
                        more.answers.push_back(Record(name, 99, 4500, {}, false));
                }
                Inject(more, 5353, from);
            }
        }
        AdvanceTo(asked + 200);
        EXPECT_TRUE(answeredPtr());
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
            return line.find("answered at once") != std::string::npos;
        }));
        AdvanceTo(now + 2000);  // the rest answered; past the once-a-second limit
    }
}

TEST_F(EngineTest, ATruncatedQueryIsAnsweredWithTheKnownAnswersOfItsLastPacketOrAfter400To500Ms) {
    Establish();
    engine.Register(2, 0, "Two", kType, 5001, {0}, now);
    AdvanceTo(now + 3000);
    struct Case {
        const char* what;
        std::vector<DnsRecord> rest;  // the known answers of the second packet
        bool restComes;
        std::vector<std::string> answered;
    } cases[] = {
        {"both known", {Ptr("Svc", 4500), Ptr("Two", 4500)}, true, {}},
        {"one known", {Ptr("Svc", 4500)}, true, {"Two"}},
        {"the rest never comes", {}, false, {"Svc", "Two"}},
    };
    for (const auto& c : cases) {
        sent.clear();
        DnsMessage first = Question(kType, dns::kTypePtr);
        first.flags = dns::kFlagTruncated;
        const uint64_t asked = now;
        Inject(first);
        AdvanceTo(now + 300);
        EXPECT_TRUE(sent.empty()) << c.what;
        if (c.restComes) {
            DnsMessage rest;
            rest.answers = c.rest;
            Inject(rest);
        }
        AdvanceTo(asked + 1000);
        std::vector<std::string> answered;
        for (const auto& s : sent)
            for (const auto& r : s.message.answers)
                if (r.type == dns::kTypePtr && r.name.Equals(kType)) {
                    DnsName target;
                    size_t offset = 0;
                    DnsMessageParser::ReadName(r.rdata.data(), r.rdata.size(), offset, target);
                    answered.push_back(target.Labels()[0]);
                }
        std::sort(answered.begin(), answered.end());
        std::vector<std::string> expected = c.answered;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(answered, expected) << c.what;
        if (!c.restComes && !sent.empty()) {
            EXPECT_GE(sent[0].at, asked + 400) << c.what;
            EXPECT_LE(sent[0].at, asked + 500) << c.what;
        }
        AdvanceTo(now + 1000);  // past the once-a-second limit
    }
}

TEST_F(EngineTest, ASharedAnswerAnotherResponderSendsFirstIsNotSentAgain) {
    Establish();
    struct Case {
        uint32_t theirTtl;
        bool weAnswer;
    } cases[] = {{4500, false}, {2250, false}, {2249, true}};
    for (const auto& c : cases) {
        sent.clear();
        Inject(Question(kType, dns::kTypePtr));
        Inject(Response({Ptr("Svc", c.theirTtl)}));
        AdvanceTo(now + 200);
        EXPECT_EQ(!sent.empty(), c.weAnswer) << "their TTL " << c.theirTtl;
        AdvanceTo(now + 1000);
    }
}

TEST_F(EngineTest, ARecordIsMulticastAtMostOnceASecondOrEvery250MsAgainstProbes) {
    Establish();
    const DnsName full = kType.Child("Svc");
    DnsMessage probe = Question(full, dns::kTypeAny);
    probe.authorities = {Srv("Svc", 1, "peer.local.")};
    struct Case {
        uint64_t after;  // ms after the previous row
        bool isProbe;
        bool answered;
    } cases[] = {{0, false, true},  {500, false, false}, {500, false, true},  {100, true, false},
                 {200, true, true}, {250, true, true},   {300, false, false}, {700, false, true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        AdvanceTo(now + cases[i].after);
        sent.clear();
        Inject(cases[i].isProbe ? probe : Question(full, dns::kTypeSrv));
        bool srvSent = !sent.empty() && Find(sent[0].message.answers, full, dns::kTypeSrv) != nullptr;
        EXPECT_EQ(srvSent, cases[i].answered) << "row " << i;
    }
}

TEST_F(EngineTest, UpdatedTxtIsAnnouncedTwiceAndDeallocationSaysGoodbye) {
    Establish();
    const DnsName full = kType.Child("Svc");
    ASSERT_TRUE(engine.UpdateTxt(1, {3, 'b', '=', '2'}, 1000, now));
    AdvanceTo(now + 3000);
    auto announcements = Matching([&](const DnsMessage& m) { return Announces(m, full); });
    ASSERT_EQ(announcements.size(), 2u);
    const DnsRecord* txt = Find(announcements[0].message.answers, full, dns::kTypeTxt);
    EXPECT_EQ(txt->rdata, (std::vector<uint8_t>{3, 'b', '=', '2'}));
    EXPECT_EQ(txt->ttl, 1000u);
    EXPECT_EQ(announcements[1].at - announcements[0].at, 1000u);

    sent.clear();
    engine.Cancel(1);
    ASSERT_EQ(sent.size(), 1u);
    const DnsMessage& goodbye = sent[0].message;
    for (uint16_t type : {dns::kTypeSrv, dns::kTypeTxt}) {
        const DnsRecord* r = Find(goodbye.answers, full, type);
        ASSERT_NE(r, nullptr) << type;
        EXPECT_EQ(r->ttl, 0u);
    }
    ASSERT_NE(Find(goodbye.answers, kType, dns::kTypePtr), nullptr);
    EXPECT_EQ(Find(goodbye.answers, kType, dns::kTypePtr)->ttl, 0u);
    sent.clear();
    Inject(Question(kType, dns::kTypePtr));
    AdvanceTo(now + 200);
    EXPECT_TRUE(sent.empty());
}

// A shared answer waits 20-120 ms; a registration that ends meanwhile has
// said goodbye, and what waited must not bring it back with its full TTL.
TEST_F(EngineTest, AnAnswerStillWaitingWhenTheRegistrationEndsIsNotSentAfterItsGoodbye) {
    Establish();
    const DnsName full = kType.Child("Svc");
    AdvanceTo(now + 1000);  // nothing multicast within the last second
    sent.clear();
    Inject(Question(kType, dns::kTypePtr));
    ASSERT_TRUE(sent.empty());  // the PTR answer waits
    engine.Cancel(1);
    ASSERT_EQ(sent.size(), 1u);  // the goodbye
    const uint64_t goodbye = now;
    AdvanceTo(now + 500);
    for (const auto& [name, type] : {std::pair{kType, dns::kTypePtr}, std::pair{full, dns::kTypeSrv},
                                     std::pair{full, dns::kTypeTxt}, std::pair{Name("host.local."), dns::kTypeA}})
        for (const auto& r : MulticastIn(goodbye, now, name, type))
            EXPECT_EQ(r.ttl, 0u) << name.ToText() << " type " << type << " sent again after its goodbye";
}

// Observers drop a record one second after its goodbye: a forged one for a
// record of ours that stands is answered with the record at once.
TEST_F(EngineTest, AGoodbyeForOurRecordFromAnotherHostIsAnsweredAtOnce) {
    Establish();
    const DnsName full = kType.Child("Svc");
    const DnsRecord goodbyes[] = {
        Record(kType, dns::kTypePtr, 0, Wire(full), false),
        Record(full, dns::kTypeSrv, 0,
               {0, 0, 0, 0, 0x13, 0x88, 4, 'h', 'o', 's', 't', 5, 'l', 'o', 'c', 'a', 'l', 0}, true),
    };
    for (const auto& goodbye : goodbyes) {
        AdvanceTo(now + 3000);
        sent.clear();
        Inject(Response({goodbye}));
        AdvanceTo(now + 1);
        auto announced = Matching([&](const DnsMessage& m) { return Announces(m, full); });
        ASSERT_EQ(announced.size(), 1u) << goodbye.type;
        const DnsRecord* ptr = Find(announced[0].message.answers, kType, dns::kTypePtr);
        ASSERT_NE(ptr, nullptr);
        EXPECT_GT(ptr->ttl, 0u);
    }
    // A storm of goodbyes costs one announcement a second; our own looped
    // back goodbyes (another registration's) are not answered.
    sent.clear();
    for (int i = 0; i < 100; ++i) {
        Inject(Response({goodbyes[0]}));
        AdvanceTo(now + 30);
    }
    EXPECT_LE(Matching([&](const DnsMessage& m) { return Announces(m, full); }).size(), 4u);
    AdvanceTo(now + 3000);
    sent.clear();
    Inject(Response({goodbyes[0]}), 5353, kOurAddress);
    AdvanceTo(now + 2000);
    EXPECT_TRUE(Matching([&](const DnsMessage& m) { return Announces(m, full); }).empty());
}

// RFC 6762 section 8: a link that comes back may hold another owner of our
// names by now, so they are probed for again before they are announced;
// the browse asks at once. Under Wine a lost carrier is never reported: only
// a platform that reports the link's state takes the interface away.
TEST_F(EngineTest, AnInterfaceThatComesBackIsProbedOnAgainAnnouncedAndQueriedAtOnce) {
    Establish();
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    AdvanceTo(now + 5000);
    engine.SetInterfaces({}, now);
    ASSERT_EQ(EventsOf("browse-").size(), 1u);
    AdvanceTo(now + 5000);
    sent.clear();
    const uint64_t back = now;
    engine.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now);
    EXPECT_FALSE(Matching([](const DnsMessage& m) {
                     return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(kType);
                 }).empty());
    EXPECT_TRUE(Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); }).empty());
    AdvanceTo(now + 3000);
    auto probes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, kType.Child("Svc")); });
    auto hostProbes = Matching([&](const DnsMessage& m) { return IsProbeFor(m, Name("host.local.")); });
    auto announcements = Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); });
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(hostProbes.size(), 3u);
    EXPECT_LE(probes[0].at, back + 250);
    ASSERT_FALSE(announcements.empty());
    EXPECT_GE(announcements[0].at, probes[2].at + 250);
    EXPECT_EQ(EventsOf("registered").size(), 1u);  // the name stays: no new reply
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    EXPECT_EQ(EventsOf("browse+").size(), 2u);
}

TEST_F(EngineTest, ANewAddressIsAnnouncedAndTheOldOneWithdrawn) {
    AdvanceTo(now + 3000);  // the host name stands
    sent.clear();
    engine.SetInterfaces({MdnsInterface{kIf, 0x0A000002, 0xFFFFFF00}}, now);
    const DnsName host = Name("host.local.");
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> addresses;
    for (const auto& s : sent)
        if (s.message.IsResponse())
            for (const auto& r : s.message.answers)
                if (r.type == dns::kTypeA && r.name.Equals(host)) addresses.emplace_back(r.rdata, r.ttl);
    EXPECT_EQ(addresses, (std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{{10, 0, 0, 1}, 0u},
                                                                                 {{10, 0, 0, 2}, 120u}}));
}

// RFC 6762 section 6.7: a resolver that asks from a port other than 5353
// (dig -p 5353 @host) gets one unicast reply at once, with its id and
// question, TTLs of at most 10 s and no cache-flush bits.
TEST_F(EngineTest, ALegacyQueryIsAnsweredByUnicastWithItsIdQuestionAndShortTtls) {
    Establish();
    const DnsName full = kType.Child("Svc");
    struct Case {
        DnsName name;
        uint16_t type;
        uint16_t answerType;
        std::vector<uint16_t> additionalTypes;
    } cases[] = {
        {kType, dns::kTypePtr, dns::kTypePtr, {dns::kTypeSrv, dns::kTypeTxt, dns::kTypeA, dns::kTypeNsec}},
        {Name("host.local."), dns::kTypeA, dns::kTypeA, {dns::kTypeNsec}},
        {Name("host.local."), dns::kTypeAaaa, dns::kTypeNsec, {dns::kTypeA}},
    };
    for (const auto& c : cases) {
        sent.clear();
        DnsMessage query = Question(c.name, c.type);
        query.id = 0x4242;
        Inject(query, 40001);
        ASSERT_EQ(sent.size(), 1u) << c.type;
        const Sent& reply = sent[0];
        EXPECT_TRUE(reply.unicast);
        EXPECT_EQ(reply.to.address, kPeerAddress);
        EXPECT_EQ(reply.to.port, 40001);
        EXPECT_EQ(reply.message.id, 0x4242);
        ASSERT_EQ(reply.message.questions.size(), 1u);
        EXPECT_TRUE(reply.message.questions[0].name.Equals(c.name));
        EXPECT_EQ(reply.message.questions[0].type, c.type);
        ASSERT_EQ(reply.message.answers.size(), 1u);
        EXPECT_EQ(reply.message.answers[0].type, c.answerType);
        std::vector<uint16_t> additionalTypes;
        for (const auto& r : reply.message.additionals) additionalTypes.push_back(r.type);
        EXPECT_EQ(additionalTypes, c.additionalTypes) << c.type;
        for (const auto* section : {&reply.message.answers, &reply.message.additionals})
            for (const auto& r : *section) {
                EXPECT_LE(r.ttl, 10u);
                EXPECT_FALSE(r.cacheFlush);
            }
    }
    // A legacy reply is no multicast: the next multicast question is answered.
    sent.clear();
    Inject(Question(full, dns::kTypeSrv));
    AdvanceTo(now + 1500);
    EXPECT_FALSE(
        Matching([&](const DnsMessage& m) { return Find(m.answers, full, dns::kTypeSrv) != nullptr; }).empty());
}

// RFC 6762 section 6.1: a question for a name of ours (the host name, an
// instance name) and a type we lack gets an NSEC record that lists the
// types the name has; a shared or foreign name gets nothing.
TEST_F(EngineTest, ATypeWeLackForANameWeOwnIsAnsweredWithNsec) {
    Establish();
    const DnsName full = kType.Child("Svc");
    struct Case {
        DnsName name;
        uint16_t type;
        bool nsec;
        std::vector<uint8_t> bitmap;  // window 0, from type 0
    } cases[] = {
        {Name("host.local."), dns::kTypeAaaa, true, {0x40}},  // A
        {full, dns::kTypeAaaa, true, {0, 0, 0x80, 0, 0x40}},  // TXT, SRV
        {full, 99, true, {0, 0, 0x80, 0, 0x40}},
        {kType, dns::kTypeAaaa, false, {}},
        {Name("other.local."), dns::kTypeAaaa, false, {}},
    };
    for (const auto& c : cases) {
        AdvanceTo(now + 1500);
        sent.clear();
        Inject(Question(c.name, c.type));
        AdvanceTo(now + 200);
        if (!c.nsec) {
            EXPECT_TRUE(sent.empty()) << c.name.ToText();
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name.ToText();
        EXPECT_EQ(sent[0].at, now - 200) << "a unique answer goes at once";
        ASSERT_EQ(sent[0].message.answers.size(), 1u);
        const DnsRecord& nsec = sent[0].message.answers[0];
        EXPECT_EQ(nsec.type, dns::kTypeNsec);
        EXPECT_TRUE(nsec.cacheFlush);
        EXPECT_EQ(nsec.ttl, 120u);
        std::vector<uint8_t> rdata = Wire(c.name);
        rdata.push_back(0);
        rdata.push_back(static_cast<uint8_t>(c.bitmap.size()));
        rdata.insert(rdata.end(), c.bitmap.begin(), c.bitmap.end());
        EXPECT_EQ(nsec.rdata, rdata) << c.name.ToText();
    }
}

// RFC 6762 section 5.4: a QU question is answered by unicast to its sender
// when we multicast the record within a quarter of its TTL, else by
// multicast, to keep the other caches fresh; a QU question from one of our
// own addresses is answered by multicast (another program here may hold
// the unicast port).
TEST_F(EngineTest, AQuQuestionIsAnsweredByUnicastOnlyWhileOurLastMulticastIsRecent) {
    Establish();  // announced: the SRV record (TTL 120 s) went out just now
    const DnsName full = kType.Child("Svc");
    struct Case {
        uint64_t after;  // ms after the previous row
        bool qu;
        uint32_t from;
        bool unicast;
    } cases[] = {
        {0, true, kPeerAddress, true},      {25000, true, kPeerAddress, true},
        {6000, true, kPeerAddress, false},  // over 32 s after the multicast: past a quarter of 120 s
        {500, true, kPeerAddress, true},    {1500, true, kOurAddress, false},
        {1500, false, kPeerAddress, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        AdvanceTo(now + cases[i].after);
        sent.clear();
        DnsMessage query = Question(full, dns::kTypeSrv);
        query.questions[0].unicastResponse = cases[i].qu;
        Inject(query, 5353, cases[i].from);
        auto answers =
            Matching([&](const DnsMessage& m) { return Find(m.answers, full, dns::kTypeSrv) != nullptr; });
        if (cases[i].unicast) {
            ASSERT_EQ(answers.size(), 1u) << "row " << i;
            EXPECT_TRUE(sent.back().unicast) << "row " << i;
            EXPECT_EQ(sent.back().to.address, cases[i].from);
            EXPECT_EQ(sent.back().to.port, 5353);
            EXPECT_EQ(sent.back().message.id, 0);
        } else if (!answers.empty()) {
            EXPECT_FALSE(sent.back().unicast) << "row " << i;
        } else {
            ADD_FAILURE() << "row " << i << ": no answer";
        }
    }
}

// RFC 6762 section 10.1: every record we announced says goodbye: the type's
// enumeration record with its last instance, the host's address record
// with the last registration, which is then no longer answered until a
// new registration claims the name again.
TEST_F(EngineTest, TheLastRegistrationTakesTheEnumerationAndAddressRecordsWithIt) {
    const DnsName other = Name("_other._tcp.local.");
    const DnsName services = Name("_services._dns-sd._udp.local.");
    const DnsName host = Name("host.local.");
    engine.Register(1, 0, "Svc", kType, 5000, {0}, now);
    engine.Register(2, 0, "Two", kType, 5001, {0}, now);
    engine.Register(3, 0, "Three", other, 5002, {0}, now);
    AdvanceTo(now + 3000);
    ASSERT_EQ(EventsOf("registered").size(), 3u);
    struct Case {
        uint64_t op;
        DnsName enumerated;  // the type whose enumeration record goes, if any
        bool host;
    } cases[] = {{1, DnsName(), false}, {3, other, false}, {2, kType, true}};
    for (const auto& c : cases) {
        sent.clear();
        engine.Cancel(c.op);
        ASSERT_EQ(sent.size(), 1u) << c.op;
        const DnsMessage& goodbye = sent[0].message;
        for (const auto& r : goodbye.answers) EXPECT_EQ(r.ttl, 0u) << c.op;
        const DnsRecord* enumeration = Find(goodbye.answers, services, dns::kTypePtr);
        if (c.enumerated.Labels().empty()) {
            EXPECT_EQ(enumeration, nullptr) << c.op;
        } else {
            ASSERT_NE(enumeration, nullptr) << c.op;
            EXPECT_EQ(enumeration->rdata, Wire(c.enumerated));
        }
        EXPECT_EQ(Find(goodbye.answers, host, dns::kTypeA) != nullptr, c.host) << c.op;
    }
    AdvanceTo(now + 1500);
    sent.clear();
    Inject(Question(host, dns::kTypeA));
    Inject(Question(services, dns::kTypePtr));
    AdvanceTo(now + 5000);
    EXPECT_TRUE(sent.empty());

    engine.Register(4, 0, "Four", kType, 5003, {0}, now);
    AdvanceTo(now + 3000);
    EXPECT_FALSE(Matching([&](const DnsMessage& m) { return IsProbeFor(m, host); }).empty());
    EXPECT_FALSE(Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Four")); }).empty());
    sent.clear();
    Inject(Question(host, dns::kTypeA));
    EXPECT_EQ(sent.size(), 1u);
}

// Whichever name is claimed first, the host's or the service's, the
// service's announcements carry the address, and no address record goes
// twice within a second (RFC 6762 section 6).
TEST_F(EngineTest, TheHostAndAServiceRegisteredWhileItProbesAreAnnouncedTogether) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        for (uint64_t delay : {0u, 150u, 400u, 700u}) {
            sent.clear();
            MdnsEngine fresh{*this, *this, "host", seed, now};
            fresh.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now);
            const uint64_t start = now;
            RunUntil(fresh, now, start + delay);
            fresh.Register(1, 0, "Svc", kType, 5000, {0}, now);
            RunUntil(fresh, now, start + 5000);
            auto announcements = Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); });
            ASSERT_EQ(announcements.size(), 2u) << seed << "/" << delay;
            for (const auto& a : announcements) {
                bool carries = Find(a.message.answers, Name("host.local."), dns::kTypeA) != nullptr ||
                               Find(a.message.additionals, Name("host.local."), dns::kTypeA) != nullptr;
                EXPECT_TRUE(carries) << seed << "/" << delay;
            }
            std::vector<uint64_t> times;
            for (const auto& s : sent)
                if (s.message.IsResponse() && (Find(s.message.answers, Name("host.local."), dns::kTypeA) ||
                                               Find(s.message.additionals, Name("host.local."), dns::kTypeA)))
                    times.push_back(s.at);
            for (size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i] - times[i - 1], 1000u) << seed << "/" << delay;
        }
    }
}

}  // namespace
