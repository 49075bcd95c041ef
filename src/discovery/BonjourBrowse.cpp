#include "discovery/BonjourBrowse.h"

#include <stdexcept>

#include "platform/win/GuardedCall.h"
#include "platform/win/SocketWait.h"
#include "diag/CLogger.h"
#include "discovery/BonjourServiceHelper.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/ServiceType.h"
#include "dnssd/UniqueServiceRef.h"

namespace {

const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

BonjourBrowse::BonjourBrowse(BonjourServiceHelper* table, const std::string& domain)
    : serviceType(serviceTypeText), domain(domain), table(table) {
    if (!worker.Valid()) {
        logger.Log("ERROR (%X) - BonjourBrowse::BonjourBrowse -- %s : %s - CreateEvent failed", LogId(this),
                   serviceType.c_str(), this->domain.c_str());
        return;
    }
    logger.Log("(%X) - BonjourBrowse::BonjourBrowse -- start thread for %s : %s", LogId(this), serviceType.c_str(),
               this->domain.c_str());
    int error = worker.Start([this](WorkerSignals& signals) { ThreadHandlerProc(signals); });
    if (error != 0)
        logger.Log("ERROR (%X) - BonjourBrowse::BonjourBrowse -- %s : %s - %ld - _beginthreadex failed",
                   LogId(this), serviceType.c_str(), this->domain.c_str(), static_cast<long>(error));
}

BonjourBrowse::~BonjourBrowse() {
    if (worker.Running()) {
        logger.Log("(%X) - BonjourBrowse::~BonjourBrowse -- %s : %s - before wait", LogId(this),
                   serviceType.c_str(), domain.c_str());
        DWORD waited = worker.Stop(INFINITE);
        logger.Log("(%X) - BonjourBrowse::~BonjourBrowse -- %s : %s - after wait(%ld)", LogId(this),
                   serviceType.c_str(), domain.c_str(), static_cast<long>(waited));
    }
}

void BonjourBrowse::ThreadHandlerProc(WorkerSignals& signals) {
    logger.Log("(%X) - BonjourBrowse::ThreadHandlerProc -- %s : %s - ThreadHandlerProc - start", LogId(this),
               serviceType.c_str(), domain.c_str());
    Serve(signals);
}

void BonjourBrowse::Serve(WorkerSignals& signals) {
    auto threadFailure = [this](const char* what) {
        logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- EXCEPTION(%s)", LogId(this), what);
    };
    UniqueServiceRef browse;
    bool browsing = GuardedCall(
        false,
        [&] {
            DNSServiceRef serviceRef = nullptr;
            DNSServiceErrorType error = dnssd::DNSServiceBrowse(&serviceRef, 0, 0, serviceType.c_str(),
                                                                domain.c_str(), browse_reply, this);
            browse.reset(serviceRef);
            if (error != kDNSServiceErr_NoError || !browse) {
                logger.Log("ERROR (%X) - BonjourBrowse::ThreadHandlerProc -- DNSServiceBrowse(%ld)", LogId(this),
                           static_cast<long>(error));
                return false;
            }
            return true;
        },
        threadFailure);
    if (!browsing) return;
    const auto socket = static_cast<SOCKET>(dnssd::DNSServiceRefSockFD(browse.get()));
    auto process = [&] {
        logger.Log("- BonjourBrowse::ThreadHandlerProc -- Data received posting");
        dnssd::DNSServiceProcessResult(browse.get());
    };
    GuardedCall([&] { ServeSocket(socket, signals.StopEvent(), INFINITE, process, [] {}); }, threadFailure);
    // After a failure the thread neither waits on the socket nor processes:
    // it only waits for its stop.
    signals.WaitStop(INFINITE);
    browse.reset();
    logger.Log("(%X) - BonjourBrowse::ThreadHandlerProc -- %s : %s - ThreadHandlerProc - exit", LogId(this),
               serviceType.c_str(), domain.c_str());
}

void BonjourBrowse::browse_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                 const char* replyDomain, void* context) {
    if (context == nullptr) return;
    GuardedCall(
        [&] {
            static_cast<BonjourBrowse*>(context)->BrowseReply(flags, interfaceIndex, errorCode, serviceName,
                                                              regtype, replyDomain);
        },
        [&](const char* what) {
            logger.Log("ERROR - browse_reply -- EXCEPTION(%s) - %s : %s : %s : %d", what, Text(serviceName),
                       Text(regtype), Text(replyDomain), interfaceIndex);
        });
}

void BonjourBrowse::BrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                const char* serviceName, const char* regtype, const char* replyDomain) {
    if (worker.StopRequested()) return;
    logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- Name - %s : Tyep - %s : Domain - %s : IfIndex - %d",
               LogId(this), Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
    if (errorCode != kDNSServiceErr_NoError) {
        logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- error code(%d) - %s : %s : %s : %d", LogId(this),
                   errorCode, Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
        return;
    }
    GuardedCall(
        [&] {
            if (serviceName == nullptr || regtype == nullptr || replyDomain == nullptr)
                throw std::invalid_argument("reply without a name, type or domain");
            std::string name(serviceName), type(regtype), replyDomainText(replyDomain);
            if (flags & kDNSServiceFlagsAdd)
                table->AddService(name, type, replyDomainText, interfaceIndex);
            else
                table->RemoveService(name, type, replyDomainText, interfaceIndex);
        },
        [&](const char* what) {
            logger.Log("ERROR (%X) - BonjourBrowse::BrowseReply -- EXCEPTION(%s) - %s : %s : %s : %d", LogId(this),
                       what, Text(serviceName), Text(regtype), Text(replyDomain), interfaceIndex);
        });
}
