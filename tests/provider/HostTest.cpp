// MdnsHost through its socket seam: the packets it reads in batches, what it
// drops, and the interfaces it joins and leaves as the system's list
// changes, with a clock moved by hand and no network.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "LogCapture.h"
#include "MdnsHost.h"
#include "platform/win/SocketWait.h"

namespace {

constexpr uint32_t kIfA = 2;
constexpr uint32_t kIfB = 3;
constexpr uint32_t kAddressA = 0x0A000001;  // 10.0.0.1/16
constexpr uint32_t kAddressB = 0x0A500001;  // 10.80.0.1/16
constexpr uint32_t kMask = 0xFFFF0000;
const MdnsInterface kLinkA{kIfA, kAddressA, kMask};
const MdnsInterface kLinkB{kIfB, kAddressB, kMask};

DnsName Name(const char* text) { return *DnsName::FromText(text); }
const DnsName kType = Name("_vok-tu._tcp.local.");

std::vector<uint8_t> PtrPacket(const std::string& instance) {
    DnsRecord ptr;
    ptr.name = kType;
    ptr.type = dns::kTypePtr;
    ptr.ttl = 4500;
    kType.Child(instance).AppendWire(ptr.rdata);
    DnsMessage message;
    message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    message.answers.push_back(ptr);
    return DnsMessageWriter::Write(message);
}

// The instance's PTR record with its unique TXT record, as an announcement
// carries them.
std::vector<uint8_t> PtrTxtPacket(const std::string& instance) {
    DnsMessage message;
    DnsMessageParser::Parse(PtrPacket(instance).data(), PtrPacket(instance).size(), message);
    DnsRecord txt;
    txt.name = kType.Child(instance);
    txt.type = dns::kTypeTxt;
    txt.cacheFlush = true;
    txt.ttl = 4500;
    txt.rdata = {3, 'a', '=', '1'};
    message.answers.push_back(txt);
    return DnsMessageWriter::Write(message);
}

class FakeSockets : public MdnsSockets {
public:
    struct Waiting {
        bool tooLarge = false;
        MdnsSource source;
        std::vector<uint8_t> bytes;
    };
    struct Packet {
        uint32_t ifIndex;
        DnsMessage message;
    };

    std::vector<MdnsInterface> interfaces{kLinkA};
    std::set<uint32_t> refused;            // addresses whose join fails
    std::vector<std::string> memberships;  // "join 2", "leave 2"
    std::deque<Waiting> waiting;
    std::vector<Packet> sent;
    std::vector<size_t> readsPerTurn;
    uint64_t now = 5000;
    std::function<void()> onSend;  // runs on the engine's side, under the host's lock

