#include "dnssd/BonjourServiceResolver.h"

#include <bitset>

#include "platform/win/GuardedCall.h"
#include "platform/win/WorkerWait.h"
#include "clock/LibraryClock.h"
#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/PeerTxtReader.h"
#include "dnssd/SpareEvents.h"
#include "dnssd/TxtQueryServer.h"

namespace {

// What a device record shows of the "S" bytes: the set of registered
// services, the upper-case letters, whatever their order or the other bytes.
std::bitset<26> RegisteredServices(const std::list<uint8_t>& services) {
    std::bitset<26> registered;
    for (uint8_t code : services)
        if (code >= 'A' && code <= 'Z') registered.set(code - 'A');
    return registered;
}

// txtValues is left out: a device record does not show it.
bool ShowsChange(const PeerTxtFields& before, const PeerTxtFields& after) {
    return before.machineGuid != after.machineGuid || before.advertisedName != after.advertisedName ||
           before.peerPort != after.peerPort ||
           RegisteredServices(before.services) != RegisteredServices(after.services) ||
           before.macToIp != after.macToIp;
}

}  // namespace

BonjourServiceResolver::BonjourServiceResolver(uint32_t interfaceIndex, const std::string& fullName,
                                               const std::string& serviceName, const std::string& serviceType,
                                               const std::string& domain, std::function<void()> changed,
                                               SpareEvents* endEvents)
    : interfaceIndex(interfaceIndex),
      fullName(fullName),
      serviceName(serviceName),
      serviceType(serviceType),
      domain(domain),
      created(LibraryClock::Now()),
      changed(std::move(changed)) {
    logger.Log("enter   : (%X) BonjourServiceResolver::BonjourServiceResolver", LogId(this));
    endEvent = endEvents != nullptr ? endEvents->Take() : SpareEvents::Make();
    if (!endEvent) {
        lastError = -100;
        logger.Log("ERROR 01: (%X) BonjourServiceResolver::BonjourServiceResolver - %s - CreateEvent failed",
                   LogId(this), this->fullName.c_str());
        throw static_cast<uint32_t>(lastError);
    }
    logger.Log("BonjourServiceResolver::BonjourServiceResolver -- Start thread for %s\n", this->fullName.c_str());
    int error = 0;
    server = TxtQueryServer::Acquire(error);
    if (!server) {
        lastError = error;
        logger.Log(
            "ERROR 02: (%X) BonjourServiceResolver::BonjourServiceResolver - %s - %ld - _beginthreadex failed",
            LogId(this), this->fullName.c_str(), static_cast<long>(lastError));
        throw static_cast<uint32_t>(lastError);
    }
    lastError = 0;
    server->Open(this);
    logger.Log("exit    : (%X) BonjourServiceResolver::BonjourServiceResolver - %s", LogId(this),
               this->fullName.c_str());
}

BonjourServiceResolver::~BonjourServiceResolver() {
    if (server) {
        logger.Log("enter   : (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - before wait",
                   LogId(this), fullName.c_str());
        RequestStop();
        DWORD result = WaitForWorkerEnd(endEvent.get(), INFINITE);
        // The last resolver's share ends the server and waits for its thread.
        server.reset();
        endEvent.reset();
        logger.Log("exit    : (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - after wait(%ld)",
                   LogId(this), fullName.c_str(), static_cast<long>(result));
    } else {
        logger.Log(
            "ERROR 01: (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - handle to thread invalid",
            LogId(this), fullName.c_str());
    }
}

void BonjourServiceResolver::RequestStop() {
    if (stopRequested.exchange(1) == 0 && server) server->Close(this);
}

ResolverSnapshot BonjourServiceResolver::Snapshot() {
    CriticalSection::Guard guard(lock);
    return resolved;
}

bool BonjourServiceResolver::AwaitsTxt(uint64_t now, uint64_t waitMs) {
    if (now >= created + waitMs) return false;
    CriticalSection::Guard guard(lock);
    return resolved.lastResolved == 0 && resolved.machineGuid.empty();
}

