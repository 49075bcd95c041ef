#include "DnsUpdateWriter.h"

#include "DnsMessageWriter.h"
#include "WireReader.h"
#include "WireWriter.h"

namespace {

DnsRecord Make(const DnsName& name, uint16_t type, uint16_t rclass, uint32_t ttl, std::vector<uint8_t> rdata) {
    DnsRecord record;
    record.name = name;
    record.type = type;
    record.rclass = rclass;
    record.ttl = ttl;
    record.rdata = std::move(rdata);
    return record;
}

}  // namespace

DnsUpdateWriter::DnsUpdateWriter(uint16_t id, const DnsName& zone) {
    message_.id = id;
    message_.flags = static_cast<uint16_t>(dns::kOpcodeUpdate << 11);
    message_.questions.push_back(DnsQuestion{zone, dns::kTypeSoa, dns::kClassIn, false});
}

void DnsUpdateWriter::NameNotInUse(const DnsName& name) {
    message_.answers.push_back(Make(name, dns::kTypeAny, dns::kClassNone, 0, {}));
}

void DnsUpdateWriter::RecordExists(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata) {
    message_.answers.push_back(Make(name, type, dns::kClassIn, 0, std::move(rdata)));
}

void DnsUpdateWriter::Add(const DnsName& name, uint16_t type, uint32_t ttl, std::vector<uint8_t> rdata) {
    message_.authorities.push_back(Make(name, type, dns::kClassIn, ttl, std::move(rdata)));
}

void DnsUpdateWriter::DeleteName(const DnsName& name) {
    message_.authorities.push_back(Make(name, dns::kTypeAny, dns::kClassAny, 0, {}));
}

void DnsUpdateWriter::DeleteRrset(const DnsName& name, uint16_t type) {
    message_.authorities.push_back(Make(name, type, dns::kClassAny, 0, {}));
}

void DnsUpdateWriter::DeleteRecord(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata) {
    message_.authorities.push_back(Make(name, type, dns::kClassNone, 0, std::move(rdata)));
}

void DnsUpdateWriter::Lease(uint32_t seconds) {
    std::vector<uint8_t> option;
    WireWriter out(option);
    out.U16(dns::kOptionUpdateLease);
    out.U16(4);  // length
    out.U32(seconds);
    message_.additionals.push_back(Opt(std::move(option)));
}

std::vector<uint8_t> DnsUpdateWriter::Write() const { return DnsMessageWriter::Write(message_); }

DnsRecord DnsUpdateWriter::Opt(std::vector<uint8_t> options) {
    return Make(DnsName(), dns::kTypeOpt, dns::kEdnsPayload, 0, std::move(options));
}

uint32_t DnsUpdateWriter::LeaseOf(const DnsMessage& response) {
    for (const auto& record : response.additionals) {
        if (record.type != dns::kTypeOpt) continue;
        WireReader in(record.rdata.data(), record.rdata.size());
        uint16_t code = 0;
        uint16_t length = 0;
        WireReader option(nullptr, 0);
        while (in.U16(code) && in.U16(length) && in.Take(length, option)) {
            // The lease, and the key lease after it when there is one (RFC 9664).
            uint32_t lease = 0;
            if (code == dns::kOptionUpdateLease && (length == 4 || length == 8) && option.U32(lease)) return lease;
        }
    }
    return 0;
}
