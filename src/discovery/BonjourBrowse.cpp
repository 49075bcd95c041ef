#include "discovery/BonjourBrowse.h"

#include <process.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "win/WorkerWait.h"
#include "diag/CLogger.h"
#include "discovery/BonjourServiceHelper.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/ServiceType.h"

namespace {

constexpr long kSelectTimeoutSeconds = 1;
// After a failure has been caught in the loop the thread only watches the
// stop flag, this often.
constexpr DWORD kFailedPollMs = 100;

const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

BonjourBrowse::BonjourBrowse(BonjourServiceHelper* table, const std::string& domain)
    : serviceType(serviceTypeText), domain(domain), table(table) {
    endEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!endEvent || !started.valid()) {
        logger.Log("ERROR (%X) - BonjourBrowse::BonjourBrowse -- %s : %s - CreateEvent failed", LogId(this),
                   serviceType.c_str(), this->domain.c_str());
        return;
    }
    stopRequested = 0;
    ::ResetEvent(endEvent.get());
    logger.Log("(%X) - BonjourBrowse::BonjourBrowse -- start thread for %s : %s", LogId(this),
               serviceType.c_str(), this->domain.c_str());
    uintptr_t thread = ::_beginthreadex(nullptr, 0, ThreadHandlerProc, this, 0, &threadId);
    if (thread == 0 || thread == static_cast<uintptr_t>(-1)) {
        logger.Log("ERROR (%X) - BonjourBrowse::BonjourBrowse -- %s : %s - %ld - _beginthreadex failed",
                   LogId(this), serviceType.c_str(), this->domain.c_str(), static_cast<long>(errno));
        return;
    }
    threadHandle.reset(reinterpret_cast<HANDLE>(thread));
    started.WaitOpen();
}

BonjourBrowse::~BonjourBrowse() {
    if (threadHandle) {
        logger.Log("(%X) - BonjourBrowse::~BonjourBrowse -- %s : %s - before wait", LogId(this),
                   serviceType.c_str(), domain.c_str());
        stopRequested = 1;
        DWORD waited = WaitForWorkerEnd(endEvent.get(), INFINITE);
        threadHandle.reset();
        logger.Log("(%X) - BonjourBrowse::~BonjourBrowse -- %s : %s - after wait(%ld)", LogId(this),
                   serviceType.c_str(), domain.c_str(), static_cast<long>(waited));
    }
}

unsigned __stdcall BonjourBrowse::ThreadHandlerProc(void* argument) {
    auto* self = static_cast<BonjourBrowse*>(argument);
    self->started.Open();
    logger.Log("(%X) - BonjourBrowse::ThreadHandlerProc -- %s : %s - ThreadHandlerProc - start", LogId(self),
               self->serviceType.c_str(), self->domain.c_str());
    self->Serve();
    ::SetEvent(self->endEvent.get());
    return 0;
}

void BonjourBrowse::Serve() {
    DNSServiceRef serviceRef = nullptr;
    try {
        DNSServiceErrorType error = dnssd::DNSServiceBrowse(&serviceRef, 0, 0, serviceType.c_str(),
                                                           domain.c_str(), browse_reply, this);
        if (error != kDNSServiceErr_NoError || serviceRef == nullptr) {
            logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- DNSServiceBrowse(%ld)", LogId(this),
                       static_cast<long>(error));
            return;
        }
    } catch (const std::exception& e) {
        logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- EXCEPTION(%s)", LogId(this), e.what());
        return;
    } catch (...) {
        logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- EXCEPTION(%s)", LogId(this), "unknown");
        return;
    }
    SOCKET socket = static_cast<SOCKET>(dnssd::DNSServiceRefSockFD(serviceRef));
    bool failed = false;
    while (!stopRequested) {
        if (failed) {
            ::Sleep(kFailedPollMs);
            continue;
        }
        try {
            fd_set readSet;
            FD_ZERO(&readSet);
            FD_SET(socket, &readSet);
            timeval timeout{kSelectTimeoutSeconds, 0};
            int ready = ::select(static_cast<int>(socket + 1), &readSet, nullptr, nullptr, &timeout);
            if (ready > 0) {
                if (serviceRef != nullptr && FD_ISSET(socket, &readSet)) {
                    logger.Log("- BonjourBrowse::ThreadHandlerProc -- Data received posting");
                    dnssd::DNSServiceProcessResult(serviceRef);
                } else {
                    logger.Log("- BonjourBrowse::ThreadHandlerProc -- No Data received");
                }
            } else if (ready < 0) {
                // A socket that select refuses (none, or closed) fails at once:
                // wait the time-out instead of spinning.
                ::Sleep(kSelectTimeoutSeconds * 1000);
            }
        } catch (const std::exception& e) {
            logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- EXCEPTION(%s)", LogId(this), e.what());
            failed = true;
        } catch (...) {
            logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- EXCEPTION(%s)", LogId(this), "unknown");
            failed = true;
        }
    }
    dnssd::DNSServiceRefDeallocate(serviceRef);
    logger.Log("(%X) - BonjourBrowse::ThreadHandlerProc -- %s : %s - ThreadHandlerProc - exit", LogId(this),
               serviceType.c_str(), domain.c_str());
}

void BonjourBrowse::browse_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 DNSServiceErrorType errorCode, const char* serviceName,
                                 const char* regtype, const char* replyDomain, void* context) {
    if (context == nullptr) return;
    try {
        static_cast<BonjourBrowse*>(context)->BrowseReply(flags, interfaceIndex, errorCode, serviceName,
                                                          regtype, replyDomain);
    } catch (const std::exception& e) {
        logger.Log("ERROR - browse_reply -- EXCEPTION(%s) - %s : %s : %s : %d", e.what(), Text(serviceName),
                   Text(regtype), Text(replyDomain), interfaceIndex);
    } catch (...) {
        logger.Log("ERROR - browse_reply -- EXCEPTION(%s) - %s : %s : %s : %d", "unknown", Text(serviceName),
                   Text(regtype), Text(replyDomain), interfaceIndex);
    }
}

void BonjourBrowse::BrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                const char* serviceName, const char* regtype, const char* replyDomain) {
    if (stopRequested) return;
    logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- Name - %s : Tyep - %s : Domain - %s : IfIndex - %d",
               LogId(this), Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
    if (errorCode != kDNSServiceErr_NoError) {
        logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- error code(%d) - %s : %s : %s : %d", LogId(this),
                   errorCode, Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
        return;
    }
    try {
        if (serviceName == nullptr || regtype == nullptr || replyDomain == nullptr)
            throw std::invalid_argument("reply without a name, type or domain");
        std::string name(serviceName), type(regtype), replyDomainText(replyDomain);
        if (flags & kDNSServiceFlagsAdd)
            table->AddService(name, type, replyDomainText, interfaceIndex);
        else
            table->RemoveService(name, type, replyDomainText, interfaceIndex);
    } catch (const std::exception& e) {
        logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- EXCEPTION(%s) - %s : %s : %s : %d", LogId(this),
                   e.what(), Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
    }
}