UniqueServiceRef BonjourServiceResolver::OpenQuery(DNSServiceRef connection) {
    logger.Log("enter   : (%X) BonjourServiceResolver::ThreadHandlerProc - start - %s", LogId(this),
               fullName.c_str());
    UniqueServiceRef query;
    bool querying = GuardedCall(
        false,
        [&] {
            DNSServiceRef ref = connection;
            const DNSServiceFlags flags =
                connection != nullptr ? DNSServiceFlags{kDNSServiceFlagsShareConnection} : DNSServiceFlags{0};
            DNSServiceErrorType error =
                dnssd::DNSServiceQueryRecord(&ref, flags, interfaceIndex, fullName.c_str(), kDNSServiceType_TXT,
                                             kDNSServiceClass_IN, queryrecord_reply, this);
            query.reset(ref);
            if (error != kDNSServiceErr_NoError || !query) {
                logger.Log("ERROR 01: (%X) BonjourServiceResolver::ThreadHandlerProc - %s - %ld", LogId(this),
                           fullName.c_str(), static_cast<long>(error));
                return false;
            }
            return true;
        },
        [this](const char* what) {
            logger.Log("ERROR 02: (%X) BonjourServiceResolver::ThreadHandlerProc - EXCEPTION(%s) - %s",
                       LogId(this), what, fullName.c_str());
        });
    if (!querying) query.reset();
    return query;
}

bool BonjourServiceResolver::ProcessAnswers(DNSServiceRef query) {
    return GuardedCall(
        false,
        [&] {
            dnssd::DNSServiceProcessResult(query);
            return true;
        },
        [this](const char* what) {
            logger.Log("(%X) BonjourServiceResolver::ThreadHandlerProc - EXCEPTION(%s) - %s", LogId(this), what,
                       fullName.c_str());
        });
}

void BonjourServiceResolver::QueryEnded(bool served) {
    if (served)
        logger.Log("exit    : (%X) BonjourServiceResolver::ThreadHandlerProc - end - %s", LogId(this),
                   fullName.c_str());
    ::SetEvent(endEvent.get());
}

void BonjourServiceResolver::queryrecord_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                               DNSServiceErrorType errorCode, const char*, uint16_t rrtype,
                                               uint16_t, uint16_t rdlen, const void* rdata, uint32_t,
                                               void* context) {
    // A record that goes (its old bytes, without the Add flag: replaced by a
    // newer one, or expired) tells none of the peer's values.
    if ((flags & kDNSServiceFlagsAdd) == 0) return;
    GuardedCall(
        [&] {
            static_cast<BonjourServiceResolver*>(context)->DNS_ServiceQueryRecordReply(errorCode, rrtype, rdlen,
                                                                                       rdata);
        },
        [](const char* what) {
            logger.Log("ERROR 01: BonjourServiceResolver queryrecord_reply -- EXCEPTION -- %s", what);
        });
}

void BonjourServiceResolver::DNS_ServiceQueryRecordReply(DNSServiceErrorType errorCode, uint16_t rrtype,
                                                         uint16_t rdlen, const void* rdata) {
    if (stopRequested.load() != 0 || errorCode != kDNSServiceErr_NoError || rrtype != kDNSServiceType_TXT) return;
    logger.Log("enter   : (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- %s", LogId(this),
               fullName.c_str());
    bool shown = false;
    {
        CriticalSection::Guard guard(lock);
        // The exit line marks a record taken; a failure writes its error instead.
        GuardedCall(
            [&] {
                const PeerTxtFields before = resolved;
                const bool first = resolved.lastResolved == 0;
                PeerTxtReader::Read(resolved, rdlen, rdata);
                resolved.lastResolved = LibraryClock::Now();
                shown = first || ShowsChange(before, resolved);
                logger.Log("exit    : (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- %s", LogId(this),
                           fullName.c_str());
            },
            [this](const char* what) {
                logger.Log(
                    "ERROR 01: (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- EXCEPTION -- %s -- %s",
                    LogId(this), fullName.c_str(), what);
            });
    }
    if (shown && changed) changed();
}
