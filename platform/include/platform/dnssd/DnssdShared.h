// The DNS-SD client API that every dnssd.dll of ours exports: the service
// operations, which each DLL implements itself, and the pure parts that all
// share (the TXT record helpers and DNSServiceConstructFullName).
#pragma once

#include "platform/dnssd/DnssdEntryPoints.h"

extern "C" {
DNSSD_ENTRY_POINTS(DNSSD_DECLARE_ENTRY_POINT)
}
