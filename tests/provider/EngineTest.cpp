// The mDNS engine through its seams: packets in through Receive, packets out
// through a recording transport, time moved by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <functional>
#include <cstdio>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DropCounter.h"
#include "MdnsEngine.h"
#include "RunUntil.h"

namespace {

constexpr uint32_t kIf = 2;
constexpr uint32_t kOurAddress = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kPeerAddress = 0x0A000063;  // 10.0.0.99

DnsName Name(const char* text) { return *DnsName::FromText(text); }
const DnsName kType = Name("_vok-tu._tcp.local.");

std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

DnsRecord Record(const DnsName& name, uint16_t type, uint32_t ttl, std::vector<uint8_t> rdata, bool flush) {
    DnsRecord r;
    r.name = name;
    r.type = type;
    r.ttl = ttl;
    r.rdata = std::move(rdata);
    r.cacheFlush = flush;
    return r;
}
DnsRecord Ptr(const char* instance, uint32_t ttl) {
    return Record(kType, dns::kTypePtr, ttl, Wire(kType.Child(instance)), false);
}
DnsRecord Txt(const char* instance, std::vector<uint8_t> data, uint32_t ttl) {
    return Record(kType.Child(instance), dns::kTypeTxt, ttl, std::move(data), true);
}
DnsRecord Srv(const char* instance, uint16_t port, const char* target) {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    Name(target).AppendWire(rdata);
    return Record(kType.Child(instance), dns::kTypeSrv, 120, rdata, true);
}
DnsMessage Response(std::vector<DnsRecord> answers) {
    DnsMessage m;
    m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    m.answers = std::move(answers);
    return m;
}
DnsMessage Question(const DnsName& name, uint16_t type, std::vector<DnsRecord> known = {}) {
    DnsMessage m;
    m.questions.push_back(DnsQuestion{name, type, dns::kClassIn, false});
    m.answers = std::move(known);
    return m;
}

struct Sent {
    uint64_t at;
    DnsMessage message;
    bool unicast = false;
    MdnsSource to;  // of a unicast packet
    IpFamily family = IpFamily::V4;
};

struct Event {
    std::string kind;  // "registered", "browse+", "browse-", "query+", "query-"
    uint64_t op;
    std::string name;
    std::vector<uint8_t> rdata;
    uint64_t at;
};

class EngineTest : public ::testing::Test, public MdnsTransport, public MdnsListener {
protected:
    void SetUp() override { engine.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now); }

    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override {
        Sent s{now, {}, false, {}, iface.family};
        ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), s.message), DnsMessageParser::Result::Ok);
        sent.push_back(std::move(s));
    }
    void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) override {
        Sent s{now, {}, true, to, iface.family};
        ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), s.message), DnsMessageParser::Result::Ok);
        sent.push_back(std::move(s));
    }
    void RegisterReply(uint64_t op, const std::string& instance) override {
        events.push_back({"registered", op, instance, {}, now});
    }
    void BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) override {
        EXPECT_EQ(ifIndex, kIf);
        events.push_back({add ? "browse+" : "browse-", op, instance, {}, now});
    }
    void QueryReply(uint64_t op, bool add, uint32_t, const DnsName& name, uint16_t, uint16_t,
                    const std::vector<uint8_t>& rdata, uint32_t) override {
        events.push_back({add ? "query+" : "query-", op, name.ToText(), rdata, now});
    }
    void Log(const std::string& line) override { logs.push_back(line); }

    // Runs everything due up to `until`, step by step.
    void AdvanceTo(uint64_t until) { RunUntil(engine, now, until); }
    void Inject(const DnsMessage& message, uint16_t port = 5353, uint32_t from = kPeerAddress) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(message);
        engine.Receive(MdnsSource{kIf, from, port}, bytes.data(), bytes.size(), now);
    }
    std::vector<Sent> Matching(const std::function<bool(const DnsMessage&)>& pred) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (pred(s.message)) out.push_back(s);
        return out;
    }
    static bool IsProbeFor(const DnsMessage& m, const DnsName& name) {
        return !m.IsResponse() && !m.authorities.empty() && m.questions.size() == 1 &&
               m.questions[0].name.Equals(name);
    }
    static const DnsRecord* Find(const std::vector<DnsRecord>& records, const DnsName& name, uint16_t type) {
        for (const auto& r : records)
            if (r.type == type && r.name.Equals(name)) return &r;
        return nullptr;
    }
    static bool Announces(const DnsMessage& m, const DnsName& full) {
        const DnsRecord* srv = Find(m.answers, full, dns::kTypeSrv);
        return m.IsResponse() && srv != nullptr && srv->ttl > 0;
    }
    // The records of the responses multicast in [from, to], answers and
    // additionals, with the given name and type.
    std::vector<DnsRecord> MulticastIn(uint64_t from, uint64_t to, const DnsName& name, uint16_t type) const {
        std::vector<DnsRecord> out;
        for (const auto& s : sent)
            if (s.at >= from && s.at <= to && !s.unicast && s.message.IsResponse())
                for (const auto* section : {&s.message.answers, &s.message.additionals})
                    for (const auto& r : *section)
                        if (r.type == type && r.name.Equals(name)) out.push_back(r);
        return out;
    }
    std::vector<Event> EventsOf(const std::string& kind) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Registers "Svc" and runs until it stands.
    void Establish() {
        engine.Register(1, 0, "Svc", kType, 5000, {3, 'a', '=', '1'}, now);
        AdvanceTo(now + 3000);
        ASSERT_EQ(EventsOf("registered").size(), 1u);
        sent.clear();
    }

    uint64_t now = 1000;
    std::vector<Sent> sent;
    std::vector<Event> events;
    std::vector<std::string> logs;
    MdnsEngine engine{*this, *this, "host", 7, now};
};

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
        EXPECT_EQ(MulticastIn(announcement.at - 999, announcement.at, Name("host.local."), dns::kTypeA).size(), 1u);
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
    auto claimService = [] { return Response({Srv("Svc", 9999, "other.local."), Txt("Svc", {3, 'G', '=', 'x'}, 4500)}); };
    auto claimHost = [this] { return Response({Record(engine.HostName(), dns::kTypeA, 120, {10, 0, 0, 99}, true)}); };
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
                EXPECT_FALSE(Matching([&](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); }).empty());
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
                        claims.push_back(Response({Record(q.name, dns::kTypeSrv, 120, {0, 0, 0, 0, 0, 1, 0}, true)}));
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
    EXPECT_EQ(MulticastIn(announcements[0].at - 999, announcements[0].at, Name("host-2.local."), dns::kTypeA).size(), 1u);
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
    } cases[] = {{"Svc", 4500, false}, {"Svc", 2250, false}, {"Svc", 2249, true}, {"Svc", 0, true},
                 {"svc", 4500, false}, {"Svd", 4500, true}};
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
    } cases[] = {{0, false, true}, {500, false, false}, {500, false, true}, {100, true, false},
                 {200, true, true}, {250, true, true}, {300, false, false}, {700, false, true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        AdvanceTo(now + cases[i].after);
        sent.clear();
        Inject(cases[i].isProbe ? probe : Question(full, dns::kTypeSrv));
        bool srvSent = !sent.empty() && Find(sent[0].message.answers, full, dns::kTypeSrv) != nullptr;
        EXPECT_EQ(srvSent, cases[i].answered) << "row " << i;
    }
}

