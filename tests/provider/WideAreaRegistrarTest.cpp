// Wide-area registrations: the claims of the host name and of the service,
// refresh, TXT updates, withdrawal, refusals and retries; then, against a
// zone that applies the updates (FakeZone), cloned computers, names left by
// an earlier run, hostile zone content and replays.
#include "WideAreaFixture.h"
#include "ZonePeer.h"

namespace {

using namespace wide_area_test;

class WideAreaRegistrarTest : public WideAreaFixture {
protected:
    static std::string Strings(const std::vector<uint8_t>& rdata) {
        std::string out;
        for (size_t i = 0; i < rdata.size(); i += 1 + rdata[i])
            out += (out.empty() ? "" : " ") + std::string(rdata.begin() + i + 1, rdata.begin() + i + 1 + rdata[i]);
        return out;
    }
    // The zone applies this packet and its answer comes back at once.
    void Serve(const Packet& request) {
        const std::vector<uint8_t> answer = zone.Answer(request.message, server, UnixSeconds());
        engine.Receive(answer.data(), answer.size(), false, now);
    }
    enum class Fate { Answered, AnswerLost, Lost };
    // Moves time on by `ms` in 100 ms steps; the zone answers every packet
    // sent but those that `fate` picks: their answers are lost, or they
    // are lost before they reach the zone.
    void ServeFor(uint64_t ms, const std::function<Fate(const Packet&)>& fate = nullptr) {
        const uint64_t until = now + ms;
        size_t served = sent.size();
        while (now < until) {
            AdvanceTo(now + 100);
            for (; served < sent.size(); ++served) {
                const Packet request = sent[served];
                switch (fate ? fate(request) : Fate::Answered) {
                case Fate::Answered:
                    Serve(request);
                    break;
                case Fate::AnswerLost:
                    zone.Apply(request.message);
                    break;
                case Fate::Lost:
                    break;
                }
            }
        }
    }
    size_t HostAddresses() const { return zone.Records(Name("vhost.lab.example."), dns::kTypeA).size(); }

    FakeZone zone{Name("lab.example.")};
};

TEST_F(WideAreaRegistrarTest, TheHostNameIsClaimedFirstThenTheServiceEachWithTheNameNotInUseAndAnOwnersLease) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    ASSERT_EQ(sent.size(), 1u);
    const DnsName host = Name("vhost.lab.example.");
    {
        const DnsMessage& m = sent[0].message;
        ASSERT_EQ(m.questions.size(), 1u);
        EXPECT_TRUE(m.questions[0].name.Equals(Name("lab.example.")));
        EXPECT_EQ(m.questions[0].type, dns::kTypeSoa);
        ASSERT_EQ(m.answers.size(), 1u);
        EXPECT_NE(Find(m.answers, host, dns::kTypeAny, dns::kClassNone), nullptr);
        EXPECT_EQ(Find(m.authorities, host, dns::kTypeA, dns::kClassIn)->rdata,
                  (std::vector<uint8_t>{10, 81, 1, 10}));
        const DnsRecord* lease = Find(m.authorities, host.Child("_lease"), dns::kTypeTxt, dns::kClassIn);
        ASSERT_NE(lease, nullptr);
        EXPECT_EQ(Strings(lease->rdata).rfind("owner=", 0), 0u);
        EXPECT_EQ(Strings(lease->rdata).size(), 6u + 32u);  // the token alone: the same for every program
        EXPECT_EQ(DnsUpdateWriter::LeaseOf(m), WideAreaEngine::kLeaseSeconds);
        EXPECT_EQ(m.additionals.back().type, dns::kTypeTsig);
    }
    Answer(sent[0], 0);
    engine.Run(now);
    ASSERT_EQ(sent.size(), 2u);
    const DnsMessage& m = sent[1].message;
    const DnsName full = kTypeInZone.Child("Vector");
    ASSERT_EQ(m.answers.size(), 1u);
    EXPECT_NE(Find(m.answers, full, dns::kTypeAny, dns::kClassNone), nullptr);
    EXPECT_EQ(Find(m.authorities, kTypeInZone, dns::kTypePtr, dns::kClassIn)->rdata, Wire(full));
    EXPECT_EQ(Find(m.authorities, full, dns::kTypeSrv, dns::kClassIn)->rdata,
              Srv("Vector", "vhost.lab.example.").rdata);
    EXPECT_EQ(Find(m.authorities, full, dns::kTypeTxt, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{5, 'a', '=', '1', 'b', '2'}));
    EXPECT_EQ(Find(m.authorities, host, dns::kTypeA, dns::kClassIn), nullptr);
    const DnsRecord* lease = Find(m.authorities, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn);
    ASSERT_NE(lease, nullptr);
    const std::string strings = Strings(lease->rdata);
    EXPECT_EQ(strings.rfind("owner=", 0), 0u);
    EXPECT_NE(strings.find(" lease=1798641391-"), std::string::npos) << strings;
    EXPECT_EQ(DnsUpdateWriter::LeaseOf(m), WideAreaEngine::kLeaseSeconds);
    Answer(sent[1], 0);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(EventsOf("registered")[0].name, "Vector");
}

