#include "MdnsHost.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <process.h>

#include <algorithm>
#include <mutex>

#include "ProviderLog.h"

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
// Short enough that a link that goes is noticed within about a second.
constexpr uint64_t kScanIntervalMs = 1000;
// A burst of answers (hundreds of peers at once) waits in the socket's
// buffer until the thread reads it: as large a buffer as the system grants.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr size_t kBatchPackets = 128;
constexpr size_t kPacketsPerLock = 16;
constexpr size_t kSlotBytes = dns::kMaxPacket + 1;
constexpr uint64_t kDropLogIntervalMs = 10000;

// GetAdaptersInfo lists interfaces that are down too.
bool Up(DWORD index) {
    MIB_IFROW row{};
    row.dwIndex = index;
    if (::GetIfEntry(&row) != NO_ERROR) return true;
    return row.dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL || row.dwOperStatus == MIB_IF_OPER_STATUS_CONNECTED;
}

std::vector<MdnsInterface> ReadInterfaces() {
    std::vector<MdnsInterface> interfaces;
    ULONG size = 0;
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return interfaces;
    std::vector<uint8_t> buffer(size);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (::GetAdaptersInfo(info, &size) != NO_ERROR) return interfaces;
    for (auto* adapter = info; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->Type == MIB_IF_TYPE_LOOPBACK || !Up(adapter->Index)) continue;
        for (auto* ip = &adapter->IpAddressList; ip != nullptr; ip = ip->Next) {
            uint32_t address = ntohl(::inet_addr(ip->IpAddress.String));
            uint32_t mask = ntohl(::inet_addr(ip->IpMask.String));
            if (address == 0 || address == 0xFFFFFFFF || (address >> 24) == 127) continue;
            interfaces.push_back(MdnsInterface{adapter->Index, address, mask});
        }
    }
    return interfaces;
}

in_addr Address(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    return address;
}

}  // namespace

std::string MdnsHost::ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return "Windows";
    return std::string(name, size);
}

MdnsHost* MdnsHost::Get() {
    static std::once_flag once;
    static MdnsHost* host = nullptr;
    std::call_once(once, [] {
        auto* candidate = new MdnsHost();
        if (candidate->Open()) {
            host = candidate;
        } else {
            delete candidate;
        }
    });
    return host;
}

bool MdnsHost::Open() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ProviderLog("dnssd: WSAStartup failed");
        return false;
    }
    mdns_.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    signal_.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!mdns_ || !signal_) {
        ProviderLog("dnssd: socket failed with error %d", ::WSAGetLastError());
        return false;
    }
    BOOL reuse = TRUE;
    DWORD ttl = 255;
    DWORD loop = 1;
    u_long nonBlocking = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kMdnsPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    int asked = kReceiveBufferBytes;
    if (::setsockopt(mdns_.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&asked), sizeof asked) != 0)
        ProviderLog("dnssd: setting the receive buffer failed with error %d", ::WSAGetLastError());
    int granted = 0;
    int grantedLength = sizeof granted;
    ::getsockopt(mdns_.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &grantedLength);
    ProviderLog("dnssd: receive buffer of %d bytes (asked for %d)", granted, asked);
    batchBytes_.resize(kBatchPackets * kSlotBytes);
    batch_.reserve(kBatchPackets);
    if (::setsockopt(mdns_.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), sizeof reuse) != 0 ||
        ::bind(mdns_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(mdns_.get(), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<char*>(&ttl), sizeof ttl) != 0 ||
        ::setsockopt(mdns_.get(), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<char*>(&loop), sizeof loop) != 0 ||
        ::ioctlsocket(mdns_.get(), FIONBIO, &nonBlocking) != 0) {
        ProviderLog("dnssd: the socket on port 5353 failed with error %d", ::WSAGetLastError());
        return false;
    }
    wait_.Add(mdns_.get());
    // The thread runs code of this module until the process ends.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&MdnsHost::ComputerName), &pinned);
    uint64_t now = ::GetTickCount64();
    engine_ = std::make_unique<MdnsEngine>(*this, *this, ComputerName(),
                                           static_cast<uint32_t>(now ^ ::GetCurrentProcessId()), now);
    ScanInterfaces(now);
    // The host lives as long as the process, so the body may use it.
    if (int error = worker_.Start([this](WorkerSignals& signals) { Loop(signals); }); error != 0) {
        ProviderLog("dnssd: the engine thread could not be started (error %d)", error);
        return false;
    }
    return true;
}