TEST_F(EngineTest, TheTxtRecordBesideABrowsedPtrAnswersALaterQueryAtOnce) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500), Txt("Peer", {3, 'a', '=', '1'}, 4500)}));
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    engine.Query(6, kIf, kType.Child("Peer"), dns::kTypeTxt, dns::kClassIn, now);
    auto added = EventsOf("query+");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rdata, (std::vector<uint8_t>{3, 'a', '=', '1'}));
}

TEST_F(EngineTest, BrowseQueriesAtOnceThenAfterOneSecondThenGapsGrowingTwoAndAHalfTimes) {
    engine.Browse(5, 0, kType, now);
    const uint64_t start = now;
    AdvanceTo(now + 70000);
    auto queries = Matching([&](const DnsMessage& m) {
        return !m.IsResponse() && m.authorities.empty() && !m.questions.empty() && m.questions[0].name.Equals(kType);
    });
    std::vector<uint64_t> offsets;
    for (const auto& q : queries) offsets.push_back(q.at - start);
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 1000, 3500, 9750, 25375, 64437}));
}

// RFC 6762 section 5.2: a question that rides along early with another
// one never comes within a second of its first query, nor within twice its
// last gap.
TEST_F(EngineTest, AnEarlyRideAlongKeepsTheFirstSecondAndTheDoubling) {
    struct Case {
        std::vector<uint64_t> otherStarts;  // ms after the browse: TXT queries of their own
    } cases[] = {{{800}}, {{800, 2900, 3200}}, {{999, 3000, 8500, 9000, 24000}}};
    for (const auto& c : cases) {
        sent.clear();
        const uint64_t start = now;
        const uint64_t op = 10 + (&c - cases);
        engine.Browse(op, 0, kType, now);
        for (size_t i = 0; i < c.otherStarts.size(); ++i) {
            AdvanceTo(start + c.otherStarts[i]);
            engine.Query(op * 100 + i, kIf, kType.Child("Peer " + std::to_string(i)), dns::kTypeTxt,
                         dns::kClassIn, now);
        }
        AdvanceTo(start + 70000);
        std::vector<uint64_t> times;
        for (const auto& s : sent)
            if (!s.message.IsResponse() && std::any_of(s.message.questions.begin(), s.message.questions.end(),
                                                        [&](const DnsQuestion& q) { return q.name.Equals(kType); }))
                times.push_back(s.at);
        ASSERT_GE(times.size(), 5u);
        EXPECT_GE(times[1] - times[0], 1000u) << c.otherStarts.size();
        for (size_t i = 2; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 2 * (times[i - 1] - times[i - 2])) << c.otherStarts.size() << " query " << i;
        engine.Cancel(op);
        for (size_t i = 0; i < c.otherStarts.size(); ++i) engine.Cancel(op * 100 + i);
    }
}