TEST_F(WideAreaRegistrarTest, TheHostNamesOwnerTokenComesFromTheMachineIdNotFromTheKey) {
    auto token = [](const std::string& machine, const char* instance, const std::vector<uint8_t>& secret) {
        struct Quiet : WideAreaTransport, MdnsListener {
            std::vector<std::vector<uint8_t>> updates;
            void SendUdp(const std::vector<uint8_t>& b) override { updates.push_back(b); }
            void SendTcp(const std::vector<uint8_t>&) override {}
            void EndExchange(uint16_t) override {}
            uint64_t UnixSeconds() override { return kRecordedAt; }
            uint16_t RandomId() override { return static_cast<uint16_t>(ids() >> 8); }
            std::minstd_rand ids{3};
            void RegisterReply(uint64_t, const std::string&) override {}
            void BrowseReply(uint64_t, bool, uint32_t, const std::string&) override {}
            void QueryReply(uint64_t, bool, uint32_t, const DnsName&, uint16_t, uint16_t,
                            const std::vector<uint8_t>&, uint32_t) override {}
            void Log(const std::string&) override {}
        } quiet;
        WideAreaEngine other(quiet, quiet, &TestHmac::Compute, 3);
        WideAreaSettings settings = LabSettings();
        settings.secret = Secret(secret.data(), secret.size());
        other.SetMachineId(machine);
        other.Configure(settings, 0);
        other.SetHost("vhost", kAddress, kIf, 0);
        other.Register(1, instance, kType, 1, {0}, 0);
        other.Run(0);
        DnsMessage m;
        DnsMessageParser::Parse(quiet.updates.at(0).data(), quiet.updates.at(0).size(), m);
        return Find(m.authorities, Name("_lease.vhost.lab.example."), dns::kTypeTxt, dns::kClassIn)->rdata;
    };
    const std::vector<uint8_t> otherSecret(32, 7);
    EXPECT_EQ(token("machine-a", "Vector", kSecret), token("machine-a", "Other", otherSecret));
    EXPECT_NE(token("machine-a", "Vector", kSecret), token("machine-b", "Vector", kSecret));
}

TEST_F(WideAreaRegistrarTest, BindsBadSigRefusalIsLoggedOnceRetriedWithBackoffAndNeverShowsTheSecret) {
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
        const uint16_t id = claim->message.id;
        claim = AdvanceUntilSent([&](const Packet& p) { return p.IsUpdate() && p.message.id != id; }, 100000);
    }
    EXPECT_TRUE(EventsOf("registered").empty());
    ASSERT_EQ(claims.size(), 4u);
    // An unsigned BADSIG could come from anyone: the claim waits out its
    // attempts (7 s) for a signed answer, then backs off 5, 10, 20 s.
    EXPECT_EQ(claims[1] - claims[0], 7000u + 5000u);
    EXPECT_EQ(claims[2] - claims[1], 7000u + 10000u);
    EXPECT_EQ(claims[3] - claims[2], 7000u + 20000u);
    size_t refusals = std::count_if(logs.begin(), logs.end(),
                                    [](const std::string& l) { return l.find("BADSIG") != std::string::npos; });
    EXPECT_EQ(refusals, 1u);
    for (const auto& line : logs) {
        EXPECT_EQ(line.find("DUaaCOTtNX5voAun7msgSipCzF6YHgpZ77lo2kfU21U="), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(kSecret.begin(), kSecret.end())), std::string::npos) << line;
    }
}

// CNG failing (an empty MAC) used to send the update with an empty MAC;
// now nothing leaves, the log says why once, and the claim backs off.
TEST_F(WideAreaRegistrarTest, AnHmacThatFailsSendsNoUpdateLogsOnceAndBacksOff) {
    int calls = 0;
    WideAreaEngine failing{*this, *this,
                           [&](TsigAlgorithm algorithm, const Secret& key, const std::vector<uint8_t>& data) {
                               // Signatures fail; owner tokens, keyed with the machine id, are made.
                               if (!(key == LabSettings().secret)) return TestHmac::Compute(algorithm, key, data);
                               ++calls;
                               return std::vector<uint8_t>{};
                           },
                           15};
    failing.Configure(LabSettings(), now);
    failing.SetHost("vhost", kAddress, kIf, now);
    failing.Register(1, "Vector", kType, 5000, {0}, now);
    RunUntil(failing, now, now + 36000);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Packet& p) { return p.IsUpdate(); }), 0);
    EXPECT_EQ(calls, 4);  // at 0, 5, 15 and 35 s
    EXPECT_EQ(std::count_if(
                  logs.begin(), logs.end(),
                  [](const std::string& l) { return l.find("the HMAC cannot be computed") != std::string::npos; }),
              1);
    EXPECT_TRUE(EventsOf("registered").empty());
}

