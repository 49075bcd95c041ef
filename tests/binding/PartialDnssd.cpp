// A dnssd.dll with three entry points and fixed answers, so that a test can
// tell a bound entry point from a missing one.
#include <cstring>

#include "platform/dnssd/DnssdShared.h"

extern "C" {

int DNSServiceRefSockFD(DNSServiceRef) { return 42; }

uint16_t TXTRecordGetLength(const TXTRecordRef*) { return 7; }

DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char*, const char*, const char*) {
    std::strcpy(fullName, "partial.");
    return kDNSServiceErr_NoError;
}
}
