// TXT record building and reading (RFC 6763 section 6): a sequence of
// length-prefixed "key=value" strings. Reading checks every length first.
#include "platform/dnssd/DnssdShared.h"

#include <cstdlib>
#include <cstring>

namespace {

// What TXTRecordRef's 16 opaque bytes hold.
struct TxtState {
    uint8_t* buffer;
    uint16_t capacity;
    uint16_t length;
    uint8_t owned;  // the buffer was allocated here and may grow
};
static_assert(sizeof(TxtState) <= sizeof(TXTRecordRef));

TxtState* State(TXTRecordRef* ref) { return reinterpret_cast<TxtState*>(ref); }
const TxtState* State(const TXTRecordRef* ref) { return reinterpret_cast<const TxtState*>(ref); }

bool KeysEqual(const uint8_t* item, size_t itemLen, const char* key, size_t keyLen) {
    if (itemLen < keyLen) return false;
    if (itemLen > keyLen && item[keyLen] != '=') return false;
    for (size_t i = 0; i < keyLen; ++i) {
        unsigned char a = item[i], b = static_cast<unsigned char>(key[i]);
        if (a >= 'A' && a <= 'Z') a = a - 'A' + 'a';
        if (b >= 'A' && b <= 'Z') b = b - 'A' + 'a';
        if (a != b) return false;
    }
    return true;
}

// Removes the item with this key (keys compare case-insensitively).
void RemoveKey(TxtState* s, const char* key, size_t keyLen) {
    size_t pos = 0;
    while (pos < s->length) {
        size_t itemLen = s->buffer[pos];
        if (pos + 1 + itemLen > s->length) return;
        if (KeysEqual(s->buffer + pos + 1, itemLen, key, keyLen)) {
            size_t end = pos + 1 + itemLen;
            std::memmove(s->buffer + pos, s->buffer + end, s->length - end);
            s->length = static_cast<uint16_t>(s->length - (end - pos));
            return;
        }
        pos += 1 + itemLen;
    }
}

bool Reserve(TxtState* s, size_t needed) {
    if (needed <= s->capacity) return true;
    if (!s->owned || needed > 0xFFFF) return false;
    size_t grown = s->capacity ? s->capacity : 64;
    while (grown < needed) grown *= 2;
    if (grown > 0xFFFF) grown = 0xFFFF;
    auto* fresh = static_cast<uint8_t*>(std::realloc(s->buffer, grown));
    if (fresh == nullptr) return false;
    s->buffer = fresh;
    s->capacity = static_cast<uint16_t>(grown);
    return true;
}

}  // namespace

extern "C" {

void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) {
    if (txtRecord == nullptr) return;
    TxtState* s = State(txtRecord);
    s->buffer = static_cast<uint8_t*>(buffer);
    s->capacity = buffer ? bufferLen : 0;
    s->length = 0;
    s->owned = buffer == nullptr;
}

void TXTRecordDeallocate(TXTRecordRef* txtRecord) {
    if (txtRecord == nullptr) return;
    TxtState* s = State(txtRecord);
    if (s->owned) std::free(s->buffer);
    s->buffer = nullptr;
    s->capacity = s->length = 0;
    s->owned = 0;
}

DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                      const void* value) {
    if (txtRecord == nullptr || key == nullptr) return kDNSServiceErr_BadParam;
    size_t keyLen = 0;
    for (; key[keyLen] != '\0'; ++keyLen) {
        unsigned char c = static_cast<unsigned char>(key[keyLen]);
        if (c < 0x20 || c > 0x7E || c == '=') return kDNSServiceErr_Invalid;
    }
    if (keyLen == 0) return kDNSServiceErr_Invalid;
    size_t itemLen = keyLen + (value ? 1u + valueSize : 0u);
    if (itemLen > 255) return kDNSServiceErr_Invalid;
    TxtState* s = State(txtRecord);
    RemoveKey(s, key, keyLen);
    if (!Reserve(s, s->length + 1 + itemLen)) return kDNSServiceErr_NoMemory;
    uint8_t* out = s->buffer + s->length;
    *out++ = static_cast<uint8_t>(itemLen);
    std::memcpy(out, key, keyLen);
    out += keyLen;
    if (value) {
        *out++ = '=';
        std::memcpy(out, value, valueSize);
    }
    s->length = static_cast<uint16_t>(s->length + 1 + itemLen);
    return kDNSServiceErr_NoError;
}

uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord) { return txtRecord ? State(txtRecord)->length : 0; }

const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) {
    return txtRecord ? State(txtRecord)->buffer : nullptr;
}

DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord, uint16_t itemIndex,
                                            uint16_t keyBufLen, char* key, uint8_t* valueLen, const void** value) {
    if (txtRecord == nullptr && txtLen != 0) return kDNSServiceErr_BadParam;
    const auto* bytes = static_cast<const uint8_t*>(txtRecord);
    size_t pos = 0;
    for (uint16_t i = 0; i < itemIndex; ++i) {
        if (pos >= txtLen) return kDNSServiceErr_Invalid;
        pos += 1u + bytes[pos];
    }
    if (pos >= txtLen) return kDNSServiceErr_Invalid;
    size_t itemLen = bytes[pos];
    if (pos + 1 + itemLen > txtLen) return kDNSServiceErr_Invalid;
    const uint8_t* item = bytes + pos + 1;
    const void* eq = std::memchr(item, '=', itemLen);
    size_t keyLen = eq ? static_cast<const uint8_t*>(eq) - item : itemLen;
    if (key == nullptr || keyLen + 1 > keyBufLen) return kDNSServiceErr_NoMemory;
    std::memcpy(key, item, keyLen);
    key[keyLen] = '\0';
    if (eq) {
        if (value) *value = item + keyLen + 1;
        if (valueLen) *valueLen = static_cast<uint8_t>(itemLen - keyLen - 1);
    } else {
        if (value) *value = nullptr;
        if (valueLen) *valueLen = 0;
    }
    return kDNSServiceErr_NoError;
}

}  // extern "C"