void MdnsHost::Loop(WorkerSignals& signals) {
    std::vector<SOCKET> ready;
    for (;;) {
        uint64_t now = ::GetTickCount64();
        uint64_t next;
        if (now >= nextScan_) ScanInterfaces(now);
        ReceiveBatch();
        DeliverBatch();
        {
            CriticalSection::Guard guard(lock_);
            now = ::GetTickCount64();
            next = std::min(engine_->Run(now), nextScan_);
        }
        // A full batch means more may wait: read on without sleeping.
        DWORD waitMs = batchFull_ || next <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(next - now, 1000));
        if (wait_.Wait(signals.StopEvent(), waitMs, ready) == SocketWait::Result::Stopped) return;
    }
}

void MdnsHost::ScanInterfaces(uint64_t now) {
    std::vector<MdnsInterface> found = ReadInterfaces();  // outside the lock: it may take a while
    CriticalSection::Guard guard(lock_);
    nextScan_ = now + kScanIntervalMs;
    std::vector<MdnsInterface> usable;
    auto sameAddress = [](const MdnsInterface& a, const MdnsInterface& b) { return a.address == b.address; };
    for (const auto& old : joined_) {
        if (std::any_of(found.begin(), found.end(), [&](const MdnsInterface& i) { return sameAddress(i, old); }))
            continue;
        ip_mreq membership{};
        membership.imr_multiaddr = Address(kMdnsGroup);
        membership.imr_interface = Address(old.address);
        ::setsockopt(mdns_.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<char*>(&membership), sizeof membership);
    }
    for (const auto& iface : found) {
        bool already = std::any_of(joined_.begin(), joined_.end(), [&](const MdnsInterface& i) { return sameAddress(i, iface); });
        if (!already) {
            ip_mreq membership{};
            membership.imr_multiaddr = Address(kMdnsGroup);
            membership.imr_interface = Address(iface.address);
            if (::setsockopt(mdns_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<char*>(&membership), sizeof membership) != 0 &&
                ::WSAGetLastError() != WSAEADDRINUSE) {
                ProviderLog("dnssd: joining 224.0.0.251 on interface %lu failed with error %d",
                            static_cast<unsigned long>(iface.index), ::WSAGetLastError());
                continue;
            }
        }
        usable.push_back(iface);
    }
    joined_ = usable;
    engine_->SetInterfaces(usable, now);
}

