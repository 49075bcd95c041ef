// The wide-area engine through its seams: packets to the DNS server recorded,
// the server's answers made here (signed with the same key), time moved by
// hand. The first tests hold bytes that BIND 9.18 accepted and answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "BcryptHmac.h"
#include "BrowseMerge.h"
#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "WideAreaEngine.h"
#include "RunUntil.h"

namespace {

DnsName Name(const char* text) { return *DnsName::FromText(text); }

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// The key of the recording: "tsig-keygen -a hmac-sha256 vorqa-key", a key
// made for this test only.
const std::vector<uint8_t> kSecret = Hex("0d469a08e4ed357e6fa00ba7ee6b204a2a42cc5e981e0a59efb968da47d4db55");
constexpr uint64_t kRecordedAt = 1798623895;
constexpr uint32_t kAddress = 0x0A51010A;  // 10.81.1.10
constexpr uint32_t kIf = 2;
const DnsName kType = Name("_vok-tu._tcp");
const DnsName kTypeInZone = Name("_vok-tu._tcp.lab.example.");

// Our first UPDATE for "Vector" (seed 15, signed at kRecordedAt), which BIND
// 9.18 applied (nsupdate's "show" of the zone afterwards had every record),
// and BIND's signed NOERROR answer to it: no Update Lease option in its OPT.
const char* const kClaimVector =
    "0b0c28000001000100080002036c6162076578616d706c65000006000106566563746f72075f766f6b2d7475045f746370c00c00ff"
    "00fe000000000000c024000c000100000078002106566563746f72075f766f6b2d7475045f746370036c6162076578616d706c6500"
    "c01d002100010000007800190000000013880576686f7374036c6162076578616d706c6500c01d001000ff000000000000c01d0010"
    "000100000078000605613d316232065f6c65617365c01d001000ff000000000000c0ad0010000100000078000b0a31373938363233"
    "3839350576686f7374c00c000100ff000000000000c0d7000100010000007800040a51010a00002904d000000000000800020004"
    "000001c209766f7271612d6b65790000fa00ff00000000003d0b686d61632d7368613235360000006b34d297012c00205167e03d37"
    "9a332912ae78937aad3bac19259a4a85444e43e5eb0a9c549061260b0c00000000";
const char* const kBindAnswer =
    "0b0ca8000001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa"
    "00ff00000000003d0b686d61632d7368613235360000006b34d29e012c00200188b81009028c5bb88cfa26b97e986b7cb7b11521be"
    "2741da87514d884e30f20b0c00000000";
// BIND's answer to the same update signed with another secret: NOTAUTH,
// TSIG error BADSIG, no MAC.
const char* const kBindBadSig =
    "0b0ca8090001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa"
    "00ff00000000001d0b686d61632d7368613235360000006b34d2ad012c00000b0c00100000";

struct Packet {
    uint64_t at;
    bool tcp;
    std::vector<uint8_t> bytes;
    DnsMessage message;
    bool IsUpdate() const { return ((message.flags >> 11) & 0xF) == dns::kOpcodeUpdate; }
};

struct Event {
    std::string kind;  // "registered", "browse+", "browse-", "query+", "query-"
    std::string name;
    std::vector<uint8_t> rdata;
};

class WideAreaTest : public ::testing::Test, public WideAreaTransport, public MdnsListener {
protected:
    void SetUp() override {
        WideAreaSettings settings;
        settings.domain = Name("lab.example.");
        settings.keyName = Name("vorqa-key.");
        settings.secret = kSecret;
        engine.Configure(settings, now);
        engine.SetHost("vhost", kAddress, kIf, now);
    }