// An owner token is never empty: while it cannot be made nothing is written,
// and the first write once it can names the whole token.
TEST_F(WideAreaRegistrarTest, AnOwnerTokenThatCannotBeMadeHoldsTheClaimUntilItCan) {
    bool tokensFail = true;
    WideAreaEngine flaky{*this, *this,
                         [&](TsigAlgorithm algorithm, const Secret& key, const std::vector<uint8_t>& data) {
                             // Owner tokens are keyed with the machine id, signatures with the secret.
                             if (tokensFail && !(key == LabSettings().secret)) return std::vector<uint8_t>{};
                             return TestHmac::Compute(algorithm, key, data);
                         },
                         15};
    flaky.Configure(LabSettings(), now);
    flaky.SetHost("vhost", kAddress, kIf, now);
    flaky.Register(1, "Vector", kType, 5000, {0}, now);
    RunUntil(flaky, now, now + 1000);
    auto updates = [&] {
        std::vector<const Packet*> found;
        for (const auto& p : sent)
            if (p.IsUpdate()) found.push_back(&p);
        return found;
    };
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(LogsMention("the owner token cannot be made"));
    tokensFail = false;
    RunUntil(flaky, now, now + 10000);
    ASSERT_FALSE(updates().empty());
    const DnsRecord* lease =
        Find(updates()[0]->message.authorities, Name("_lease.vhost.lab.example."), dns::kTypeTxt, dns::kClassIn);
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(Strings(lease->rdata).size(), 6u + 32u);
}

TEST_F(WideAreaRegistrarTest, RefusalsOfEachKindAreLoggedWithTheirReason) {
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
        Answer(*LastUpdate(), 0);  // the host name's withdrawal, which the next claim of it waits for
    }
    EXPECT_TRUE(EventsOf("registered").empty());
}

TEST_F(WideAreaRegistrarTest, TheRefreshIsConditionalOnOurLastLeaseAndWritesANewOne) {
    Establish();
    AdvanceTo(now + WideAreaEngine::kRefreshMs - 1);
    EXPECT_EQ(LastUpdate(), nullptr);
    AdvanceTo(now + 1);
    std::vector<const Packet*> refreshes;
    for (const auto& p : sent)
        if (p.IsUpdate()) refreshes.push_back(&p);
    ASSERT_EQ(refreshes.size(), 2u);  // the host name's and the service's
    const DnsName full = kTypeInZone.Child("Vector");
    const Packet* refresh =
        refreshes[0]->message.answers.at(0).name.Equals(full.Child("_lease")) ? refreshes[0] : refreshes[1];
    ASSERT_EQ(refresh->message.answers.size(), 1u);
    const DnsRecord& condition = refresh->message.answers[0];
    EXPECT_TRUE(condition.name.Equals(full.Child("_lease")));
    EXPECT_EQ(condition.rclass, dns::kClassIn);  // value-dependent: the lease we wrote
    const DnsRecord* lease =
        Find(refresh->message.authorities, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn);
    ASSERT_NE(lease, nullptr);
    EXPECT_NE(lease->rdata, condition.rdata);
    EXPECT_NE(Strings(lease->rdata).find(" lease=1798641541-"), std::string::npos);  // 150 s after the claim
    // The whole SRV set is replaced: nothing put beside ours stays.
    EXPECT_NE(Find(refresh->message.authorities, full, dns::kTypeSrv, dns::kClassAny), nullptr);
    Answer(*refresh, dns::kRcodeNxRrset);
    EXPECT_TRUE(LogsMention("records of \"Vector\" are gone"));
    engine.Run(now);
    const Packet* again = LastUpdate();
    EXPECT_NE(Find(again->message.answers, full, dns::kTypeAny, dns::kClassNone), nullptr);
}

