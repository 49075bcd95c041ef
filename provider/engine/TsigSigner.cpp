#include "TsigSigner.h"

#include "DnsUpdateWriter.h"
#include "WireReader.h"
#include "WireWriter.h"

namespace {

// Names in the digest are canonical: uncompressed and lower case.
void AppendCanonical(std::vector<uint8_t>& out, const DnsName& name) {
    for (const auto& label : name.Labels()) {
        out.push_back(static_cast<uint8_t>(label.size()));
        for (char c : label) out.push_back(static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    out.push_back(0);
}

// Constant time, so that the comparison tells nothing of how much matched.
bool SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

struct TsigFields {
    size_t recordStart = 0;
    DnsName keyName;
    DnsName algorithm;
    uint64_t timeSigned = 0;
    uint16_t fudge = 0;
    std::vector<uint8_t> mac;
    uint16_t originalId = 0;
    uint16_t error = 0;
    std::vector<uint8_t> other;
};

// The message's last record must be its only TSIG record and read cleanly.
// False for a message without one.
bool ReadTsig(const DnsMessage& message, size_t size, TsigFields& fields, bool& malformed) {
    malformed = false;
    if (message.additionals.empty()) return false;
    const DnsRecord& last = message.additionals.back();
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
        for (const auto& record : *section)
            if (record.type == dns::kTypeTsig && &record != &last) return malformed = true, false;
    if (last.type != dns::kTypeTsig) return false;
    if (last.wireEnd != size) return malformed = true, false;
    fields.recordStart = last.wireStart;
    fields.keyName = last.name;
    // The algorithm name is never compressed: read from the record data
    // alone, a pointer is refused.
    WireReader in(last.rdata.data(), last.rdata.size());
    uint16_t macSize = 0;
    uint16_t otherSize = 0;
    if (in.Name(fields.algorithm) != DnsMessageParser::Result::Ok || !in.U48(fields.timeSigned) ||
        !in.U16(fields.fudge) || !in.U16(macSize) || !in.Bytes(macSize, fields.mac) ||
        !in.U16(fields.originalId) || !in.U16(fields.error) || !in.U16(otherSize) ||
        !in.Bytes(otherSize, fields.other) || in.Left() != 0)
        return malformed = true, false;
    return true;
}

}  // namespace

TsigSigner::TsigSigner(DnsName keyName, TsigAlgorithm algorithm, Secret secret, Hmac hmac)
    : keyName_(std::move(keyName)), algorithm_(algorithm), secret_(std::move(secret)), hmac_(std::move(hmac)) {}

DnsName TsigSigner::AlgorithmName() const {
    return DnsName(std::vector<std::string>{TsigAlgorithmName(algorithm_)});
}

void TsigSigner::AppendVariables(std::vector<uint8_t>& digest, uint64_t timeSigned, uint16_t fudge, uint16_t error,
                                 const std::vector<uint8_t>& other) const {
    WireWriter out(digest);
    AppendCanonical(digest, keyName_);
    out.U16(dns::kClassAny);
    out.U32(0);  // TTL
    AppendCanonical(digest, AlgorithmName());
    out.U48(timeSigned);
    out.U16(fudge);
    out.U16(error);
    out.U16(static_cast<uint16_t>(other.size()));
    out.Bytes(other);
}

std::optional<std::vector<uint8_t>> TsigSigner::Sign(std::vector<uint8_t>& message, uint64_t unixSeconds,
                                                     const std::vector<uint8_t>* requestMac) const {
    std::vector<uint8_t> digest;
    WireWriter digestOut(digest);
    if (requestMac != nullptr) {
        digestOut.U16(static_cast<uint16_t>(requestMac->size()));
        digestOut.Bytes(*requestMac);
    }
    digestOut.Bytes(message);
    AppendVariables(digest, unixSeconds, kFudge, 0, {});
    std::vector<uint8_t> mac = hmac_(algorithm_, secret_, digest);
    if (mac.size() != TsigMacSize(algorithm_)) return std::nullopt;

    WireWriter out(message);
    std::vector<uint8_t> rdata;
    WireWriter rdataOut(rdata);
    AppendCanonical(rdata, AlgorithmName());
    rdataOut.U48(unixSeconds);
    rdataOut.U16(kFudge);
    rdataOut.U16(static_cast<uint16_t>(mac.size()));
    rdataOut.Bytes(mac);
    rdataOut.U16(out.Get16(0));  // original ID
    rdataOut.U16(0);             // error
    rdataOut.U16(0);             // other length

    keyName_.AppendWire(message);
    out.U16(dns::kTypeTsig);
    out.U16(dns::kClassAny);
    out.U32(0);  // TTL
    out.U16(static_cast<uint16_t>(rdata.size()));
    out.Bytes(rdata);
    out.Set16(10, static_cast<uint16_t>(out.Get16(10) + 1));  // additional count
    return mac;
}

TsigSigner::Verdict TsigSigner::Verify(const uint8_t* data, size_t size, const DnsMessage& response,
                                       const std::vector<uint8_t>& requestMac, uint64_t unixSeconds,
                                       uint16_t& serverError) const {
    serverError = 0;
    TsigFields tsig;
    bool malformed = false;
    if (!ReadTsig(response, size, tsig, malformed)) return malformed ? Verdict::Malformed : Verdict::Unsigned;
    if (!tsig.keyName.Equals(keyName_) || !tsig.algorithm.Equals(AlgorithmName())) return Verdict::WrongKey;
    serverError = tsig.error;
    // BADSIG and BADKEY answers come unsigned (RFC 8945 section 5.3.2).
    if (tsig.error != 0 && tsig.error != kErrorBadTime) return Verdict::ServerError;
    if (tsig.mac.size() != TsigMacSize(algorithm_)) return Verdict::BadMacSize;

    std::vector<uint8_t> digest;
    WireWriter out(digest);
    out.U16(static_cast<uint16_t>(requestMac.size()));
    out.Bytes(requestMac);
    const size_t messageStart = digest.size();
    digest.insert(digest.end(), data, data + tsig.recordStart);
    // As the server signed it: its own ID, and without the TSIG record.
    out.Set16(messageStart, tsig.originalId);
    out.Set16(messageStart + 10, static_cast<uint16_t>(response.additionals.size() - 1));
    AppendVariables(digest, tsig.timeSigned, tsig.fudge, tsig.error, tsig.other);
    const std::vector<uint8_t> expected = hmac_(algorithm_, secret_, digest);
    if (expected.size() != TsigMacSize(algorithm_)) return Verdict::NoHmac;
    if (!SameBytes(expected, tsig.mac)) return Verdict::BadSignature;
    if (tsig.error == kErrorBadTime) return Verdict::ServerError;
    const uint64_t low = tsig.timeSigned > tsig.fudge ? tsig.timeSigned - tsig.fudge : 0;
    if (unixSeconds < low || unixSeconds > tsig.timeSigned + tsig.fudge) return Verdict::BadTime;
    return Verdict::Ok;
}

const char* TsigSigner::VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Unsigned:
        return "the answer is not signed";
    case Verdict::Malformed:
        return "the answer's signature cannot be read";
    case Verdict::WrongKey:
        return "the answer is signed with another key";
    case Verdict::ServerError:
        return "the server refused our signature";
    case Verdict::BadMacSize:
        return "the answer's MAC is not of the key algorithm's size";
    case Verdict::BadSignature:
        return "the answer's signature does not match";
    case Verdict::NoHmac:
        return "the HMAC cannot be computed";
    case Verdict::BadTime:
        return "the answer was signed too far from our clock";
    }
    return "unknown";
}