// RFC 6762 section 5.4: with unicast replies reaching us, the first query
// of each question asks for them; the later ones do not.
TEST_F(EngineTest, TheFirstQueryOfEachQuestionAsksForUnicastRepliesWhenTheyReachUs) {
    for (bool ask : {false, true}) {
        sent.clear();
        engine.AskUnicastReplies(ask);
        const uint64_t op = ask ? 21 : 20;
        engine.Browse(op, 0, kType, now);
        AdvanceTo(now + 4000);
        std::vector<bool> bits;
        for (const auto& s : sent)
            for (const auto& q : s.message.questions)
                if (!s.message.IsResponse() && q.name.Equals(kType)) bits.push_back(q.unicastResponse);
        EXPECT_EQ(bits, (std::vector<bool>{ask, false, false})) << ask;
        engine.Cancel(op);
    }
}

TEST_F(EngineTest, OurQueriesCarryKnownAnswersWithMoreThanHalfTheirTtlLeft) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 500);
    Inject(Response({Ptr("Peer", 16)}));  // TTL 16 s
    auto browseQueries = [&] {
        return Matching([](const DnsMessage& m) {
            return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(kType);
        });
    };
    sent.clear();
    AdvanceTo(now + 600);  // the query at 1 s: 15.5 s of 16 left
    auto queries = browseQueries();
    ASSERT_EQ(queries.size(), 1u);
    const DnsRecord* known = Find(queries[0].message.answers, kType, dns::kTypePtr);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->ttl, 16u);
    sent.clear();
    AdvanceTo(now + 9000);  // the query at 3.5 s: still more than half left; at 9.75 s: less
    queries = browseQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].message.answers.size(), 1u);
    EXPECT_TRUE(queries[1].message.answers.empty());
}

TEST_F(EngineTest, BrowseAddThenRemoveOneSecondAfterGoodbye) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500)}));
    auto added = EventsOf("browse+");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "Peer");
    Inject(Response({Ptr("Peer", 4500)}));  // a repeat changes nothing
    EXPECT_EQ(events.size(), 1u);
    const uint64_t goodbye = now;
    Inject(Response({Ptr("Peer", 0)}));
    AdvanceTo(now + 999);
    EXPECT_TRUE(EventsOf("browse-").empty());
    AdvanceTo(goodbye + 1000);
    auto removed = EventsOf("browse-");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].name, "Peer");
    EXPECT_EQ(removed[0].at, goodbye + 1000);
}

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
                bool asked = !m.IsResponse() && std::any_of(m.questions.begin(), m.questions.end(), [](const DnsQuestion& q) {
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
        if (!c.ownerAnswers) EXPECT_EQ(removed[0].at, goodbye + 3000);
    }
}

// One address may make us hold 256 instances of a type, and all addresses
// together 1024; what goes past is dropped and counted once a second.
TEST_F(EngineTest, InstancesAreCappedPerAddressAndPerType) {
    engine.Browse(5, 0, kType, now);
    auto announce = [&](uint32_t from, int first, int count) {
        for (int i = first; i < first + count; ++i)
            Inject(Response({Ptr(("forged " + std::to_string(i)).c_str(), 4500)}), 5353, from);
    };
    announce(0x0A000042, 0, 300);
    EXPECT_EQ(EventsOf("browse+").size(), 256u);
    announce(0x0A000042, 0, 10);  // held ones are renewed, not refused
    for (uint32_t k = 0; k < 3; ++k) announce(0x0A000050 + k, 1000 * (k + 1), 256);
    EXPECT_EQ(EventsOf("browse+").size(), 1024u);
    Inject(Response({Ptr("real peer", 4500)}));  // the type is full
    EXPECT_EQ(EventsOf("browse+").size(), 1024u);
    AdvanceTo(now + 1000);
    size_t dropped = 0;
    size_t lines = 0;
    for (const auto& line : logs) {
        size_t count = 0;
        char reason[64] = {};
        if (std::sscanf(line.c_str(), "dnssd: dropped %zu instances (the latest: %63[^)])", &count, reason) == 2) {
            dropped += count;
            ++lines;
        }
    }
    EXPECT_EQ(dropped, 44u + 1u);
    EXPECT_EQ(lines, 2u);  // the first drop, then the rest of that second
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

TEST_F(EngineTest, AKnownAnswerListTooLongForOnePacketGoesOnInTruncatedPackets) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 500);
    std::vector<DnsRecord> peers;
    for (int i = 0; i < 200; ++i) peers.push_back(Ptr(("Peer number " + std::to_string(i)).c_str(), 4500));
    for (size_t i = 0; i < peers.size(); i += 50) {
        std::vector<DnsRecord> answers;
        for (int j = 0; j < 50; ++j) {
            answers.push_back(peers[i + j]);
            answers.push_back(Srv(("Peer number " + std::to_string(i + j)).c_str(), 1, "peer.local."));
        }
        Inject(Response(answers));
    }
    ASSERT_EQ(EventsOf("browse+").size(), 200u);
    sent.clear();
    AdvanceTo(now + 1000);  // the query at 1 s
    auto queries = Matching([](const DnsMessage& m) { return !m.IsResponse() && m.authorities.empty(); });
    ASSERT_GE(queries.size(), 2u);
    const uint64_t at = queries[0].at;
    std::vector<DnsRecord> known;
    for (size_t i = 0; i < queries.size(); ++i) {
        const DnsMessage& m = queries[i].message;
        EXPECT_EQ(queries[i].at, at) << i;
        EXPECT_EQ(m.Truncated(), i + 1 < queries.size()) << i;
        EXPECT_EQ(!m.questions.empty(), i == 0) << i;
        EXPECT_LE(DnsMessageWriter::Write(m).size(), 1400u) << i;
        known.insert(known.end(), m.answers.begin(), m.answers.end());
    }
    ASSERT_EQ(known.size(), 200u);
    for (const auto& peer : peers)
        EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const DnsRecord& k) { return k.SameData(peer); }));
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
                          return !m.IsResponse() && std::any_of(m.questions.begin(), m.questions.end(), [](const DnsQuestion& q) {
                              return q.type == dns::kTypeSrv;
                          });
                      }).empty();
        ASSERT_TRUE(asked) << round;
        Inject(Response({Srv("Peer", 7000, "peer.local.")}));
    }
    EXPECT_TRUE(EventsOf("browse-").empty());
}

