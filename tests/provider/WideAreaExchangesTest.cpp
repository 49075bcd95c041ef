// The wide-area engine's exchanges with the DNS server: retransmission,
// TCP after a truncated answer, signatures, answers nobody asked for.
#include "WideAreaFixture.h"

namespace {

using namespace wide_area_test;

class WideAreaExchangesTest : public WideAreaFixture {};

// A forged answer used to end the exchange, so that BIND's real one was
// thrown away; now it is ignored and the real one still registers.
TEST_F(WideAreaExchangesTest, AnAnswerWhoseSignatureDoesNotMatchIsIgnoredAndTheRealOneStillCounts) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    std::vector<uint8_t> forged = Hex(kBindHostAnswer);
    forged[forged.size() - 20] ^= 1;  // inside the MAC
    engine.Receive(forged.data(), forged.size(), false, now);
    engine.Run(now);
    EXPECT_EQ(sent.size(), 1u);  // not the service's claim, which waits for the host name
    const std::vector<uint8_t> real = Hex(kBindHostAnswer);
    engine.Receive(real.data(), real.size(), false, now);
    engine.Run(now);
    EXPECT_EQ(sent.size(), 2u);  // the host name stands: the service's claim follows
    EXPECT_FALSE(LogsMention("fail"));
}

// When only answers that do not verify come, the exchange ends at its last
// attempt and the log says what the last one claimed.
TEST_F(WideAreaExchangesTest, WhenOnlyAForgedAnswerComesItsClaimIsLoggedAfterTheLastAttempt) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    std::vector<uint8_t> forged = Hex(kBindHostAnswer);
    forged[forged.size() - 20] ^= 1;
    engine.Receive(forged.data(), forged.size(), false, now);
    AdvanceTo(now + 6900);
    EXPECT_FALSE(LogsMention("signature does not match"));
    AdvanceTo(now + 200);
    EXPECT_TRUE(LogsMention("updates in lab.example. fail: the answer's signature does not match"));
    EXPECT_TRUE(EventsOf("registered").empty());
}

// BIND's signed answer to our first update, then spoiled one way per row.
TEST(TsigSignerTest, BindsSignedAnswerIsBelievedAndSpoiledCopiesAreNot) {
    using V = TsigSigner::Verdict;
    const TsigSigner signer{Name("vorqa-key."), TsigAlgorithm::HmacSha256, Secret(kSecret.data(), kSecret.size()),
                            &TestHmac::Compute};
    const std::vector<uint8_t> claim = Hex(kClaimVector);
    DnsMessage request;
    ASSERT_EQ(DnsMessageParser::Parse(claim.data(), claim.size(), request), DnsMessageParser::Result::Ok);
    const std::vector<uint8_t>& requestTsig = request.additionals.back().rdata;
    const std::vector<uint8_t> requestMac(requestTsig.begin() + 23, requestTsig.begin() + 55);
    const std::vector<uint8_t> valid = Hex(kBindAnswer);
    DnsMessage answer;
    ASSERT_EQ(DnsMessageParser::Parse(valid.data(), valid.size(), answer), DnsMessageParser::Result::Ok);
    const size_t tsigStart = answer.additionals.back().wireStart;
    // The TSIG record data: algorithm name (13 bytes), time (6), fudge (2),
    // MAC size (2), MAC (32), original ID (2), error (2), other size (2).
    const size_t macSize = answer.additionals.back().wireEnd - answer.additionals.back().rdata.size() + 21;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        V expected;
    } cases[] = {
        {"as BIND sent it", [](auto&) {}, V::Ok},
        {"a byte after the TSIG record", [](auto& p) { p.push_back(0); }, V::Malformed},
        {"a MAC size past the fields after it", [&](auto& p) { p[macSize + 1] += 1; }, V::Malformed},
        {"an other size past the end", [](auto& p) { p.back() = 1; }, V::Malformed},
        {"no TSIG record",
         [&](auto& p) {
             p.resize(tsigStart);
             p[11] -= 1;
         },
         V::Unsigned},
        {"a MAC byte changed", [](auto& p) { p[p.size() - 20] ^= 1; }, V::BadSignature},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = valid;
        c.spoil(bytes);
        DnsMessage parsed;
        ASSERT_EQ(DnsMessageParser::Parse(bytes.data(), bytes.size(), parsed), DnsMessageParser::Result::Ok)
            << c.what;
        uint16_t serverError = 0;
        EXPECT_EQ(signer.Verify(bytes.data(), bytes.size(), parsed, requestMac, kRecordedAt, serverError),
                  c.expected)
            << c.what;
        EXPECT_EQ(serverError, 0) << c.what;
    }
}

