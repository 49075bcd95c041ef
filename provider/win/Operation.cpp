#include "Operation.h"

#include <ws2tcpip.h>

Operation::Operation(Kind kind, void* callback, void* context, std::string regtype)
    : kind_(kind), callback_(callback), context_(context), regtype_(std::move(regtype)) {}

bool Operation::Open() {
    notify_.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!notify_) return false;
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address_.sin_port = 0;
    int length = sizeof address_;
    u_long nonBlocking = 1;
    if (::bind(notify_.get(), reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        ::getsockname(notify_.get(), reinterpret_cast<sockaddr*>(&address_), &length) != 0 ||
        ::ioctlsocket(notify_.get(), FIONBIO, &nonBlocking) != 0) {
        notify_.reset();
        return false;
    }
    return true;
}

Operation::Reply Operation::Reply::Registered(const std::string& instance) {
    Reply reply;
    reply.flags = kDNSServiceFlagsAdd;
    reply.name = instance;
    return reply;
}

Operation::Reply Operation::Reply::Browsed(bool add, uint32_t ifIndex, const std::string& instance) {
    Reply reply;
    reply.flags = add ? DNSServiceFlags{kDNSServiceFlagsAdd} : DNSServiceFlags{0};
    reply.ifIndex = ifIndex;
    reply.name = instance;
    return reply;
}

Operation::Reply Operation::Reply::Record(bool add, uint32_t ifIndex, const DnsName& name, uint16_t type,
                                          uint16_t rclass, const std::vector<uint8_t>& rdata, uint32_t ttl) {
    Reply reply = Browsed(add, ifIndex, name.ToText());
    reply.type = type;
    reply.rclass = rclass;
    reply.rdata = rdata;
    reply.ttl = ttl;
    return reply;
}

bool Operation::Push(Reply reply) {
    CriticalSection::Guard guard(queueLock_);
    if (kind_ == Kind::Browse &&
        !merge_.Apply((reply.flags & kDNSServiceFlagsAdd) != 0, reply.name, reply.ifIndex, reply.domain))
        return false;
    pending_.push_back(std::move(reply));
    return ByteDue(pending_.size() == 1);
}

bool Operation::ByteDue(bool queueWasEmpty) {
    // A sharer has no socket: its first reply marks it ready on its connection.
    if (!notify_) return queueWasEmpty;
    // A caller delivering takes again before it ends; a byte already on its
    // way wakes a caller anyway.
    if (!queueWasEmpty || delivering_ || bytes_ > 0) return false;
    ++bytes_;
    return true;
}

bool Operation::EndDelivery() {
    CriticalSection::Guard guard(queueLock_);
    delivering_ = false;
    return ByteDue(kind_ == Kind::Connection ? !ready_.empty() : !pending_.empty());
}

void Operation::Signal(SOCKET sender) const {
    char byte = 1;
    ::sendto(sender, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
}

template <typename Entry>
std::vector<Entry> Operation::TakeQueue(std::vector<Entry>& queue) {
    std::vector<Entry> taken;
    bool claimed;
    {
        CriticalSection::Guard guard(queueLock_);
        claimed = ClaimByte();
        if (!queue.empty()) delivering_ = true;
        taken.swap(queue);
    }
    if (claimed) ReadByte();
    return taken;
}

std::vector<Operation::Reply> Operation::Take() { return TakeQueue(pending_); }

bool Operation::MarkReady(uint64_t sharer) {
    CriticalSection::Guard guard(queueLock_);
    ready_.push_back(sharer);
    return ByteDue(ready_.size() == 1);
}

std::vector<uint64_t> Operation::TakeReady() { return TakeQueue(ready_); }

bool Operation::ClaimByte() {
    if (!notify_ || bytes_ == 0) return false;
    --bytes_;
    return true;
}

void Operation::ReadByte() {
    char byte[16];
    if (::recv(notify_.get(), byte, sizeof byte, 0) > 0) return;
    // Decided on but not sent or not arrived yet: a later take reads it.
    CriticalSection::Guard guard(queueLock_);
    ++bytes_;
}

void Operation::Deliver(const Reply& reply, bool moreComing) {
    if (callback_ == nullptr) return;
    DNSServiceFlags flags =
        reply.flags | (moreComing ? DNSServiceFlags{kDNSServiceFlagsMoreComing} : DNSServiceFlags{0});
    DNSServiceRef self = Ref();
    switch (kind_) {
    case Kind::Register:
        reinterpret_cast<DNSServiceRegisterReply>(callback_)(self, flags, kDNSServiceErr_NoError,
                                                             reply.name.c_str(), regtype_.c_str(),
                                                             reply.domain.c_str(), context_);
        break;
    case Kind::Browse:
        reinterpret_cast<DNSServiceBrowseReply>(callback_)(self, flags, reply.ifIndex, kDNSServiceErr_NoError,
                                                           reply.name.c_str(), regtype_.c_str(),
                                                           reply.domain.c_str(), context_);
        break;
    case Kind::Query:
        reinterpret_cast<DNSServiceQueryRecordReply>(callback_)(
            self, flags, reply.ifIndex, kDNSServiceErr_NoError, reply.name.c_str(), reply.type, reply.rclass,
            static_cast<uint16_t>(reply.rdata.size()), reply.rdata.data(), reply.ttl, context_);
        break;
    case Kind::Connection:
        break;
    }
}
