#include "dnssd/PeerTxtWriter.h"

#include <cstring>
#include <vector>

#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"

PeerTxtWriter::PeerTxtWriter() { dnssd::TXTRecordCreate(&record, sizeof(buffer), buffer); }

PeerTxtWriter::~PeerTxtWriter() { dnssd::TXTRecordDeallocate(&record); }

void PeerTxtWriter::Set(const char* key, const void* value, size_t length) {
    if (std::strlen(key) + 1 + length > 255) {
        logger.Log("PeerTxtWriter::Set -- %s - value of %u bytes does not fit in a TXT item, left out", key,
                   static_cast<unsigned>(length));
        return;
    }
    // Every item has a value, so even an empty one is written with its "=".
    dnssd::TXTRecordSetValue(&record, key, static_cast<uint8_t>(length), value ? value : "");
}

void PeerTxtWriter::Set(const char* key, const std::list<uint8_t>& bytes) {
    const std::vector<uint8_t> value(bytes.begin(), bytes.end());
    Set(key, value.data(), value.size());
}

uint16_t PeerTxtWriter::Length() const { return dnssd::TXTRecordGetLength(&record); }

const void* PeerTxtWriter::Bytes() const { return dnssd::TXTRecordGetBytesPtr(&record); }