TEST_F(EngineTest, AnInstanceAnnouncedWithoutItsSrvRecordIsAskedForIt) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 100);
    sent.clear();
    Inject(Response({Ptr("Peer", 4500)}));
    AdvanceTo(now + 10);
    auto asked = Matching([](const DnsMessage& m) {
        return !m.IsResponse() && std::any_of(m.questions.begin(), m.questions.end(), [](const DnsQuestion& q) {
                   return q.type == dns::kTypeSrv && q.name.Equals(kType.Child("Peer"));
               });
    });
    EXPECT_EQ(asked.size(), 1u);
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

TEST_F(EngineTest, AnotherHostsSameQuestionCountsAsOurs) {
    const uint64_t start = now;
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 10);
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    // Our queries go at 0, 1, 3.5, 9.75, 25.375 and 64.437 s; a query taken
    // as ours at 62 s moves the next to 153.562 s.
    struct Case {
        const char* what;
        uint64_t at;  // 2.5 s before our query is due
        std::vector<DnsRecord> theirKnown;
        bool suppressed;
    } cases[] = {
        {"their known answers are ours", 62000, {Ptr("Peer", 4000)}, true},
        {"they know one we do not", 151000, {Ptr("Peer", 4000), Ptr("Other", 4000)}, false},
    };
    for (const auto& c : cases) {
        AdvanceTo(start + c.at);
        sent.clear();
        Inject(Question(kType, dns::kTypePtr, c.theirKnown));
        AdvanceTo(now + 5000);
        bool ours = !Matching([](const DnsMessage& m) {
                         return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(kType);
                     }).empty();
        EXPECT_EQ(ours, !c.suppressed) << c.what;
    }
}

TEST_F(EngineTest, QuestionsThatComeDueTogetherShareAPacket) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 10);
    // A hundred peers heard within two seconds, each with a TXT query of its
    // own, as a browsing application makes them.
    for (int i = 0; i < 100; ++i) {
        const std::string name = "Peer " + std::to_string(i);
        Inject(Response({Ptr(name.c_str(), 4500), Srv(name.c_str(), 1, "peer.local."), Txt(name.c_str(), {0}, 4500)}));
        engine.Query(100 + i, kIf, kType.Child(name), dns::kTypeTxt, dns::kClassIn, now);
        AdvanceTo(now + 20);
    }
    const uint64_t settled = now;
    size_t answered = 0;
    std::function<void()> answerRefreshes = [&] {
        std::vector<DnsRecord> answers;
        for (const auto& s : sent)
            for (const auto& q : s.message.questions)
                if (!s.message.IsResponse() && q.type == dns::kTypeSrv) {
                    std::string instance = q.name.Labels()[0];
                    answers.push_back(Srv(instance.c_str(), 1, "peer.local."));
                }
        sent.clear();
        if (!answers.empty()) Inject(Response(answers));
        answered += answers.size();
    };
    sent.clear();
    size_t queries = 0;
    while (now < settled + 600000) {
        AdvanceTo(now + 500);
        if (now > settled + 120000) queries += Matching([](const DnsMessage& m) { return !m.IsResponse(); }).size();
        answerRefreshes();
    }
    EXPECT_GT(answered, 100u);  // every SRV record was refreshed
    EXPECT_TRUE(EventsOf("browse-").empty());
    EXPECT_LE(queries, 240u) << "query packets in minutes 2-10";  // 0.5 a second
}

