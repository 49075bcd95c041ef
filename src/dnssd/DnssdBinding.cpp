#include "dnssd/DnssdBinding.h"

#include <atomic>

DnssdLibrary::DnssdLibrary()
    : module_(::LoadLibraryExW(L"dnssd.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {}

DnssdLibrary::~DnssdLibrary() = default;

namespace {

// One stored address per entry point. Two first calls may look it up at the
// same time; both store the same address.
template <typename Fn>
class EntryPoint {
public:
    explicit constexpr EntryPoint(const char* name) : name_(name) {}

    Fn Get() {
        HMODULE module = dnssdLibrary.Module();
        if (module == nullptr) {
            address_.store(nullptr, std::memory_order_relaxed);
            return nullptr;
        }
        Fn fn = address_.load(std::memory_order_acquire);
        if (fn == nullptr) {
            fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name_)));
            address_.store(fn, std::memory_order_release);
        }
        return fn;
    }

private:
    const char* name_;
    std::atomic<Fn> address_{nullptr};
};

#define DNSSD_ENTRY(name) EntryPoint<decltype(&dnssd::name)> name##Entry(#name)
DNSSD_ENTRY(DNSServiceRefSockFD);
DNSSD_ENTRY(DNSServiceProcessResult);
DNSSD_ENTRY(DNSServiceRefDeallocate);
DNSSD_ENTRY(DNSServiceRegister);
DNSSD_ENTRY(DNSServiceUpdateRecord);
DNSSD_ENTRY(DNSServiceBrowse);
DNSSD_ENTRY(DNSServiceConstructFullName);
DNSSD_ENTRY(DNSServiceQueryRecord);
DNSSD_ENTRY(TXTRecordCreate);
DNSSD_ENTRY(TXTRecordDeallocate);
DNSSD_ENTRY(TXTRecordSetValue);
DNSSD_ENTRY(TXTRecordGetLength);
DNSSD_ENTRY(TXTRecordGetBytesPtr);
DNSSD_ENTRY(TXTRecordGetItemAtIndex);
#undef DNSSD_ENTRY

}  // namespace

namespace dnssd {

int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    auto fn = DNSServiceRefSockFDEntry.Get();
    return fn ? fn(sdRef) : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    auto fn = DNSServiceProcessResultEntry.Get();
    return fn ? fn(sdRef) : kDNSServiceErr_Unknown;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    if (auto fn = DNSServiceRefDeallocateEntry.Get()) fn(sdRef);
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, const char* name,
                                       const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context) {
    auto fn = DNSServiceRegisterEntry.Get();
    return fn ? fn(sdRef, flags, interfaceIndex, name, regtype, domain, host, port, txtLen,
                   txtRecord, callBack, context)
              : kDNSServiceErr_Unknown;
}

DNSServiceErrorType DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef,
                                           DNSServiceFlags flags, uint16_t rdlen,
                                           const void* rdata, uint32_t ttl) {
    auto fn = DNSServiceUpdateRecordEntry.Get();
    return fn ? fn(sdRef, recordRef, flags, rdlen, rdata, ttl) : kDNSServiceErr_Unknown;
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
    auto fn = DNSServiceBrowseEntry.Get();
    return fn ? fn(sdRef, flags, interfaceIndex, regtype, domain, callBack, context)
              : kDNSServiceErr_Unknown;
}

DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                const char* regtype, const char* domain) {
    auto fn = DNSServiceConstructFullNameEntry.Get();
    return fn ? fn(fullName, service, regtype, domain) : kDNSServiceErr_Unknown;
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char* fullname,
                                          uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
    auto fn = DNSServiceQueryRecordEntry.Get();
    return fn ? fn(sdRef, flags, interfaceIndex, fullname, rrtype, rrclass, callBack, context)
              : kDNSServiceErr_Unknown;
}

void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) {
    if (auto fn = TXTRecordCreateEntry.Get()) fn(txtRecord, bufferLen, buffer);
}

void TXTRecordDeallocate(TXTRecordRef* txtRecord) {
    if (auto fn = TXTRecordDeallocateEntry.Get()) fn(txtRecord);
}

DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key,
                                      uint8_t valueSize, const void* value) {
    auto fn = TXTRecordSetValueEntry.Get();
    return fn ? fn(txtRecord, key, valueSize, value) : kDNSServiceErr_Unknown;
}

uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord) {
    auto fn = TXTRecordGetLengthEntry.Get();
    return fn ? fn(txtRecord) : 0;
}

const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) {
    auto fn = TXTRecordGetBytesPtrEntry.Get();
    return fn ? fn(txtRecord) : nullptr;
}

DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord,
                                            uint16_t itemIndex, uint16_t keyBufLen, char* key,
                                            uint8_t* valueLen, const void** value) {
    auto fn = TXTRecordGetItemAtIndexEntry.Get();
    return fn ? fn(txtLen, txtRecord, itemIndex, keyBufLen, key, valueLen, value)
              : kDNSServiceErr_Unknown;
}

}  // namespace dnssd
