// One thread that serves the TXT queries of every resolver in the process:
// it opens each resolver's query, waits on all their sockets at once, runs
// DNSServiceProcessResult for those that are readable and closes a query
// when its resolver asks. A thread per resolver would cost about 1 MB each
// and hundreds of peers are common; a resolver keeps its own lock, fields
// and end event, and its answers still arrive on one thread of ours.
#pragma once

#include <memory>
#include <vector>

#include "win/CriticalSection.h"
#include "win/UniqueResource.h"
#include "win/Worker.h"

class BonjourServiceResolver;

class TxtQueryServer {
public:
    // The process's server, started by its first user and ended (after its
    // thread) when the last share goes. Null when its thread cannot start;
    // `error` then holds the error number.
    static std::shared_ptr<TxtQueryServer> Acquire(int& error);
    ~TxtQueryServer();
    TxtQueryServer(const TxtQueryServer&) = delete;
    TxtQueryServer& operator=(const TxtQueryServer&) = delete;

    // Both return at once; the server handles requests in the order given.
    // The resolver's end event is set once its query is closed (or failed
    // to open); until then the resolver must live.
    void Open(BonjourServiceResolver* resolver);
    void Close(BonjourServiceResolver* resolver);

private:
    TxtQueryServer();
    int Start();
    void Request(BonjourServiceResolver* resolver, bool open);
    void Serve(WorkerSignals& signals);

    struct Pending {
        BonjourServiceResolver* resolver;
        bool open;
    };
    bool winsockStarted = false;
    CriticalSection lock;
    std::vector<Pending> pending;  // under lock
    UniqueHandle requested;        // auto-reset: pending has grown, or a stop
    Worker worker;                 // last: it uses everything above
};
