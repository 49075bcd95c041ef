/*
 * Runs one multicast DNS engine for the process and carries data between its sockets and the
 * operations of callers. The engine thread loops over Turn, which refreshes the interfaces,
 * gathers datagrams through the readers, feeds them to the engine and works out how long to sleep.
 * What the engine reports comes back through the reply overrides into Queue, which stores it on
 * the operation and notes whom to signal; leaving the lock then sends those signals. Callers enter
 * from their own threads through Add, Find, TakeShared and Remove. Open must come before Turn or
 * Add, since it creates the engine both use.
 */
#include "MdnsHost.h"

#include <algorithm>

#include "OpenOnce.h"
#include "ProviderLog.h"
#include "WinsockMdnsSockets.h"

namespace {

// Slot i of a piece starts at i * kSlotBytes; ReceivePiece writes by this rule and DeliverPiece
// reads by it.
constexpr size_t kSlotBytes = dns::kMaxPacket + 1;
constexpr uint64_t kDropLogIntervalMs = 10000;

}  // namespace

std::string MdnsHost::ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer size with the terminator and comes back as the length without it, so
    // it can size the string below.
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return "Windows";
    return std::string(name, size);
}

MdnsHost* MdnsHost::Get() {
    // Whichever step fails, the unique_ptrs release what was opened before it and the result is
    // null.
    return OpenOnce<MdnsHost>([]() -> std::unique_ptr<MdnsHost> {
        std::unique_ptr<MdnsSockets> sockets = WinsockMdnsSockets::Open();
        if (!sockets) return nullptr;
        std::unique_ptr<MdnsHost> host(new MdnsHost(std::move(sockets)));
        if (!host->Open() || !host->StartThread()) return nullptr;
        return host;
    });
}

MdnsHost::MdnsHost(std::unique_ptr<MdnsSockets> sockets) : sockets_(std::move(sockets)) {
    for (Reader& reader : readers_)
        for (Piece& piece : reader.pieces) {
            // Sized once here: ReceivePiece clears the datagram list but keeps its capacity, so
            // reading a burst needs no allocation for these buffers.
            piece.bytes.resize(kPacketsPerPiece * kSlotBytes);
            piece.datagrams.reserve(kPacketsPerPiece);
        }
}

bool MdnsHost::Open() {
    signal_.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!signal_) {
        ProviderLog("dnssd: socket failed with error %d", ::WSAGetLastError());
        return false;
    }
    uint64_t now = sockets_->Now();
    engine_ = std::make_unique<MdnsEngine>(*this, *this, ComputerName(),
                                           static_cast<uint32_t>(now ^ ::GetCurrentProcessId()), now);
    engine_->AskUnicastReplies(sockets_->AloneOnPort());
    // Needs engine_, which receives the list. The first Turn thus starts with interfaces known and
    // the next scan already planned.
    ScanInterfaces(now);
    return true;
}

bool MdnsHost::StartThread() {
    // The thread runs code of this module until the process ends.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&MdnsHost::ComputerName), &pinned);
    // Without its thread the engine thread reads a reader's pieces itself.
    for (Reader& reader : readers_)
        if (!reader.thread.Start()) ProviderLog("dnssd: a read-ahead thread could not be started");
    // The host lives as long as the process, so the body may use it.
    if (int error = worker_.Start([this](WorkerSignals& signals) { Loop(signals); }); error != 0) {
        ProviderLog("dnssd: the engine thread could not be started (error %d)", error);
        return false;
    }
    return true;
}

void MdnsHost::Loop(WorkerSignals& signals) {
    for (;;)
        if (!sockets_->Wait(signals.StopEvent(), Turn())) return;
}

// Works in rounds over two sets of pieces: while the readers fill one set, this thread delivers
// the other. With 2 readers and 4 packets a piece, a full round brings 8, so 16 full rounds reach
// kBatchPackets.
DWORD MdnsHost::Turn() {
    uint64_t now = sockets_->Now();
    if (now >= nextScan_) ScanInterfaces(now);
    // No read is under way outside this loop, so that the interfaces'
    // sockets change (ScanInterfaces) only while none is.
    size_t reading = 0;  // the piece of each reader that is being read
    auto readNext = [&] {
        for (Reader& reader : readers_)
            reader.thread.Begin(
                [this, &reader, piece = &reader.pieces[reading]] { ReceivePiece(reader.cursor, *piece); });
    };
    size_t count = 0;
    bool more = true;
    readNext();
    for (bool next = true; next;) {
        // A full piece means more may wait.
        more = false;
        for (Reader& reader : readers_) {
            // The piece may be looked at only after this; until then the reader may still be
            // writing to it.
            reader.thread.Finish();
            const Piece& piece = reader.pieces[reading];
            count += piece.datagrams.size();
            more = more || piece.full;
        }
        const size_t read = reading;
        reading ^= 1;
        next = more && count < kBatchPackets;
        // Started before the delivery below, into the other set of pieces. When `next` is false
        // nothing is started, so the loop ends with no read under way.
        if (next) readNext();
        for (Reader& reader : readers_) DeliverPiece(reader.pieces[read]);
    }
    Locked guard(*this);
    now = sockets_->Now();
    uint64_t next = std::min(engine_->Run(now), nextScan_);
    // A full batch means more may wait: read on without sleeping.
    wakeAt_ = more ? now : std::max(now, std::min(next, now + 1000));
    return static_cast<DWORD>(wakeAt_ - now);
}

