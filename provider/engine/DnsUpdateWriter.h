// A DNS UPDATE message (RFC 2136): the zone, prerequisites on names and
// record sets, the additions and deletions, and optionally the EDNS(0)
// Update Lease option (RFC 9664). The sections reuse DnsMessage: the zone is
// its question, the prerequisites its answers, the updates its authorities.
#pragma once

#include <cstdint>
#include <vector>

#include "DnsMessage.h"

namespace dns {
constexpr uint16_t kTypeOpt = 41;
constexpr uint16_t kTypeSoa = 6;
constexpr uint16_t kTypeTsig = 250;
constexpr uint16_t kOpcodeUpdate = 5;
constexpr uint16_t kOptionUpdateLease = 2;
constexpr uint16_t kEdnsPayload = 1232;
constexpr uint16_t kRcodeMask = 0x000F;
constexpr uint16_t kRcodeNxDomain = 3;
constexpr uint16_t kRcodeRefused = 5;
constexpr uint16_t kRcodeYxDomain = 6;
constexpr uint16_t kRcodeNxRrset = 8;
constexpr uint16_t kRcodeNotAuth = 9;
constexpr uint16_t kRcodeNotZone = 10;
}  // namespace dns

class DnsUpdateWriter {
public:
    DnsUpdateWriter(uint16_t id, const DnsName& zone);

    // Prerequisites.
    void NameNotInUse(const DnsName& name);
    // The record set of this type holds this record (value-dependent: all
    // calls for one name and type together give the whole set).
    void RecordExists(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata);
    // Updates.
    void Add(const DnsName& name, uint16_t type, uint32_t ttl, std::vector<uint8_t> rdata);
    void DeleteName(const DnsName& name);
    void DeleteRrset(const DnsName& name, uint16_t type);
    void DeleteRecord(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata);
    // Asks the server to delete the additions after `seconds` unless renewed.
    void Lease(uint32_t seconds);

    const DnsMessage& Message() const { return message_; }
    std::vector<uint8_t> Write() const;

    // An EDNS(0) OPT record with our payload size and these options.
    static DnsRecord Opt(std::vector<uint8_t> options);
    // The lease in an OPT record of a response; 0 when it has none.
    static uint32_t LeaseOf(const DnsMessage& response);

private:
    DnsMessage message_;
};