    void SendUdp(const std::vector<uint8_t>& bytes) override { Record(bytes, false); }
    void SendTcp(const std::vector<uint8_t>& bytes) override { Record(bytes, true); }
    uint64_t UnixSeconds() override { return kRecordedAt + (now - 1000) / 1000; }
    void Record(const std::vector<uint8_t>& bytes, bool tcp) {
        Packet p{now, tcp, bytes, {}};
        ASSERT_EQ(DnsMessageParser::Parse(bytes.data(), bytes.size(), p.message), DnsMessageParser::Result::Ok);
        sent.push_back(std::move(p));
    }
    void RegisterReply(uint64_t, const std::string& instance) override { events.push_back({"registered", instance, {}}); }
    void BrowseReply(uint64_t, bool add, uint32_t ifIndex, const std::string& instance) override {
        EXPECT_EQ(ifIndex, kIf);
        events.push_back({add ? "browse+" : "browse-", instance, {}});
    }
    void QueryReply(uint64_t, bool add, uint32_t, const DnsName& name, uint16_t, uint16_t,
                    const std::vector<uint8_t>& rdata, uint32_t) override {
        events.push_back({add ? "query+" : "query-", name.ToText(), rdata});
    }
    void Log(const std::string& line) override { logs.push_back(line); }

    void AdvanceTo(uint64_t until) { RunUntil(engine, now, until); }

    // The server's side: an answer to `request` with this code and records,
    // signed over the request's MAC when the request was signed.
    std::vector<uint8_t> AnswerBytes(const Packet& request, uint16_t rcode, std::vector<DnsRecord> answers = {},
                                     uint16_t extraFlags = 0) {
        DnsMessage m;
        m.id = request.message.id;
        m.flags = static_cast<uint16_t>((request.message.flags & 0x7800) | dns::kFlagResponse | rcode | extraFlags);
        m.questions = request.message.questions;
        m.answers = std::move(answers);
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(m);
        if (request.IsUpdate()) {
            const std::vector<uint8_t>& tsig = request.message.additionals.back().rdata;
            std::vector<uint8_t> mac(tsig.begin() + 23, tsig.begin() + 55);  // after name, time, fudge, size
            server.Sign(bytes, UnixSeconds(), &mac);
        }
        return bytes;
    }
    void Answer(const Packet& request, uint16_t rcode, std::vector<DnsRecord> answers = {}, uint16_t extraFlags = 0) {
        std::vector<uint8_t> bytes = AnswerBytes(request, rcode, std::move(answers), extraFlags);
        engine.Receive(bytes.data(), bytes.size(), false, now);
    }
    const Packet* Last(const std::function<bool(const Packet&)>& pred) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (pred(*it)) return &*it;
        return nullptr;
    }
    // Moves time on in 100 ms steps until a packet that `pred` accepts is
    // sent (within `limitMs`).
    const Packet* AdvanceUntilSent(const std::function<bool(const Packet&)>& pred, uint64_t limitMs) {
        const uint64_t until = now + limitMs;
        size_t seen = sent.size();
        while (now < until) {
            AdvanceTo(now + 100);
            for (; seen < sent.size(); ++seen)
                if (pred(sent[seen])) return &sent[seen];
        }
        return nullptr;
    }
    const Packet* LastUpdate() const { return Last([](const Packet& p) { return p.IsUpdate(); }); }
    const Packet* LastQuery(const DnsName& name, uint16_t type) const {
        return Last([&](const Packet& p) {
            return !p.IsUpdate() && p.message.questions.size() == 1 && p.message.questions[0].name.Equals(name) &&
                   p.message.questions[0].type == type;
        });
    }
    std::vector<Event> EventsOf(const std::string& kind) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    static const DnsRecord* Find(const std::vector<DnsRecord>& records, const DnsName& name, uint16_t type,
                                 uint16_t rclass) {
        for (const auto& r : records)
            if (r.type == type && r.rclass == rclass && r.name.Equals(name)) return &r;
        return nullptr;
    }
    static DnsRecord Rr(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata) {
        DnsRecord r;
        r.name = name;
        r.type = type;
        r.ttl = 120;
        r.rdata = std::move(rdata);
        return r;
    }
    static DnsRecord Ptr(const char* instance) {
        return Rr(kTypeInZone, dns::kTypePtr, Wire(kTypeInZone.Child(instance)));
    }
    static DnsRecord Srv(const char* instance, const char* target) {
        std::vector<uint8_t> rdata = {0, 0, 0, 0, 0x13, 0x88};
        Name(target).AppendWire(rdata);
        return Rr(kTypeInZone.Child(instance), dns::kTypeSrv, rdata);
    }
    static DnsRecord Lease(const char* instance, const char* stamp) {
        std::vector<uint8_t> rdata = {static_cast<uint8_t>(std::strlen(stamp))};
        rdata.insert(rdata.end(), stamp, stamp + std::strlen(stamp));
        return Rr(kTypeInZone.Child(instance).Child("_lease"), dns::kTypeTxt, rdata);
    }
    // Registers "Vector" and answers its claim with NOERROR.
    void Establish() {
        engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
        engine.Run(now);
        ASSERT_NE(LastUpdate(), nullptr);
        Answer(*LastUpdate(), 0);
        ASSERT_EQ(EventsOf("registered").size(), 1u);
        sent.clear();
    }
    // Browses and answers the first poll with these instances.
    void BrowseWith(std::vector<DnsRecord> answers) {
        engine.Browse(2, kType, now);
        engine.Run(now);
        ASSERT_NE(LastQuery(kTypeInZone, dns::kTypePtr), nullptr);
        Answer(*LastQuery(kTypeInZone, dns::kTypePtr), 0, std::move(answers));
    }
    bool LogsMention(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    uint64_t now = 1000;
    std::vector<Packet> sent;
    std::vector<Event> events;
    std::vector<std::string> logs;
    TsigSigner server{Name("vorqa-key."), kSecret, &BcryptHmac::Sha256};
    WideAreaEngine engine{*this, *this, &BcryptHmac::Sha256, 15};
};

TEST_F(WideAreaTest, TheFirstUpdateIsTheOneBindAcceptedAndBindsSignedAnswerRegisters) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].tcp);
    EXPECT_EQ(sent[0].bytes, Hex(kClaimVector));

    std::vector<uint8_t> answer = Hex(kBindAnswer);
    engine.Receive(answer.data(), answer.size(), false, now);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(EventsOf("registered")[0].name, "Vector");
    EXPECT_TRUE(LogsMention("does not answer the lease option"));
}

