// The system's adapters that are in use: up, and not a loopback, each with
// its unicast addresses (GetAdaptersAddresses without the anycast,
// multicast and DNS server lists).
#pragma once

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdint>
#include <vector>

// Calls visit(const IP_ADAPTER_ADDRESSES&) for each adapter in use of the
// family (AF_INET, AF_INET6 or AF_UNSPEC); none when the list cannot be read.
template <typename Visit>
void ForEachAdapterInUse(ULONG family, Visit&& visit) {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list can grow between the call that sizes it and the one that fills it.
    ULONG size = 16 * 1024;
    std::vector<uint8_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(family, kFlags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next)
        if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK && adapter->OperStatus == IfOperStatusUp) visit(*adapter);
}