TEST_F(WideAreaRegistrarTest, ATxtUpdateIsSentAtOnceAndCancelWithdrawsOnlyWhatHoldsOurLease) {
    Establish();
    EXPECT_TRUE(engine.UpdateTxt(1, {3, 'b', '=', '2'}, now));
    engine.Run(now);
    const Packet* update = LastUpdate();
    ASSERT_NE(update, nullptr);
    const DnsName full = kTypeInZone.Child("Vector");
    EXPECT_NE(Find(update->message.authorities, full, dns::kTypeTxt, dns::kClassAny), nullptr);
    EXPECT_EQ(Find(update->message.authorities, full, dns::kTypeTxt, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{3, 'b', '=', '2'}));
    const std::vector<uint8_t> written =
        Find(update->message.authorities, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn)->rdata;
    Answer(*update, 0);

    sent.clear();
    engine.Cancel(1, now);
    ASSERT_EQ(sent.size(), 2u);  // the service, then the host name (its last registration)
    const DnsMessage& withdraw = sent[0].message;
    ASSERT_EQ(withdraw.answers.size(), 1u);
    EXPECT_EQ(Find(withdraw.answers, full.Child("_lease"), dns::kTypeTxt, dns::kClassIn)->rdata, written);
    EXPECT_NE(Find(withdraw.authorities, full, dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_NE(Find(withdraw.authorities, full.Child("_lease"), dns::kTypeAny, dns::kClassAny), nullptr);
    EXPECT_EQ(Find(withdraw.authorities, kTypeInZone, dns::kTypePtr, dns::kClassNone)->rdata, Wire(full));
    const DnsName host = Name("vhost.lab.example.");
    EXPECT_NE(Find(sent[1].message.answers, host.Child("_lease"), dns::kTypeTxt, dns::kClassIn), nullptr);
    EXPECT_NE(Find(sent[1].message.authorities, host, dns::kTypeAny, dns::kClassAny), nullptr);
    AdvanceTo(now + 600000);
    EXPECT_EQ(sent.size(), 2u + 4u);  // the withdrawals' retransmissions, nothing after
}

TEST_F(WideAreaRegistrarTest, ATxtUpdateWhileTheClaimIsOnItsWayFollowsItsAnswer) {
    engine.Register(1, "Vector", kType, 5000, {3, 'a', '=', '1'}, now);
    engine.Run(now);
    Answer(*LastUpdate(), 0);  // the host name
    engine.Run(now);
    const Packet claim = *LastUpdate();
    EXPECT_TRUE(engine.UpdateTxt(1, {3, 'b', '=', '2'}, now));
    engine.Run(now);
    EXPECT_EQ(sent.size(), 2u);
    Answer(claim, 0);
    engine.Run(now);
    const Packet* update = LastUpdate();
    ASSERT_NE(update->message.id, claim.message.id);
    EXPECT_EQ(update->at, now);
    EXPECT_EQ(Find(update->message.authorities, kTypeInZone.Child("Vector"), dns::kTypeTxt, dns::kClassIn)->rdata,
              (std::vector<uint8_t>{3, 'b', '=', '2'}));
}

// The claim of the host name is answered after its last registration went
// (and the withdrawal deleted what the claim wrote): that answer belongs to
// no claim, and the next registration claims the host name again.
TEST_F(WideAreaRegistrarTest, AHostClaimAnsweredAfterTheLastRegistrationWentLeavesTheNextToClaimItAgain) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Run(now);
    ASSERT_EQ(sent.size(), 1u);
    const Packet claim = sent[0];
    engine.Cancel(1, now);
    ASSERT_EQ(sent.size(), 2u);  // the host name's withdrawal
    EXPECT_TRUE(LogsMention("the host name \"vhost\" on its way to lab.example. is ignored"));
    const std::vector<uint8_t> late = zone.Answer(claim.message, server, UnixSeconds());
    Serve(sent[1]);
    EXPECT_EQ(HostAddresses(), 0u);
    now += 300;
    engine.Receive(late.data(), late.size(), false, now);
    engine.Register(2, "Other", kType, 5001, {0}, now);
    ServeFor(10000);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(HostAddresses(), 1u);
}

// The host name's lease is only our token: a withdrawal of it that comes
// again (its answer was lost) would delete the name claimed again since.
TEST_F(WideAreaRegistrarTest, AHostWithdrawalSentAgainNeverDeletesTheHostNameClaimedAgain) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    ServeFor(1000);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    const size_t before = sent.size();
    engine.Cancel(1, now);
    std::vector<uint16_t> withdrawals;
    for (size_t i = before; i < sent.size(); ++i) {
        withdrawals.push_back(sent[i].message.id);
        zone.Apply(sent[i].message);
    }
    ASSERT_EQ(withdrawals.size(), 2u);  // the service's and the host name's
    EXPECT_EQ(HostAddresses(), 0u);
    engine.Register(2, "Other", kType, 5001, {0}, now);
    // Every attempt of the withdrawals reaches the zone; none of their answers comes back.
    ServeFor(20000, [&](const Packet& p) {
        return std::find(withdrawals.begin(), withdrawals.end(), p.message.id) != withdrawals.end()
                   ? Fate::AnswerLost
                   : Fate::Answered;
    });
    ASSERT_EQ(EventsOf("registered").size(), 2u);
    EXPECT_EQ(HostAddresses(), 1u);
}

// A new address while a write of the host name is on its way (carrying the
// old one) is written as soon as that write is answered: first during the
// claim, then during a refresh.
TEST_F(WideAreaRegistrarTest, ANewAddressWhileTheHostNamesWriteIsOnItsWayIsWrittenRightAfterIt) {
    const DnsName host = Name("vhost.lab.example.");
    auto writes = [&](const std::vector<uint8_t>& address) {
        return [&, address](const Packet& p) {
            const DnsRecord* a =
                p.IsUpdate() ? Find(p.message.authorities, host, dns::kTypeA, dns::kClassIn) : nullptr;
            return a != nullptr && a->rdata == address;
        };
    };
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Run(now);
    const Packet claim = *LastUpdate();
    engine.SetHost("vhost", 0x0A510199, kIf, now);  // 10.81.1.153
    engine.Run(now);
    EXPECT_EQ(Last(writes({10, 81, 1, 153})), nullptr);
    Answer(claim, 0);
    engine.Run(now);
    const Packet* again = Last(writes({10, 81, 1, 153}));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->at, now);
    Answer(*again, 0);

    const Packet* refresh = AdvanceUntilSent(writes({10, 81, 1, 153}), WideAreaEngine::kRefreshMs + 1000);
    ASSERT_NE(refresh, nullptr);
    const Packet refreshed = *refresh;
    engine.SetHost("vhost", 0x0A51019A, kIf, now);  // 10.81.1.154
    engine.Run(now);
    EXPECT_EQ(Last(writes({10, 81, 1, 154})), nullptr);
    now += 50;
    Answer(refreshed, 0);
    engine.Run(now);
    again = Last(writes({10, 81, 1, 154}));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->at, now);
}