void MdnsHost::ScanInterfaces(uint64_t now) {
    std::vector<MdnsInterface> found = sockets_->ReadInterfaces();  // outside the lock: it may take a while
    Locked guard(*this);
    nextScan_ = now + kScanIntervalMs;
    std::vector<MdnsInterface> usable;
    for (const auto& old : joined_)
        if (std::none_of(found.begin(), found.end(),
                         [&](const MdnsInterface& i) { return i.SameMembership(old); }))
            sockets_->Leave(old);
    for (const auto& iface : found) {
        bool already = std::any_of(joined_.begin(), joined_.end(),
                                   [&](const MdnsInterface& i) { return i.SameMembership(iface); });
        // The freshly read entry is kept even for an old membership, so its other details stay
        // current. One that fails to join stays out of joined_ and is tried again at the next
        // scan.
        if (already || sockets_->Join(iface)) usable.push_back(iface);
    }
    joined_ = usable;
    engine_->SetInterfaces(usable, now);
}

void MdnsHost::ReceivePiece(MdnsSockets::Cursor& cursor, Piece& piece) {
    piece.datagrams.clear();
    piece.tooLarge = 0;
    piece.full = false;
    while (piece.datagrams.size() < kPacketsPerPiece) {
        Datagram datagram;
        // The slot follows from the packets kept so far, so a datagram refused as too large leaves
        // its slot to the next one.
        uint8_t* slot = piece.bytes.data() + piece.datagrams.size() * kSlotBytes;
        switch (sockets_->Receive(cursor, slot, kSlotBytes, datagram.size, datagram.source)) {
        case MdnsSockets::Received::None:
            return;
        case MdnsSockets::Received::TooLarge:
            ++piece.tooLarge;
            continue;
        case MdnsSockets::Received::Packet:
            piece.datagrams.push_back(datagram);
            break;
        }
    }
    // Reached only with all slots taken; running out of packets returns earlier and leaves `full`
    // false.
    piece.full = true;
}

void MdnsHost::DeliverPiece(Piece& piece) {
    // Counted here rather than in ReceivePiece, so only the thread that runs Turn touches the drop
    // counters.
    for (uint32_t i = 0; i < piece.tooLarge; ++i) CountDrop(droppedTooLarge_, sockets_->Now());
    if (piece.datagrams.empty()) return;
    Locked guard(*this);
    uint64_t now = sockets_->Now();
    for (size_t i = 0; i < piece.datagrams.size(); ++i) {
        Datagram& datagram = piece.datagrams[i];
        // Index 0 means the socket could not tell the interface. If the subnet lookup gives 0 too,
        // the packet is dropped.
        if (datagram.source.ifIndex == 0) datagram.source.ifIndex = engine_->InterfaceFor(datagram.source.address);
        if (datagram.source.ifIndex == 0) {
            CountDrop(droppedForeign_, now);
            continue;
        }
        engine_->Receive(datagram.source, piece.bytes.data() + i * kSlotBytes, datagram.size, now);
    }
}

MdnsHost::Locked::Locked(MdnsHost& host) : host_(host) { host_.lock_.Enter(); }

MdnsHost::Locked::~Locked() {
    std::vector<std::shared_ptr<Operation>> due;
    // Emptied while the lock is still held, as other threads may fill it right after. The shared
    // pointers keep each operation alive until its signal is sent, even if Remove runs in between.
    due.swap(host_.toSignal_);
    host_.lock_.Leave();
    for (const auto& op : due) op->Signal(host_.signal_.get());
}

void MdnsHost::CountDrop(uint32_t& counter, uint64_t now) {
    ++counter;
    // The first drop is logged, since dropLogAfter_ starts at 0. After a line at 20000, drops
    // before 30000 only raise the totals, which the next line then shows.
    if (now < dropLogAfter_) return;
    ProviderLog("dnssd: dropped %u packets larger than %zu bytes and %u from outside our subnets so far",
                droppedTooLarge_, dns::kMaxPacket, droppedForeign_);
    dropLogAfter_ = now + kDropLogIntervalMs;
}

