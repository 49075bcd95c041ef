// Follows the TXT record of one peer service instance on one interface: a
// worker of its own keeps a DNS-SD query open and parses every answer.
#pragma once

#include <cstdint>
#include <string>

#include "win/CriticalSection.h"
#include "win/Worker.h"
#include "dnssd/DnssdTypes.h"
#include "dnssd/PeerTxtFields.h"

// A copy of a resolver's resolved fields, taken under its lock.
struct ResolverSnapshot : PeerTxtFields {
    uint64_t lastResolved = 0;  // GetTickCount64 at the end of the latest answer; 0 before
};

class BonjourServiceResolver {
public:
    // Copies the texts and starts the worker. Throws lastError as a uint32_t
    // when the worker's events (-100) or its thread (the error number) cannot be made.
    BonjourServiceResolver(uint32_t interfaceIndex, const std::string& fullName,
                           const std::string& serviceName, const std::string& serviceType,
                           const std::string& domain);
    // Stops the worker and waits for it without a time limit: the worker may
    // be inside an answer, so never destroy a resolver while holding a lock
    // that Snapshot's callers hold.
    ~BonjourServiceResolver();
    BonjourServiceResolver(const BonjourServiceResolver&) = delete;
    BonjourServiceResolver& operator=(const BonjourServiceResolver&) = delete;

    uint32_t InterfaceIndex() const { return interfaceIndex; }
    const std::string& FullName() const { return fullName; }
    const std::string& ServiceName() const { return serviceName; }
    const std::string& ServiceType() const { return serviceType; }
    const std::string& Domain() const { return domain; }
    int32_t LastError() const { return lastError; }

    // Safe on any thread while the resolver lives.
    ResolverSnapshot Snapshot();

private:
    void ThreadHandlerProc(WorkerSignals& signals);
    static void queryrecord_reply(DNSServiceRef sdRef, DNSServiceFlags flags,
                                  uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                  const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                  uint16_t rdlen, const void* rdata, uint32_t ttl, void* context);
    void DNS_ServiceQueryRecordReply(DNSServiceErrorType errorCode, uint16_t rrtype,
                                     uint16_t rdlen, const void* rdata);

    int32_t lastError = 0;
    const uint32_t interfaceIndex;
    const std::string fullName;
    const std::string serviceName;
    const std::string serviceType;
    const std::string domain;
    // Serialises one answer's replacement of the fields below with each copy.
    CriticalSection lock;
    ResolverSnapshot resolved;
    Worker worker;  // last: everything above outlives its thread
};