    std::vector<MdnsInterface> ReadInterfaces() override { return interfaces; }
    bool Join(const MdnsInterface& iface) override {
        if (refused.count(iface.address)) return false;
        memberships.push_back("join " + std::to_string(iface.index));
        return true;
    }
    void Leave(const MdnsInterface& iface) override {
        memberships.push_back("leave " + std::to_string(iface.index));
    }
    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override {
        if (onSend) onSend();
        Packet out{iface.index, {}};
        ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), out.message),
                  DnsMessageParser::Result::Ok);
        sent.push_back(std::move(out));
    }
    void SendTo(const MdnsInterface& iface, const MdnsSource&, const std::vector<uint8_t>& packet) override {
        Send(iface, packet);
    }
    bool AloneOnPort() const override { return false; }
    Received Receive(Cursor&, uint8_t* slot, size_t capacity, size_t& size, MdnsSource& source) override {
        if (waiting.empty()) return Received::None;
        Waiting next = std::move(waiting.front());
        waiting.pop_front();
        if (next.tooLarge || next.bytes.size() > capacity) return Received::TooLarge;
        std::copy(next.bytes.begin(), next.bytes.end(), slot);
        size = next.bytes.size();
        source = next.source;
        ++readsPerTurn.back();
        return Received::Packet;
    }
    bool Wait(HANDLE, DWORD) override { return true; }
    void Wake() override { ++wakes; }
    int wakes = 0;
    uint64_t Now() override { return now; }

    void Arrive(uint32_t from, std::vector<uint8_t> bytes) {
        waiting.push_back({false, MdnsSource{0, from, 5353}, std::move(bytes)});
    }
    // An IPv6 socket knows the interface a packet came over.
    void Arrive6(uint32_t ifIndex, const Ipv6Bytes& from, std::vector<uint8_t> bytes) {
        waiting.push_back({false, MdnsSource::Ipv6(ifIndex, from, 5353), std::move(bytes)});
    }
    void ArriveTooLarge() { waiting.push_back({true, {}, {}}); }
    // Queries that probe for the name on the interface, counted from `from`
    // up to the first announcement of it there.
    size_t ProbesBeforeAnnouncing(uint32_t ifIndex, const DnsName& name, size_t from) const {
        size_t probes = 0;
        for (size_t i = from; i < sent.size(); ++i) {
            const Packet& p = sent[i];
            if (p.ifIndex != ifIndex) continue;
            const auto& records = p.message.IsResponse() ? p.message.answers : p.message.authorities;
            bool named = std::any_of(records.begin(), records.end(),
                                     [&](const DnsRecord& r) { return r.name.Equals(name); });
            if (named && p.message.IsResponse()) break;
            if (named) ++probes;
        }
        return probes;
    }
    // Responses that announce the instance on the interface.
    size_t AnnouncementsOn(uint32_t ifIndex, const DnsName& instance) const {
        return std::count_if(sent.begin(), sent.end(), [&](const Packet& p) {
            return p.ifIndex == ifIndex && p.message.IsResponse() &&
                   std::any_of(p.message.answers.begin(), p.message.answers.end(), [&](const DnsRecord& r) {
                       return r.type == dns::kTypeSrv && r.name.Equals(instance);
                   });
        });
    }
};

class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }

    void SetUp() override {
        logcapture::Clear();
        auto owned = std::make_unique<FakeSockets>();
        sockets = owned.get();
        host = std::make_unique<MdnsHost>(std::move(owned));
        ASSERT_TRUE(host->Open());
    }

    DWORD Turn() {
        sockets->readsPerTurn.push_back(0);
        return host->Turn();
    }
    // Passes as the thread would, waiting only as long as each pass allows.
    void RunFor(uint64_t ms) {
        const uint64_t until = sockets->now + ms;
        while (sockets->now < until) sockets->now = std::min(until, sockets->now + std::max<DWORD>(1, Turn()));
        Turn();
    }
    std::shared_ptr<Operation> Browse() {
        auto op = std::make_shared<Operation>(Operation::Kind::Browse, nullptr, nullptr, "_vok-tu._tcp.");
        EXPECT_TRUE(op->Open());
        host->Add(op,
                  [](MdnsEngine& engine, uint64_t id, uint64_t now) { return engine.Browse(id, 0, kType, now); });
        return op;
    }
    std::shared_ptr<Operation> Register(const char* instance) {
        auto op = std::make_shared<Operation>(Operation::Kind::Register, nullptr, nullptr, "_vok-tu._tcp.");
        EXPECT_TRUE(op->Open());
        host->Add(op, [instance](MdnsEngine& engine, uint64_t id, uint64_t now) {
            return engine.Register(id, 0, instance, kType, 4242, {0}, now);
        });
        return op;
    }
    std::shared_ptr<Operation> QueryTxt(const char* instance) {
        auto op = std::make_shared<Operation>(Operation::Kind::Query, nullptr, nullptr, "_vok-tu._tcp.");
        EXPECT_TRUE(op->Open());
        host->Add(op, [instance](MdnsEngine& engine, uint64_t id, uint64_t now) {
            return engine.Query(id, 0, kType.Child(instance), dns::kTypeTxt, dns::kClassIn, now);
        });
        return op;
    }
    static bool Readable(const Operation& op) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<SOCKET>(op.SockFd()), &set);
        timeval now{0, 0};
        return ::select(0, &set, nullptr, nullptr, &now) == 1;
    }
    static std::set<std::string> Names(const std::vector<Operation::Reply>& replies) {
        std::set<std::string> names;
        for (const auto& reply : replies) names.insert(reply.name);
        return names;
    }

    FakeSockets* sockets = nullptr;
    std::unique_ptr<MdnsHost> host;
};

