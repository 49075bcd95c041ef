// Owner of one DNS-SD operation: DNSServiceRefDeallocate when it goes.
#pragma once

#include "platform/win/UniqueResource.h"
#include "dnssd/DnssdBinding.h"

namespace detail {
struct ServiceRefTraits {
    using Type = DNSServiceRef;
    static DNSServiceRef Invalid() { return nullptr; }
    static void Close(DNSServiceRef ref) { dnssd::DNSServiceRefDeallocate(ref); }
};
}  // namespace detail

using UniqueServiceRef = UniqueResource<detail::ServiceRefTraits>;
