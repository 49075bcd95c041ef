// This computer's machine GUID and adapter addresses, and the MAC text forms.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "identity/AdapterAddress.h"

namespace identity {

// Empties the list and fills it from GetAdaptersInfo in the system's order,
// merging adapters that share a MAC (see MergeAdapter).
void GetAdapterAddresses(std::list<AdapterAddress>& adapters);

// Adds one adapter to the list: an adapter without an address is listed only
// while no adapter with the same MAC has one; one with an address replaces an
// address-less entry of the same MAC (moving to the end) or joins entries
// that have addresses.
void MergeAdapter(std::list<AdapterAddress>& adapters, AdapterAddress entry);

bool GetMachineGuid(std::string& guid);
void SetMachineGuid(const std::string& guid);
// Exact, case-sensitive comparison with this computer's machine GUID.
bool IsThisMachineGuid(const std::string& guid);

// "00:1A:2B:3C:4D:5E"
std::string FormatMacAddress(const uint8_t mac[6]);
// "00:1A:2B:3C:4D:5E&192.168.1.20"
std::string FormatAdapterAddress(const AdapterAddress& adapter);

}  // namespace identity
