// Wide-area registrations: the claim, renaming, clearing what an earlier run
// left, refresh, TXT updates, withdrawal, refusals and retries.
#include "WideAreaFixture.h"

namespace {

using namespace wide_area_test;

class WideAreaRegistrarTest : public WideAreaFixture {};

TEST_F(WideAreaRegistrarTest, TheClaimHoldsThePrerequisiteTheRecordsAndTheLease) {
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

// CNG failing (an empty MAC) used to send the update with an empty MAC;
// now nothing leaves, the log says why once, and the claim backs off.
TEST_F(WideAreaRegistrarTest, AnHmacThatFailsSendsNoUpdateLogsOnceAndBacksOff) {
    int calls = 0;
    WideAreaEngine failing{*this, *this,
                           [&](TsigAlgorithm, const Secret&, const std::vector<uint8_t>&) {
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
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.find("the HMAC cannot be computed") != std::string::npos; }),
              1);
    EXPECT_TRUE(EventsOf("registered").empty());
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
    }
    EXPECT_TRUE(EventsOf("registered").empty());
}

TEST_F(WideAreaRegistrarTest, ANameTakenByAnotherHostIsRenamedAndOneLeftByAnEarlierRunOfOursIsCleared) {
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

TEST_F(WideAreaRegistrarTest, TheRegistrationIsRefreshedEveryPeriodWithANewLeaseAndClaimedAgainWhenItsRecordsAreGone) {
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

TEST_F(WideAreaRegistrarTest, ATxtUpdateIsSentAtOnceAndCancelWithdrawsOnlyOurRecords) {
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

TEST_F(WideAreaRegistrarTest, ATxtUpdateWhileTheClaimIsOnItsWayFollowsItsAnswer) {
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

}  // namespace
