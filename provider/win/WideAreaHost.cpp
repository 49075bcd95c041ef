#include "WideAreaHost.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <bcrypt.h>

#include <algorithm>
#include <random>

#include "BcryptHmac.h"
#include "MdnsHost.h"
#include "OpenOnce.h"
#include "ProviderLog.h"
#include "TcpExchange.h"

namespace {

constexpr uint16_t kDnsPort = 53;
// How often the route to the server and our address on it are read again,
// and how often an absent configuration key is looked for.
constexpr uint64_t kServerScanMs = 10000;
constexpr uint64_t kKeyCheckMs = 5000;
// Random ports tried for an exchange's socket before the system picks one.
constexpr int kPortAttempts = 8;

in_addr Address(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    return address;
}

std::string Text(uint32_t hostOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address = Address(hostOrder);
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The first DNS server of the adapters (GetNetworkParams).
uint32_t AdapterDnsServer() {
    ULONG size = 0;
    if (::GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return 0;
    std::vector<uint8_t> buffer(size);
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (::GetNetworkParams(info, &size) != NO_ERROR) return 0;
    for (auto* server = &info->DnsServerList; server != nullptr; server = server->Next) {
        in_addr address{};
        if (::inet_pton(AF_INET, server->IpAddress.String, &address) == 1 && address.s_addr != 0)
            return ntohl(address.s_addr);
    }
    return 0;
}

// The interface that routes to `server` and our first address on it.
bool RouteTo(uint32_t server, uint32_t& ifIndex, uint32_t& address) {
    DWORD index = 0;
    if (::GetBestInterface(htonl(server), &index) != NO_ERROR) return false;
    ULONG size = 0;
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return false;
    std::vector<uint8_t> buffer(size);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (::GetAdaptersInfo(info, &size) != NO_ERROR) return false;
    for (auto* adapter = info; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->Index != index) continue;
        in_addr found{};
        if (::inet_pton(AF_INET, adapter->IpAddressList.IpAddress.String, &found) != 1 || found.s_addr == 0)
            return false;
        ifIndex = index;
        address = ntohl(found.s_addr);
        return true;
    }
    return false;
}

// What tells this computer's names in the zone from those of a computer
// with the same name (a clone): the machine GUID; the computer name only
// when there is none.
std::string MachineId() {
    char guid[64] = {};
    DWORD size = sizeof guid;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS &&
        guid[0] != '\0')
        return guid;
    ProviderLog("dnssd: no machine GUID; wide-area names are told apart by the computer name alone");
    return MdnsHost::ComputerName();
}

}  // namespace

WideAreaHost* WideAreaHost::Get() {
    return OpenOnce<WideAreaHost>([]() -> std::unique_ptr<WideAreaHost> {
        std::unique_ptr<WideAreaHost> host(new WideAreaHost());
        if (!host->Open()) return nullptr;
        return host;
    });
}

bool WideAreaHost::Open() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    udpEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wakeEvent_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    keyEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!udpEvent_ || !wakeEvent_ || !keyEvent_) {
        ProviderLog("dnssd: the wide-area events failed with error %lu", ::GetLastError());
        return false;
    }
    uint64_t now = ::GetTickCount64();
    engine_ = std::make_unique<WideAreaEngine>(*this, *this, &BcryptHmac::Compute,
                                               static_cast<uint32_t>(RandomId()) << 16 | RandomId());
    engine_->SetMachineId(MachineId());
    ReadConfiguration(now);
    // The thread runs code of this module until the process ends.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&AdapterDnsServer), &pinned);
    // The host lives as long as the process, so the body may use it.
    if (worker_.Start([this](WorkerSignals& signals) { Loop(signals); }) != 0) {
        ProviderLog("dnssd: the wide-area thread could not be started");
        return false;
    }
    return true;
}

template <typename Body>
void WideAreaHost::Locked(Body body) {
    bool ready = false;
    {
        CriticalSection::Guard guard(lock_);
        body(*engine_, ::GetTickCount64());
        ready = engine_->Ready();
    }
    // Without a zone and its server the change waits in the engine until the
    // thread finds them: no wake, which would cost each of a burst's hundreds
    // of record queries (all of the link's) a few system calls for nothing.
    if (ready) ::SetEvent(wakeEvent_.get());
}

