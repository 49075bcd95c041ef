// One DNSServiceRef: its reply callback, the replies waiting for
// DNSServiceProcessResult, and the loopback socket that select sees readable
// while replies wait between calls (one byte is sent to it when the queue
// stops being empty, and read with the queue).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "BrowseMerge.h"
#include "DnsName.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/dnssd/DnssdTypes.h"

class Operation {
public:
    // A Connection only carries the replies of the operations that share it
    // (kDNSServiceFlagsShareConnection): they have no socket of their own.
    enum class Kind { Register, Browse, Query, Connection };
    struct Reply {
        DNSServiceFlags flags = 0;
        uint32_t ifIndex = 0;
        std::string name;  // instance name, or the escaped full name of a record
        uint16_t type = 0;
        uint16_t rclass = 0;
        std::vector<uint8_t> rdata;
        uint32_t ttl = 0;
        std::string domain = "local.";  // the domain the reply came from

        static Reply Registered(const std::string& instance);
        static Reply Browsed(bool add, uint32_t ifIndex, const std::string& instance);
        static Reply Record(bool add, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                            const std::vector<uint8_t>& rdata, uint32_t ttl);
    };

    // regtype is the service type as replies give it ("_x._tcp.").
    Operation(Kind kind, void* callback, void* context, std::string regtype);
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Creates the loopback socket; false when Winsock refuses.
    bool Open();
    // Makes this a sharer of the connection with that id (no socket).
    void Share(uint64_t connection) { connection_ = connection; }
    // The connection this operation shares; 0 for none.
    uint64_t Connection() const { return connection_; }
    Kind GetKind() const { return kind_; }
    DNSServiceRef Ref() { return reinterpret_cast<DNSServiceRef>(this); }
    uint64_t Id() const { return reinterpret_cast<uint64_t>(this); }
    int SockFd() const { return static_cast<int>(notify_.get()); }

    // Any thread: the queue has a lock of its own, so that a caller taking
    // its replies never waits for the engine. Push is true when the socket's
    // byte is due: the queue was empty, no caller is delivering its replies
    // and no byte is on its way. The engine then sends it by Signal, after
    // the host's lock is left. Take empties the queue and reads the byte; a
    // browse's replies from its two sources are merged (BrowseMerge).
    //
    // A caller that takes replies from the socket delivers them until Take
    // finds none, then calls EndDelivery: replies that come meanwhile need
    // no byte (a server call under Wine, hundreds in a burst), since the
    // caller takes them before it returns. EndDelivery is true when some came
    // after the last take: the byte is due after all.
    bool Push(Reply reply);
    std::vector<Reply> Take();
    bool EndDelivery();
    // A connection's: the sharer (by id) has replies waiting; true when none
    // had, so that the connection's byte is due (as with Push). TakeReady
    // hands out the sharers in the order their replies came, and reads the
    // byte.
    bool MarkReady(uint64_t sharer);
    std::vector<uint64_t> TakeReady();
    // Sends the one byte through `sender`; any thread, no lock.
    void Signal(SOCKET sender) const;

    // Calls the reply callback on the calling thread.
    void Deliver(const Reply& reply, bool moreComing);

    // Held while replies are delivered; deallocation takes it too, so that it
    // waits for a delivery on another thread but not for one on its own.
    CriticalSection delivery;
    std::atomic<bool> cancelled{false};

private:
    // The socket's bytes are counted as they are decided on (`bytes_`),
    // before they are sent: a take claims one under the lock and reads it
    // after, since a read is a server call under Wine, which may take
    // milliseconds in a burst, and the engine must not wait for it to queue
    // a reply. A byte not there yet is counted again, and read by a later
    // take: the socket never stays readable with nothing to deliver.
    bool ClaimByte();
    void ReadByte();
    // Empties the queue (pending_ or ready_) and reads a byte claimed.
    template <typename Entry>
    std::vector<Entry> TakeQueue(std::vector<Entry>& queue);
    // Whether the queue's new first entry calls for a byte; under queueLock_.
    bool ByteDue(bool queueWasEmpty);

    Kind kind_;
    void* callback_;
    void* context_;
    std::string regtype_;
    UniqueSocket notify_;
    sockaddr_in address_{};
    CriticalSection queueLock_;  // guards the five below
    std::vector<Reply> pending_;
    uint64_t connection_ = 0;
    std::vector<uint64_t> ready_;  // a connection's sharers with replies waiting
    BrowseMerge merge_;
    bool delivering_ = false;  // a caller has taken replies and will take again
    unsigned bytes_ = 0;       // bytes decided on that no take has claimed
};