// A flood is read a batch at a time, and the pass after a full batch does not
// wait: every packet reaches the engine, none waits for a timer.
TEST_F(HostTest, PacketsAreReadInBatchesAndAllReachTheEngine) {
    auto browse = Browse();
    constexpr size_t kPackets = 2 * MdnsHost::kBatchPackets + 44;
    // From many addresses, so that no per-address cap of the engine applies.
    for (size_t i = 0; i < kPackets; ++i)
        sockets->Arrive(kAddressA + 2 + static_cast<uint32_t>(i), PtrPacket("Peer " + std::to_string(i)));
    EXPECT_EQ(Turn(), 0u);
    EXPECT_EQ(sockets->readsPerTurn.back(), MdnsHost::kBatchPackets);
    // Without threads the readers' pieces are read in turn: the engine
    // takes the packets in the order they came.
    std::vector<std::string> order;
    for (const auto& reply : browse->Take()) order.push_back(reply.name);
    std::vector<std::string> arrived;
    for (size_t i = 0; i < MdnsHost::kBatchPackets; ++i) arrived.push_back("Peer " + std::to_string(i));
    EXPECT_EQ(order, arrived);
    EXPECT_EQ(Turn(), 0u);
    EXPECT_EQ(sockets->readsPerTurn.back(), MdnsHost::kBatchPackets);
    EXPECT_GT(Turn(), 0u);
    EXPECT_EQ(sockets->readsPerTurn.back(), 44u);
    std::set<std::string> names = Names(browse->Take());
    EXPECT_EQ(names.size(), MdnsHost::kBatchPackets + 44);
    EXPECT_TRUE(names.count("Peer " + std::to_string(kPackets - 1)));
}

// A record query answered from the cache leaves the thread nothing to do
// sooner, so it is not woken: a browse of hundreds of instances whose
// applications then ask for each TXT record costs no pass per query. A
// query that must go to the network wakes it.
TEST_F(HostTest, OnlyWorkForTheThreadWakesIt) {
    Turn();
    auto browse = Browse();
    EXPECT_EQ(sockets->wakes, 1);
    Turn();
    sockets->Arrive(kAddressA + 9, PtrTxtPacket("Held"));
    Turn();
    ASSERT_EQ(Names(browse->Take()), std::set<std::string>{"Held"});
    auto held = QueryTxt("Held");
    EXPECT_EQ(sockets->wakes, 1);
    EXPECT_TRUE(Readable(*held));
    auto replies = held->Take();
    EXPECT_FALSE(Readable(*held));  // its socket is readable exactly while replies wait
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rdata, (std::vector<uint8_t>{3, 'a', '=', '1'}));
    auto unknown = QueryTxt("Unknown");
    EXPECT_EQ(sockets->wakes, 2);
    EXPECT_TRUE(unknown->Take().empty());
}

