#include "DnsMessageParser.h"

namespace {

using Result = DnsMessageParser::Result;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Record data that holds names is rewritten uncompressed.
Result ReadRdata(const uint8_t* data, size_t offset, uint16_t type, uint16_t length,
                 std::vector<uint8_t>& rdata) {
    const size_t end = offset + length;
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
        rdata.assign(data + offset, data + end);
        return Result::Ok;
    default:
        rdata.assign(data + offset, data + end);
        return Result::Ok;
    }
    if (length < fixed + 1) return Result::BadRdata;
    rdata.assign(data + offset, data + offset + fixed);
    size_t nameOffset = offset + fixed;
    DnsName target;
    // The name's own bytes must lie inside the record data; a pointer may
    // lead anywhere before it.
    Result result = DnsMessageParser::ReadName(data, end, nameOffset, target);
    if (result != Result::Ok) return result == Result::LabelPastEnd ? Result::BadRdata : result;
    if (nameOffset != end) return Result::BadRdata;
    target.AppendWire(rdata);
    return Result::Ok;
}

Result ReadRecord(const uint8_t* data, size_t size, size_t& offset, DnsRecord& record) {
    Result result = DnsMessageParser::ReadName(data, size, offset, record.name);
    if (result != Result::Ok) return result;
    if (size - offset < 10) return Result::FieldsPastEnd;
    const uint8_t* p = data + offset;
    record.type = Read16(p);
    uint16_t rclass = Read16(p + 2);
    record.cacheFlush = (rclass & dns::kClassTopBit) != 0;
    record.rclass = rclass & ~dns::kClassTopBit;
    record.ttl = Read32(p + 4);
    uint16_t length = Read16(p + 8);
    offset += 10;
    if (length > size - offset) return Result::RdataPastEnd;
    // A DNS UPDATE deletes and asks for record sets with classes ANY and
    // NONE and no data (RFC 2136 section 2.4, 2.5); no record to keep has them.
    if (length == 0 && (record.rclass == dns::kClassAny || record.rclass == dns::kClassNone)) {
        record.rdata.clear();
        return Result::Ok;
    }
    result = ReadRdata(data, offset, record.type, length, record.rdata);
    offset += length;
    return result;
}

}  // namespace

Result DnsMessageParser::ReadName(const uint8_t* data, size_t size, size_t& offset, DnsName& name) {
    std::vector<std::string> labels;
    size_t wireLength = 1;
    size_t pos = offset;
    // Every pointer must go below the lowest position read so far, so the
    // walk ends after at most `size` steps.
    size_t floor = offset;
    bool jumped = false;
    for (;;) {
        if (pos >= size) return Result::LabelPastEnd;
        uint8_t length = data[pos];
        if (length == 0) {
            if (!jumped) offset = pos + 1;
            break;
        }
        uint8_t kind = length & 0xC0;
        if (kind == 0xC0) {
            if (pos + 1 >= size) return Result::LabelPastEnd;
            size_t target = ((length & 0x3Fu) << 8) | data[pos + 1];
            if (target >= floor) return Result::PointerForward;
            if (!jumped) offset = pos + 2;
            jumped = true;
            floor = target;
            pos = target;
            continue;
        }
        if (kind != 0) return Result::BadLabelType;
        if (length > size - pos - 1) return Result::LabelPastEnd;
        wireLength += 1 + length;
        if (wireLength > DnsName::kMaxWire) return Result::NameTooLong;
        labels.emplace_back(reinterpret_cast<const char*>(data + pos + 1), length);
        pos += 1 + length;
    }
    name = DnsName(std::move(labels));
    return Result::Ok;
}

Result DnsMessageParser::Parse(const uint8_t* data, size_t size, DnsMessage& message, size_t maxSize) {
    if (size > maxSize) return Result::TooLarge;
    if (data == nullptr || size < 12) return Result::TruncatedHeader;
    message = DnsMessage{};
    message.id = Read16(data);
    message.flags = Read16(data + 2);
    const size_t questions = Read16(data + 4);
    const size_t counts[3] = {Read16(data + 6), Read16(data + 8), Read16(data + 10)};
    // The smallest question takes 5 bytes, the smallest record 11.
    if (questions * 5 + (counts[0] + counts[1] + counts[2]) * 11 > size - 12)
        return Result::CountsPastEnd;
    size_t offset = 12;
    for (size_t i = 0; i < questions; ++i) {
        DnsQuestion question;
        Result result = ReadName(data, size, offset, question.name);
        if (result != Result::Ok) return result;
        if (size - offset < 4) return Result::FieldsPastEnd;
        question.type = Read16(data + offset);
        uint16_t qclass = Read16(data + offset + 2);
        question.unicastResponse = (qclass & dns::kClassTopBit) != 0;
        question.qclass = qclass & ~dns::kClassTopBit;
        offset += 4;
        message.questions.push_back(std::move(question));
    }
    std::vector<DnsRecord>* sections[3] = {&message.answers, &message.authorities,
                                           &message.additionals};
    for (int s = 0; s < 3; ++s) {
        for (size_t i = 0; i < counts[s]; ++i) {
            DnsRecord record;
            Result result = ReadRecord(data, size, offset, record);
            if (result != Result::Ok) return result;
            sections[s]->push_back(std::move(record));
        }
    }
    return Result::Ok;
}

const char* DnsMessageParser::ResultText(Result result) {
    switch (result) {
    case Result::Ok: return "ok";
    case Result::TooLarge: return "packet larger than 9000 bytes";
    case Result::TruncatedHeader: return "truncated header";
    case Result::CountsPastEnd: return "record counts exceed the packet";
    case Result::LabelPastEnd: return "label past the end";
    case Result::BadLabelType: return "reserved label type";
    case Result::PointerForward: return "compression pointer loops or points forward";
    case Result::NameTooLong: return "name longer than 255 bytes";
    case Result::FieldsPastEnd: return "fixed fields past the end";
    case Result::RdataPastEnd: return "record data past the end";
    case Result::BadRdata: return "malformed record data";
    }
    return "unknown";
}