TEST_F(EngineTest, TxtChangeGivesANewAddReplyAndNoRemove) {
    const DnsName full = kType.Child("Peer");
    engine.Query(6, 0, full, dns::kTypeTxt, dns::kClassIn, now);
    AdvanceTo(now + 10);
    Inject(Response({Txt("Peer", {3, 'a', '=', '1'}, 4500)}));
    AdvanceTo(now + 1500);
    Inject(Response({Txt("Peer", {3, 'a', '=', '2'}, 4500)}));
    AdvanceTo(now + 3000);  // the old record is flushed one second later
    auto added = EventsOf("query+");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].rdata, (std::vector<uint8_t>{3, 'a', '=', '1'}));
    EXPECT_EQ(added[1].rdata, (std::vector<uint8_t>{3, 'a', '=', '2'}));
    EXPECT_EQ(added[1].name, "Peer._vok-tu._tcp.local.");
    EXPECT_TRUE(EventsOf("query-").empty());
    const uint64_t goodbye = now;
    Inject(Response({Txt("Peer", {3, 'a', '=', '2'}, 0)}));
    AdvanceTo(now + 2000);
    auto removed = EventsOf("query-");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].at, goodbye + 1000);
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

// Observers drop a record one second after its goodbye: a forged one for a
// record of ours that stands is answered with the record at once.
TEST_F(EngineTest, AGoodbyeForOurRecordFromAnotherHostIsAnsweredAtOnce) {
    Establish();
    const DnsName full = kType.Child("Svc");
    const DnsRecord goodbyes[] = {
        Record(kType, dns::kTypePtr, 0, Wire(full), false),
        Record(full, dns::kTypeSrv, 0, {0, 0, 0, 0, 0x13, 0x88, 4, 'h', 'o', 's', 't', 5, 'l', 'o', 'c', 'a', 'l', 0}, true),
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

TEST_F(EngineTest, ResponsesFromAnotherPortAreIgnored) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500)}), 12345);
    EXPECT_TRUE(events.empty());
}

TEST_F(EngineTest, AnInterfaceThatGoesTakesItsInstancesWithIt) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500)}));
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    engine.SetInterfaces({}, now);
    ASSERT_EQ(EventsOf("browse-").size(), 1u);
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

// Each row spoils a valid response (header, then the PTR record
// "_vok-tu._tcp.local. PTR Peer.<compressed>") in one way.
TEST_F(EngineTest, MalformedPacketsAreDroppedAndLogged) {
    std::vector<uint8_t> valid = DnsMessageWriter::Write(Response({Ptr("Peer", 4500)}));
    // Offsets: 12 owner name (20 bytes), 32 type, 34 class, 36 TTL, 40 rdlength,
    // 42 rdata (the target, uncompressed: 25 bytes).
    ASSERT_EQ(valid.size(), 67u);
    ASSERT_EQ(valid[40] * 256 + valid[41], 25);
    using R = DnsMessageParser::Result;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        R expected;
    } cases[] = {
        {"truncated header", [](auto& p) { p.resize(7); }, R::TruncatedHeader},
        {"record count past the end", [](auto& p) { p[7] = 9; }, R::CountsPastEnd},
        {"label past the end", [](auto& p) { p.resize(20); p[6] = 0; p[7] = 0; p[5] = 1; }, R::LabelPastEnd},
        {"pointer loop", [](auto& p) { p[41] = 2; p[42] = 0xC0; p[43] = 42; p.resize(44); }, R::PointerForward},
        {"forward pointer", [](auto& p) { p[12] = 0xC0; p[13] = 40; }, R::PointerForward},
        {"fixed fields past the end", [](auto& p) { p.resize(35); }, R::FieldsPastEnd},
        {"oversize rdlength", [](auto& p) { p[40] = 0x01; p[41] = 0x00; }, R::RdataPastEnd},
        {"rdlength shorter than the name", [](auto& p) { p[41] = 5; p.resize(47); }, R::BadRdata},
        {"reserved label type", [](auto& p) { p[12] = 0x80; }, R::BadLabelType},
        {"over 9000 bytes", [](auto& p) { p.resize(9001); }, R::TooLarge},
    };
    engine.Browse(5, 0, kType, now);
    for (const auto& c : cases) {
        std::vector<uint8_t> packet = valid;
        c.spoil(packet);
        DnsMessage parsed;
        EXPECT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), parsed), c.expected) << c.what;
        AdvanceTo(now + DropCounter::kIntervalMs);
        logs.clear();
        engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, packet.data(), packet.size(), now);
        EXPECT_TRUE(events.empty()) << c.what;
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_EQ(logs[0], std::string("dnssd: dropped 1 malformed packets (the latest: ") +
                               DnsMessageParser::ResultText(c.expected) + ")")
            << c.what;
    }
    engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, valid.data(), valid.size(), now);
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
}

