// Reads a peer's TXT record into PeerTxtFields: the one reader of the record
// that every advertiser of this system writes (see PeerTxtWriter).
#pragma once

#include <cstdint>
#include <string>

#include "dnssd/PeerTxtFields.h"

namespace PeerTxtReader {

// Empties macToIp and services, then takes the items in record order through
// dnssd::TXTRecordGetItemAtIndex until it fails. Keys are case-sensitive; the
// first matching rule decides: "G"/"GUID", "AN", "P"/"PORT" (logged; a number
// outside 1-65535 is refused, logged, and gives 0), a key beginning with "MI"
// or "MAC&IP" (logged, split at the first "&"; a pair without a MAC is
// refused and logged), a key beginning with "S" (every value byte). Every key
// also goes into txtValues
// with its value up to the first zero byte. The port and pair lines are logged
// with the resolver's texts.
void Read(PeerTxtFields& fields, uint16_t length, const void* data);

// The value's leading decimal number: leading white space and one sign
// allowed, reading stops at the first other character, no digits give 0. A
// number beyond the 32-bit range saturates at INT32_MIN or INT32_MAX.
int32_t LeadingNumber(const std::string& text);

// Split at the first "&": without one, the whole text is the MAC and the IP is
// empty; with "&" first, both are empty.
void SplitMacIp(const std::string& text, std::string& mac, std::string& ip);

}  // namespace PeerTxtReader
