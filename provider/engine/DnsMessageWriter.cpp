#include "DnsMessageWriter.h"

std::vector<uint8_t> DnsMessageWriter::Write(const DnsMessage& message) {
    DnsMessageWriter writer;
    writer.Put16(message.id);
    writer.Put16(message.flags);
    writer.Put16(static_cast<uint16_t>(message.questions.size()));
    writer.Put16(static_cast<uint16_t>(message.answers.size()));
    writer.Put16(static_cast<uint16_t>(message.authorities.size()));
    writer.Put16(static_cast<uint16_t>(message.additionals.size()));
    for (const auto& question : message.questions) {
        writer.WriteName(question.name);
        writer.Put16(question.type);
        writer.Put16(static_cast<uint16_t>(question.qclass | (question.unicastResponse ? dns::kClassTopBit : 0)));
    }
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
        for (const auto& record : *section) writer.WriteRecord(record);
    return std::move(writer.out_);
}

void DnsMessageWriter::WriteName(const DnsName& name) {
    const auto& labels = name.Labels();
    for (size_t i = 0; i < labels.size(); ++i) {
        std::string key = DnsName(std::vector<std::string>(labels.begin() + i, labels.end())).Key();
        auto found = suffixes_.find(key);
        if (found != suffixes_.end()) {
            Put16(static_cast<uint16_t>(0xC000 | found->second));
            return;
        }
        if (out_.size() < 0x3FFF) suffixes_.emplace(std::move(key), out_.size());
        out_.push_back(static_cast<uint8_t>(labels[i].size()));
        out_.insert(out_.end(), labels[i].begin(), labels[i].end());
    }
    out_.push_back(0);
}

void DnsMessageWriter::WriteRecord(const DnsRecord& record) {
    WriteName(record.name);
    Put16(record.type);
    Put16(static_cast<uint16_t>(record.rclass | (record.cacheFlush ? dns::kClassTopBit : 0)));
    Put32(record.ttl);
    Put16(static_cast<uint16_t>(record.rdata.size()));
    out_.insert(out_.end(), record.rdata.begin(), record.rdata.end());
}

void DnsMessageWriter::Put16(uint16_t value) {
    out_.push_back(static_cast<uint8_t>(value >> 8));
    out_.push_back(static_cast<uint8_t>(value));
}

void DnsMessageWriter::Put32(uint32_t value) {
    Put16(static_cast<uint16_t>(value >> 16));
    Put16(static_cast<uint16_t>(value));
}