TEST(DnsMessageParserTest, ReportsWhereEachRecordLies) {
    DnsMessage message = Response({Ptr("Peer", 4500), Txt("Peer", {3, 'a', '=', 'b'}, 4500)});
    message.additionals.push_back(Srv("Peer", 5000, "host.local."));
    std::vector<uint8_t> packet = DnsMessageWriter::Write(message);
    DnsMessage parsed;
    ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), parsed), DnsMessageParser::Result::Ok);
    ASSERT_EQ(parsed.answers.size(), 2u);
    ASSERT_EQ(parsed.additionals.size(), 1u);
    // The PTR record takes bytes 12 to 67 (see the malformed packets' offsets).
    EXPECT_EQ(parsed.answers[0].wireStart, 12u);
    EXPECT_EQ(parsed.answers[0].wireEnd, 67u);
    EXPECT_EQ(parsed.answers[1].wireStart, 67u);
    EXPECT_EQ(parsed.additionals[0].wireStart, parsed.answers[1].wireEnd);
    EXPECT_EQ(parsed.additionals[0].wireEnd, packet.size());
}

TEST_F(EngineTest, AFloodOfMalformedPacketsIsLoggedOnceASecondWithTheCount) {
    const std::vector<uint8_t> junk(7, 0xFF);
    for (int i = 0; i < 3000; ++i) {
        engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, junk.data(), junk.size(), now);
        if (i % 100 == 99) AdvanceTo(now + 50);  // 3000 packets in 1.5 s
    }
    AdvanceTo(now + 2000);
    std::vector<std::string> lines;
    for (const auto& line : logs)
        if (line.find("malformed") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "dnssd: dropped 1 malformed packets (the latest: truncated header)",
                         "dnssd: dropped 1999 malformed packets (the latest: truncated header)",
                         "dnssd: dropped 1000 malformed packets (the latest: truncated header)"}));
}

// RFC 6763 section 4.1.1: a C string would cut "good node 20\0evil" to the
// name of the real peer, and a line break would reach the host's texts.
TEST_F(EngineTest, InstanceNamesWithControlBytesAreRefused) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("good node 20", 4500)}));
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    for (const std::string& bytes : {std::string("\0evil", 5), std::string("\r\nX"), std::string("\x1f"),
                                     std::string("\x7f")}) {
        const std::string forged = "good node 20" + bytes;
        DnsRecord ptr = Record(kType, dns::kTypePtr, 4500, Wire(kType.Child(forged)), false);
        Inject(Response({ptr, Record(kType.Child(forged), dns::kTypeTxt, 4500, {3, 'G', '=', 'x'}, true)}));
        ptr.ttl = 0;
        Inject(Response({ptr}));
        AdvanceTo(now + 1500);
    }
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_TRUE(EventsOf("browse-").empty());
    // Every refused record is counted in the lines of the drop counter.
    size_t refused = 0;
    for (const auto& line : logs) {
        size_t count = 0;
        if (std::sscanf(line.c_str(), "dnssd: dropped %zu records (the latest: a control byte in a name)", &count) == 1)
            refused += count;
    }
    EXPECT_EQ(refused, 4u * 3u);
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
    EXPECT_FALSE(Matching([&](const DnsMessage& m) { return Find(m.answers, full, dns::kTypeSrv) != nullptr; }).empty());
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
        {Name("host.local."), dns::kTypeAaaa, true, {0x40}},                  // A
        {full, dns::kTypeAaaa, true, {0, 0, 0x80, 0, 0x40}},                  // TXT, SRV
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
        auto answers = Matching([&](const DnsMessage& m) { return Find(m.answers, full, dns::kTypeSrv) != nullptr; });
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

// A firewall that drops inbound UDP 5353 lets our queries out and nothing
// in: 30 s of queries without a packet from any other host is logged once.
TEST_F(EngineTest, ThirtySecondsOfQueriesWithNothingHeardAreLoggedOnce) {
    struct Case {
        const char* what;
        uint64_t heardAt;  // ms after the browse; 0: never
        uint32_t from;
        bool logged;
    } cases[] = {
        {"nothing heard", 0, kPeerAddress, true},
        {"a query from another host", 20000, kPeerAddress, false},
        {"only our own packets, looped back", 20000, kOurAddress, true},
    };
    for (const auto& c : cases) {
        MdnsEngine fresh{*this, *this, "host", 7, now};
        fresh.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now);
        logs.clear();
        const uint64_t start = now;
        fresh.Browse(1, 0, kType, now);
        if (c.heardAt != 0) {
            RunUntil(fresh, now, start + c.heardAt);
            std::vector<uint8_t> bytes = DnsMessageWriter::Write(Question(Name("x.local."), dns::kTypeA));
            fresh.Receive(MdnsSource{kIf, c.from, 5353}, bytes.data(), bytes.size(), now);
        }
        RunUntil(fresh, now, start + 29000);
        auto lines = [&] {
            return std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
                return l.find("nothing heard from any other host in 30 s") != std::string::npos;
            });
        };
        EXPECT_EQ(lines(), 0) << c.what;
        RunUntil(fresh, now, start + 120000);
        EXPECT_EQ(lines(), c.logged ? 1 : 0) << c.what;
    }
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