void WideAreaHost::Loop(WorkerSignals& signals) {
    while (!signals.StopRequested()) {
        uint64_t now = ::GetTickCount64();
        if (::WaitForSingleObject(keyEvent_.get(), 0) == WAIT_OBJECT_0) {
            // A key that was deleted (dnssd-config --clear) reports it once
            // more and is then opened again, or looked for.
            watchedKey_.reset();
            WatchKey();
            ReadWhenQuiet(now);
        } else if (!watchedKey_ && !readPending_ && now >= nextKeyCheck_) {
            // A key that has come is being written: it is read once it is
            // quiet too. One that cannot be watched is read each time.
            WatchKey();
            if (watchedKey_)
                ReadWhenQuiet(now);
            else
                ReadConfiguration(now);
        }
        if (readPending_ && now >= readAt_) ReadConfiguration(now);
        if (now >= nextServerScan_) FindServer(now);
        ReceiveUdp(now);
        uint64_t next;
        {
            CriticalSection::Guard guard(lock_);
            next = engine_->Run(now);
        }
        RunTcp(now);
        next =
            std::min({next, nextServerScan_, watchedKey_ ? next : nextKeyCheck_, readPending_ ? readAt_ : next});
        DWORD waitMs = next > now ? static_cast<DWORD>(std::min<uint64_t>(next - now, 1000)) : 0;
        HANDLE events[] = {wakeEvent_.get(), udpEvent_.get(), keyEvent_.get(), signals.StopEvent()};
        ::WaitForMultipleObjects(4, events, FALSE, waitMs);
    }
}

// Re-arms the change notification on the key; an absent key is looked for
// again every kKeyCheckMs.
void WideAreaHost::WatchKey() {
    ::ResetEvent(keyEvent_.get());
    HKEY raw = nullptr;
    if (!watchedKey_ && ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideAreaConfig::kKeyPath, 0, KEY_NOTIFY | KEY_READ,
                                        &raw) == ERROR_SUCCESS)
        watchedKey_.reset(raw);
    if (watchedKey_ &&
        ::RegNotifyChangeKeyValue(watchedKey_.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                  keyEvent_.get(), TRUE) != ERROR_SUCCESS)
        watchedKey_.reset();
}

// dnssd-config deletes the secret's key before it writes the values and
// makes it again last: a read between would see a key name without its
// secret and turn wide-area off (withdrawing every registration) until the
// next read. So the key is read once no change has come for kSettleMs.
void WideAreaHost::ReadWhenQuiet(uint64_t now) {
    if (!readPending_) {
        readPending_ = true;
        firstChange_ = now;
    }
    readAt_ = std::min(now + kSettleMs, firstChange_ + kSettleLimitMs);
}

void WideAreaHost::ReadConfiguration(uint64_t now) {
    nextKeyCheck_ = now + kKeyCheckMs;
    readPending_ = false;
    if (!watchedKey_) WatchKey();
    WideAreaConfig config;
    std::string error;
    std::optional<WideAreaSettings> settings;
    if (WideAreaConfig::Read(config, error)) settings = config.Settings(error);
    if (settings && !config.ServerAddress()) {
        error = "the server \"" + config.server + "\" is not an IPv4 address";
        settings.reset();
    }
    if (error != configError_) {
        configError_ = error;
        if (!error.empty()) ProviderLog("dnssd: wide-area configuration not used: %s", error.c_str());
    }
    if (!settings) settings = WideAreaSettings{};
    // The engine keeps the one copy of the secret that signing needs.
    config.secret = Secret();
    bool changed;
    {
        CriticalSection::Guard guard(lock_);
        changed = config.server != config_.server || !settings->Same(engine_->Settings());
        engine_->SetPollInterval(config.pollSeconds != 0 ? config.pollSeconds * 1000ull
                                                         : WideAreaEngine::kDefaultPollMs);
        config_ = std::move(config);
        engine_->Configure(*settings, now);
    }
    if (changed) nextServerScan_ = now;
}

