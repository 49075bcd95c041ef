// Follows the TXT record of one peer service instance on one interface: its
// DNS-SD query is kept open by the process's TXT query server, on one of
// whose threads every answer is parsed into the resolver's fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/dnssd/DnssdTypes.h"
#include "dnssd/PeerTxtFields.h"
#include "dnssd/UniqueServiceRef.h"

class SpareEvents;
class TxtQueryServer;

// A copy of a resolver's resolved fields, taken under its lock.
struct ResolverSnapshot : PeerTxtFields {
    uint64_t lastResolved = 0;  // LibraryClock time at the end of the latest answer; 0 before
};

class BonjourServiceResolver {
public:
    // Copies the texts and hands the query to the server, which opens it on
    // its thread. Throws lastError as a uint32_t when the end event (-100)
    // or the server's thread (the error number) cannot be made. `changed`,
    // when given, is called on the server's thread, outside the resolver's
    // lock, after the first answer and after every answer that changes a
    // field that a device record shows (GUID, advertised name, port,
    // services, MAC/IP pairs); it must not wait. The end event is taken
    // from `endEvents` when given, and made here otherwise.
    BonjourServiceResolver(uint32_t interfaceIndex, const std::string& fullName, const std::string& serviceName,
                           const std::string& serviceType, const std::string& domain,
                           std::function<void()> changed = {}, SpareEvents* endEvents = nullptr);
    // Stops the query and waits for its end without a time limit: the server
    // may be inside an answer, so never destroy a resolver while holding a
    // lock that Snapshot's callers hold.
    ~BonjourServiceResolver();
    // Asks for the end without waiting, so that many resolvers end together:
    // their destruction then only waits for what is already under way.
    void RequestStop();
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
    // Calls read(const ResolverSnapshot&) with the resolved fields under the
    // resolver's lock, so that a caller can assign them into storage it keeps
    // instead of copying them anew; read must not take the resolver's lock.
    template <typename Read>
    void ReadResolved(Read&& read) {
        CriticalSection::Guard guard(lock);
        read(static_cast<const ResolverSnapshot&>(resolved));
    }
    // No TXT record has come yet, and the service was found less than
    // waitMs before now: its first record may still be on its way.
    bool AwaitsTxt(uint64_t now, uint64_t waitMs);

private:
    friend class TxtQueryShard;
    // The steps of the query on the server's thread: open it (null when it
    // fails; on the connection when one is given, whose processing then
    // delivers its answers), process the answers that wait (false when that
    // fails: the query is closed) and tell the end.
    UniqueServiceRef OpenQuery(DNSServiceRef connection);
    bool ProcessAnswers(DNSServiceRef query);
    void QueryEnded(bool served);
    static void queryrecord_reply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                  uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                  void* context);
    void DNS_ServiceQueryRecordReply(DNSServiceErrorType errorCode, uint16_t rrtype, uint16_t rdlen,
                                     const void* rdata);

    UniqueHandle endEvent;
    int32_t lastError = 0;
    std::atomic<uint8_t> stopRequested{0};
    const uint32_t interfaceIndex;
    const std::string fullName;
    const std::string serviceName;
    const std::string serviceType;
    const std::string domain;
    const uint64_t created;  // LibraryClock time of the construction: when the service was found
    const std::function<void()> changed;
    // Serialises one answer's replacement of the fields below with each copy.
    CriticalSection lock;
    ResolverSnapshot resolved;
    std::shared_ptr<TxtQueryServer> server;  // last: it serves everything above
};
