// Reads a DNS message bounds-first: every length is checked before the bytes
// behind it are read, compression pointers must point strictly backwards (so
// they can neither loop nor point forwards), and names are capped at 255
// bytes. Any fault refuses the whole message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DnsMessage.h"

class DnsMessageParser {
public:
    enum class Result {
        Ok,
        TooLarge,
        TruncatedHeader,
        CountsPastEnd,
        LabelPastEnd,
        BadLabelType,
        PointerForward,
        NameTooLong,
        FieldsPastEnd,
        RdataPastEnd,
        BadRdata,
    };

    // `maxSize`: multicast DNS drops larger packets; a unicast answer over
    // TCP may be up to 65535 bytes.
    static Result Parse(const uint8_t* data, size_t size, DnsMessage& message, size_t maxSize = dns::kMaxPacket);
    static const char* ResultText(Result result);
    // Reads one name at `offset` (advanced past the name's own bytes).
    static Result ReadName(const uint8_t* data, size_t size, size_t& offset, DnsName& name);
};
