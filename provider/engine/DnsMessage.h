// The parts of a DNS message (RFC 1035 section 4) that multicast DNS uses.
// Record data is held uncompressed, so two records compare byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "DnsName.h"

namespace dns {
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeNs = 2;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeNsec = 47;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassNone = 254;
constexpr uint16_t kClassAny = 255;
// The top bit of a question's class asks for a unicast reply, of a record's
// class marks a unique record whose older copies a cache flushes.
constexpr uint16_t kClassTopBit = 0x8000;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagAuthoritative = 0x0400;
// A query whose known answers continue in the sender's next packets.
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kMdnsPort = 5353;
// A legacy unicast reply (RFC 6762 section 6.7) caps every TTL at this.
constexpr uint32_t kLegacyTtl = 10;
// Packets larger than this are dropped unread (RFC 6762 section 17).
constexpr size_t kMaxPacket = 9000;
}  // namespace dns

struct DnsQuestion {
    DnsName name;
    uint16_t type = 0;
    uint16_t qclass = dns::kClassIn;
    bool unicastResponse = false;
};

struct DnsRecord {
    DnsName name;
    uint16_t type = 0;
    uint16_t rclass = dns::kClassIn;
    bool cacheFlush = false;
    uint32_t ttl = 0;
    std::vector<uint8_t> rdata;
    // Where the parser read the record in its message: its first byte and
    // the byte after its data (both 0 for a record made here).
    size_t wireStart = 0;
    size_t wireEnd = 0;

    bool SameData(const DnsRecord& other) const {
        return type == other.type && rclass == other.rclass && rdata == other.rdata && name.Equals(other.name);
    }
};

struct DnsMessage {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<DnsQuestion> questions;
    std::vector<DnsRecord> answers;
    std::vector<DnsRecord> authorities;
    std::vector<DnsRecord> additionals;

    bool IsResponse() const { return (flags & dns::kFlagResponse) != 0; }
    bool Truncated() const { return (flags & dns::kFlagTruncated) != 0; }
};
