// Run-time binding to the platform's DNS-SD client library, dnssd.dll.
// The library is loaded during static initialisation; each wrapper looks its
// entry point up by name on first use and answers like the table below when
// the library or the entry point is missing:
//   DNSServiceRefSockFD -1; TXTRecordGetLength 0; TXTRecordGetBytesPtr null;
//   DNSServiceRefDeallocate, TXTRecordCreate, TXTRecordDeallocate no effect;
//   every other call kDNSServiceErr_Unknown.
#pragma once

#include "win/UniqueResource.h"
#include "dnssd/DnssdTypes.h"

class DnssdLibrary {
public:
    // Loads dnssd.dll from the application's directory or System32 only, so
    // that a file planted in the current directory is never loaded.
    DnssdLibrary();
    ~DnssdLibrary();
    DnssdLibrary(const DnssdLibrary&) = delete;
    DnssdLibrary& operator=(const DnssdLibrary&) = delete;

    HMODULE Module() const { return module_.get(); }

private:
    UniqueModule module_;
};

// Loaded first of all static objects (see LibraryGlobals.cpp).
extern DnssdLibrary dnssdLibrary;

namespace dnssd {
int DNSServiceRefSockFD(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);
void DNSServiceRefDeallocate(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, const char* name,
                                       const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context);
DNSServiceErrorType DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef,
                                           DNSServiceFlags flags, uint16_t rdlen,
                                           const void* rdata, uint32_t ttl);
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);
DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                const char* regtype, const char* domain);
DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char* fullname,
                                          uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context);
void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
void TXTRecordDeallocate(TXTRecordRef* txtRecord);
DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key,
                                      uint8_t valueSize, const void* value);
uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord);
const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord);
DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord,
                                            uint16_t itemIndex, uint16_t keyBufLen, char* key,
                                            uint8_t* valueLen, const void** value);
}  // namespace dnssd