TEST_F(WideAreaExchangesTest, AServerThatDoesNotAnswerIsAskedThreeTimesThenLoggedOnceAndRecoveryIsLogged) {
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    AdvanceTo(now + 7000);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);
    EXPECT_EQ(sent[1].at - sent[0].at, 1000u);
    EXPECT_EQ(sent[2].at - sent[1].at, 2000u);
    AdvanceTo(now + 60000);
    size_t silent = std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
        return l.find("does not answer") != std::string::npos && l.find("lease") == std::string::npos;
    });
    EXPECT_EQ(silent, 1u);
    const Packet* retry = AdvanceUntilSent([](const Packet& p) { return p.IsUpdate(); }, 60000);
    ASSERT_NE(retry, nullptr);
    Answer(*retry, 0);  // the host name
    engine.Run(now);
    Answer(*LastUpdate(), 0);
    EXPECT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_TRUE(LogsMention("answers again"));
}

TEST_F(WideAreaExchangesTest, AForgedOrUnaskedAnswerChangesNothing) {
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

TEST_F(WideAreaExchangesTest, ATruncatedAnswerIsAskedAgainOverTcp) {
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
    EXPECT_EQ(EventsOf("browse+").size(), WideAreaPoller::kMaxInstances);  // the rest past the cap
}

}  // namespace

namespace {

using namespace wide_area_test;
using Purpose = WideAreaExchanges::Purpose;

// WideAreaExchanges alone: what it sends and which outcomes it gives back.
class WideAreaExchangesAloneTest : public ::testing::Test, public WideAreaTransport {
protected:
    void SetUp() override { exchanges.Configure(LabSettings()); }
    void SendUdp(const std::vector<uint8_t>& bytes) override { sent.push_back({now, false, bytes}); }
    void SendTcp(const std::vector<uint8_t>& bytes) override { sent.push_back({now, true, bytes}); }
    void EndExchange(uint16_t id) override { ended.push_back(id); }
    uint64_t UnixSeconds() override { return kRecordedAt + now / 1000; }
    uint16_t RandomId() override { return static_cast<uint16_t>(ids() >> 8); }