TEST_F(WideAreaTest, TheClaimHoldsThePrerequisiteTheRecordsAndTheLease) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    const DnsMessage& m = sent.at(0).message;
    const DnsName full = kTypeInZone.Child("Vector");
    ASSERT_EQ(m.questions.size(), 1u);
    EXPECT_TRUE(m.questions[0].name.Equals(Name("lab.example.")));
    EXPECT_EQ(m.questions[0].type, dns::kTypeSoa);
    ASSERT_EQ(m.answers.size(), 1u);  // the name is not in use
    EXPECT_NE(Find(m.answers, full, dns::kTypeAny, dns::kClassNone), nullptr);
    EXPECT_EQ(Find(m.authorities, kTypeInZone, dns::kTypePtr, dns::kClassIn)->rdata, Wire(full));
    EXPECT_EQ(Find(m.authorities, full, dns::kTypeSrv, dns::kClassIn)->rdata, Srv("Vector", "vhost.lab.example.").rdata);
    EXPECT_EQ(Find(m.authorities, full, dns::kTypeTxt, dns::kClassIn)->rdata, (std::vector<uint8_t>{5, 'a', '=', '1', 'b', '2'}));
    EXPECT_NE(Find(m.authorities, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn), nullptr);
    EXPECT_EQ(Find(m.authorities, Name("vhost.lab.example."), dns::kTypeA, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{10, 81, 1, 10}));
    ASSERT_EQ(m.additionals.size(), 2u);
    EXPECT_EQ(m.additionals[0].type, dns::kTypeOpt);
    EXPECT_EQ(DnsUpdateWriter::LeaseOf(m), WideAreaEngine::kLeaseSeconds);
    EXPECT_EQ(m.additionals[1].type, dns::kTypeTsig);
}

TEST_F(WideAreaTest, AnAnswerWhoseSignatureDoesNotMatchIsNotBelieved) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    std::vector<uint8_t> answer = Hex(kBindAnswer);
    answer[answer.size() - 20] ^= 1;  // inside the MAC
    engine.Receive(answer.data(), answer.size(), false, now);
    EXPECT_TRUE(EventsOf("registered").empty());
    EXPECT_TRUE(LogsMention("signature does not match"));
}

