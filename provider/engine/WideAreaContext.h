// What the wide-area registrar and poller share: the zone and key in use,
// this computer's place in the zone (host label, address, interface), the
// listener they report to, and what the log last said of updates and of
// queries, so that it speaks once per change of state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DnsName.h"
#include "DropCounter.h"
#include "MdnsContext.h"
#include "MdnsListener.h"
#include "WideAreaSettings.h"

class WideAreaContext {
public:
    // Every registrant of ours rewrites its lease record this often, and
    // browsers judge leases by it.
    static constexpr uint64_t kRefreshMs = 150 * 1000;
    static constexpr const char* kLeaseLabel = "_lease";

    explicit WideAreaContext(MdnsListener& listener) : listener_(listener) {}

    void Log(const char* format, ...) __attribute__((format(MDNS_PRINTF, 2, 3)));
    MdnsListener& Listener() { return listener_; }
    // An empty text tells that the server answers again.
    void SetUpdateState(const std::string& text) { SetState(updateState_, text); }
    void SetQueryState(const std::string& text) { SetState(queryState_, text); }
    // Records of the zone that the filters of the link refuse here too
    // (control bytes, instance caps): counted, logged at most once a second.
    void Refuse(uint64_t now, size_t count, const char* reason) { refused_.Count(*this, now, count, reason); }
    void FlushRefused(uint64_t now) { refused_.Flush(*this, now); }
    uint64_t NextRefusalLine() const { return refused_.NextEvent(); }

    const WideAreaSettings& Settings() const { return settings_; }
    // Forgets what the log said under the old settings.
    void SetSettings(const WideAreaSettings& settings);
    const std::string& HostLabel() const { return hostLabel_; }
    uint32_t Address() const { return address_; }
    uint32_t IfIndex() const { return ifIndex_; }
    void SetHost(const std::string& label, uint32_t address, uint32_t ifIndex);

    bool Ready() const { return settings_.Enabled() && address_ != 0; }
    std::string DomainText() const { return settings_.domain.ToText(); }
    // "_x._tcp" with the zone.
    DnsName TypeName(const DnsName& serviceType) const;
    DnsName HostName() const { return settings_.domain.Child(hostLabel_); }
    bool InZone(const DnsName& name) const;
    // The name inside record data (held uncompressed) from `offset` to the end.
    static bool RdataName(const std::vector<uint8_t>& rdata, size_t offset, DnsName& name);

private:
    void SetState(std::string& state, const std::string& value);

    MdnsListener& listener_;
    WideAreaSettings settings_;
    std::string hostLabel_;
    uint32_t address_ = 0;
    uint32_t ifIndex_ = 0;
    std::string updateState_;
    std::string queryState_;
    DropCounter refused_{"records of the zone"};
};
