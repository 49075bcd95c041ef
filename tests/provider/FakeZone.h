// A zone as a DNS server keeps it, for the wide-area tests that need many
// exchanges (cloned computers, hostile zone content, replays): applies the
// prerequisites and updates of RFC 2136 sections 3.2 and 3.4 to a set of
// records, answers questions from it and raises its serial on every change.
// Signatures are made as the server would (the engine checks them); the
// end-to-end test runs the same cases against BIND 9.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DnsMessage.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "TsigSigner.h"

// The server's side of one exchange: an answer to `request` with this code
// and records, signed over the request's MAC when the request was signed.
inline std::vector<uint8_t> ServerAnswer(const TsigSigner& server, uint64_t unixSeconds, const DnsMessage& request,
                                         uint16_t rcode, std::vector<DnsRecord> answers = {},
                                         uint16_t extraFlags = 0) {
    DnsMessage m;
    m.id = request.id;
    m.flags = static_cast<uint16_t>((request.flags & 0x7800) | dns::kFlagResponse | rcode | extraFlags);
    m.questions = request.questions;
    m.answers = std::move(answers);
    std::vector<uint8_t> bytes = DnsMessageWriter::Write(m);
    if (!request.additionals.empty() && request.additionals.back().type == dns::kTypeTsig) {
        const std::vector<uint8_t>& tsig = request.additionals.back().rdata;
        std::vector<uint8_t> mac(tsig.begin() + 23, tsig.begin() + 55);  // after name, time, fudge, size
        server.Sign(bytes, unixSeconds, &mac);
    }
    return bytes;
}

class FakeZone {
public:
    explicit FakeZone(DnsName apex) : apex_(std::move(apex)) {}

    const DnsName& Apex() const { return apex_; }
    uint32_t Serial() const { return serial_; }

    // The rcode of the update, applied when its prerequisites hold.
    uint16_t Apply(const DnsMessage& update) {
        ++updates;
        if (update.questions.size() != 1 || !update.questions[0].name.Equals(apex_)) return dns::kRcodeNotZone;
        std::vector<DnsRecord> valueSets;
        for (const auto& pre : update.answers) {
            const bool inUse = std::any_of(records_.begin(), records_.end(),
                                           [&](const DnsRecord& r) { return r.name.Equals(pre.name); });
            const bool setExists = !Records(pre.name, pre.type).empty();
            if (pre.rclass == dns::kClassAny && pre.type == dns::kTypeAny && !inUse) return dns::kRcodeNxDomain;
            if (pre.rclass == dns::kClassAny && pre.type != dns::kTypeAny && !setExists) return dns::kRcodeNxRrset;
            if (pre.rclass == dns::kClassNone && pre.type == dns::kTypeAny && inUse) return dns::kRcodeYxDomain;
            if (pre.rclass == dns::kClassNone && pre.type != dns::kTypeAny && setExists) return 7;  // YXRRSET
            if (pre.rclass == dns::kClassIn) valueSets.push_back(pre);
        }
        // Value-dependent: the whole set of each name and type, exactly.
        for (const auto& pre : valueSets) {
            std::vector<std::vector<uint8_t>> wanted, held;
            for (const auto& p : valueSets)
                if (p.type == pre.type && p.name.Equals(pre.name)) wanted.push_back(p.rdata);
            for (const auto& r : Records(pre.name, pre.type)) held.push_back(r.rdata);
            std::sort(wanted.begin(), wanted.end());
            wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
            std::sort(held.begin(), held.end());
            if (wanted != held) return dns::kRcodeNxRrset;
        }
        for (const auto& change : update.authorities) {
            auto matches = [&](const DnsRecord& r) {
                if (!r.name.Equals(change.name)) return false;
                if (change.rclass == dns::kClassAny) return change.type == dns::kTypeAny || r.type == change.type;
                return change.rclass == dns::kClassNone && r.type == change.type && r.rdata == change.rdata;
            };
            if (change.rclass == dns::kClassIn) {
                Add(change);
            } else {
                records_.erase(std::remove_if(records_.begin(), records_.end(), matches), records_.end());
                ++serial_;
            }
        }
        ++applied;
        return 0;
    }

    // As an administrator or an attacker with a key of the zone would.
    void Add(DnsRecord record) {
        record.rclass = dns::kClassIn;
        for (const auto& r : records_)
            if (r.type == record.type && r.name.Equals(record.name) && r.rdata == record.rdata) return;
        records_.push_back(std::move(record));
        ++serial_;
    }
    std::vector<DnsRecord> Records(const DnsName& name, uint16_t type) const {
        std::vector<DnsRecord> out;
        for (const auto& r : records_)
            if ((type == dns::kTypeAny || r.type == type) && r.name.Equals(name)) out.push_back(r);
        return out;
    }

    // The server's signed or plain answer to a message from the engine.
    std::vector<uint8_t> Answer(const DnsMessage& request, const TsigSigner& signer, uint64_t unixSeconds) {
        if (((request.flags >> 11) & 0xF) == dns::kOpcodeUpdate)
            return ServerAnswer(signer, unixSeconds, request, Apply(request));
        std::vector<DnsRecord> answers;
        if (request.questions.size() == 1) {
            const DnsQuestion& q = request.questions[0];
            if (q.type == dns::kTypeSoa && q.name.Equals(apex_))
                answers.push_back(Soa());
            else
                answers = Records(q.name, q.type);
        }
        return ServerAnswer(signer, unixSeconds, request, 0, std::move(answers));
    }

    int updates = 0;  // every update received
    int applied = 0;  // those whose prerequisites held

private:
    DnsRecord Soa() const {
        DnsRecord soa;
        soa.name = apex_;
        soa.type = dns::kTypeSoa;
        soa.ttl = 60;
        apex_.Child("ns").AppendWire(soa.rdata);
        apex_.Child("admin").AppendWire(soa.rdata);
        for (uint32_t field : {serial_, 3600u, 600u, 86400u, 60u})
            for (int shift = 24; shift >= 0; shift -= 8) soa.rdata.push_back(static_cast<uint8_t>(field >> shift));
        return soa;
    }

    DnsName apex_;
    std::vector<DnsRecord> records_;
    uint32_t serial_ = 1;
};