// The zone may hold the lease of the refresh on its way or of one that got
// no answer, or still the one before it: the withdrawal removes the
// instance either way.
TEST_F(WideAreaRegistrarTest, AWithdrawalAfterARefreshWithoutAnswerRemovesTheInstanceWhicheverLeaseTheZoneHolds) {
    struct Case {
        const char* what;
        Fate refresh;
        uint64_t waitMs;  // after the refresh is due
    } cases[] = {
        {"the refresh reached the zone, every answer to it was lost", Fate::AnswerLost, 8000},
        {"the refresh's first packet was lost; it is on its way", Fate::Lost, 500},
        // The zone holds the first one's lease: the second, conditional on
        // the lease before it, was turned down, and its answers were lost too.
        {"two refreshes in a row reached the zone, every answer to them was lost", Fate::AnswerLost, 25000},
    };
    const DnsName full = kTypeInZone.Child("Vector");
    uint64_t op = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.Register(op, "Vector", kType, 5000, {0}, now);
        ServeFor(1000);
        ASSERT_EQ(EventsOf("registered").size(), op);
        ASSERT_EQ(zone.Records(full, dns::kTypeSrv).size(), 1u);
        const std::vector<uint8_t> claimed = zone.Records(full.Child("_lease"), dns::kTypeTxt).at(0).rdata;
        ServeFor(WideAreaEngine::kRefreshMs + c.waitMs, [&](const Packet& p) {
            const bool refresh = p.IsUpdate() && !p.message.answers.empty() &&
                                 p.message.answers[0].name.Equals(full.Child("_lease"));
            return refresh ? c.refresh : Fate::Answered;
        });
        const auto held = zone.Records(full.Child("_lease"), dns::kTypeTxt);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].rdata == claimed, c.refresh == Fate::Lost);
        const size_t before = sent.size();
        engine.Cancel(op, now);
        for (size_t i = before; i < sent.size(); ++i) zone.Apply(sent[i].message);
        EXPECT_TRUE(zone.Records(full, dns::kTypeAny).empty());
        EXPECT_TRUE(zone.Records(full.Child("_lease"), dns::kTypeAny).empty());
        EXPECT_TRUE(zone.Records(kTypeInZone, dns::kTypePtr).empty());
        ServeFor(10000);
        ++op;
    }
}

TEST(WideAreaLabelTest, ALabelWithItsSuffixStaysWithin63BytesAndKeepsWholeCharacters) {
    const std::string e = "\xc3\xa9";  // one character of two bytes
    struct Case {
        std::string base, suffix, fitted;
    } cases[] = {
        {"Vector", " (2)", "Vector (2)"},
        {std::string(63, 'a'), "", std::string(63, 'a')},
        {std::string(70, 'a'), "", std::string(63, 'a')},
        {std::string(62, 'a'), " (12)", std::string(58, 'a') + " (12)"},
        {std::string(57, 'a') + e + "bb", " (2)", std::string(57, 'a') + e + " (2)"},
        {std::string(58, 'a') + e + "b", " (2)", std::string(58, 'a') + " (2)"},  // the cut would halve it
    };
    for (const auto& c : cases) {
        const std::string fitted = WideAreaRegistrar::FitLabel(c.base, c.suffix);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(fitted.size(), 63u);
    }
}

}  // namespace