// A caller finds its operation and takes its replies while the engine holds
// the host's lock (here: while it sends a probe), as DNSServiceProcessResult
// does on the application's thread during a burst.
TEST_F(HostTest, RepliesAreTakenWhileTheEngineWorks) {
    auto browse = Browse();
    sockets->Arrive(kAddressA + 9, PtrPacket("Waiting"));
    Turn();
    std::set<std::string> taken;
    bool found = false;
    int sends = 0;
    std::future<void> caller;  // outlives the lock, so that a caller that waits for it ends
    sockets->onSend = [&] {
        if (sends++ > 0) return;
        caller = std::async(std::launch::async, [&] {
            found = host->Find(browse->Ref()) == browse;
            taken = Names(browse->Take());
        });
        EXPECT_EQ(caller.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    };
    auto reg = Register("Prober");
    RunFor(1000);
    sockets->onSend = nullptr;
    ASSERT_GT(sends, 0);
    caller.wait();
    EXPECT_TRUE(found);
    EXPECT_EQ(taken, std::set<std::string>{"Waiting"});
}

// A caller delivering what it took takes again before it ends: replies that
// come meanwhile send no byte, and the end sends one only for replies it
// left behind, so that the socket is readable exactly while replies wait.
TEST_F(HostTest, RepliesThatComeWhileACallerDeliversSendNoByte) {
    auto browse = Browse();
    auto arrive = [&](const char* instance) {
        sockets->Arrive(kAddressA + 9, PtrPacket(instance));
        Turn();
    };
    arrive("First");
    ASSERT_TRUE(Readable(*browse));
    EXPECT_EQ(Names(browse->Take()), std::set<std::string>{"First"});
    arrive("During");
    EXPECT_FALSE(Readable(*browse));
    EXPECT_EQ(Names(browse->Take()), std::set<std::string>{"During"});
    EXPECT_TRUE(browse->Take().empty());
    host->EndDelivery(*browse);
    EXPECT_FALSE(Readable(*browse));
    arrive("Later");
    EXPECT_TRUE(Readable(*browse));
    EXPECT_EQ(Names(browse->Take()), std::set<std::string>{"Later"});
    arrive("Left");
    host->EndDelivery(*browse);  // the caller stopped before taking it
    EXPECT_TRUE(Readable(*browse));
    EXPECT_EQ(Names(browse->Take()), std::set<std::string>{"Left"});
    EXPECT_FALSE(Readable(*browse));
}

// Datagrams too large for a slot and packets from outside every subnet of
// ours are dropped, counted and logged; the packets among them still count.
TEST_F(HostTest, OversizedAndForeignPacketsAreDroppedAndCounted) {
    auto browse = Browse();
    sockets->ArriveTooLarge();
    sockets->Arrive(0xC0A80505, PtrPacket("Foreign"));  // 192.168.5.5
    sockets->Arrive(kAddressA + 9, PtrPacket("Near"));
    sockets->ArriveTooLarge();
    Turn();
    EXPECT_EQ(sockets->readsPerTurn.back(), 2u);
    EXPECT_EQ(Names(browse->Take()), std::set<std::string>{"Near"});
    // The first drop is logged at once, later ones with the next line.
    EXPECT_TRUE(logcapture::Contains(
        "dnssd: dropped 1 packets larger than 9000 bytes and 0 from outside our subnets so far"));
    sockets->now += 10000;
    sockets->ArriveTooLarge();
    Turn();
    EXPECT_TRUE(logcapture::Contains(
        "dnssd: dropped 3 packets larger than 9000 bytes and 1 from outside our subnets so far"));
}

// An IPv6 packet comes with the interface its socket joined on, so no subnet
// is looked up; what it brings is one instance with the same peer's IPv4
// answer, and a packet for an interface not in use goes nowhere.
TEST_F(HostTest, IPv6PacketsComeWithTheirInterface) {
    const Ipv6Bytes peer = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x63};
    sockets->interfaces = {kLinkA,
                           MdnsInterface::Ipv6(kIfA, {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}})};
    RunFor(MdnsHost::kScanIntervalMs);
    EXPECT_EQ(sockets->memberships, (std::vector<std::string>{"join 2", "join 2"}));
    auto browse = Browse();
    sockets->Arrive6(kIfA, peer, PtrPacket("Both"));
    sockets->Arrive(kAddressA + 9, PtrPacket("Both"));
    sockets->Arrive6(kIfB, peer, PtrPacket("Elsewhere"));
    Turn();
    EXPECT_EQ(sockets->readsPerTurn.back(), 3u);
    auto replies = browse->Take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].name, "Both");
    EXPECT_EQ(replies[0].ifIndex, kIfA);
    EXPECT_FALSE(logcapture::Contains("from outside our subnets"));
}

