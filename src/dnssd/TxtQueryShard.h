// One thread of the TXT query server: it opens the queries of the resolvers
// given to it, runs DNSServiceProcessResult when their answers wait and
// closes a query when its resolver asks.
//
// When the DNS-SD library can share one connection among operations
// (DNSServiceCreateConnection), every query of the shard goes over it: one
// socket and one DNSServiceProcessResult for all, instead of a socket, a
// wait and a notification per query (each a server call under Wine, and a
// connection to the daemon with the system's library), and the shard
// serves any number of queries. Otherwise each query has its own socket,
// all waited on at once; finding the readable ones costs a select over all
// of them (about 4 ms for a thousand under Wine, 0.2 ms for 64), so such a
// shard serves a bounded number of queries.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <vector>

#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"
#include "dnssd/UniqueServiceRef.h"

class BonjourServiceResolver;

class TxtQueryShard {
public:
    static constexpr size_t kMaxQueries = 64;

    TxtQueryShard();
    // Stops the thread and waits for it; no resolver may be given to it any more.
    ~TxtQueryShard();
    TxtQueryShard(const TxtQueryShard&) = delete;
    TxtQueryShard& operator=(const TxtQueryShard&) = delete;

    // 0, or the error number of the thread start.
    int Start();
    // How many queries it serves at most.
    size_t Capacity() const { return connection ? SIZE_MAX : kMaxQueries; }
    // Both return at once; requests are handled in the order given. The
    // resolver's end event is set once its query is closed (or failed to
    // open); until then the resolver must live.
    void Open(BonjourServiceResolver* resolver);
    void Close(BonjourServiceResolver* resolver);

private:
    void Request(BonjourServiceResolver* resolver, bool open);
    void Serve(WorkerSignals& signals);
    // Delivers the answers waiting on the shared connection; false when the
    // library fails it.
    bool ProcessShared();

    struct Pending {
        BonjourServiceResolver* resolver;
        bool open;
    };
    CriticalSection lock;
    std::vector<Pending> pending;  // under lock
    bool waiting = false;          // under lock: the thread waits, or is about to, and must be woken
    UniqueHandle requested;        // auto-reset: pending has grown, or a stop
    UniqueServiceRef connection;   // shared by the queries; null when the library has none
    SOCKET connectionSocket = INVALID_SOCKET;
    Worker worker;  // last: it uses everything above
};
