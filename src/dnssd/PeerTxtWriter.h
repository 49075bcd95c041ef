// Builds this computer's TXT record (see PeerTxtReader for the other side):
// TXTRecordCreate over a zeroed 512-byte buffer, one TXTRecordSetValue per
// item, TXTRecordDeallocate when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "platform/dnssd/DnssdTypes.h"

class PeerTxtWriter {
public:
    static constexpr size_t kRecordSize = 512;

    PeerTxtWriter();
    ~PeerTxtWriter();
    PeerTxtWriter(const PeerTxtWriter&) = delete;
    PeerTxtWriter& operator=(const PeerTxtWriter&) = delete;

    // Sets key=value. The result is ignored: an item that no longer fits in
    // the record is missing and the items before it stand. A value that
    // cannot fit in one item (255 bytes with its key and "=") is refused with
    // a log line instead of being cut to its low 8 bits of length.
    void Set(const char* key, const void* value, size_t length);
    void Set(const char* key, const std::string& value) { Set(key, value.data(), value.size()); }
    void Set(const char* key, const std::list<uint8_t>& bytes);

    uint16_t Length() const;
    const void* Bytes() const;

private:
    uint8_t buffer[kRecordSize] = {};
    TXTRecordRef record;
};
