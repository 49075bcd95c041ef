// RFC 6763 section 4.1.1: instance names carry no control characters. A
// name with one would reach the DNS-SD client as a C string cut at a zero
// byte (the name of another peer) or with a line break in it, so records
// that carry one are refused before anything is cached.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "DnsMessage.h"

namespace ControlNames {

// A label of the name holds a byte 0x00-0x1F or 0x7F.
bool Has(const DnsName& name);
// Removes from a response every record whose name, or PTR target, has a
// control byte; returns how many went.
size_t Drop(DnsMessage& message);
// `text` with each control byte written as \ddd (as DNS presentation format
// does), so that a name can never break a log line into a forged one.
std::string Printable(std::string_view text);

}  // namespace ControlNames
