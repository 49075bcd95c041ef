// One thread of the TXT query server: it opens the queries of the resolvers
// given to it, waits on all their sockets at once, runs
// DNSServiceProcessResult for those that are readable and closes a query
// when its resolver asks. Finding the readable sockets costs a select over
// all of them (about 4 ms for a thousand under Wine, 0.2 ms for 64), so a
// shard serves a bounded number of queries.
#pragma once

#include <vector>

#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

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
    // Both return at once; requests are handled in the order given. The
    // resolver's end event is set once its query is closed (or failed to
    // open); until then the resolver must live.
    void Open(BonjourServiceResolver* resolver);
    void Close(BonjourServiceResolver* resolver);

private:
    void Request(BonjourServiceResolver* resolver, bool open);
    void Serve(WorkerSignals& signals);

    struct Pending {
        BonjourServiceResolver* resolver;
        bool open;
    };
    CriticalSection lock;
    std::vector<Pending> pending;  // under lock
    UniqueHandle requested;        // auto-reset: pending has grown, or a stop
    Worker worker;                 // last: it uses everything above
};