TEST(DnsNameTest, TextFormsRoundTripWithEscapes) {
    struct Case {
        const char* text;
        std::vector<std::string> labels;
        const char* back;
    } cases[] = {
        {"My\\.Name._x._tcp.local.", {"My.Name", "_x", "_tcp", "local"}, "My\\.Name._x._tcp.local."},
        {"a\\032b.local", {"a b", "local"}, "a\\032b.local."},
        {"back\\\\slash.local.", {"back\\slash", "local"}, "back\\\\slash.local."},
    };
    for (const auto& c : cases) {
        auto name = DnsName::FromText(c.text);
        ASSERT_TRUE(name) << c.text;
        EXPECT_EQ(name->Labels(), c.labels) << c.text;
        EXPECT_EQ(name->ToText(), c.back) << c.text;
    }
    const std::string longLabel(64, 'x');
    for (std::string bad : {"a..b", ".a", "a\\", "a\\25", "a\\300.b", longLabel.c_str()})
        EXPECT_FALSE(DnsName::FromText(bad)) << bad;
}

// --- IPv6 beside IPv4 ---------------------------------------------------------

const Ipv6Bytes kOurLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0xff, 0xfe, 0, 0, 1};
const Ipv6Bytes kOurGlobal = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Ipv6Bytes kPeerLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0xff, 0xfe, 0, 0, 0x63};
const MdnsInterface kLink4{kIf, kOurAddress, 0xFFFFFF00};
const MdnsInterface kLink6 = MdnsInterface::Ipv6(kIf, {kOurLinkLocal, kOurGlobal});

std::vector<uint8_t> Bytes(const Ipv6Bytes& address) { return std::vector<uint8_t>(address.begin(), address.end()); }

// One link with an IPv4 address and two IPv6 addresses.
class DualStackTest : public EngineTest {
protected:
    void SetUp() override { engine.SetInterfaces({kLink4, kLink6}, now); }
    void Inject6(const DnsMessage& message, const Ipv6Bytes& from = kPeerLinkLocal) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(message);
        engine.Receive(MdnsSource::Ipv6(kIf, from, 5353), bytes.data(), bytes.size(), now);
    }
    std::vector<Sent> On(IpFamily family, const std::function<bool(const DnsMessage&)>& pred) const {
        std::vector<Sent> out;
        for (const auto& s : Matching(pred))
            if (s.family == family) out.push_back(s);
        return out;
    }
    // The host's address records in a section, as (type, rdata).
    static std::set<std::pair<uint16_t, std::vector<uint8_t>>> Addresses(const std::vector<DnsRecord>& records) {
        std::set<std::pair<uint16_t, std::vector<uint8_t>>> out;
        for (const auto& r : records)
            if ((r.type == dns::kTypeA || r.type == dns::kTypeAaaa) && r.name.Equals(Name("host.local.")))
                out.insert({r.type, r.rdata});
        return out;
    }
    const std::set<std::pair<uint16_t, std::vector<uint8_t>>> all{
        {dns::kTypeA, {10, 0, 0, 1}}, {dns::kTypeAaaa, Bytes(kOurLinkLocal)}, {dns::kTypeAaaa, Bytes(kOurGlobal)}};
};

// Probes, announcements and queries go out on both families; every
// announcement carries the host's addresses of both (RFC 6762 section 6.2).
TEST_F(DualStackTest, ProbesAnnouncementsAndQueriesGoOverBothFamilies) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 500);
    for (IpFamily family : {IpFamily::V4, IpFamily::V6})
        EXPECT_EQ(On(family, [](const DnsMessage& m) {
                      return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(kType);
                  }).size(), 1u);
    Establish();
    for (IpFamily family : {IpFamily::V4, IpFamily::V6}) {
        SCOPED_TRACE(static_cast<int>(family));
        sent.clear();
        engine.Register(2, 0, "Two", kType, 5001, {0}, now);
        AdvanceTo(now + 3000);
        EXPECT_EQ(On(family, [](const DnsMessage& m) { return IsProbeFor(m, kType.Child("Two")); }).size(), 3u);
        auto announcements = On(family, [](const DnsMessage& m) { return Announces(m, kType.Child("Two")); });
        ASSERT_EQ(announcements.size(), 2u);
        EXPECT_EQ(Addresses(announcements[0].message.additionals), all);
        engine.Cancel(2);
    }
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(), [](const std::string& l) { return l.find("taken") != std::string::npos; }));
}

