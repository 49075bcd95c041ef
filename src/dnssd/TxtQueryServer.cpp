#include "dnssd/TxtQueryServer.h"

#include <winsock2.h>

#include <map>

#include "win/SocketWait.h"
#include "dnssd/BonjourServiceResolver.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/UniqueServiceRef.h"

namespace {

struct Shared {
    CriticalSection lock;
    std::weak_ptr<TxtQueryServer> server;
};

Shared& TheServer() {
    static Shared shared;
    return shared;
}

}  // namespace

std::shared_ptr<TxtQueryServer> TxtQueryServer::Acquire(int& error) {
    CriticalSection::Guard guard(TheServer().lock);
    std::shared_ptr<TxtQueryServer> server = TheServer().server.lock();
    if (server) return server;
    server.reset(new TxtQueryServer());
    error = server->Start();
    if (error != 0) return nullptr;
    TheServer().server = server;
    return server;
}

TxtQueryServer::TxtQueryServer() : requested(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    WSADATA data;
    winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TxtQueryServer::~TxtQueryServer() {
    worker.RequestStop();
    ::SetEvent(requested.get());
    worker.Wait(INFINITE);
    if (winsockStarted) ::WSACleanup();
}

int TxtQueryServer::Start() {
    if (!requested) return ENOMEM;
    return worker.Start([this](WorkerSignals& signals) { Serve(signals); });
}

void TxtQueryServer::Open(BonjourServiceResolver* resolver) { Request(resolver, true); }

void TxtQueryServer::Close(BonjourServiceResolver* resolver) { Request(resolver, false); }

void TxtQueryServer::Request(BonjourServiceResolver* resolver, bool open) {
    {
        CriticalSection::Guard guard(lock);
        pending.push_back(Pending{resolver, open});
    }
    ::SetEvent(requested.get());
}

void TxtQueryServer::Serve(WorkerSignals& signals) {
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
    while (!signals.StopRequested()) {
        {
            CriticalSection::Guard guard(lock);
            taken.swap(pending);
        }
        for (const Pending& request : taken) {
            if (!request.open) {
                close(request.resolver);
                continue;
            }
            UniqueServiceRef ref = request.resolver->OpenQuery();
            if (!ref) {
                request.resolver->QueryEnded(false);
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
        switch (wait.Wait(requested.get(), INFINITE, ready)) {
        case SocketWait::Result::Readable:
            for (SOCKET socket : ready) {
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
        case SocketWait::Result::TimedOut:
            break;
        }
    }
    while (!queries.empty()) close(queries.begin()->first);
}