void MdnsHost::Wake() { sockets_->Wake(); }

void MdnsHost::Add(const std::shared_ptr<Operation>& op, const Start& start) {
    bool sooner;
    {
        Locked guard(*this);
        {
            CriticalSection::Guard table(tableLock_);
            // Entered before `start` runs, because the engine may answer at once and Queue finds
            // the operation only through this table. lock_ is taken before tableLock_, here and in
            // Remove; the opposite order could deadlock.
            operations_[op->Id()] = op;
        }
        // With wakeAt_ at 5200, work due at 5050 wakes the thread, while UINT64_MAX does not.
        sooner = start(*engine_, op->Id(), sockets_->Now()) < wakeAt_;
    }
    // A query answered from the cache leaves nothing for the thread to do
    // sooner than it planned: hundreds of them in a burst then cost it no
    // extra passes. Only the new operation's own work is asked for: the
    // engine's next event over all of its cache and queries would cost each
    // of those hundreds a walk over everything the others added.
    if (sooner) Wake();
}

std::shared_ptr<Operation> MdnsHost::Find(DNSServiceRef ref) {
    CriticalSection::Guard table(tableLock_);
    // The reference is only compared as a number, never dereferenced, so one that is no longer in
    // the table yields null.
    auto found = operations_.find(reinterpret_cast<uint64_t>(ref));
    return found == operations_.end() ? nullptr : found->second;
}

void MdnsHost::Remove(const std::shared_ptr<Operation>& op) {
    Locked guard(*this);
    // Cancelled and erased under one hold of lock_, so the engine cannot report on the operation
    // between the two steps.
    engine_->Cancel(op->Id());
    CriticalSection::Guard table(tableLock_);
    operations_.erase(op->Id());
}

bool MdnsHost::UpdateTxt(const Operation& op, std::vector<uint8_t> txt, uint32_t ttl) {
    bool updated;
    {
        Locked guard(*this);
        updated = engine_->UpdateTxt(op.Id(), std::move(txt), ttl, sockets_->Now());
    }
    // Wakes whatever the outcome, after the lock is released, so the thread does not wake only to
    // wait for it.
    Wake();
    return updated;
}

std::vector<MdnsHost::SharerReplies> MdnsHost::TakeShared(Operation& connection) {
    std::vector<SharerReplies> taken;
    const std::vector<uint64_t> ready = connection.TakeReady();
    {
        CriticalSection::Guard table(tableLock_);
        for (uint64_t id : ready) {
            auto found = operations_.find(id);
            if (found == operations_.end()) continue;  // deallocated meanwhile
            taken.push_back(SharerReplies{found->second, {}});
        }
    }
    // Taken after the table lock is released; the shared pointers keep the sharers valid if they
    // are removed meanwhile.
    for (auto& each : taken) each.replies = each.sharer->Take();
    return taken;
}

void MdnsHost::EndDelivery(Operation& op) {
    if (op.EndDelivery()) op.Signal(signal_.get());
}

std::vector<std::shared_ptr<Operation>> MdnsHost::Sharers(const Operation& connection) {
    CriticalSection::Guard table(tableLock_);
    std::vector<std::shared_ptr<Operation>> sharers;
    for (const auto& [id, op] : operations_)
        if (op->Connection() == connection.Id()) sharers.push_back(op);
    return sharers;
}

// The caller must hold lock_, which guards toSignal_ and suffices for reading the table. A reply
// for an unknown id is discarded. For operation 7 sharing connection 3, the reply is stored on 7,
// but 3 is marked and signalled.
void MdnsHost::Queue(uint64_t op, Operation::Reply reply) {
    auto found = operations_.find(op);
    if (found == operations_.end() || !found->second->Push(std::move(reply))) return;
    if (uint64_t connection = found->second->Connection(); connection != 0) {
        auto shared = operations_.find(connection);
        if (shared != operations_.end() && shared->second->MarkReady(op)) toSignal_.push_back(shared->second);
        return;
    }
    toSignal_.push_back(found->second);
}

void MdnsHost::QueueWideArea(uint64_t op, Operation::Reply reply) {
    // Unlike the engine's callbacks, which run inside a Locked scope already, this call has to
    // take the lock itself.
    Locked guard(*this);
    Queue(op, std::move(reply));
}

void MdnsHost::Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) {
    sockets_->Send(iface, packet);
}

void MdnsHost::SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) {
    sockets_->SendTo(iface, to, packet);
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

// Passed as an argument, not as the format, so a percent sign in the line is printed as it is.
void MdnsHost::Log(const std::string& line) { ProviderLog("%s", line.c_str()); }
