#include "DnsMessageParser.h"

#include "WireReader.h"

namespace {

using Result = DnsMessageParser::Result;

// Record data that holds names is rewritten uncompressed.
Result ReadRdata(WireReader in, uint16_t type, std::vector<uint8_t>& rdata) {
    const size_t length = in.Left();
    size_t fixed = 0;
    switch (type) {
    case dns::kTypePtr:
    case dns::kTypeCname:
    case dns::kTypeNs:
        break;
    case dns::kTypeSrv:
        fixed = 6;  // priority, weight, port
        break;
    case dns::kTypeA:
        if (length != 4) return Result::BadRdata;
        return in.Bytes(length, rdata) ? Result::Ok : Result::RdataPastEnd;
    default:
        return in.Bytes(length, rdata) ? Result::Ok : Result::RdataPastEnd;
    }
    if (length < fixed + 1 || !in.Bytes(fixed, rdata)) return Result::BadRdata;
    DnsName target;
    // The name's own bytes must lie inside the record data; a pointer may
    // lead anywhere before it.
    Result result = in.Name(target);
    if (result != Result::Ok) return result == Result::LabelPastEnd ? Result::BadRdata : result;
    if (in.Left() != 0) return Result::BadRdata;
    rdata.reserve(rdata.size() + target.WireLength());
    target.AppendWire(rdata);
    return Result::Ok;
}

Result ReadRecord(WireReader& in, DnsRecord& record) {
    record.wireStart = in.Position();
    Result result = in.Name(record.name);
    if (result != Result::Ok) return result;
    uint16_t rclass = 0;
    uint16_t length = 0;
    if (!in.U16(record.type) || !in.U16(rclass) || !in.U32(record.ttl) || !in.U16(length))
        return Result::FieldsPastEnd;
    record.cacheFlush = (rclass & dns::kClassTopBit) != 0;
    record.rclass = rclass & ~dns::kClassTopBit;
    WireReader rdata(nullptr, 0);
    if (!in.Take(length, rdata)) return Result::RdataPastEnd;
    record.wireEnd = in.Position();
    // A DNS UPDATE deletes and asks for record sets with classes ANY and
    // NONE and no data (RFC 2136 section 2.4, 2.5); no record to keep has them.
    if (length == 0 && (record.rclass == dns::kClassAny || record.rclass == dns::kClassNone)) {
        record.rdata.clear();
        return Result::Ok;
    }
    return ReadRdata(rdata, record.type, record.rdata);
}

}  // namespace

Result DnsMessageParser::ReadName(const uint8_t* data, size_t size, size_t& offset, DnsName& name) {
    WireReader in(data, size, offset);
    Result result = in.Name(name);
    if (result == Result::Ok) offset = in.Position();
    return result;
}

Result DnsMessageParser::Parse(const uint8_t* data, size_t size, DnsMessage& message, size_t maxSize) {
    if (size > maxSize) return Result::TooLarge;
    if (data == nullptr) return Result::TruncatedHeader;
    message = DnsMessage{};
    WireReader in(data, size);
    uint16_t questions = 0;
    uint16_t counts[3] = {};
    if (!in.U16(message.id) || !in.U16(message.flags) || !in.U16(questions) || !in.U16(counts[0]) ||
        !in.U16(counts[1]) || !in.U16(counts[2]))
        return Result::TruncatedHeader;
    // The smallest question takes 5 bytes, the smallest record 11.
    if (size_t{questions} * 5 + (size_t{counts[0]} + counts[1] + counts[2]) * 11 > in.Left())
        return Result::CountsPastEnd;
    for (size_t i = 0; i < questions; ++i) {
        DnsQuestion question;
        Result result = in.Name(question.name);
        if (result != Result::Ok) return result;
        uint16_t qclass = 0;
        if (!in.U16(question.type) || !in.U16(qclass)) return Result::FieldsPastEnd;
        question.unicastResponse = (qclass & dns::kClassTopBit) != 0;
        question.qclass = qclass & ~dns::kClassTopBit;
        message.questions.push_back(std::move(question));
    }
    std::vector<DnsRecord>* sections[3] = {&message.answers, &message.authorities, &message.additionals};
    for (int s = 0; s < 3; ++s) {
        for (size_t i = 0; i < counts[s]; ++i) {
            DnsRecord record;
            Result result = ReadRecord(in, record);
            if (result != Result::Ok) return result;
            sections[s]->push_back(std::move(record));
        }
    }
    return Result::Ok;
}

const char* DnsMessageParser::ResultText(Result result) {
    switch (result) {
    case Result::Ok:
        return "ok";
    case Result::TooLarge:
        return "packet larger than 9000 bytes";
    case Result::TruncatedHeader:
        return "truncated header";
    case Result::CountsPastEnd:
        return "record counts exceed the packet";
    case Result::LabelPastEnd:
        return "label past the end";
    case Result::BadLabelType:
        return "reserved label type";
    case Result::PointerForward:
        return "compression pointer loops or points forward";
    case Result::NameTooLong:
        return "name longer than 255 bytes";
    case Result::FieldsPastEnd:
        return "fixed fields past the end";
    case Result::RdataPastEnd:
        return "record data past the end";
    case Result::BadRdata:
        return "malformed record data";
    }
    return "unknown";
}
