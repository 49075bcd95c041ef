// Browses the local network for the system's own service type on a worker
// thread of its own and turns every browse reply into an add or a remove on
// the discovered-service table. Construction starts the browse, destruction
// stops it; it never restarts by itself.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win/Worker.h"
#include "platform/dnssd/DnssdTypes.h"

class BonjourServiceHelper;

class BonjourBrowse {
public:
    // The table is not owned and must outlive the browser.
    BonjourBrowse(BonjourServiceHelper* table, const std::string& domain);
    // Stops the thread and waits for its end event. Must not run on the browse
    // thread itself (for example from a table callback): it would wait for itself.
    ~BonjourBrowse();
    BonjourBrowse(const BonjourBrowse&) = delete;
    BonjourBrowse& operator=(const BonjourBrowse&) = delete;

private:
    void ThreadHandlerProc(WorkerSignals& signals);
    void Serve(WorkerSignals& signals);
    static void browse_reply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                             DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                             const char* replyDomain, void* context);
    void BrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                     const char* serviceName, const char* regtype, const char* replyDomain);

    std::string serviceType;
    std::string domain;
    BonjourServiceHelper* table;
    // Last: the thread uses everything above.
    Worker worker;
};
