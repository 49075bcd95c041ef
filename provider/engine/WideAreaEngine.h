// Wide-area DNS-SD (RFC 6763 section 11) through the site's DNS server:
// registrations and this computer's host name in a zone by TSIG-signed DNS
// UPDATE (RFC 2136, RFC 8945, WideAreaRegistrar), browses and record queries by unicast polls
// (WideAreaPoller), both through one set of exchanges with the server
// (WideAreaExchanges). Like MdnsEngine it owns no socket, thread or clock:
// packets leave through the transport, answers arrive through Receive,
// every call carries the time in milliseconds. Not thread-safe: the owner
// serialises calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MdnsListener.h"
#include "TsigSigner.h"
#include "WideAreaContext.h"
#include "WideAreaExchanges.h"
#include "WideAreaPoller.h"
#include "WideAreaRegistrar.h"
#include "WideAreaSettings.h"
#include "WideAreaTransport.h"

class WideAreaEngine {
public:
    static constexpr uint64_t kDefaultPollMs = WideAreaPoller::kDefaultPollMs;
    static constexpr uint64_t kRefreshMs = WideAreaContext::kRefreshMs;
    static constexpr uint32_t kLeaseSeconds = WideAreaRegistrar::kLeaseSeconds;

    // `seed`: the registrar's renames and lease values (the host draws it
    // from BCryptGenRandom); exchange ids come from the transport.
    WideAreaEngine(WideAreaTransport& transport, MdnsListener& listener, TsigSigner::Hmac hmac, uint32_t seed);

    // A new zone or key withdraws what stood under the old one and starts
    // every operation again under the new one.
    void Configure(const WideAreaSettings& settings, uint64_t now);
    const WideAreaSettings& Settings() const { return context_.Settings(); }
    // This computer in the zone: host label, address for its A record, and
    // the interface index that replies carry. Address 0: not reachable.
    void SetHost(const std::string& label, uint32_t address, uint32_t ifIndex, uint64_t now);
    void SetPollInterval(uint64_t ms) { poller_.SetPollInterval(ms); }
    // What tells this computer's names in the zone from others' (the
    // machine GUID); set before the first registration.
    void SetMachineId(const std::string& id) { registrar_.SetMachineId(id); }

    // serviceType is "_x._tcp" (no domain).
    void Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                  std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now);
    void Browse(uint64_t op, const DnsName& serviceType, uint64_t now);
    // Names outside the zone are left to multicast DNS.
    void Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now);
    bool InZone(const DnsName& name) const { return context_.InZone(name); }
    void Cancel(uint64_t op, uint64_t now);
    // False without a zone or without the address of its server: nothing is
    // asked or sent then, and an operation added or cancelled waits for them.
    bool Ready() const { return context_.Ready(); }

    // An answer from the server, by UDP or TCP.
    void Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now);
    // Sends what is due; returns the time of the next thing due.
    uint64_t Run(uint64_t now);

private:
    void Deliver(const WideAreaExchanges::Outcome& outcome, uint64_t now);

    WideAreaContext context_;
    WideAreaExchanges exchanges_;
    WideAreaRegistrar registrar_;
    WideAreaPoller poller_;
};