namespace {

using namespace wide_area_test;

// Computers of one site against one zone that applies their updates.
class WideAreaZoneTest : public ::testing::Test {
protected:
    std::unique_ptr<ZonePeer> Peer(const std::string& machine, const char* host, uint32_t address, uint32_t seed) {
        return std::make_unique<ZonePeer>(zone, LabSettings(), machine, host, address, seed, kRecordedAt);
    }
    std::vector<std::string> Ptrs() const {
        std::vector<std::string> out;
        for (const auto& r : zone.Records(kTypeInZone, dns::kTypePtr)) {
            DnsName target;
            WideAreaContext::RdataName(r.rdata, 0, target);
            out.push_back(target.Labels()[0]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The SRV target of an instance, "" when it has none or several.
    std::string SrvTarget(const std::string& instance) const {
        auto srvs = zone.Records(kTypeInZone.Child(instance), dns::kTypeSrv);
        DnsName target;
        if (srvs.size() != 1 || !WideAreaContext::RdataName(srvs[0].rdata, 6, target)) return "";
        return target.ToText();
    }
    std::vector<uint8_t> A(const char* host) const {
        auto as = zone.Records(Name(host), dns::kTypeA);
        return as.size() == 1 ? as[0].rdata : std::vector<uint8_t>{};
    }

    FakeZone zone{Name("lab.example.")};
    const uint32_t kAddressB = 0x0A51020A;  // 10.81.2.10
};

// Cloned computers: one computer name, two machine GUIDs, two subnets.
TEST_F(WideAreaZoneTest, ClonedComputersBothStayRegisteredListEachOtherAndSendNoStorm) {
    auto a = Peer("machine-a", "CLONE", kAddress, 11);
    auto b = Peer("machine-b", "CLONE", kAddressB, 12);
    for (ZonePeer* p : {a.get(), b.get()}) {
        p->engine.Register(1, "CLONE", kType, 5000, {0}, 0);
        p->engine.Browse(2, kType, 0);
    }
    RunPeers({a.get(), b.get()}, 0, 15000);
    ASSERT_EQ(a->registered, std::vector<std::string>{"CLONE"});
    ASSERT_EQ(b->registered, std::vector<std::string>{"CLONE (2)"});
    EXPECT_EQ(Ptrs(), (std::vector<std::string>{"CLONE", "CLONE (2)"}));
    EXPECT_EQ(SrvTarget("CLONE"), "CLONE.lab.example.");
    EXPECT_EQ(SrvTarget("CLONE (2)"), "CLONE-2.lab.example.");
    EXPECT_EQ(A("CLONE.lab.example."), (std::vector<uint8_t>{10, 81, 1, 10}));
    EXPECT_EQ(A("CLONE-2.lab.example."), (std::vector<uint8_t>{10, 81, 2, 10}));
    EXPECT_TRUE(b->Logged("the host name \"CLONE\" is another computer's"));
    for (ZonePeer* p : {a.get(), b.get()}) {
        std::vector<std::string> listed = p->listed;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"CLONE", "CLONE (2)"}));
    }
    // Ten minutes on: four refreshes each, nothing taken, nothing flips.
    const size_t startA = a->Updates(), startB = b->Updates();
    RunPeers({a.get(), b.get()}, 15100, 615000, 500);
    EXPECT_EQ(Ptrs(), (std::vector<std::string>{"CLONE", "CLONE (2)"}));
    EXPECT_EQ(SrvTarget("CLONE"), "CLONE.lab.example.");
    EXPECT_EQ(SrvTarget("CLONE (2)"), "CLONE-2.lab.example.");
    for (ZonePeer* p : {a.get(), b.get()}) {
        EXPECT_EQ(p->listed.size(), 2u);
        EXPECT_FALSE(p->Logged("are gone")) << p->logs.back();
        EXPECT_EQ(p->registered.size(), 1u);
    }
    // Two names each (host and service) refreshed every 150 s: 8 in 600 s.
    EXPECT_EQ(a->Updates() - startA, 8u);
    EXPECT_EQ(b->Updates() - startB, 8u);
    std::printf("cloned computers: %zu and %zu updates in the first 15 s, %.1f and %.1f per minute after\n",
                startA, startB, (a->Updates() - startA) / 10.0, (b->Updates() - startB) / 10.0);
}

// Clones with keys of their own ("one.lab.example.", "two.lab.example."):
// the address records go to the keys' names, written without a token
// (the policy lets no other key write them); only the instance name, from
// the shared computer name, is told apart by the token.
TEST_F(WideAreaZoneTest, ClonesWithKeysOfTheirOwnWriteTheirAddressesUnderTheKeysNames) {
    auto peer = [&](const char* key, const char* machine, uint32_t address, uint32_t seed) {
        WideAreaSettings settings = LabSettings();
        settings.keyName = Name(key);
        // The host program names the address record after the key.
        return std::make_unique<ZonePeer>(zone, settings, machine, settings.KeyHostLabel(), address, seed,
                                          kRecordedAt);
    };
    auto a = peer("one.lab.example.", "machine-a", kAddress, 11);
    auto b = peer("two.lab.example.", "machine-b", kAddressB, 12);
    for (ZonePeer* p : {a.get(), b.get()}) p->engine.Register(1, "CLONE", kType, 5000, {0}, 0);
    RunPeers({a.get(), b.get()}, 0, 15000);
    ASSERT_EQ(a->registered, std::vector<std::string>{"CLONE"});
    ASSERT_EQ(b->registered, std::vector<std::string>{"CLONE (2)"});
    EXPECT_EQ(SrvTarget("CLONE"), "one.lab.example.");
    EXPECT_EQ(SrvTarget("CLONE (2)"), "two.lab.example.");
    EXPECT_EQ(A("one.lab.example."), (std::vector<uint8_t>{10, 81, 1, 10}));
    EXPECT_EQ(A("two.lab.example."), (std::vector<uint8_t>{10, 81, 2, 10}));
    EXPECT_TRUE(zone.Records(Name("_lease.one.lab.example."), dns::kTypeTxt).empty());
    for (const auto& s : a->sent)
        for (const auto& r : s.message.authorities)
            if (r.name.Equals(Name("one.lab.example."))) {
                EXPECT_TRUE(s.message.answers.empty());  // no prerequisite
            }
    a->engine.Cancel(1, 15100);
    a->Step(15100);
    EXPECT_TRUE(A("one.lab.example.").empty());
    EXPECT_EQ(Ptrs(), std::vector<std::string>{"CLONE (2)"});
}

// What a killed run left (the same machine): cleared and claimed again under
// the same name; what another computer holds, even with an SRV record that
// points at our host name, is left alone and we are renamed.
TEST_F(WideAreaZoneTest, AnEarlierRunsRecordsAreTakenBackAndAnotherComputersAreNeverDeleted) {
    {
        auto killed = Peer("machine-a", "vhost", kAddress, 11);
        killed->engine.Register(1, "Vector", kType, 5000, {0}, 0);
        RunPeers({killed.get()}, 0, 2000);
        ASSERT_EQ(killed->registered.size(), 1u);
    }  // gone without a withdrawal
    auto foreign = Peer("machine-b", "other", kAddressB, 12);
    foreign->engine.Register(1, "Printer", kType, 631, {0}, 0);
    RunPeers({foreign.get()}, 0, 2000);
    // Someone points an SRV record of "Printer" at our host name too.
    std::vector<uint8_t> srv = {0, 0, 0, 0, 0x13, 0x88};
    Name("vhost.lab.example.").AppendWire(srv);
    zone.Add(Rr(kTypeInZone.Child("Printer"), dns::kTypeSrv, srv));

    auto again = Peer("machine-a", "vhost", kAddress, 13);
    again->engine.Register(1, "Vector", kType, 5000, {0}, 0);
    again->engine.Register(2, "Printer", kType, 5001, {0}, 0);
    RunPeers({again.get(), foreign.get()}, 3000, 10000);
    std::vector<std::string> registered = again->registered;
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, (std::vector<std::string>{"Printer (2)", "Vector"}));
    EXPECT_EQ(Ptrs(), (std::vector<std::string>{"Printer", "Printer (2)", "Vector"}));
    EXPECT_EQ(zone.Records(kTypeInZone.Child("Printer").Child("_lease"), dns::kTypeTxt).size(), 1u);
    EXPECT_EQ(A("other.lab.example."), (std::vector<uint8_t>{10, 81, 2, 10}));
    EXPECT_EQ(A("vhost.lab.example."), (std::vector<uint8_t>{10, 81, 1, 10}));
}

