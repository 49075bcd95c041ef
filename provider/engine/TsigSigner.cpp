#include "TsigSigner.h"

#include "DnsMessageParser.h"
#include "DnsUpdateWriter.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Put48(std::vector<uint8_t>& out, uint64_t value) {
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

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

// Finds the last record of the message; it must be a TSIG record and read
// cleanly. False for a message without one.
bool ReadTsig(const std::vector<uint8_t>& m, TsigFields& fields, bool& malformed) {
    malformed = false;
    const uint8_t* data = m.data();
    const size_t size = m.size();
    if (size < 12) return malformed = true, false;
    size_t offset = 12;
    const size_t questions = Get16(data + 4);
    const size_t records = size_t{Get16(data + 6)} + Get16(data + 8) + Get16(data + 10);
    if (Get16(data + 10) == 0) return false;
    DnsName name;
    for (size_t i = 0; i < questions; ++i) {
        if (DnsMessageParser::ReadName(data, size, offset, name) != DnsMessageParser::Result::Ok ||
            size - offset < 4)
            return malformed = true, false;
        offset += 4;
    }
    for (size_t i = 0; i < records; ++i) {
        const size_t start = offset;
        if (DnsMessageParser::ReadName(data, size, offset, name) != DnsMessageParser::Result::Ok ||
            size - offset < 10)
            return malformed = true, false;
        const uint16_t type = Get16(data + offset);
        const size_t length = Get16(data + offset + 8);
        offset += 10;
        if (length > size - offset) return malformed = true, false;
        if (i + 1 < records) {
            if (type == dns::kTypeTsig) return malformed = true, false;
            offset += length;
            continue;
        }
        if (type != dns::kTypeTsig) return false;
        if (offset + length != size) return malformed = true, false;
        fields.recordStart = start;
        fields.keyName = name;
        size_t pos = offset;
        const size_t end = offset + length;
        // The algorithm name is never compressed; a pointer is refused.
        if (DnsMessageParser::ReadName(data, end, pos, fields.algorithm) != DnsMessageParser::Result::Ok ||
            end - pos < 10)
            return malformed = true, false;
        for (int k = 0; k < 6; ++k) fields.timeSigned = (fields.timeSigned << 8) | data[pos + k];
        fields.fudge = Get16(data + pos + 6);
        const size_t macSize = Get16(data + pos + 8);
        pos += 10;
        if (end - pos < macSize + 6) return malformed = true, false;
        fields.mac.assign(data + pos, data + pos + macSize);
        pos += macSize;
        fields.originalId = Get16(data + pos);
        fields.error = Get16(data + pos + 2);
        const size_t otherSize = Get16(data + pos + 4);
        pos += 6;
        if (end - pos != otherSize) return malformed = true, false;
        fields.other.assign(data + pos, data + end);
        return true;
    }
    return malformed = true, false;
}

}  // namespace

TsigSigner::TsigSigner(DnsName keyName, TsigAlgorithm algorithm, Secret secret, Hmac hmac)
    : keyName_(std::move(keyName)), algorithm_(algorithm), secret_(std::move(secret)), hmac_(std::move(hmac)) {}

DnsName TsigSigner::AlgorithmName() const { return DnsName(std::vector<std::string>{TsigAlgorithmName(algorithm_)}); }

void TsigSigner::AppendVariables(std::vector<uint8_t>& digest, uint64_t timeSigned, uint16_t fudge,
                                 uint16_t error, const std::vector<uint8_t>& other) const {
    AppendCanonical(digest, keyName_);
    Put16(digest, dns::kClassAny);
    digest.insert(digest.end(), {0, 0, 0, 0});  // TTL
    AppendCanonical(digest, AlgorithmName());
    Put48(digest, timeSigned);
    Put16(digest, fudge);
    Put16(digest, error);
    Put16(digest, static_cast<uint16_t>(other.size()));
    digest.insert(digest.end(), other.begin(), other.end());
}

