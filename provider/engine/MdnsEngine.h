// One multicast DNS responder and querier (RFC 6762, DNS-SD per RFC 6763)
// over a shared context and record cache: MdnsResponder holds our names,
// MdnsQuerier what we look for. It owns no socket, thread or clock: packets
// leave through the transport, arrive through Receive, and every call carries
// the current time in milliseconds, so tests drive it without sleeping. Not
// thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "DropCounter.h"
#include "MdnsContext.h"
#include "MdnsInterface.h"
#include "MdnsListener.h"
#include "MdnsQuerier.h"
#include "MdnsResponder.h"
#include "MdnsSource.h"
#include "MdnsTransport.h"
#include "RecordCache.h"

class MdnsEngine {
public:
    MdnsEngine(MdnsTransport& transport, MdnsListener& listener, std::string hostLabel, uint32_t seed,
               uint64_t now);

    // Interfaces that appear are announced on and queried at once; those
    // that go take their cached records with them.
    void SetInterfaces(const std::vector<MdnsInterface>& interfaces, uint64_t now);
    const std::vector<MdnsInterface>& Interfaces() const { return context_.Interfaces(); }
    // The interface whose subnet holds this source address; 0 for none.
    uint32_t InterfaceFor(uint32_t sourceAddress) const;

    void Receive(const MdnsSource& source, const uint8_t* data, size_t size, uint64_t now);
    // Sends what is due; returns the time of the next thing due.
    uint64_t Run(uint64_t now);

    // serviceType is "_x._tcp.local"; ifIndex 0 means every interface.
    // Register, Browse and Query return when the engine first has work for
    // the operation (a pass of Run is due then).
    uint64_t Register(uint64_t op, uint32_t ifIndex, const std::string& instance, const DnsName& serviceType,
                      uint16_t port, std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now);
    uint64_t Browse(uint64_t op, uint32_t ifIndex, const DnsName& serviceType, uint64_t now);
    uint64_t Query(uint64_t op, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                   uint64_t now);
    // Ends an operation; a registration that stands sends its goodbyes.
    void Cancel(uint64_t op);

    // See MdnsQuerier::AskUnicastReplies.
    void AskUnicastReplies(bool ask) { querier_.AskUnicastReplies(ask); }

    std::string HostLabel() const { return responder_.HostLabel(); }
    DnsName HostName() const { return responder_.HostName(); }

private:
    // One of our own packets, looped back.
    bool FromUs(const MdnsSource& source) const;

    MdnsContext context_;
    RecordCache cache_;
    MdnsResponder responder_;
    MdnsQuerier querier_;
    DropCounter malformed_{"malformed packets"};
    DropCounter controlNames_{"records"};
};
