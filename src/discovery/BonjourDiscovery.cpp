#include "discovery/BonjourDiscovery.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <map>

#include "clock/LibraryClock.h"
#include "diag/LogScope.h"
#include "dnssd/ServiceType.h"

namespace {

// Empty when the index has no interface (any more).
std::string InterfaceName(uint32_t interfaceIndex) {
    NET_LUID luid{};
    char name[256] = {};
    if (::ConvertInterfaceIndexToLuid(interfaceIndex, &luid) != NO_ERROR) return {};
    if (::ConvertInterfaceLuidToNameA(&luid, name, sizeof(name)) != NO_ERROR) return {};
    name[sizeof(name) - 1] = '\0';
    return name;
}

}  // namespace

BonjourDiscovery::BonjourDiscovery() {
    LogScope scope("enter   : (%X) BonjourDiscovery::BonjourDiscovery - %s",
                   "exit    : (%X) BonjourDiscovery::BonjourDiscovery", LogId(this), serviceTypeText.c_str());
    table = std::make_unique<BonjourServiceHelper>();
    table->PrepareResolvers();
    browser = std::make_unique<BonjourBrowse>(table.get(), "");
}

BonjourDiscovery::~BonjourDiscovery() {
    LogScope scope("enter   : (%X) BonjourDiscovery::~BonjourDiscovery",
                   "exit    : (%X) BonjourDiscovery::~BonjourDiscovery", LogId(this));
    advertiser.reset();
    // The browser goes before the table, so no add or remove reaches a table
    // that is being destroyed.
    browser.reset();
    table.reset();
}

bool BonjourDiscovery::WaitForTxt(DWORD timeoutMs) {
    if (table) return table->WaitForTxt(timeoutMs);
    LibraryClock::Sleep(timeoutMs);
    return false;
}

bool BonjourDiscovery::AnyAwaitsTxt(uint64_t now, uint64_t waitMs) {
    return table && table->AnyAwaitsTxt(now, waitMs);
}

void BonjourDiscovery::GetServices(std::vector<ServiceRecord>& list) {
    if (!table) {
        list.clear();
        return;
    }
    LogScope scope("enter   : (%X) BonjourDiscovery::GetServices", "exit    : (%X) BonjourDiscovery::GetServices",
                   LogId(this));
    // The list's records are assigned in place: a caller that keeps its list
    // between calls pays for what changed, not for a copy of every text.
    list.resize(table->GetServices(list));
    // Each name once per call: a look-up costs about 0.2 ms here, and
    // hundreds of services share a few interfaces.
    std::map<uint32_t, std::string> names;
    for (ServiceRecord& record : list) {
        auto name = names.find(record.interfaceIndex);
        if (name == names.end())
            name = names.emplace(record.interfaceIndex, InterfaceName(record.interfaceIndex)).first;
        record.interfaceName = name->second;
    }
}

NetworkAddress BonjourDiscovery::GetNetworkAddress(uint32_t interfaceIndex, const std::string& serviceName,
                                                   const std::string& serviceType, const std::string& domain) {
    NetworkAddress result;
    if (!table) return result;
    LogScope scope("enter   : (%X) BonjourDiscovery::GetNetworkAddress",
                   "exit    : (%X) BonjourDiscovery::GetNetworkAddress", LogId(this));
    // Keys are unique on each level, so the one entry found is the first match.
    for (const BonjourServiceHelper::TypeCopy& type : table->GetServices()) {
        if (type.serviceType != serviceType) continue;
        for (const BonjourServiceHelper::InstanceCopy& instance : type.instances) {
            if (instance.serviceName != serviceName) continue;
            for (const BonjourServiceHelper::InterfaceCopy& entry : instance.interfaces)
                if (entry.interfaceIndex == interfaceIndex && entry.domain == domain && entry.record)
                    result = entry.address;
        }
    }
    return result;
}
