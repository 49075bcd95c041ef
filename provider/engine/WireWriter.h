// Appends big-endian fields to DNS wire bytes being written: the writer's
// side of WireReader for the signatures and options built field by field.
// Fields written earlier (a header's counts) are read and overwritten in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class WireWriter {
public:
    explicit WireWriter(std::vector<uint8_t>& out) : out_(out) {}

    void U16(uint16_t value) {
        out_.push_back(static_cast<uint8_t>(value >> 8));
        out_.push_back(static_cast<uint8_t>(value));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value >> 16));
        U16(static_cast<uint16_t>(value));
    }
    // The 48-bit time of a transaction signature.
    void U48(uint64_t value) {
        U16(static_cast<uint16_t>(value >> 32));
        U32(static_cast<uint32_t>(value));
    }
    void Bytes(const std::vector<uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

    // A field this writer's bytes already hold: `offset` + 2 is at most their size.
    uint16_t Get16(size_t offset) const { return static_cast<uint16_t>((out_[offset] << 8) | out_[offset + 1]); }
    void Set16(size_t offset, uint16_t value) {
        out_[offset] = static_cast<uint8_t>(value >> 8);
        out_[offset + 1] = static_cast<uint8_t>(value);
    }

private:
    std::vector<uint8_t>& out_;
};