    DnsMessage Parsed(const std::vector<uint8_t>& bytes) {
        DnsMessage m;
        EXPECT_EQ(DnsMessageParser::Parse(bytes.data(), bytes.size(), m), DnsMessageParser::Result::Ok);
        return m;
    }
    // The server's answer to the packet sent `index`-th.
    std::vector<uint8_t> AnswerTo(size_t index, uint16_t rcode, uint16_t extraFlags = 0) {
        return ServerAnswer(server, UnixSeconds(), Parsed(sent.at(index).bytes), rcode, {}, extraFlags);
    }
    std::optional<WideAreaExchanges::Outcome> Receive(const std::vector<uint8_t>& bytes, bool tcp = false) {
        std::string refused;
        auto outcome = exchanges.Receive(bytes.data(), bytes.size(), tcp, now, refused);
        EXPECT_EQ(refused, "");
        return outcome;
    }
    // An answer to the packet sent `index`-th whose TSIG record of our key
    // carries `mac` as it is and the TSIG error `error`: what anyone can make.
    std::vector<uint8_t> WithMac(size_t index, uint16_t rcode, const std::vector<uint8_t>& mac, uint16_t error) {
        const DnsMessage request = Parsed(sent.at(index).bytes);
        DnsMessage m;
        m.id = request.id;
        m.flags = static_cast<uint16_t>((request.flags & 0x7800) | dns::kFlagResponse | rcode);
        m.questions = request.questions;
        DnsRecord tsig;
        tsig.name = Name("vorqa-key.");
        tsig.type = dns::kTypeTsig;
        tsig.rclass = dns::kClassAny;
        Name("hmac-sha256.").AppendWire(tsig.rdata);
        for (int shift = 40; shift >= 0; shift -= 8)
            tsig.rdata.push_back(static_cast<uint8_t>(UnixSeconds() >> shift));
        tsig.rdata.insert(tsig.rdata.end(), {0x01, 0x2c, 0, static_cast<uint8_t>(mac.size())});
        tsig.rdata.insert(tsig.rdata.end(), mac.begin(), mac.end());
        tsig.rdata.insert(tsig.rdata.end(), {static_cast<uint8_t>(m.id >> 8), static_cast<uint8_t>(m.id),
                                             static_cast<uint8_t>(error >> 8), static_cast<uint8_t>(error), 0, 0});
        m.additionals.push_back(tsig);
        return DnsMessageWriter::Write(m);
    }
    void SendSignedUpdate(uint64_t op) {
        DnsUpdateWriter update(exchanges.NewId(), Name("lab.example."));
        update.NameNotInUse(Name("x._vok-tu._tcp.lab.example."));
        exchanges.SendUpdate({Purpose::Claim, op, {}}, update, now);
    }

    struct Sent {
        uint64_t at;
        bool tcp;
        std::vector<uint8_t> bytes;
    };
    uint64_t now = 0;
    std::vector<Sent> sent;
    TsigSigner server{Name("vorqa-key."), TsigAlgorithm::HmacSha256, Secret(kSecret.data(), kSecret.size()),
                      &TestHmac::Compute};
    std::vector<uint16_t> ended;
    std::minstd_rand ids{7};
    WideAreaExchanges exchanges{*this, &TestHmac::Compute};
};

TEST_F(WideAreaExchangesAloneTest, AQuestionIsSentThreeTimesOverUdpAndThenFailsWithItsTag) {
    exchanges.SendQuery({Purpose::Lease, 4, "key"}, Name("a.lab.example."), dns::kTypeTxt, dns::kClassIn, now);
    std::vector<WideAreaExchanges::Outcome> failed;
    for (now = 0; now <= 8000 && failed.empty(); now += 100) failed = exchanges.Run(now);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].at - sent[0].at, 1000u);
    EXPECT_EQ(sent[2].at - sent[1].at, 2000u);
    EXPECT_EQ(sent[0].bytes, sent[2].bytes);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].tag.purpose, Purpose::Lease);
    EXPECT_EQ(failed[0].tag.op, 4u);
    EXPECT_EQ(failed[0].tag.instanceKey, "key");
    EXPECT_EQ(failed[0].failure, "the server does not answer");
    EXPECT_EQ(exchanges.NextDue(UINT64_MAX), UINT64_MAX);
}

TEST_F(WideAreaExchangesAloneTest, OnlyAnAnswerWithTheIdOpcodeAndQuestionOfAnExchangeEndsIt) {
    exchanges.SendQuery({Purpose::Browse, 1, {}}, Name("_vok-tu._tcp.lab.example."), dns::kTypePtr, dns::kClassIn,
                        now);
    const std::vector<uint8_t> good = AnswerTo(0, 0);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } cases[] = {
        {"another id", [](std::vector<uint8_t>& b) { b[1] ^= 1; }},
        {"a query, not a response", [](std::vector<uint8_t>& b) { b[2] &= 0x7F; }},
        {"the update opcode", [](std::vector<uint8_t>& b) { b[2] |= dns::kOpcodeUpdate << 3; }},
        {"another question type", [](std::vector<uint8_t>& b) { b[b.size() - 3] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        EXPECT_FALSE(Receive(bytes).has_value());
    }
    auto outcome = Receive(good);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->tag.purpose, Purpose::Browse);
    EXPECT_EQ(outcome->failure, "");
    EXPECT_FALSE(Receive(good).has_value());  // repeated: the exchange is over
}

