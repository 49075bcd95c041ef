// Fuzzes the TXT record reader (TXTRecordGetItemAtIndex) over arbitrary
// bytes, and the writer against the reader: items set from the input are
// read back with the same key and value.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dnssd/DnssdShared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint16_t length = size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
    // The reader: every index until it fails, with a small and a large key buffer.
    for (uint16_t keyBuffer : {uint16_t{4}, uint16_t{256}}) {
        for (uint16_t i = 0;; ++i) {
            char key[256];
            uint8_t valueLength = 0;
            const void* value = nullptr;
            DNSServiceErrorType result =
                TXTRecordGetItemAtIndex(length, data, i, keyBuffer, key, &valueLength, &value);
            if (result == kDNSServiceErr_NoMemory) continue;
            if (result != kDNSServiceErr_NoError) break;
            if (std::strlen(key) >= keyBuffer) std::abort();
            if (value != nullptr) {
                const auto* v = static_cast<const uint8_t*>(value);
                if (v < data || v + valueLength > data + length) std::abort();
                volatile uint8_t sum = 0;
                for (uint8_t j = 0; j < valueLength; ++j) sum = sum + v[j];
            }
        }
    }
    // The writer: input split into key/value pairs at zero bytes.
    uint8_t buffer[512];
    TXTRecordRef txt;
    TXTRecordCreate(&txt, sizeof buffer, buffer);
    std::string key;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && data[end] != 0) ++end;
        key.assign(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
        uint8_t valueLength = pos < size ? data[pos] % 64 : 0;
        const uint8_t* value = pos + 1 + valueLength <= size ? data + pos + 1 : nullptr;
        if (value != nullptr) pos += 1 + valueLength;
        if (TXTRecordSetValue(&txt, key.c_str(), value ? valueLength : 0, value) != kDNSServiceErr_NoError)
            continue;
        // The key just set is the last item, with the value given.
        uint16_t items = 0;
        char readKey[256];
        uint8_t readLength = 0;
        const void* readValue = nullptr;
        const void* bytes = TXTRecordGetBytesPtr(&txt);
        while (TXTRecordGetItemAtIndex(TXTRecordGetLength(&txt), bytes, items, sizeof readKey, readKey,
                                       &readLength, &readValue) == kDNSServiceErr_NoError)
            ++items;
        if (items == 0 ||
            TXTRecordGetItemAtIndex(TXTRecordGetLength(&txt), bytes, items - 1, sizeof readKey, readKey,
                                    &readLength, &readValue) != kDNSServiceErr_NoError ||
            key != readKey || (value == nullptr) != (readValue == nullptr) ||
            (value && (readLength != valueLength || std::memcmp(value, readValue, valueLength) != 0)))
            std::abort();
    }
    TXTRecordDeallocate(&txt);
    return 0;
}