// Two SRV records at our name, both pointing at our host name, put there
// with a copy of our lease by a member computer that rewrites them as soon
// as they are gone: cleared with a doubling wait, never a storm.
TEST_F(WideAreaZoneTest, ANameThatKeepsComingBackWithTwoServiceRecordsIsClearedWithBackoff) {
    auto a = Peer("machine-a", "vhost", kAddress, 11);
    a->engine.Register(1, "Vector", kType, 5000, {0}, 0);
    RunPeers({a.get()}, 0, 1000);
    ASSERT_EQ(a->registered.size(), 1u);
    const DnsName full = kTypeInZone.Child("Vector");
    const std::vector<DnsRecord> lease = zone.Records(full.Child("_lease"), dns::kTypeTxt);
    a->engine.Cancel(1, 1100);
    a->Step(1100);
    a->engine.Register(3, "Vector", kType, 5000, {0}, 1200);
    auto plant = [&] {
        if (!zone.Records(full, dns::kTypeSrv).empty()) return;
        for (uint16_t port : {5000, 6000}) {
            std::vector<uint8_t> srv = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
            Name("vhost.lab.example.").AppendWire(srv);
            zone.Add(Rr(full, dns::kTypeSrv, srv));
        }
        zone.Add(lease[0]);
    };
    plant();
    const size_t before = a->Updates();
    for (uint64_t at = 1200; at <= 601200; at += 100) {
        a->Step(at);
        plant();
    }
    const size_t updates = a->Updates() - before;
    std::printf("a name rewritten with two SRV records: %zu updates in 10 minutes\n", updates);
    EXPECT_LE(updates, 30u);
    EXPECT_GE(updates, 4u);  // it did keep trying
}