TEST_F(WideAreaTest, BindsBadSigRefusalIsLoggedOnceRetriedWithBackoffAndNeverShowsTheSecret) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Run(now);
    std::vector<uint64_t> claims;
    const Packet* claim = LastUpdate();
    for (int round = 0; round < 4; ++round) {
        ASSERT_NE(claim, nullptr);
        claims.push_back(claim->at);
        std::vector<uint8_t> refusal = Hex(kBindBadSig);
        refusal[0] = static_cast<uint8_t>(claim->message.id >> 8);
        refusal[1] = static_cast<uint8_t>(claim->message.id);
        engine.Receive(refusal.data(), refusal.size(), false, now);
        claim = AdvanceUntilSent([](const Packet& p) { return p.IsUpdate(); }, 100000);
    }
    EXPECT_TRUE(EventsOf("registered").empty());
    ASSERT_EQ(claims.size(), 4u);
    EXPECT_EQ(claims[1] - claims[0], 5000u);
    EXPECT_EQ(claims[2] - claims[1], 10000u);
    EXPECT_EQ(claims[3] - claims[2], 20000u);
    size_t refusals = std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.find("BADSIG") != std::string::npos; });
    EXPECT_EQ(refusals, 1u);
    for (const auto& line : logs) {
        EXPECT_EQ(line.find("DUaaCOTtNX5voAun7msgSipCzF6YHgpZ77lo2kfU21U="), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(kSecret.begin(), kSecret.end())), std::string::npos) << line;
    }
}

TEST_F(WideAreaTest, RefusalsOfEachKindAreLoggedWithTheirReason) {
    struct Case {
        uint16_t rcode;
        const char* logged;
    } cases[] = {{dns::kRcodeRefused, "REFUSED: the key may not update"},
                 {dns::kRcodeNotAuth, "NOTAUTH: the server does not serve this zone"},
                 {dns::kRcodeNotZone, "NOTZONE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        logs.clear();
        engine.Register(10 + c.rcode, "Svc", kType, 1, {0}, now);
        engine.Run(now);
        Answer(*LastUpdate(), c.rcode);
        EXPECT_TRUE(LogsMention(c.logged));
        engine.Cancel(10 + c.rcode, now);
    }
    EXPECT_TRUE(EventsOf("registered").empty());
}

TEST_F(WideAreaTest, AServerThatDoesNotAnswerIsAskedThreeTimesThenLoggedOnceAndRecoveryIsLogged) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    AdvanceTo(now + 7000);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);
    EXPECT_EQ(sent[1].at - sent[0].at, 1000u);
    EXPECT_EQ(sent[2].at - sent[1].at, 2000u);
    AdvanceTo(now + 60000);
    size_t silent = std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.find("does not answer") != std::string::npos && l.find("lease") == std::string::npos; });
    EXPECT_EQ(silent, 1u);
    const Packet* retry = AdvanceUntilSent([](const Packet& p) { return p.IsUpdate(); }, 60000);
    ASSERT_NE(retry, nullptr);
    Answer(*retry, 0);
    EXPECT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_TRUE(LogsMention("answers again"));
}