void WideAreaHost::FindServer(uint64_t now) {
    nextServerScan_ = now + kServerScanMs;
    uint32_t server = 0;
    bool enabled;
    {
        CriticalSection::Guard guard(lock_);
        enabled = engine_->Settings().Enabled();
        server = config_.ServerAddress().value_or(0);
    }
    if (!enabled) return;
    if (server == 0) server = AdapterDnsServer();
    uint32_t ifIndex = 0;
    uint32_t address = 0;
    std::string state;
    if (server == 0)
        state = "dnssd: no DNS server for wide-area DNS-SD: none is configured and the adapters name none";
    else if (!RouteTo(server, ifIndex, address))
        state = "dnssd: no route to the DNS server " + Text(server);
    else
        state = "dnssd: wide-area DNS server " + Text(server) + " through interface " + std::to_string(ifIndex) +
                ", our address " + Text(address);
    if (state != serverState_) {
        serverState_ = state;
        ProviderLog("%s", state.c_str());
    }
    CriticalSection::Guard guard(lock_);
    server_ = server;
    // A key named after this computer in the zone names its records there
    // (the only name a per-computer key may change under the site's policy).
    std::string label = engine_->Settings().KeyHostLabel();
    // The zone's answers come from the server, not from a link: they carry
    // no interface (0), so that a host program that tells services apart by
    // name and interface keeps a zone's instance apart from a link's of the
    // same name (a cloned computer's, for one).
    engine_->SetHost(label.empty() ? MdnsHost::ComputerName() : label, address, 0, now);
}

// Every exchange's socket is read until it is empty (each read arms its
// FD_READ again, so that data coming later sets the event once more).
void WideAreaHost::ReceiveUdp(uint64_t now) {
    ::ResetEvent(udpEvent_.get());
    CriticalSection::Guard guard(lock_);
    std::vector<std::vector<uint8_t>> answers;
    uint8_t packet[dns::kMaxPacket + 1];
    for (const auto& [id, socket] : exchangeSockets_) {
        for (;;) {
            sockaddr_in source{};
            int sourceLength = sizeof source;
            int received = ::recvfrom(socket.get(), reinterpret_cast<char*>(packet), sizeof packet, 0,
                                      reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (received < 0) {
                if (::WSAGetLastError() == WSAEMSGSIZE) continue;
                break;
            }
            // Only the server's own answer to this socket's exchange is read.
            if (server_ == 0 || ntohl(source.sin_addr.s_addr) != server_ || ntohs(source.sin_port) != kDnsPort ||
                received < 2 || ((packet[0] << 8) | packet[1]) != id)
                continue;
            answers.emplace_back(packet, packet + received);
        }
    }
    // The engine ends exchanges (and so closes sockets) as it reads.
    for (const auto& answer : answers) engine_->Receive(answer.data(), answer.size(), false, now);
}

void WideAreaHost::RunTcp(uint64_t now) {
    for (;;) {
        TcpQuery query;
        uint32_t server;
        {
            CriticalSection::Guard guard(lock_);
            if (tcpQueue_.empty()) return;
            query = std::move(tcpQueue_.front());
            tcpQueue_.pop_front();
            server = server_;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDnsPort);
        to.sin_addr = Address(server);
        std::vector<uint8_t> answer;
        // A failure, like an exchange not over by its deadline, is reported
        // by the engine's deadline.
        if (server == 0 || !TcpExchange(to, query.packet, query.deadline, answer)) continue;
        CriticalSection::Guard guard(lock_);
        engine_->Receive(answer.data(), answer.size(), true, std::max<uint64_t>(now, ::GetTickCount64()));
    }
}

// A socket of its own for each exchange, bound to a random port of the
// dynamic range (RFC 6335): a forged answer must hit the port as well as
// the id. Its repeats go from the same socket.
SOCKET WideAreaHost::ExchangeSocket(uint16_t id) {
    auto found = exchangeSockets_.find(id);
    if (found != exchangeSockets_.end()) return found->second.get();
    UniqueSocket s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    int error = 0;
    if (!s) error = ::WSAGetLastError();
    for (int attempt = 0; s && attempt < kPortAttempts; ++attempt) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The last attempt lets the system choose.
        local.sin_port = attempt + 1 < kPortAttempts ? htons(static_cast<u_short>(49152 + RandomId() % 16384)) : 0;
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            error = 0;
            break;
        }
        error = ::WSAGetLastError();
    }
    if (error == 0 && ::WSAEventSelect(s.get(), udpEvent_.get(), FD_READ) != 0) error = ::WSAGetLastError();
    const std::string state =
        error == 0 ? "" : "dnssd: a wide-area socket failed with error " + std::to_string(error);
    if (state != socketState_) {
        socketState_ = state;
        if (!state.empty()) ProviderLog("%s", state.c_str());
    }
    if (error != 0) return INVALID_SOCKET;
    return exchangeSockets_.emplace(id, std::move(s)).first->second.get();
}

