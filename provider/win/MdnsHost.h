// The process's one mDNS engine, its sockets (MdnsSockets), its thread and
// the threads that read the sockets ahead of it during a burst (ReadAhead).
// Started by the first operation; it runs until the process ends (the module
// pins itself, so no unload can pull the code from under the thread, and no
// DllMain ever waits for it). One lock serialises the engine and the changes
// of the operation table; the engine's reports are queued on their operation
// and delivered later by DNSServiceProcessResult on the caller's thread,
// which finds the operation and takes its replies without that lock, so that
// it never waits while the engine reads a burst of packets.
#pragma once

#include <winsock2.h>

#include <functional>
#include <map>
#include <memory>

#include "MdnsEngine.h"
#include "MdnsSockets.h"
#include "Operation.h"
#include "ReadAhead.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"

class MdnsHost : public MdnsTransport, public MdnsListener {
public:
    // A pass reads at most kBatchPackets in rounds: each of kReaders reads
    // a piece of kPacketsPerPiece at once, and the pieces of a round are
    // handed to the engine as soon as they are read, while the next round is
    // read (ReadAhead). Under Wine a read is two calls to the server, about
    // 0.07 ms each datagram on an idle machine and 0.1 ms in a burst; reads
    // on several threads overlap their waits for the server. The packets of
    // one round may reach the engine in another order than they came, as
    // UDP may deliver them; rounds keep their order.
    static constexpr size_t kBatchPackets = 128;
    static constexpr size_t kPacketsPerPiece = 4;
    static constexpr size_t kReaders = 2;
    static constexpr uint64_t kScanIntervalMs = 1000;

    // Null when Winsock, the socket or the thread cannot be had.
    static MdnsHost* Get();
    // The default instance name and the host name's first label.
    static std::string ComputerName();

    // Starts the operation on the engine; returns when the engine first has
    // work for it (UINT64_MAX: none).
    using Start = std::function<uint64_t(MdnsEngine& engine, uint64_t op, uint64_t now)>;
    // Adds the operation and runs `start` for it on the engine; the thread is
    // woken when that work is due before its planned pass.
    void Add(const std::shared_ptr<Operation>& op, const Start& start);
    std::shared_ptr<Operation> Find(DNSServiceRef ref);
    // Cancels the operation in the engine and forgets it.
    void Remove(const std::shared_ptr<Operation>& op);
    bool UpdateTxt(const Operation& op, std::vector<uint8_t> txt, uint32_t ttl);
    // A connection's sharers with replies waiting, in the order the replies
    // came, each with its replies taken.
    struct SharerReplies {
        std::shared_ptr<Operation> sharer;
        std::vector<Operation::Reply> replies;
    };
    std::vector<SharerReplies> TakeShared(Operation& connection);
    // The caller has delivered what it took (Operation::EndDelivery); sends
    // the byte when replies came after its last take.
    void EndDelivery(Operation& op);
    // The operations that share the connection.
    std::vector<std::shared_ptr<Operation>> Sharers(const Operation& connection);
    // A reply of the wide-area client (WideAreaHost) for the operation.
    void QueueWideArea(uint64_t op, Operation::Reply reply);

    // A host on these sockets whose thread has not started; a test drives
    // it by Turn. False from Open when the loopback socket cannot be had.
    explicit MdnsHost(std::unique_ptr<MdnsSockets> sockets);
    bool Open();
    // One pass of the thread's loop: the interfaces when due, one batch of
    // packets, what the engine has due. Returns how long the loop may wait
    // for packets before the next pass.
    DWORD Turn();

private:
    bool StartThread();
    void Loop(WorkerSignals& signals);
    // Reads the adapters, then joins and leaves under the lock.
    void ScanInterfaces(uint64_t now);
    struct Datagram {
        MdnsSource source;
        size_t size = 0;
    };
    // The packets of one piece, each in a slot of dns::kMaxPacket + 1 bytes.
    struct Piece {
        std::vector<uint8_t> bytes;
        std::vector<Datagram> datagrams;
        uint32_t tooLarge = 0;  // packets refused as too large while reading
        bool full = false;      // more may wait
    };
    // A reader of the sockets: its thread, where it goes on, and its two
    // pieces, one read while the other is handed to the engine.
    struct Reader {
        MdnsSockets::Cursor cursor;
        Piece pieces[2];
        ReadAhead thread;  // last: its jobs use the pieces and the cursor
    };
    // Reads what waits on the sockets into the piece, up to a piece, without
    // the lock; on the reader's thread, which touches nothing else.
    void ReceivePiece(MdnsSockets::Cursor& cursor, Piece& piece);
    // Hands the piece to the engine under the lock. Its replies reach their
    // callers as the lock is left, while the rest of a burst is still being
    // read: under Wine each read is two server calls (about 0.1 ms in a burst),
    // and a whole batch read first would hold back its first replies by
    // milliseconds.
    void DeliverPiece(Piece& piece);
    // Counted, and logged at most every kDropLogIntervalMs.
    void CountDrop(uint32_t& counter, uint64_t now);
    void Wake();
    void Queue(uint64_t op, Operation::Reply reply);

    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override;
    void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) override;
    void RegisterReply(uint64_t op, const std::string& instance) override;
    void BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) override;
    void QueryReply(uint64_t op, bool add, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                    const std::vector<uint8_t>& rdata, uint32_t ttl) override;
    void Log(const std::string& line) override;

    // The host's lock; leaving it sends the byte of each operation whose
    // reply queue stopped being empty meanwhile, so that no caller waits for
    // those sends (hundreds in a burst) to take the lock.
    class [[nodiscard]] Locked {
    public:
        explicit Locked(MdnsHost& host);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        MdnsHost& host_;
    };

    CriticalSection lock_;
    // The table is changed under both locks and read under either: the
    // engine reads it under lock_, callers that look an operation up under
    // tableLock_ alone, which is never held for long.
    CriticalSection tableLock_;
    std::vector<std::shared_ptr<Operation>> toSignal_;
    std::unique_ptr<MdnsSockets> sockets_;
    UniqueSocket signal_;
    Reader readers_[kReaders];
    uint32_t droppedTooLarge_ = 0;
    uint32_t droppedForeign_ = 0;
    uint64_t dropLogAfter_ = 0;
    std::vector<MdnsInterface> joined_;
    std::map<uint64_t, std::shared_ptr<Operation>> operations_;
    std::unique_ptr<MdnsEngine> engine_;
    uint64_t nextScan_ = 0;
    // When the thread looks at the engine next unless woken (set by Turn).
    uint64_t wakeAt_ = 0;
    Worker worker_;
};
