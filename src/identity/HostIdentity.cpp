#include "identity/HostIdentity.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "identity/MachineGuidCache.h"

namespace identity {

namespace {

bool HasAddress(const std::string& ip) { return !ip.empty() && ip != "0.0.0.0"; }

}  // namespace

void MergeAdapter(std::list<AdapterAddress>& adapters, AdapterAddress entry) {
    auto same = adapters.begin();
    while (same != adapters.end() && same->mac != entry.mac) ++same;
    if (same != adapters.end()) {
        if (!HasAddress(entry.ip)) return;
        if (!HasAddress(same->ip)) adapters.erase(same);
    }
    adapters.push_back(std::move(entry));
}

void GetAdapterAddresses(std::list<AdapterAddress>& adapters) {
    adapters.clear();
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) return;
    if (::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size) != ERROR_SUCCESS) {
        buffer.reset(new (std::nothrow) uint8_t[size]);
        if (!buffer) return;
    }
    if (::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size) != ERROR_SUCCESS) return;
    for (auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()); info; info = info->Next) {
        AdapterAddress entry;
        std::memcpy(entry.mac.data(), info->Address, entry.mac.size());
        entry.ip.assign(
            info->IpAddressList.IpAddress.String,
            strnlen(info->IpAddressList.IpAddress.String, sizeof(info->IpAddressList.IpAddress.String)));
        MergeAdapter(adapters, std::move(entry));
    }
}

bool GetMachineGuid(std::string& guid) { return machineGuidCache.Get(guid); }

void SetMachineGuid(const std::string& guid) { machineGuidCache.Set(guid); }

bool IsThisMachineGuid(const std::string& guid) { return machineGuidCache.Is(guid); }

std::string FormatMacAddress(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string FormatAdapterAddress(const AdapterAddress& adapter) {
    return FormatMacAddress(adapter.mac.data()) + "&" + adapter.ip;
}

}  // namespace identity
