#include "dnssd/BonjourServiceResolver.h"

#include <winsock2.h>
#include <process.h>

#include <cerrno>
#include <exception>

#include "win/WorkerWait.h"
#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/PeerTxtReader.h"
#include "dnssd/UniqueServiceRef.h"

BonjourServiceResolver::BonjourServiceResolver(uint32_t interfaceIndex,
                                               const std::string& fullName,
                                               const std::string& serviceName,
                                               const std::string& serviceType,
                                               const std::string& domain)
    : interfaceIndex(interfaceIndex),
      fullName(fullName),
      serviceName(serviceName),
      serviceType(serviceType),
      domain(domain) {
    logger.Log("enter   : (%X) BonjourServiceResolver::BonjourServiceResolver", LogId(this));
    stopRequested.store(0);
    endEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!endEvent || !started.valid()) {
        lastError = -100;
        logger.Log("ERROR 01: (%X) BonjourServiceResolver::BonjourServiceResolver - %s - CreateEvent failed",
                   LogId(this), this->fullName.c_str());
        throw static_cast<uint32_t>(lastError);
    }
    logger.Log("BonjourServiceResolver::BonjourServiceResolver -- Start thread for %s\n",
               this->fullName.c_str());
    threadHandle.reset(reinterpret_cast<HANDLE>(
        ::_beginthreadex(nullptr, 0, ThreadHandlerProc, this, 0, nullptr)));
    if (!threadHandle) {
        lastError = errno;
        logger.Log("ERROR 02: (%X) BonjourServiceResolver::BonjourServiceResolver - %s - %ld - _beginthreadex failed",
                   LogId(this), this->fullName.c_str(), static_cast<long>(lastError));
        throw static_cast<uint32_t>(lastError);
    }
    started.WaitOpen();
    lastError = 0;
    logger.Log("exit    : (%X) BonjourServiceResolver::BonjourServiceResolver - %s", LogId(this),
               this->fullName.c_str());
}

BonjourServiceResolver::~BonjourServiceResolver() {
    if (threadHandle) {
        logger.Log("enter   : (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - before wait",
                   LogId(this), fullName.c_str());
        stopRequested.store(1);
        DWORD result = WaitForWorkerEnd(endEvent.get(), INFINITE);
        threadHandle.reset();
        endEvent.reset();
        logger.Log("exit    : (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - after wait(%ld)",
                   LogId(this), fullName.c_str(), static_cast<long>(result));
    } else {
        logger.Log("ERROR 01: (%X) BonjourServiceResolver::~BonjourServiceResolver - %s - handle to thread invalid",
                   LogId(this), fullName.c_str());
    }
}

ResolverSnapshot BonjourServiceResolver::Snapshot() {
    CriticalSection::Guard guard(lock);
    return resolved;
}

unsigned __stdcall BonjourServiceResolver::ThreadHandlerProc(void* argument) {
    auto* self = static_cast<BonjourServiceResolver*>(argument);
    self->started.Open();
    logger.Log("enter   : (%X) BonjourServiceResolver::ThreadHandlerProc - start - %s", LogId(self),
               self->fullName.c_str());
    UniqueServiceRef query;
    try {
        DNSServiceRef ref = nullptr;
        DNSServiceErrorType error = dnssd::DNSServiceQueryRecord(
            &ref, 0, self->interfaceIndex, self->fullName.c_str(), kDNSServiceType_TXT,
            kDNSServiceClass_IN, queryrecord_reply, self);
        query.reset(ref);
        if (error != kDNSServiceErr_NoError || !query) {
            logger.Log("ERROR 01: (%X) BonjourServiceResolver::ThreadHandlerProc - %s - %ld",
                       LogId(self), self->fullName.c_str(), static_cast<long>(error));
            query.reset();
            ::SetEvent(self->endEvent.get());
            return 0;
        }
    } catch (const std::exception& e) {
        logger.Log("ERROR 02: (%X) BonjourServiceResolver::ThreadHandlerProc - EXCEPTION(%s) - %s",
                   LogId(self), e.what(), self->fullName.c_str());
        query.reset();
        ::SetEvent(self->endEvent.get());
        return 0;
    }
    try {
        self->Serve(query.get());
    } catch (const std::exception& e) {
        logger.Log("(%X) BonjourServiceResolver::ThreadHandlerProc - EXCEPTION(%s) - %s",
                   LogId(self), e.what(), self->fullName.c_str());
    }
    query.reset();
    logger.Log("exit    : (%X) BonjourServiceResolver::ThreadHandlerProc - end - %s", LogId(self),
               self->fullName.c_str());
    ::SetEvent(self->endEvent.get());
    return 0;
}

void BonjourServiceResolver::Serve(DNSServiceRef ref) {
    int fd = dnssd::DNSServiceRefSockFD(ref);
    while (stopRequested.load() == 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(fd), &readable);
        timeval timeout{1, 0};
        if (::select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0)
            dnssd::DNSServiceProcessResult(ref);
    }
}

void BonjourServiceResolver::queryrecord_reply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                               DNSServiceErrorType errorCode, const char*,
                                               uint16_t rrtype, uint16_t, uint16_t rdlen,
                                               const void* rdata, uint32_t, void* context) {
    try {
        static_cast<BonjourServiceResolver*>(context)->DNS_ServiceQueryRecordReply(errorCode, rrtype,
                                                                                  rdlen, rdata);
    } catch (const std::exception& e) {
        logger.Log("ERROR 01: BonjourServiceResolver queryrecord_reply -- EXCEPTION -- %s", e.what());
    } catch (...) {
        logger.Log("ERROR 01: BonjourServiceResolver queryrecord_reply -- EXCEPTION -- %s", "unknown");
    }
}

void BonjourServiceResolver::DNS_ServiceQueryRecordReply(DNSServiceErrorType errorCode,
                                                         uint16_t rrtype, uint16_t rdlen,
                                                         const void* rdata) {
    if (stopRequested.load() != 0 || errorCode != kDNSServiceErr_NoError ||
        rrtype != kDNSServiceType_TXT)
        return;
    logger.Log("enter   : (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- %s",
               LogId(this), fullName.c_str());
    CriticalSection::Guard guard(lock);
    try {
        PeerTxtReader::Read(resolved, rdlen, rdata);
        resolved.lastResolved = ::GetTickCount64();
        logger.Log("exit    : (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- %s",
                   LogId(this), fullName.c_str());
    } catch (const std::exception& e) {
        logger.Log("ERROR 01: (%X) BonjourServiceResolver::DNS_ServiceQueryRecordReply -- EXCEPTION -- %s -- %s",
                   LogId(this), fullName.c_str(), e.what());
    }
}
