// The process's wide-area DNS-SD client: the wide-area engine, a UDP socket
// on a random port for each of its exchanges with the site's DNS server
// (port 53), the TCP exchanges after a truncated answer, and its thread. The thread reads the configuration
// (WideAreaConfig) at start and again whenever the registry key changes,
// finds the server (configured, or the adapters' first DNS server) and the
// interface that reaches it. Like MdnsHost it lives until the process ends
// (the module is pinned). Replies go to the operation table of MdnsHost,
// marked with the zone they came from. Lock order: this host's lock, then
// MdnsHost's; MdnsHost never calls in here.
#pragma once

#include <winsock2.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Operation.h"
#include "WideAreaConfig.h"
#include "WideAreaEngine.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

class WideAreaHost : public WideAreaTransport, public MdnsListener {
public:
    // Null when the socket, the events or the thread cannot be had.
    static WideAreaHost* Get();

    // A change of the registry key is read once the key has been quiet this
    // long (a write of dnssd-config is a few changes in a few milliseconds,
    // the secret's key deleted first and made again last), and at most this
    // long after the first change, should the changes never stop.
    static constexpr uint64_t kSettleMs = 300;
    static constexpr uint64_t kSettleLimitMs = 2000;

    // serviceType is "_x._tcp" (no domain).
    void Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                  std::vector<uint8_t> txt);
    // False when the operation is no registration of the zone's.
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt);
    void Browse(uint64_t op, const DnsName& serviceType);
    void Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass);
    void Cancel(uint64_t op);
    // The configured zone ("lab.example."), empty when there is none.
    DnsName Domain();
    bool InZone(const DnsName& name);

private:
    WideAreaHost() = default;
    bool Open();
    void Loop(WorkerSignals& signals);
    void ReadConfiguration(uint64_t now);
    void WatchKey();
    // Puts the read of the key off until it has been quiet for a while.
    void ReadWhenQuiet(uint64_t now);
    // The server's address and the interface that reaches it.
    void FindServer(uint64_t now);
    void ReceiveUdp(uint64_t now);
    // Outside the lock: each exchange may wait for the server, until its
    // deadline at most (UDP answers wait meanwhile).
    void RunTcp(uint64_t now);
    template <typename Body>
    void Locked(Body body);

    SOCKET ExchangeSocket(uint16_t id);
    void SendUdp(const std::vector<uint8_t>& packet) override;
    void SendTcp(const std::vector<uint8_t>& packet) override;
    void EndExchange(uint16_t id) override;
    uint64_t UnixSeconds() override;
    uint16_t RandomId() override;
    void RegisterReply(uint64_t op, const std::string& instance) override;
    void BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) override;
    void QueryReply(uint64_t op, bool add, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                    const std::vector<uint8_t>& rdata, uint32_t ttl) override;
    void Log(const std::string& line) override;
    // Marks the reply with the zone and queues it on the operation.
    void Deliver(uint64_t op, Operation::Reply reply);

    CriticalSection lock_;
    std::unique_ptr<WideAreaEngine> engine_;
    WideAreaConfig config_;
    std::string configError_;  // what the log last said of the configuration
    std::string serverState_;
    uint32_t server_ = 0;                               // host order; 0 for none
    std::map<uint16_t, UniqueSocket> exchangeSockets_;  // by exchange id
    std::string socketState_;                           // what the log last said of them
    UniqueHandle udpEvent_;                             // any of them readable
    UniqueHandle wakeEvent_;
    UniqueHandle keyEvent_;
    UniqueKey watchedKey_;
    uint64_t nextKeyCheck_ = 0;
    // A change waiting to be read: since when, and when it is read.
    bool readPending_ = false;
    uint64_t firstChange_ = 0;
    uint64_t readAt_ = 0;
    uint64_t nextServerScan_ = 0;
    // The TCP exchanges waiting for RunTcp, each with the time it must be
    // over by (GetTickCount64), that of the engine's exchange.
    struct TcpQuery {
        std::vector<uint8_t> packet;
        uint64_t deadline = 0;
    };
    std::deque<TcpQuery> tcpQueue_;
    Worker worker_;
};
