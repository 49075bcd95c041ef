// Run-time binding to the platform's DNS-SD client library, dnssd.dll.
// The library is loaded during static initialisation; each wrapper looks its
// entry point up by name on first use and, when the library or the entry
// point is missing, answers the list's `missing` value:
//   DNSServiceRefSockFD -1; TXTRecordGetLength 0; TXTRecordGetBytesPtr null;
//   DNSServiceRefDeallocate, TXTRecordCreate, TXTRecordDeallocate no effect;
//   every other call kDNSServiceErr_Unknown.
#pragma once

#include "platform/win/UniqueResource.h"
#include "platform/dnssd/DnssdEntryPoints.h"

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

// The binding's functions, one per entry point of dnssd/DnssdEntryPoints.h.
namespace dnssd {
DNSSD_ENTRY_POINTS(DNSSD_DECLARE_ENTRY_POINT)
}  // namespace dnssd