// The list of interfaces is read once a second: one that goes is left, one
// that comes is joined, probed on and announced on; one whose join fails is
// not used until a later join succeeds.
TEST_F(HostTest, InterfacesThatComeAndGoAreJoinedLeftAndAnnouncedOn) {
    auto reg = Register("Host Test");
    const DnsName instance = kType.Child("Host Test");
    RunFor(3000);
    ASSERT_EQ(Names(reg->Take()), std::set<std::string>{"Host Test"});
    EXPECT_GT(sockets->AnnouncementsOn(kIfA, instance), 0u);
    EXPECT_EQ(sockets->memberships, std::vector<std::string>{"join 2"});

    sockets->refused.insert(kAddressB);
    sockets->interfaces = {kLinkB};
    RunFor(MdnsHost::kScanIntervalMs);
    EXPECT_EQ(sockets->memberships, (std::vector<std::string>{"join 2", "leave 2"}));
    EXPECT_TRUE(logcapture::Contains("dnssd: interface 2 (10.0.0.1) withdrawn"));
    EXPECT_EQ(sockets->AnnouncementsOn(kIfB, instance), 0u);

    sockets->refused.clear();
    const size_t before = sockets->sent.size();
    RunFor(MdnsHost::kScanIntervalMs + 2000);
    EXPECT_EQ(sockets->memberships, (std::vector<std::string>{"join 2", "leave 2", "join 3"}));
    EXPECT_TRUE(logcapture::Contains("dnssd: interface 3 (10.80.0.1) in use"));
    EXPECT_GT(sockets->AnnouncementsOn(kIfB, instance), 0u);
    EXPECT_EQ(sockets->ProbesBeforeAnnouncing(kIfB, instance, before), 3u);
    EXPECT_TRUE(std::all_of(sockets->sent.begin() + before, sockets->sent.end(),
                            [](const FakeSockets::Packet& p) { return p.ifIndex == kIfB; }));
}

// An address that moves to another interface within a scan (an adapter made
// anew, a virtual switch that takes over the adapter's address): the group is
// joined on the interface, so the new one is joined and the old one left.
TEST_F(HostTest, AnAddressThatMovesToAnotherInterfaceIsJoinedOnIt) {
    RunFor(1000);
    ASSERT_EQ(sockets->memberships, std::vector<std::string>{"join 2"});
    sockets->interfaces = {MdnsInterface{kIfB, kAddressA, kMask}};
    RunFor(MdnsHost::kScanIntervalMs);
    EXPECT_TRUE(logcapture::Contains("dnssd: interface 3 (10.0.0.1) in use"));
    EXPECT_EQ(sockets->memberships, (std::vector<std::string>{"join 2", "leave 2", "join 3"}));
}

// New work (an operation added, a TXT record changed) wakes the host's
// thread at once instead of waiting for its next timer; a wake that comes
// before the wait is not lost.
TEST(SocketWaitTest, AWakeEndsTheWait) {
    SocketWait wait;
    UniqueHandle stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<SOCKET> ready;
    wait.Wake();
    EXPECT_EQ(wait.Wait(stop.get(), 0, ready), SocketWait::Result::Woken);
    EXPECT_EQ(wait.Wait(stop.get(), 0, ready), SocketWait::Result::TimedOut);
    std::thread waker([&] {
        ::Sleep(50);
        wait.Wake();
    });
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(wait.Wait(stop.get(), 20000, ready), SocketWait::Result::Woken);
    EXPECT_LT(::GetTickCount64() - start, 10000u);
    waker.join();
}

// A caller that keeps finding other work waits 0 ms each time: a socket
// that became readable since the last look must still be reported.
TEST(SocketWaitTest, AWaitOfNoTimeSeesASocketThatBecameReadable) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    UniqueSocket receiver(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    UniqueSocket sender(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    ASSERT_TRUE(receiver && sender);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ASSERT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    UniqueHandle stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<SOCKET> ready;
    {
        SocketWait wait;
        wait.Add(receiver.get());
        EXPECT_EQ(wait.Wait(stop.get(), 0, ready), SocketWait::Result::TimedOut);  // the first look: nothing
        char byte = 1;
        ASSERT_EQ(::sendto(sender.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
        SocketWait::Result result = SocketWait::Result::TimedOut;
        for (ULONGLONG start = ::GetTickCount64();
             result == SocketWait::Result::TimedOut && ::GetTickCount64() - start < 3000; ::Sleep(1))
            result = wait.Wait(stop.get(), 0, ready);
        EXPECT_EQ(result, SocketWait::Result::Readable);
        EXPECT_EQ(ready, (std::vector<SOCKET>{receiver.get()}));
    }
    ::WSACleanup();
}

}  // namespace
