// Transaction signatures with the test HMAC (TestHmac.h: CNG's under Wine, a
// portable one natively): the algorithms' known answers,
// and MACs of any size but the algorithm's refused when made and when read
// (an HMAC that fails must neither send an unsigned update nor believe a
// forged answer whose MAC is empty).
#include <gtest/gtest.h>

#include <string>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "TestHmac.h"
#include "TsigSigner.h"

namespace {

DnsName Name(const char* text) { return *DnsName::FromText(text); }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

Secret Key(const std::string& text) { return Secret(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

const Secret kKey = Key("a secret of thirty-two bytes!!!!");
constexpr uint64_t kNow = 1798623895;

// An HMAC that fails as CNG can (no provider, no memory): an empty MAC.
std::vector<uint8_t> FailingHmac(TsigAlgorithm, const Secret&, const std::vector<uint8_t>&) { return {}; }
// One that gives a truncated MAC (16 of 32 bytes).
std::vector<uint8_t> ShortHmac(TsigAlgorithm a, const Secret& k, const std::vector<uint8_t>& d) {
    std::vector<uint8_t> mac = TestHmac::Compute(a, k, d);
    mac.resize(16);
    return mac;
}

std::vector<uint8_t> Request() {
    DnsUpdateWriter update(0x1234, Name("lab.example."));
    update.Add(Name("alpha.lab.example."), dns::kTypeA, 120, {10, 81, 1, 10});
    return update.Write();
}

// The server's NOERROR answer to an update, without its TSIG record.
std::vector<uint8_t> UnsignedAnswer() {
    DnsMessage m;
    m.id = 0x1234;
    m.flags = static_cast<uint16_t>(dns::kFlagResponse | (dns::kOpcodeUpdate << 11));
    m.questions.push_back(DnsQuestion{Name("lab.example."), dns::kTypeSoa, dns::kClassIn, false});
    return DnsMessageWriter::Write(m);
}

// `message` with a TSIG record of our key that carries `mac` as it is.
std::vector<uint8_t> WithTsig(std::vector<uint8_t> message, const char* algorithm, const std::vector<uint8_t>& mac,
                              uint16_t error = 0) {
    std::vector<uint8_t> rdata;
    Name(algorithm).AppendWire(rdata);
    for (int shift = 40; shift >= 0; shift -= 8) rdata.push_back(static_cast<uint8_t>(kNow >> shift));
    rdata.insert(rdata.end(),
                 {0x01, 0x2c, static_cast<uint8_t>(mac.size() >> 8), static_cast<uint8_t>(mac.size())});
    rdata.insert(rdata.end(), mac.begin(), mac.end());
    rdata.insert(rdata.end(),
                 {message[0], message[1], static_cast<uint8_t>(error >> 8), static_cast<uint8_t>(error), 0, 0});
    Name("alpha.lab.example.").AppendWire(message);
    message.insert(message.end(), {0x00, 0xfa, 0x00, 0xff, 0, 0, 0, 0});
    message.push_back(static_cast<uint8_t>(rdata.size() >> 8));
    message.push_back(static_cast<uint8_t>(rdata.size()));
    message.insert(message.end(), rdata.begin(), rdata.end());
    message[11] = static_cast<uint8_t>(message[11] + 1);
    return message;
}

// Checks `answer` as the engine does: parsed first, then its signature.
TsigSigner::Verdict Verify(const TsigSigner& signer, const std::vector<uint8_t>& answer,
                           const std::vector<uint8_t>& requestMac, uint16_t& serverError) {
    DnsMessage parsed;
    EXPECT_EQ(DnsMessageParser::Parse(answer.data(), answer.size(), parsed), DnsMessageParser::Result::Ok);
    return signer.Verify(answer.data(), answer.size(), parsed, requestMac, kNow, serverError);
}

}  // namespace

// RFC 4231 test case 2 ("Jefe"): both algorithms give their full-size MAC.
TEST(HmacTest, GivesTheKnownAnswerOfEachAlgorithm) {
    const std::vector<uint8_t> data = Bytes("what do ya want for nothing?");
    EXPECT_EQ(TestHmac::Compute(TsigAlgorithm::HmacSha256, Key("Jefe"), data),
              Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_EQ(
        TestHmac::Compute(TsigAlgorithm::HmacSha512, Key("Jefe"), data),
        Hex("164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
            "caeab1a34d4a6b4b636e070a38bce737"));
}

TEST(TsigSignerTest, AFailedOrShortHmacSignsNothingAndLeavesTheMessageAsItWas) {
    for (auto hmac : {&FailingHmac, &ShortHmac}) {
        TsigSigner signer(Name("alpha.lab.example."), TsigAlgorithm::HmacSha256, kKey, hmac);
        std::vector<uint8_t> message = Request();
        EXPECT_FALSE(signer.Sign(message, kNow).has_value());
        EXPECT_EQ(message, Request());
    }
    TsigSigner signer(Name("alpha.lab.example."), TsigAlgorithm::HmacSha512, kKey, &TestHmac::Compute);
    std::vector<uint8_t> message = Request();
    auto mac = signer.Sign(message, kNow);
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(mac->size(), 64u);
    EXPECT_GT(message.size(), Request().size() + 64);
}

// The answers an attacker can make without the key, and the one that a
// failing HMAC of ours took for good before: each is refused.
TEST(TsigSignerTest, AnAnswerWhoseMacIsNotOfTheAlgorithmsSizeIsRefused) {
    struct Case {
        const char* what;
        TsigAlgorithm algorithm;
        TsigSigner::Hmac hmac;
        std::vector<uint8_t> answer;
        TsigSigner::Verdict verdict;
    };
    TsigSigner server256(Name("alpha.lab.example."), TsigAlgorithm::HmacSha256, kKey, &TestHmac::Compute);
    TsigSigner server512(Name("alpha.lab.example."), TsigAlgorithm::HmacSha512, kKey, &TestHmac::Compute);
    std::vector<uint8_t> request = Request();
    TsigSigner client(Name("alpha.lab.example."), TsigAlgorithm::HmacSha256, kKey, &TestHmac::Compute);
    const std::vector<uint8_t> requestMac = *client.Sign(request, kNow);
    std::vector<uint8_t> good256 = UnsignedAnswer();
    const std::vector<uint8_t> answerMac = *server256.Sign(good256, kNow, &requestMac);
    std::vector<uint8_t> good512 = UnsignedAnswer();
    server512.Sign(good512, kNow, &requestMac);
    std::vector<uint8_t> truncated(answerMac.begin(), answerMac.begin() + 16);
    std::vector<uint8_t> doubled = answerMac;
    doubled.insert(doubled.end(), answerMac.begin(), answerMac.end());
    using V = TsigSigner::Verdict;
    const Case cases[] = {
        {"signed with the key", TsigAlgorithm::HmacSha256, &TestHmac::Compute, good256, V::Ok},
        {"hmac-sha512, signed with the key", TsigAlgorithm::HmacSha512, &TestHmac::Compute, good512, V::Ok},
        {"an empty MAC", TsigAlgorithm::HmacSha256, &TestHmac::Compute,
         WithTsig(UnsignedAnswer(), "hmac-sha256.", {}), V::BadMacSize},
        {"an empty MAC, our HMAC failing", TsigAlgorithm::HmacSha256, &FailingHmac,
         WithTsig(UnsignedAnswer(), "hmac-sha256.", {}), V::BadMacSize},
        {"the real MAC truncated to 16 bytes", TsigAlgorithm::HmacSha256, &TestHmac::Compute,
         WithTsig(UnsignedAnswer(), "hmac-sha256.", truncated), V::BadMacSize},
        {"a 64-byte MAC for a SHA-256 key", TsigAlgorithm::HmacSha256, &TestHmac::Compute,
         WithTsig(UnsignedAnswer(), "hmac-sha256.", doubled), V::BadMacSize},
        {"a 32-byte MAC for a SHA-512 key", TsigAlgorithm::HmacSha512, &TestHmac::Compute,
         WithTsig(UnsignedAnswer(), "hmac-sha512.", answerMac), V::BadMacSize},
        {"the real answer, our HMAC failing", TsigAlgorithm::HmacSha256, &FailingHmac, good256, V::NoHmac},
        {"the real answer, our HMAC short", TsigAlgorithm::HmacSha256, &ShortHmac, good256, V::NoHmac},
    };
    for (const auto& c : cases) {
        TsigSigner signer(Name("alpha.lab.example."), c.algorithm, kKey, c.hmac);
        uint16_t serverError = 0;
        EXPECT_EQ(Verify(signer, c.answer, requestMac, serverError), c.verdict) << c.what;
    }
}

// BIND's refusals carry no MAC and are still read as what they are.
TEST(TsigSignerTest, AnUnsignedBadSigRefusalIsStillReadAsTheServersError) {
    TsigSigner signer(Name("alpha.lab.example."), TsigAlgorithm::HmacSha256, kKey, &TestHmac::Compute);
    uint16_t serverError = 0;
    EXPECT_EQ(
        Verify(signer, WithTsig(UnsignedAnswer(), "hmac-sha256.", {}, TsigSigner::kErrorBadSig), {}, serverError),
        TsigSigner::Verdict::ServerError);
    EXPECT_EQ(serverError, TsigSigner::kErrorBadSig);
}