std::optional<std::vector<uint8_t>> TsigSigner::Sign(std::vector<uint8_t>& message, uint64_t unixSeconds,
                                                     const std::vector<uint8_t>* requestMac) const {
    std::vector<uint8_t> digest;
    if (requestMac != nullptr) {
        Put16(digest, static_cast<uint16_t>(requestMac->size()));
        digest.insert(digest.end(), requestMac->begin(), requestMac->end());
    }
    digest.insert(digest.end(), message.begin(), message.end());
    AppendVariables(digest, unixSeconds, kFudge, 0, {});
    std::vector<uint8_t> mac = hmac_(algorithm_, secret_, digest);
    if (mac.size() != TsigMacSize(algorithm_)) return std::nullopt;

    std::vector<uint8_t> rdata;
    AppendCanonical(rdata, AlgorithmName());
    Put48(rdata, unixSeconds);
    Put16(rdata, kFudge);
    Put16(rdata, static_cast<uint16_t>(mac.size()));
    rdata.insert(rdata.end(), mac.begin(), mac.end());
    rdata.push_back(message[0]);  // original ID
    rdata.push_back(message[1]);
    Put16(rdata, 0);  // error
    Put16(rdata, 0);  // other length

    keyName_.AppendWire(message);
    Put16(message, dns::kTypeTsig);
    Put16(message, dns::kClassAny);
    message.insert(message.end(), {0, 0, 0, 0});
    Put16(message, static_cast<uint16_t>(rdata.size()));
    message.insert(message.end(), rdata.begin(), rdata.end());
    const uint16_t additionals = static_cast<uint16_t>(Get16(message.data() + 10) + 1);
    message[10] = static_cast<uint8_t>(additionals >> 8);
    message[11] = static_cast<uint8_t>(additionals);
    return mac;
}

TsigSigner::Verdict TsigSigner::Verify(const std::vector<uint8_t>& response, const std::vector<uint8_t>& requestMac,
                                       uint64_t unixSeconds, uint16_t& serverError) const {
    serverError = 0;
    TsigFields tsig;
    bool malformed = false;
    if (!ReadTsig(response, tsig, malformed)) return malformed ? Verdict::Malformed : Verdict::Unsigned;
    if (!tsig.keyName.Equals(keyName_) || !tsig.algorithm.Equals(AlgorithmName())) return Verdict::WrongKey;
    serverError = tsig.error;
    // BADSIG and BADKEY answers come unsigned (RFC 8945 section 5.3.2).
    if (tsig.error != 0 && tsig.error != kErrorBadTime) return Verdict::ServerError;
    if (tsig.mac.size() != TsigMacSize(algorithm_)) return Verdict::BadMacSize;

    std::vector<uint8_t> digest;
    Put16(digest, static_cast<uint16_t>(requestMac.size()));
    digest.insert(digest.end(), requestMac.begin(), requestMac.end());
    const size_t messageStart = digest.size();
    digest.insert(digest.end(), response.begin(), response.begin() + static_cast<std::ptrdiff_t>(tsig.recordStart));
    digest[messageStart] = static_cast<uint8_t>(tsig.originalId >> 8);
    digest[messageStart + 1] = static_cast<uint8_t>(tsig.originalId);
    const uint16_t additionals = static_cast<uint16_t>(Get16(digest.data() + messageStart + 10) - 1);
    digest[messageStart + 10] = static_cast<uint8_t>(additionals >> 8);
    digest[messageStart + 11] = static_cast<uint8_t>(additionals);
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
    case Verdict::Ok: return "ok";
    case Verdict::Unsigned: return "the answer is not signed";
    case Verdict::Malformed: return "the answer's signature cannot be read";
    case Verdict::WrongKey: return "the answer is signed with another key";
    case Verdict::ServerError: return "the server refused our signature";
    case Verdict::BadMacSize: return "the answer's MAC is not of the key algorithm's size";
    case Verdict::BadSignature: return "the answer's signature does not match";
    case Verdict::NoHmac: return "the HMAC cannot be computed";
    case Verdict::BadTime: return "the answer was signed too far from our clock";
    }
    return "unknown";
}
