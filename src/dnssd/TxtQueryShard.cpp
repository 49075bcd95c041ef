#include "dnssd/TxtQueryShard.h"

#include <winsock2.h>

#include <cerrno>
#include <map>

#include "platform/win/SocketWait.h"
#include "dnssd/BonjourServiceResolver.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/UniqueServiceRef.h"
#include "diag/CLogger.h"
#include "platform/win/GuardedCall.h"

TxtQueryShard::TxtQueryShard() : requested(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

TxtQueryShard::~TxtQueryShard() {
    worker.RequestStop();
    ::SetEvent(requested.get());
    worker.Wait(INFINITE);
}

int TxtQueryShard::Start() {
    if (!requested) return ENOMEM;
    DNSServiceRef shared = nullptr;
    if (dnssd::DNSServiceCreateConnection(&shared) == kDNSServiceErr_NoError) connection.reset(shared);
    const int fd = connection ? dnssd::DNSServiceRefSockFD(connection.get()) : -1;
    if (fd >= 0)
        connectionSocket = static_cast<SOCKET>(fd);
    else
        connection.reset();
    return worker.Start([this](WorkerSignals& signals) { Serve(signals); });
}

void TxtQueryShard::Open(BonjourServiceResolver* resolver) { Request(resolver, true); }

void TxtQueryShard::Close(BonjourServiceResolver* resolver) { Request(resolver, false); }

void TxtQueryShard::Request(BonjourServiceResolver* resolver, bool open) {
    bool wake = false;
    {
        CriticalSection::Guard guard(lock);
        pending.push_back(Pending{resolver, open});
        wake = waiting;
        waiting = false;
    }
    // Only a thread that waits is woken: a busy one takes the request before
    // it waits again, so a burst's hundreds of requests (each added by the
    // browse thread as its peer is found) cost a few SetEvent, each a server
    // call under Wine.
    if (wake) ::SetEvent(requested.get());
}

void TxtQueryShard::Serve(WorkerSignals& signals) {
    struct Query {
        UniqueServiceRef ref;
        SOCKET socket;
    };
    std::map<BonjourServiceResolver*, Query> queries;
    std::map<SOCKET, BonjourServiceResolver*> bySocket;
    SocketWait wait;
    auto close = [&](BonjourServiceResolver* resolver) {
        auto found = queries.find(resolver);
        if (found == queries.end()) return;
        auto owner = bySocket.find(found->second.socket);
        if (owner != bySocket.end() && owner->second == resolver) {
            wait.Remove(found->second.socket);
            bySocket.erase(owner);
        }
        found->second.ref.reset();
        queries.erase(found);
        resolver->QueryEnded(true);
    };
    std::vector<Pending> taken;
    std::vector<SOCKET> ready;
    SOCKET shared = connectionSocket;  // none once the connection fails
    if (connection) wait.Add(shared);
    while (!signals.StopRequested()) {
        {
            CriticalSection::Guard guard(lock);
            taken.swap(pending);
            waiting = false;
        }
        for (const Pending& request : taken) {
            if (!request.open) {
                close(request.resolver);
                continue;
            }
            UniqueServiceRef ref = request.resolver->OpenQuery(connection.get());
            if (!ref) {
                request.resolver->QueryEnded(false);
                continue;
            }
            if (connection) {
                queries[request.resolver] = Query{std::move(ref), INVALID_SOCKET};
                continue;
            }
            const int fd = dnssd::DNSServiceRefSockFD(ref.get());
            const auto socket = static_cast<SOCKET>(fd);
            // A query without a socket never delivers; it must not make the
            // select of all the others fail.
            if (fd >= 0) {
                wait.Add(socket);
                bySocket[socket] = request.resolver;
            }
            queries[request.resolver] = Query{std::move(ref), socket};
        }
        taken.clear();
        // Requests that came meanwhile did not wake it: a look at the
        // sockets, then on with them.
        bool idle = false;
        {
            CriticalSection::Guard guard(lock);
            idle = pending.empty();
            waiting = idle;
        }
        switch (wait.Wait(requested.get(), idle ? INFINITE : 0, ready)) {
        case SocketWait::Result::Readable:
            for (SOCKET socket : ready) {
                if (socket == shared) {
                    // The answers of every query of the shard; a connection
                    // that fails delivers nothing more, and is waited on no more.
                    if (!ProcessShared()) {
                        wait.Remove(shared);
                        shared = INVALID_SOCKET;
                    }
                    continue;
                }
                auto owner = bySocket.find(socket);
                if (owner == bySocket.end()) continue;
                BonjourServiceResolver* resolver = owner->second;
                // A query whose processing fails is closed; the others go on.
                if (!resolver->ProcessAnswers(queries[resolver].ref.get())) close(resolver);
            }
            break;
        case SocketWait::Result::Failed:
            signals.WaitStop(SocketWait::kRetryMs);
            break;
        case SocketWait::Result::Stopped:
        case SocketWait::Result::Woken:
        case SocketWait::Result::TimedOut:
            break;
        }
    }
    while (!queries.empty()) close(queries.begin()->first);
    if (shared != INVALID_SOCKET) wait.Remove(shared);
}

bool TxtQueryShard::ProcessShared() {
    DNSServiceErrorType error = kDNSServiceErr_Unknown;
    GuardedCall(
        [&] { error = dnssd::DNSServiceProcessResult(connection.get()); },
        [](const char* what) { logger.Log("ERROR   : TxtQueryShard::ProcessShared - EXCEPTION(%s)", what); });
    if (error == kDNSServiceErr_NoError) return true;
    logger.Log(
        "ERROR   : (%X) TxtQueryShard::ProcessShared - DNSServiceProcessResult(%ld): the TXT queries "
        "of this thread get no more answers",
        LogId(this), static_cast<long>(error));
    return false;
}