void MdnsHost::ReceiveBatch() {
    batch_.clear();
    batchFull_ = false;
    while (batch_.size() < kBatchPackets) {
        sockaddr_in source{};
        int sourceLength = sizeof source;
        char* slot = reinterpret_cast<char*>(batchBytes_.data() + batch_.size() * kSlotBytes);
        int received = ::recvfrom(mdns_.get(), slot, static_cast<int>(kSlotBytes), 0,
                                  reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (received < 0) {
            if (::WSAGetLastError() == WSAEMSGSIZE) {
                CountDrop(droppedTooLarge_, ::GetTickCount64());
                continue;
            }
            return;
        }
        Datagram datagram;
        datagram.source.address = ntohl(source.sin_addr.s_addr);
        datagram.source.port = ntohs(source.sin_port);
        datagram.size = static_cast<size_t>(received);
        batch_.push_back(datagram);
    }
    batchFull_ = true;
}

void MdnsHost::DeliverBatch() {
    for (size_t begin = 0; begin < batch_.size(); begin += kPacketsPerLock) {
        CriticalSection::Guard guard(lock_);
        uint64_t now = ::GetTickCount64();
        size_t end = std::min(batch_.size(), begin + kPacketsPerLock);
        for (size_t i = begin; i < end; ++i) {
            Datagram& datagram = batch_[i];
            datagram.source.ifIndex = engine_->InterfaceFor(datagram.source.address);
            if (datagram.source.ifIndex == 0) {
                CountDrop(droppedForeign_, now);
                continue;
            }
            engine_->Receive(datagram.source, batchBytes_.data() + i * kSlotBytes, datagram.size, now);
        }
    }
}

void MdnsHost::CountDrop(uint32_t& counter, uint64_t now) {
    ++counter;
    if (now < dropLogAfter_) return;
    ProviderLog("dnssd: dropped %u packets larger than %zu bytes and %u from outside our subnets so far",
                droppedTooLarge_, dns::kMaxPacket, droppedForeign_);
    dropLogAfter_ = now + kDropLogIntervalMs;
}

void MdnsHost::Wake() { wait_.Wake(); }

void MdnsHost::Add(const std::shared_ptr<Operation>& op, const Start& start) {
    {
        CriticalSection::Guard guard(lock_);
        operations_[op->Id()] = op;
        start(*engine_, op->Id(), ::GetTickCount64());
    }
    Wake();
}

std::shared_ptr<Operation> MdnsHost::Find(DNSServiceRef ref) {
    CriticalSection::Guard guard(lock_);
    auto found = operations_.find(reinterpret_cast<uint64_t>(ref));
    return found == operations_.end() ? nullptr : found->second;
}

void MdnsHost::Remove(const std::shared_ptr<Operation>& op) {
    CriticalSection::Guard guard(lock_);
    engine_->Cancel(op->Id());
    operations_.erase(op->Id());
}

bool MdnsHost::UpdateTxt(const Operation& op, std::vector<uint8_t> txt, uint32_t ttl) {
    bool updated;
    {
        CriticalSection::Guard guard(lock_);
        updated = engine_->UpdateTxt(op.Id(), std::move(txt), ttl, ::GetTickCount64());
    }
    Wake();
    return updated;
}

std::vector<Operation::Reply> MdnsHost::Take(Operation& op) {
    CriticalSection::Guard guard(lock_);
    return op.Take();
}

void MdnsHost::Queue(uint64_t op, Operation::Reply reply, BrowseMerge::Source source) {
    auto found = operations_.find(op);
    if (found != operations_.end()) found->second->Push(std::move(reply), signal_.get(), source);
}

void MdnsHost::QueueWideArea(uint64_t op, Operation::Reply reply) {
    CriticalSection::Guard guard(lock_);
    Queue(op, std::move(reply), BrowseMerge::kWideArea);
}

void MdnsHost::Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) {
    in_addr local = Address(iface.address);
    ::setsockopt(mdns_.get(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char*>(&local), sizeof local);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    group.sin_addr = Address(kMdnsGroup);
    if (::sendto(mdns_.get(), reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                 reinterpret_cast<sockaddr*>(&group), sizeof group) < 0)
        ProviderLog("dnssd: sending on interface %lu failed with error %d",
                    static_cast<unsigned long>(iface.index), ::WSAGetLastError());
}

void MdnsHost::RegisterReply(uint64_t op, const std::string& instance) {
    Queue(op, Operation::Reply::Registered(instance));
}

void MdnsHost::BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) {
    Queue(op, Operation::Reply::Browsed(add, ifIndex, instance));
}

void MdnsHost::QueryReply(uint64_t op, bool add, uint32_t ifIndex, const DnsName& name, uint16_t type,
                          uint16_t rclass, const std::vector<uint8_t>& rdata, uint32_t ttl) {
    Queue(op, Operation::Reply::Record(add, ifIndex, name, type, rclass, rdata, ttl));
}

void MdnsHost::Log(const std::string& line) { ProviderLog("%s", line.c_str()); }