// A question over either family for either address type of the host is
// answered over that family, with the other type as additionals.
TEST_F(DualStackTest, AddressQuestionsAreAnsweredOverTheFamilyTheyCameBy) {
    AdvanceTo(now + 3000);
    struct Case {
        IpFamily by;
        uint16_t type;
    } cases[] = {{IpFamily::V4, dns::kTypeA}, {IpFamily::V4, dns::kTypeAaaa},
                 {IpFamily::V6, dns::kTypeA}, {IpFamily::V6, dns::kTypeAaaa}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.by)) + "/" + std::to_string(c.type));
        AdvanceTo(now + 1500);  // past the one-second spacing of earlier answers
        sent.clear();
        if (c.by == IpFamily::V6)
            Inject6(Question(Name("host.local."), c.type));
        else
            Inject(Question(Name("host.local."), c.type));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].family, c.by);
        auto answered = Addresses(sent[0].message.answers);
        auto extra = Addresses(sent[0].message.additionals);
        for (const auto& address : all) {
            bool asked = address.first == c.type;
            EXPECT_EQ(answered.count(address), asked ? 1u : 0u);
            EXPECT_EQ(extra.count(address), asked ? 0u : 1u);
        }
    }
}

// A peer heard over both families is one instance of the interface: one add,
// and one remove after its goodbyes on both.
TEST_F(DualStackTest, APeerHeardOverBothFamiliesIsOneInstance) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    Inject6(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    AdvanceTo(now + 500);
    Inject6(Response({Ptr("Peer", 0)}));
    Inject(Response({Ptr("Peer", 0)}));
    AdvanceTo(now + 3500);
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_EQ(EventsOf("browse-").size(), 1u);
}

// A host of IPv6 only answers a question for its A record with an NSEC
// record that names the AAAA type it has (RFC 6762 section 6.1), over IPv6.
TEST_F(DualStackTest, AHostOfIPv6OnlyAnswersAWithNsec) {
    engine.SetInterfaces({kLink6}, now);
    AdvanceTo(now + 3000);
    sent.clear();
    Inject6(Question(Name("host.local."), dns::kTypeA));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].family, IpFamily::V6);
    const DnsRecord* nsec = Find(sent[0].message.answers, Name("host.local."), dns::kTypeNsec);
    ASSERT_NE(nsec, nullptr);
    EXPECT_EQ(Find(sent[0].message.answers, Name("host.local."), dns::kTypeA), nullptr);
    // The next name (the host's own), then window 0 with its bitmap.
    std::vector<uint8_t> bitmap(nsec->rdata.begin() + static_cast<long>(Wire(Name("host.local.")).size()) + 2,
                                nsec->rdata.end());
    ASSERT_GE(bitmap.size(), 4u);
    EXPECT_EQ(bitmap[0] & 0x40, 0);     // no A (type 1)
    EXPECT_NE(bitmap[3] & 0x08, 0);     // AAAA (type 28)
    EXPECT_EQ(Addresses(sent[0].message.additionals),
              (std::set<std::pair<uint16_t, std::vector<uint8_t>>>{{dns::kTypeAaaa, Bytes(kOurLinkLocal)},
                                                                   {dns::kTypeAaaa, Bytes(kOurGlobal)}}));
}

// Our own packets that come back over IPv6 are ours: no conflict, and the
// host's IPv6 link-local address arriving late (as it does, about 2 s after
// the link) is announced on the link in use without probing again.
TEST_F(EngineTest, IPv6ThatComesToALinkInUseIsAnnouncedWithoutProbing) {
    Establish();
    engine.SetInterfaces({kLink4, kLink6}, now);
    EXPECT_TRUE(Matching([](const DnsMessage& m) { return !m.IsResponse() && !m.authorities.empty(); }).empty());
    auto announced = Matching([](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); });
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].family, IpFamily::V6);
    for (const auto& s : sent) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(s.message);
        engine.Receive(MdnsSource::Ipv6(kIf, kOurGlobal, 5353), bytes.data(), bytes.size(), now);
    }
    AdvanceTo(now + 3000);
    EXPECT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(), [](const std::string& l) { return l.find("claimed") != std::string::npos; }));
    // An address that goes says goodbye for itself alone.
    sent.clear();
    engine.SetInterfaces({kLink4, MdnsInterface::Ipv6(kIf, {kOurLinkLocal})}, now);
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> aaaa;
    for (const auto& s : sent)
        for (const auto& r : s.message.answers)
            if (r.type == dns::kTypeAaaa) aaaa.emplace_back(r.rdata, r.ttl);
    EXPECT_NE(std::find(aaaa.begin(), aaaa.end(), std::make_pair(Bytes(kOurGlobal), 0u)), aaaa.end());
    EXPECT_EQ(std::find(aaaa.begin(), aaaa.end(), std::make_pair(Bytes(kOurLinkLocal), 0u)), aaaa.end());
}

TEST(Ipv6TextTest, TextIsTheShortForm) {
    struct Case {
        Ipv6Bytes address;
        const char* text;
    } cases[] = {
        {kOurLinkLocal, "fe80::77:ff:fe00:1"},
        {kOurGlobal, "fd77::1"},
        {{}, "::"},
        {{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, "1::1:0:0:1:1"},  // the first longest run
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},  // one zero group stays
    };
    for (const auto& c : cases) EXPECT_EQ(Ipv6Text(c.address), c.text);
}

}  // namespace