TEST_F(WideAreaTest, ANameTakenByAnotherHostIsRenamedAndOneLeftByAnEarlierRunOfOursIsCleared) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Run(now);
    Answer(*LastUpdate(), dns::kRcodeYxDomain);
    const Packet* check = LastQuery(kTypeInZone.Child("Vector"), dns::kTypeSrv);
    ASSERT_NE(check, nullptr);
    Answer(*check, 0, {Srv("Vector", "other.lab.example.")});
    engine.Run(now);
    const Packet* second = LastUpdate();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(Find(second->message.answers, kTypeInZone.Child("Vector (2)"), dns::kTypeAny, dns::kClassNone), nullptr);

    // "Vector (2)" was left by a run of ours: same host name in its SRV.
    Answer(*second, dns::kRcodeYxDomain);
    check = LastQuery(kTypeInZone.Child("Vector (2)"), dns::kTypeSrv);
    ASSERT_NE(check, nullptr);
    Answer(*check, 0, {Srv("Vector (2)", "vhost.lab.example.")});
    const Packet* clear = LastUpdate();
    const DnsName full = kTypeInZone.Child("Vector (2)");
    EXPECT_NE(Find(clear->message.answers, full, dns::kTypeSrv, dns::kClassIn), nullptr);
    EXPECT_NE(Find(clear->message.authorities, full, dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_NE(Find(clear->message.authorities, full.Child("_lease"), dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_EQ(Find(clear->message.authorities, kTypeInZone, dns::kTypePtr, dns::kClassNone)->rdata, Wire(full));
    Answer(*clear, 0);
    engine.Run(now);
    Answer(*LastUpdate(), 0);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(EventsOf("registered")[0].name, "Vector (2)");
}

TEST_F(WideAreaTest, TheRegistrationIsRefreshedEveryPeriodWithANewLeaseAndClaimedAgainWhenItsRecordsAreGone) {
    Establish();
    AdvanceTo(now + WideAreaEngine::kRefreshMs - 1);
    EXPECT_EQ(LastUpdate(), nullptr);
    AdvanceTo(now + 1);
    const Packet* refresh = LastUpdate();
    ASSERT_NE(refresh, nullptr);
    const DnsName full = kTypeInZone.Child("Vector");
    // The condition: our own service record, exactly.
    EXPECT_EQ(Find(refresh->message.answers, full, dns::kTypeSrv, dns::kClassIn)->rdata,
              Srv("Vector", "vhost.lab.example.").rdata);
    const DnsRecord* lease = Find(refresh->message.authorities, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn);
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->rdata, Lease("Vector", "1798624045").rdata);  // 150 s after the claim
    Answer(*refresh, dns::kRcodeNxRrset);
    engine.Run(now);
    const Packet* again = LastUpdate();
    EXPECT_NE(Find(again->message.answers, full, dns::kTypeAny, dns::kClassNone), nullptr);
}

TEST_F(WideAreaTest, ATxtUpdateIsSentAtOnceAndCancelWithdrawsOnlyOurRecords) {
    Establish();
    EXPECT_TRUE(engine.UpdateTxt(1, {3, 'b', '=', '2'}, now));
    engine.Run(now);
    const Packet* update = LastUpdate();
    ASSERT_NE(update, nullptr);
    const DnsName full = kTypeInZone.Child("Vector");
    EXPECT_NE(Find(update->message.authorities, full, dns::kTypeTxt, dns::kClassAny), nullptr);
    EXPECT_EQ(Find(update->message.authorities, full, dns::kTypeTxt, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{3, 'b', '=', '2'}));
    Answer(*update, 0);

    sent.clear();
    engine.Cancel(1, now);
    ASSERT_EQ(sent.size(), 1u);
    const DnsMessage& withdraw = sent[0].message;
    EXPECT_NE(Find(withdraw.answers, full, dns::kTypeSrv, dns::kClassIn), nullptr);
    EXPECT_NE(Find(withdraw.authorities, full, dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_NE(Find(withdraw.authorities, full.Child("_lease"), dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_EQ(Find(withdraw.authorities, kTypeInZone, dns::kTypePtr, dns::kClassNone)->rdata, Wire(full));
    EXPECT_NE(Find(withdraw.authorities, Name("vhost.lab.example."), dns::kTypeA, dns::kClassAny), nullptr);
    AdvanceTo(now + 600000);
    EXPECT_EQ(sent.size(), 3u);  // the withdrawal's retransmissions, nothing after
}

TEST_F(WideAreaTest, ATxtUpdateWhileTheClaimIsOnItsWayFollowsItsAnswer) {
    engine.Register(1, "Vector", kType, 5000, {3, 'a', '=', '1'}, now);
    engine.Run(now);
    const Packet claim = *LastUpdate();
    EXPECT_TRUE(engine.UpdateTxt(1, {3, 'b', '=', '2'}, now));
    engine.Run(now);
    EXPECT_EQ(sent.size(), 1u);
    Answer(claim, 0);
    engine.Run(now);
    const Packet* update = LastUpdate();
    ASSERT_NE(update->message.id, claim.message.id);
    EXPECT_EQ(update->at, now);
    EXPECT_EQ(Find(update->message.authorities, kTypeInZone.Child("Vector"), dns::kTypeTxt, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{3, 'b', '=', '2'}));
}

TEST_F(WideAreaTest, PollsCompareAnswersIntoAddsAndRemovesEveryTenSeconds) {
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

TEST_F(WideAreaTest, AForgedOrUnaskedAnswerChangesNothing) {
    BrowseWith({});
    AdvanceTo(now + WideAreaEngine::kDefaultPollMs);
    const Packet* poll = LastQuery(kTypeInZone, dns::kTypePtr);
    Packet other = *poll;
    other.message.questions[0].name = Name("_other._tcp.lab.example.");
    Answer(other, 0, {Ptr("Forged")});  // the id of our poll, another question
    Packet unasked = *poll;
    unasked.message.id = static_cast<uint16_t>(poll->message.id + 1);
    Answer(unasked, 0, {Ptr("Forged")});
    EXPECT_TRUE(events.empty());
}

TEST_F(WideAreaTest, ATruncatedAnswerIsAskedAgainOverTcp) {
    engine.Browse(2, kType, now);
    engine.Run(now);
    const Packet poll = *LastQuery(kTypeInZone, dns::kTypePtr);
    EXPECT_FALSE(poll.tcp);
    Answer(poll, 0, {Ptr("A")}, dns::kFlagTruncated);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].tcp);
    EXPECT_EQ(sent[1].bytes, poll.bytes);
    // Over TCP an answer may be larger than any multicast packet.
    std::vector<DnsRecord> many;
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back("Instance-" + std::to_string(i));
    for (const auto& n : names) many.push_back(Ptr(n.c_str()));
    std::vector<uint8_t> whole = AnswerBytes(poll, 0, many);
    ASSERT_GT(whole.size(), dns::kMaxPacket);
    engine.Receive(whole.data(), whole.size(), true, now);
    EXPECT_EQ(EventsOf("browse+").size(), 400u);
}

TEST_F(WideAreaTest, AnInstanceWhoseLeaseIsNotRenewedForThreePeriodsIsRemovedAndComesBackWhenItIs) {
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

TEST_F(WideAreaTest, ARecordQueryReportsNewDataAsAnAddAndOldDataAsARemove) {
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

TEST_F(WideAreaTest, PollsBackOffWhileTheServerIsSilentAndNoPollIsFasterThanOncePerSecond) {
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

TEST_F(WideAreaTest, WithoutADomainNothingIsSent) {
    engine.Configure(WideAreaSettings{}, now);
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Browse(2, kType, now);
    AdvanceTo(now + 60000);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.empty());
}

TEST(BrowseMergeTest, AnInstanceStaysWhileEitherSourceSeesIt) {
    BrowseMerge merge;
    struct Step {
        BrowseMerge::Source source;
        bool add;
        const char* instance;
        uint32_t ifIndex;
        bool passedOn;
    } steps[] = {
        {BrowseMerge::kLink, true, "A", 2, true},
        {BrowseMerge::kWideArea, true, "a", 2, false},  // the same instance, another spelling
        {BrowseMerge::kLink, false, "A", 2, false},     // the zone still has it
        {BrowseMerge::kWideArea, true, "A", 2, false},  // a repeated add
        {BrowseMerge::kWideArea, false, "A", 2, true},
        {BrowseMerge::kWideArea, false, "A", 2, false},  // nothing left to remove
        {BrowseMerge::kWideArea, true, "A", 3, true},   // another interface
        {BrowseMerge::kLink, true, "B", 2, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.instance) + (step.add ? " add" : " remove"));
        EXPECT_EQ(merge.Apply(step.source, step.add, step.instance, step.ifIndex), step.passedOn);
    }
}

}  // namespace
