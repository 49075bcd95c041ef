// Reads a span of DNS wire bytes from a position: big-endian fields, runs of
// bytes and names. Every read checks that its bytes lie before the end
// before it touches them; a read that would run past the end refuses and
// leaves the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DnsMessageParser.h"

class WireReader {
public:
    using Result = DnsMessageParser::Result;

    WireReader(const uint8_t* data, size_t size, size_t position = 0)
        : data_(data), position_(position), end_(size) {}

    size_t Position() const { return position_; }
    size_t Left() const { return end_ - position_; }

    [[nodiscard]] bool U16(uint16_t& value);
    [[nodiscard]] bool U32(uint32_t& value);
    // The 48-bit time of a transaction signature.
    [[nodiscard]] bool U48(uint64_t& value);
    [[nodiscard]] bool Bytes(size_t count, std::vector<uint8_t>& out);
    [[nodiscard]] bool Skip(size_t count);
    // The next `count` bytes as a reader of their own (record data): its
    // reads stop at their end, while its names may still point back to
    // anything before them in the message.
    [[nodiscard]] bool Take(size_t count, WireReader& part);
    // A name, compressed or not. Every pointer must go below the lowest
    // position the name has read so far, so the walk ends; the position
    // moves past the name's own bytes.
    Result Name(DnsName& name);

private:
    const uint8_t* data_;
    size_t position_;
    size_t end_;
};
