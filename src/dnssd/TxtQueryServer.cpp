#include "dnssd/TxtQueryServer.h"

#include <winsock2.h>

#include <algorithm>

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
    WSADATA data;
    server->winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    // The first shard now, so that a server that cannot run is told at once.
    {
        CriticalSection::Guard serverGuard(server->lock);
        if (server->ShardWithRoom(error) == nullptr) return nullptr;
    }
    TheServer().server = server;
    return server;
}

TxtQueryServer::~TxtQueryServer() {
    shards.clear();
    if (winsockStarted) ::WSACleanup();
}

TxtQueryShard* TxtQueryServer::ShardWithRoom(int& error) {
    for (size_t i = 0; i < shards.size(); ++i)
        if (served[i] < shards[i]->Capacity()) return shards[i].get();
    auto shard = std::make_unique<TxtQueryShard>();
    error = shard->Start();
    if (error != 0) return nullptr;
    shards.push_back(std::move(shard));
    served.push_back(0);
    return shards.back().get();
}

void TxtQueryServer::Open(BonjourServiceResolver* resolver) {
    CriticalSection::Guard guard(lock);
    int error = 0;
    size_t index = 0;
    if (ShardWithRoom(error) != nullptr) {
        while (served[index] >= shards[index]->Capacity()) ++index;
    } else {
        // No new thread: the least served shard takes one more.
        index = std::min_element(served.begin(), served.end()) - served.begin();
    }
    ++served[index];
    shardOf[resolver] = index;
    shards[index]->Open(resolver);
}

void TxtQueryServer::Close(BonjourServiceResolver* resolver) {
    CriticalSection::Guard guard(lock);
    auto found = shardOf.find(resolver);
    if (found == shardOf.end()) return;
    --served[found->second];
    shards[found->second]->Close(resolver);
    shardOf.erase(found);
}
