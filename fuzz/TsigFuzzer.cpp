// Fuzzes the reading of transaction signatures: TsigSigner::Verify over
// every message that parses (as the engine reads answers), and signing
// against reading: a message that parses and
// holds no TSIG record yet, written again and signed, verifies with the same
// key.
// Oracles: the sanitizers and that round trip.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ChecksumHmac.h"
#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "TsigSigner.h"

namespace {

constexpr uint64_t kNow = 1798623895;

bool HoldsTsig(const DnsMessage& message) {
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
        for (const DnsRecord& record : *section)
            if (record.type == dns::kTypeTsig) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kKey[] = {1, 2, 3, 4};
    static const TsigSigner signer(DnsName(std::vector<std::string>{"vorqa-key"}), TsigAlgorithm::HmacSha256,
                                   Secret(kKey, sizeof(kKey)), &ChecksumHmac);
    const std::vector<uint8_t> requestMac(TsigMacSize(TsigAlgorithm::HmacSha256), 0x5a);
    DnsMessage message;
    if (DnsMessageParser::Parse(data, size, message, 65535) != DnsMessageParser::Result::Ok) return 0;
    uint16_t serverError = 0;
    for (uint64_t now : {kNow, uint64_t{0}, ~uint64_t{0}})
        signer.Verify(data, size, message, requestMac, now, serverError);
    signer.Verify(data, size, message, {}, kNow, serverError);

    if (HoldsTsig(message) || message.additionals.size() >= 0xFFFF) return 0;
    std::vector<uint8_t> signedBytes = DnsMessageWriter::Write(message);
    if (signedBytes.size() > dns::kMaxPacket) return 0;
    if (!signer.Sign(signedBytes, kNow, &requestMac)) std::abort();  // this HMAC never fails
    DnsMessage signedMessage;
    if (DnsMessageParser::Parse(signedBytes.data(), signedBytes.size(), signedMessage) !=
        DnsMessageParser::Result::Ok)
        std::abort();
    if (signer.Verify(signedBytes.data(), signedBytes.size(), signedMessage, requestMac, kNow, serverError) !=
        TsigSigner::Verdict::Ok)
        std::abort();
    return 0;
}