// Every name taken up to "Vector (300)", and a base name that fills a
// label: a few renames at once, then a random suffix; every label within
// 63 bytes.
TEST_F(WideAreaZoneTest, ManyTakenNamesAndALongNameEndInAFewBoundedUpdates) {
    std::vector<uint8_t> srv = {0, 0, 0, 0, 0, 1};
    Name("elsewhere.lab.example.").AppendWire(srv);
    const std::string longBase = std::string(61, 'L') + "\xc3\xa9";  // 63 bytes, the last character of two
    std::vector<std::string> taken = {"Vector", longBase};
    for (int n = 2; n <= 300; ++n) taken.push_back("Vector (" + std::to_string(n) + ")");
    for (int n = 2; n <= 9; ++n)
        taken.push_back(WideAreaRegistrar::FitLabel(longBase, " (" + std::to_string(n) + ")"));
    for (const auto& name : taken) zone.Add(Rr(kTypeInZone.Child(name), dns::kTypeSrv, srv));

    auto a = Peer("machine-a", "vhost", kAddress, 11);
    a->engine.Register(1, "Vector", kType, 5000, {0}, 0);
    a->engine.Register(2, longBase, kType, 5001, {0}, 0);
    RunPeers({a.get()}, 0, 30000);
    ASSERT_EQ(a->registered.size(), 2u);
    for (const auto& name : a->registered) {
        EXPECT_LE(name.size(), 63u) << name;
        EXPECT_EQ(std::count(taken.begin(), taken.end(), name), 0) << name;
    }
    for (const auto& s : a->sent)
        for (const auto& r : s.message.authorities)
            for (const auto& label : r.name.Labels()) EXPECT_LE(label.size(), 63u);
    std::printf("300 taken names and a 63-byte name: %zu updates, registered as \"%s\" and one of %zu bytes\n",
                a->Updates(), a->registered[0].c_str(), a->registered[1].size());
    EXPECT_LE(a->Updates(), 1u + 2u * (WideAreaRegistrar::kNumberedNames + 1));
}

// A captured withdrawal or refresh, replayed after the next write, finds a
// newer lease and changes nothing.
TEST_F(WideAreaZoneTest, AReplayedWithdrawalOrRefreshChangesNothing) {
    const DnsName lease = kTypeInZone.Child("Vector").Child("_lease");
    auto a = Peer("machine-a", "vhost", kAddress, 11);
    auto lastServiceUpdate = [&] {
        for (auto it = a->sent.rbegin(); it != a->sent.rend(); ++it)
            if (it->IsUpdate() && !it->message.answers.empty() && it->message.answers[0].name.Equals(lease))
                return it->message;
        return DnsMessage{};
    };
    a->engine.Register(1, "Vector", kType, 5000, {0}, 0);
    RunPeers({a.get()}, 0, 1000);
    a->engine.Cancel(1, 1100);
    a->Step(1100);
    const DnsMessage withdrawal = lastServiceUpdate();
    EXPECT_TRUE(Ptrs().empty());
    // Registered again; 5 s later the captured withdrawal is replayed.
    a->engine.Register(2, "Vector", kType, 5000, {0}, 1200);
    RunPeers({a.get()}, 1200, 6200);
    ASSERT_EQ(a->registered.size(), 2u);
    EXPECT_EQ(zone.Apply(withdrawal), dns::kRcodeNxRrset);
    EXPECT_EQ(Ptrs(), std::vector<std::string>{"Vector"});
    // A refresh captured, replayed after the next one: the lease moved on.
    RunPeers({a.get()}, 6300, 6200 + WideAreaEngine::kRefreshMs + 1000);
    const DnsMessage refresh = lastServiceUpdate();
    ASSERT_FALSE(refresh.authorities.empty());
    RunPeers({a.get()}, 6200 + WideAreaEngine::kRefreshMs + 1100, 6200 + 2 * WideAreaEngine::kRefreshMs + 1000);
    const std::vector<uint8_t> current = zone.Records(lease, dns::kTypeTxt).at(0).rdata;
    EXPECT_EQ(zone.Apply(refresh), dns::kRcodeNxRrset);
    EXPECT_EQ(zone.Records(lease, dns::kTypeTxt).at(0).rdata, current);
    EXPECT_EQ(a->registered.size(), 2u);
}

}  // namespace

namespace {

using namespace wide_area_test;

class WideAreaRekeyTest : public WideAreaFixture {};

TEST_F(WideAreaRekeyTest, ANewKeyAfterARefusalClaimsAtOnceUnderTheFirstNames) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Run(now);
    std::vector<uint8_t> refusal = Hex(kBindBadSig);
    refusal[0] = static_cast<uint8_t>(LastUpdate()->message.id >> 8);
    refusal[1] = static_cast<uint8_t>(LastUpdate()->message.id);
    engine.Receive(refusal.data(), refusal.size(), false, now);
    AdvanceTo(now + 2000);
    WideAreaSettings other = LabSettings();
    const std::vector<uint8_t> otherSecret(32, 9);
    other.secret = Secret(otherSecret.data(), otherSecret.size());
    sent.clear();
    engine.Configure(other, now);
    engine.Run(now);
    const Packet* claim = Last([](const Packet& p) {
        return p.IsUpdate() && p.message.answers.size() == 1 && p.message.answers[0].rclass == dns::kClassNone;
    });
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(claim->at, now);
    // Under its first name again (the key was the only change).
    server = TsigSigner(Name("vorqa-key."), TsigAlgorithm::HmacSha256, other.secret, &TestHmac::Compute);
    Answer(*claim, 0);
    engine.Run(now);
    ASSERT_NE(LastUpdate(), claim);
    EXPECT_NE(Find(LastUpdate()->message.answers, kTypeInZone.Child("Vector"), dns::kTypeAny, dns::kClassNone),
              nullptr);
    Answer(*LastUpdate(), 0);
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(EventsOf("registered")[0].name, "Vector");
}

}  // namespace