TEST_F(WideAreaExchangesAloneTest, ATruncatedAnswerIsAskedAgainOverTcpWhereTheAnswerEndsIt) {
    exchanges.SendQuery({Purpose::Query, 2, {}}, Name("a.lab.example."), dns::kTypeTxt, dns::kClassIn, now);
    EXPECT_FALSE(Receive(AnswerTo(0, 0, dns::kFlagTruncated)).has_value());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].tcp);
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);
    auto outcome = Receive(AnswerTo(1, 0), true);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->failure, "");
}

// The server answers each of our UDP sends truncated: the first answer moves
// the exchange to TCP, the others change nothing, and the TCP answer ends it.
TEST_F(WideAreaExchangesAloneTest, AnExchangeGoesToTcpOnceHoweverManyTruncatedAnswersCome) {
    exchanges.SendQuery({Purpose::Browse, 2, {}}, Name("_vok-tu._tcp.lab.example."), dns::kTypePtr, dns::kClassIn,
                        now);
    for (now = 0; now <= 3000; now += 100) exchanges.Run(now);
    ASSERT_EQ(sent.size(), 3u);  // three UDP attempts
    for (size_t attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE(Receive(AnswerTo(attempt, 0, dns::kFlagTruncated)).has_value());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[3].tcp);
    EXPECT_TRUE(exchanges.Run(now + 1000).empty());  // still waiting for the TCP answer
    EXPECT_EQ(sent.size(), 4u);
    auto outcome = Receive(AnswerTo(3, 0), true);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->failure, "");
}

// Each answer an attacker can make without the key is ignored, the exchange
// waits on, and the server's real answer ends it; with none but false ones,
// the last one's claim is the failure.
TEST_F(WideAreaExchangesAloneTest, AnUpdatesAnswerCountsOnlyWhenItsSignatureMatches) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>& real)> forge;
        const char* failure;  // when no real answer comes
    } cases[] = {
        {"a bit of the MAC flipped",
         [](std::vector<uint8_t> b) {
             b[b.size() - 10] ^= 1;
             return b;
         },
         "the answer's signature does not match"},
        {"unsigned",
         [](std::vector<uint8_t> b) {
             b.resize(12 + 13 + 4);
             b[11] = 0;
             return b;
         },
         "the answer is not signed"},
        {"an empty MAC", [&](const std::vector<uint8_t>&) { return WithMac(0, 0, {}, 0); },
         "the answer's MAC is not of the key algorithm's size"},
        {"BADSIG, unsigned as BIND sends it",
         [&](const std::vector<uint8_t>&) { return WithMac(0, dns::kRcodeNotAuth, {}, TsigSigner::kErrorBadSig); },
         "NOTAUTH, BADSIG: the server refused our signature (wrong secret?)"},
    };
    uint64_t op = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool realAnswerComes : {true, false}) {
            sent.clear();
            SendSignedUpdate(op);
            const std::vector<uint8_t> real = AnswerTo(0, 0);
            EXPECT_FALSE(Receive(c.forge(real)).has_value());
            std::optional<WideAreaExchanges::Outcome> outcome;
            if (realAnswerComes) {
                outcome = Receive(real);
            } else {
                const uint64_t start = now;
                for (; now <= start + 8000 && !outcome; now += 100) {
                    auto failed = exchanges.Run(now);
                    if (!failed.empty()) outcome = failed[0];
                }
            }
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->tag.op, op);
            EXPECT_EQ(outcome->failure, realAnswerComes ? "" : c.failure);
            ++op;
        }
    }
}