void WideAreaHost::SendUdp(const std::vector<uint8_t>& packet) {
    if (server_ == 0 || packet.size() < 2) return;
    SOCKET s = ExchangeSocket(static_cast<uint16_t>((packet[0] << 8) | packet[1]));
    if (s == INVALID_SOCKET) return;  // the engine's deadline reports it
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    to.sin_addr = Address(server_);
    ::sendto(s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void WideAreaHost::EndExchange(uint16_t id) { exchangeSockets_.erase(id); }

uint16_t WideAreaHost::RandomId() {
    uint16_t value = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return value;
    // rand_s, the system's other generator, should CNG ever fail.
    static std::random_device fallback;
    return static_cast<uint16_t>(fallback());
}

void WideAreaHost::SendTcp(const std::vector<uint8_t>& packet) {
    tcpQueue_.push_back({packet, ::GetTickCount64() + WideAreaExchanges::kTcpTimeoutMs});
}

uint64_t WideAreaHost::UnixSeconds() {
    FILETIME file;
    ::GetSystemTimeAsFileTime(&file);
    uint64_t ticks = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return ticks / 10000000ull - 11644473600ull;  // 100 ns since 1601 -> seconds since 1970
}

void WideAreaHost::Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                            std::vector<uint8_t> txt) {
    Locked([&](WideAreaEngine& engine, uint64_t now) {
        engine.Register(op, instance, serviceType, port, std::move(txt), now);
    });
}

bool WideAreaHost::UpdateTxt(uint64_t op, std::vector<uint8_t> txt) {
    bool updated = false;
    Locked([&](WideAreaEngine& engine, uint64_t now) { updated = engine.UpdateTxt(op, std::move(txt), now); });
    return updated;
}

void WideAreaHost::Browse(uint64_t op, const DnsName& serviceType) {
    Locked([&](WideAreaEngine& engine, uint64_t now) { engine.Browse(op, serviceType, now); });
}

void WideAreaHost::Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass) {
    Locked([&](WideAreaEngine& engine, uint64_t now) { engine.Query(op, name, type, rclass, now); });
}

void WideAreaHost::Cancel(uint64_t op) {
    Locked([&](WideAreaEngine& engine, uint64_t now) { engine.Cancel(op, now); });
}

DnsName WideAreaHost::Domain() {
    CriticalSection::Guard guard(lock_);
    return engine_->Settings().domain;
}

bool WideAreaHost::InZone(const DnsName& name) {
    CriticalSection::Guard guard(lock_);
    return engine_->InZone(name);
}

void WideAreaHost::RegisterReply(uint64_t op, const std::string& instance) {
    Deliver(op, Operation::Reply::Registered(instance));
}

void WideAreaHost::BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) {
    Deliver(op, Operation::Reply::Browsed(add, ifIndex, instance));
}

void WideAreaHost::QueryReply(uint64_t op, bool add, uint32_t ifIndex, const DnsName& name, uint16_t type,
                              uint16_t rclass, const std::vector<uint8_t>& rdata, uint32_t ttl) {
    Deliver(op, Operation::Reply::Record(add, ifIndex, name, type, rclass, rdata, ttl));
}

void WideAreaHost::Deliver(uint64_t op, Operation::Reply reply) {
    reply.domain = engine_->Settings().domain.ToText();
    MdnsHost::Get()->QueueWideArea(op, std::move(reply));
}

void WideAreaHost::Log(const std::string& line) { ProviderLog("%s", line.c_str()); }
