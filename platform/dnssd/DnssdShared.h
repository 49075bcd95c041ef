// The pure parts of the DNS-SD client API that every dnssd.dll of ours
// shares: the TXT record helpers and DNSServiceConstructFullName.
#pragma once

#include "dnssd/DnssdTypes.h"

extern "C" {
void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
void TXTRecordDeallocate(TXTRecordRef* txtRecord);
DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key,
                                      uint8_t valueSize, const void* value);
uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord);
const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord);
DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord,
                                            uint16_t itemIndex, uint16_t keyBufLen, char* key,
                                            uint8_t* valueLen, const void** value);
DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                const char* regtype, const char* domain);
}