// The check of a taken name decides a deletion, so it is signed too.
TEST_F(WideAreaExchangesAloneTest, TheCheckIsSignedAndOnlyItsSignedAnswerCounts) {
    exchanges.SendQuery({Purpose::Check, 1, {}}, Name("Vector._vok-tu._tcp.lab.example."), dns::kTypeSrv,
                        dns::kClassIn, now);
    ASSERT_EQ(sent.size(), 1u);
    const DnsMessage check = Parsed(sent[0].bytes);
    ASSERT_FALSE(check.additionals.empty());
    EXPECT_EQ(check.additionals.back().type, dns::kTypeTsig);
    DnsMessage unsignedAnswer = check;
    unsignedAnswer.flags = dns::kFlagResponse;
    unsignedAnswer.additionals.clear();
    const std::vector<uint8_t> forged = DnsMessageWriter::Write(unsignedAnswer);
    EXPECT_FALSE(Receive(forged).has_value());
    auto outcome = Receive(AnswerTo(0, dns::kRcodeNxDomain));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->failure, "");
    EXPECT_EQ(outcome->rcode, dns::kRcodeNxDomain);
}

// Ids are the transport's random ones (BCryptGenRandom in the host), never
// one in use, and every exchange's end is told, so its socket can go.
TEST_F(WideAreaExchangesAloneTest, IdsComeFromTheRandomSourceAndEveryEndIsTold) {
    std::minstd_rand same{7};
    const uint16_t first = static_cast<uint16_t>(same() >> 8);
    exchanges.SendQuery({Purpose::Browse, 1, {}}, Name("a.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    EXPECT_EQ(Parsed(sent[0].bytes).id, first);
    ids.seed(7);  // the next id drawn is the one in use: it is drawn again
    exchanges.SendQuery({Purpose::Browse, 2, {}}, Name("b.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    const uint16_t second = Parsed(sent[1].bytes).id;
    EXPECT_NE(second, first);
    exchanges.SendQuery({Purpose::Browse, 3, {}}, Name("c.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    const uint16_t third = Parsed(sent[2].bytes).id;
    ASSERT_TRUE(Receive(AnswerTo(0, 0)).has_value());           // answered
    exchanges.Cancel(2);                                        // cancelled
    for (now = 0; now <= 8000; now += 100) exchanges.Run(now);  // the third runs out
    EXPECT_EQ(ended, (std::vector<uint16_t>{first, second, third}));
}

TEST_F(WideAreaExchangesAloneTest, ACancelledOperationsExchangesAreNeitherRepeatedNorReported) {
    exchanges.SendQuery({Purpose::Browse, 1, {}}, Name("a.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    exchanges.SendQuery({Purpose::Browse, 2, {}}, Name("b.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    const std::vector<uint8_t> answer = AnswerTo(0, 0);
    exchanges.Cancel(1);
    EXPECT_FALSE(Receive(answer).has_value());
    std::vector<WideAreaExchanges::Outcome> failed;
    for (now = 0; now <= 8000; now += 100)
        for (auto& outcome : exchanges.Run(now)) failed.push_back(std::move(outcome));
    EXPECT_EQ(sent.size(), 2u + 2u);  // the second's two repeats only
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].tag.op, 2u);
}

TEST_F(WideAreaExchangesAloneTest, AnAnswerThatCannotBeReadIsRefusedWithTheReason) {
    exchanges.SendQuery({Purpose::Browse, 1, {}}, Name("a.lab.example."), dns::kTypePtr, dns::kClassIn, now);
    std::vector<uint8_t> answer = AnswerTo(0, 0);
    answer.resize(7);
    std::string refused;
    EXPECT_FALSE(exchanges.Receive(answer.data(), answer.size(), false, now, refused).has_value());
    EXPECT_NE(refused, "");
}

}  // namespace
