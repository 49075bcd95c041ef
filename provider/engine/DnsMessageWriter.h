// Writes a DNS message, compressing owner names against earlier ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DnsMessage.h"

class DnsMessageWriter {
public:
    static std::vector<uint8_t> Write(const DnsMessage& message);

private:
    void WriteName(const DnsName& name);
    void WriteRecord(const DnsRecord& record);
    void Put16(uint16_t value);
    void Put32(uint32_t value);

    std::vector<uint8_t> out_;
    // Lower-case suffix key -> offset of its first occurrence.
    std::map<std::string, size_t> suffixes_;
};
