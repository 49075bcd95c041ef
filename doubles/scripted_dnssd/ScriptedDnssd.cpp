// The scripted dnssd.dll: records the calls of the library under test and
// delivers the replies that a test pushes (see ScriptedDnssd.h).
#define SCRIPTED_DNSSD_BUILDING
#include "ScriptedDnssd.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/DnssdShared.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"

namespace {

constexpr int kKinds = 4;

// One reply of any kind; the texts are name, type and domain (register,
// browse) and the rdata bytes (query).
struct Reply {
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    DNSServiceErrorType error = 0;
    std::optional<std::string> name, regtype, domain;
    uint16_t rrtype = 0;
    std::string rdata;
};

struct Operation {
    ScriptedKind kind;
    int32_t callIndex;
    void* callback;
    void* context;
    uint32_t interfaceIndex;
    std::string fullName;  // query
    UniqueSocket socket;
    sockaddr_in address{};
    std::deque<Reply> pending;
    bool signalled = false;  // a byte waits on the socket
    bool dead = false;
};

// Guards everything below. Never held while a reply callback runs, so that a
// callback may deallocate, push or query the double.
CriticalSection lock;
std::map<DNSServiceRef, std::shared_ptr<Operation>> operations;
std::vector<ScriptedCall> calls[kKinds];
DNSServiceErrorType failures[kKinds] = {};
uint32_t processDelayMs = 0;
// Manual-reset, set while processing is not held.
HANDLE processReleased = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
std::atomic<int32_t> held{0};
int32_t inFlight = 0;  // taken by DNSServiceProcessResult, callback not yet returned
uintptr_t nextRef = 0x1000;
bool winsockStarted = false;

std::optional<std::string> OptionalText(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

const char* TextOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

template <size_t N>
void CopyText(char (&out)[N], const char* text, uint8_t* isNull = nullptr) {
    if (isNull) *isNull = text == nullptr;
    if (text == nullptr) text = "";
    size_t length = strnlen(text, N - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void CopyData(ScriptedCall& call, uint16_t length, const void* data) {
    call.dataLength = length;
    if (data != nullptr) std::memcpy(call.data, data, std::min<size_t>(length, sizeof(call.data)));
}

bool EqualNoCase(const std::string& a, const char* b) {
    if (b == nullptr || a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return false;
    }
    return true;
}

// Under the lock. A new call record, with a zeroed body.
ScriptedCall& Record(ScriptedKind kind) {
    calls[kind].emplace_back();
    ScriptedCall& call = calls[kind].back();
    std::memset(&call, 0, sizeof(call));
    call.registration = -1;
    return call;
}

// Under the lock. A socket bound to 127.0.0.1 on a port of its own.
bool OpenSocket(Operation& op) {
    if (!winsockStarted) {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        winsockStarted = true;
    }
    op.socket.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!op.socket) return false;
    op.address.sin_family = AF_INET;
    op.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    op.address.sin_port = 0;
    int length = sizeof(op.address);
    return ::bind(op.socket.get(), reinterpret_cast<sockaddr*>(&op.address), sizeof(op.address)) == 0 &&
           ::getsockname(op.socket.get(), reinterpret_cast<sockaddr*>(&op.address), &length) == 0;
}

// Under the lock. Starts an operation for the call just recorded; the call
// fails with the scripted failure or when no socket can be made.
DNSServiceErrorType Start(ScriptedKind kind, DNSServiceRef* sdRef, void* callback, void* context,
                          uint32_t interfaceIndex, const char* fullName) {
    ScriptedCall& call = calls[kind].back();
    call.result = failures[kind];
    if (call.result == 0 && (sdRef == nullptr || callback == nullptr)) call.result = kDNSServiceErr_BadParam;
    if (call.result != 0) {
        if (sdRef) *sdRef = nullptr;
        return call.result;
    }
    auto op = std::make_shared<Operation>();
    op->kind = kind;
    op->callIndex = static_cast<int32_t>(calls[kind].size() - 1);
    op->callback = callback;
    op->context = context;
    op->interfaceIndex = interfaceIndex;
    op->fullName = fullName ? fullName : "";
    if (!OpenSocket(*op)) {
        call.result = kDNSServiceErr_Unknown;
        *sdRef = nullptr;
        return call.result;
    }
    auto ref = reinterpret_cast<DNSServiceRef>(nextRef);
    nextRef += 0x10;
    operations[ref] = op;
    call.open = 1;
    *sdRef = ref;
    return 0;
}

// Under the lock.
void Queue(Operation& op, Reply reply) {
    op.pending.push_back(std::move(reply));
    if (!op.signalled) {
        const char byte = 1;
        ::sendto(op.socket.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&op.address), sizeof(op.address));
        op.signalled = true;
    }
}

// Under the lock. Reads the byte that marks pending replies; it was sent to
// loopback before, so it is there or arrives at once.
void Drain(Operation& op) {
    if (!op.signalled) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(op.socket.get(), &readable);
    timeval timeout{1, 0};
    if (::select(0, &readable, nullptr, nullptr, &timeout) == 1) {
        char byte;
        ::recv(op.socket.get(), &byte, 1, 0);
    }
    op.signalled = false;
}

void Deliver(const Operation& op, DNSServiceRef ref, const Reply& r, DNSServiceFlags flags) {
    switch (op.kind) {
    case SCRIPTED_REGISTER:
        reinterpret_cast<DNSServiceRegisterReply>(op.callback)(
            ref, flags, r.error, TextOrNull(r.name), TextOrNull(r.regtype), TextOrNull(r.domain), op.context);
        break;
    case SCRIPTED_BROWSE:
        reinterpret_cast<DNSServiceBrowseReply>(op.callback)(ref, flags, r.interfaceIndex, r.error,
                                                             TextOrNull(r.name), TextOrNull(r.regtype),
                                                             TextOrNull(r.domain), op.context);
        break;
    case SCRIPTED_QUERY:
        reinterpret_cast<DNSServiceQueryRecordReply>(op.callback)(
            ref, flags, op.interfaceIndex, r.error, op.fullName.c_str(), r.rrtype, kDNSServiceClass_IN,
            static_cast<uint16_t>(r.rdata.size()), r.rdata.data(), 4500, op.context);
        break;
    case SCRIPTED_UPDATE:
        break;
    }
}

// Queues the answers to the open queries for the full name, on one interface
// or on all.
int32_t PushAnswers(const char* fullName, std::optional<uint32_t> interfaceIndex,
                    const ScriptedQueryAnswer* answers, int32_t count) {
    CriticalSection::Guard guard(lock);
    if (answers == nullptr || count <= 0) return 0;
    int32_t reached = 0;
    for (auto& [ref, op] : operations) {
        if (op->kind != SCRIPTED_QUERY || !EqualNoCase(op->fullName, fullName)) continue;
        if (interfaceIndex && op->interfaceIndex != *interfaceIndex) continue;
        for (int32_t i = 0; i < count; ++i) {
            Reply reply;
            reply.flags = answers[i].flags;
            reply.error = answers[i].error;
            reply.rrtype = answers[i].rrtype;
            if (answers[i].rdata != nullptr)
                reply.rdata.assign(static_cast<const char*>(answers[i].rdata), answers[i].rdlen);
            Queue(*op, std::move(reply));
        }
        ++reached;
    }
    return reached;
}

bool ValidKind(int32_t kind) { return kind >= 0 && kind < kKinds; }

}  // namespace

extern "C" {

int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    CriticalSection::Guard guard(lock);
    auto it = operations.find(sdRef);
    return it == operations.end() ? -1 : static_cast<int>(it->second->socket.get());
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    std::shared_ptr<Operation> op;
    std::deque<Reply> replies;
    uint32_t delayMs;
    {
        CriticalSection::Guard guard(lock);
        delayMs = processDelayMs;
    }
    if (delayMs != 0) ::Sleep(delayMs);
    ++held;
    ::WaitForSingleObject(processReleased, INFINITE);
    --held;
    {
        CriticalSection::Guard guard(lock);
        auto it = operations.find(sdRef);
        if (it == operations.end()) return kDNSServiceErr_BadParam;
        op = it->second;
        Drain(*op);
        replies.swap(op->pending);
        inFlight += static_cast<int32_t>(replies.size());
    }
    for (size_t i = 0; i < replies.size(); ++i) {
        {
            CriticalSection::Guard guard(lock);
            if (op->dead) {
                inFlight -= static_cast<int32_t>(replies.size() - i);
                break;
            }
        }
        DNSServiceFlags flags = replies[i].flags & ~kDNSServiceFlagsMoreComing;
        if (i + 1 < replies.size()) flags |= kDNSServiceFlagsMoreComing;
        Deliver(*op, sdRef, replies[i], flags);
        CriticalSection::Guard guard(lock);
        --inFlight;
    }
    return 0;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    // The operation itself, and so its socket, goes when the last delivery
    // that holds it returns.
    std::shared_ptr<Operation> op;
    CriticalSection::Guard guard(lock);
    auto it = operations.find(sdRef);
    if (it == operations.end()) return;
    op = std::move(it->second);
    operations.erase(it);
    op->dead = true;
    op->pending.clear();
    if (op->callIndex >= 0) calls[op->kind][op->callIndex].open = 0;
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context) {
    CriticalSection::Guard guard(lock);
    ScriptedCall& call = Record(SCRIPTED_REGISTER);
    call.flags = flags;
    call.interfaceIndex = interfaceIndex;
    CopyText(call.name, name, &call.nameNull);
    CopyText(call.regtype, regtype);
    CopyText(call.domain, domain, &call.domainNull);
    CopyText(call.host, host, &call.hostNull);
    call.port = port;
    CopyData(call, txtLen, txtRecord);
    return Start(SCRIPTED_REGISTER, sdRef, reinterpret_cast<void*>(callBack), context, interfaceIndex, nullptr);
}

DNSServiceErrorType DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef, DNSServiceFlags flags,
                                           uint16_t rdlen, const void* rdata, uint32_t ttl) {
    CriticalSection::Guard guard(lock);
    ScriptedCall& call = Record(SCRIPTED_UPDATE);
    call.flags = flags;
    call.recordRefNull = recordRef == nullptr;
    call.ttl = ttl;
    CopyData(call, rdlen, rdata);
    auto it = operations.find(sdRef);
    bool isRegistration = it != operations.end() && it->second->kind == SCRIPTED_REGISTER;
    if (isRegistration) call.registration = it->second->callIndex;
    call.result = failures[SCRIPTED_UPDATE];
    if (call.result == 0 && !isRegistration) call.result = kDNSServiceErr_BadParam;
    return call.result;
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
    CriticalSection::Guard guard(lock);
    ScriptedCall& call = Record(SCRIPTED_BROWSE);
    call.flags = flags;
    call.interfaceIndex = interfaceIndex;
    CopyText(call.regtype, regtype);
    CopyText(call.domain, domain, &call.domainNull);
    return Start(SCRIPTED_BROWSE, sdRef, reinterpret_cast<void*>(callBack), context, interfaceIndex, nullptr);
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
    CriticalSection::Guard guard(lock);
    ScriptedCall& call = Record(SCRIPTED_QUERY);
    call.flags = flags;
    call.interfaceIndex = interfaceIndex;
    CopyText(call.fullName, fullname);
    call.rrtype = rrtype;
    call.rrclass = rrclass;
    return Start(SCRIPTED_QUERY, sdRef, reinterpret_cast<void*>(callBack), context, interfaceIndex, fullname);
}

void ScriptedDnssd_Reset() {
    CriticalSection::Guard guard(lock);
    for (auto& list : calls) list.clear();
    std::fill(std::begin(failures), std::end(failures), 0);
    processDelayMs = 0;
    ::SetEvent(processReleased);
    for (auto& [ref, op] : operations) op->callIndex = -1;
}

void ScriptedDnssd_HoldProcessing(int32_t hold) {
    if (hold != 0)
        ::ResetEvent(processReleased);
    else
        ::SetEvent(processReleased);
}

int32_t ScriptedDnssd_HeldCount() { return held.load(); }

void ScriptedDnssd_SetFailure(int32_t kind, DNSServiceErrorType error) {
    CriticalSection::Guard guard(lock);
    if (ValidKind(kind)) failures[kind] = error;
}

void ScriptedDnssd_SetProcessDelay(uint32_t delayMs) {
    CriticalSection::Guard guard(lock);
    processDelayMs = delayMs;
}

int32_t ScriptedDnssd_CallCount(int32_t kind) {
    CriticalSection::Guard guard(lock);
    return ValidKind(kind) ? static_cast<int32_t>(calls[kind].size()) : 0;
}

int32_t ScriptedDnssd_GetCall(int32_t kind, int32_t index, ScriptedCall* out) {
    CriticalSection::Guard guard(lock);
    if (!ValidKind(kind) || out == nullptr || index < 0 || static_cast<size_t>(index) >= calls[kind].size())
        return -1;
    *out = calls[kind][index];
    return 0;
}

int32_t ScriptedDnssd_OpenCount(int32_t kind) {
    CriticalSection::Guard guard(lock);
    return static_cast<int32_t>(std::count_if(operations.begin(), operations.end(),
                                              [&](const auto& e) { return e.second->kind == kind; }));
}

int32_t ScriptedDnssd_OpenQueriesFor(const char* fullName) {
    CriticalSection::Guard guard(lock);
    return static_cast<int32_t>(std::count_if(operations.begin(), operations.end(), [&](const auto& e) {
        return e.second->kind == SCRIPTED_QUERY && EqualNoCase(e.second->fullName, fullName);
    }));
}

int32_t ScriptedDnssd_PushRegisterReply(DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                                        const char* regtype, const char* domain) {
    CriticalSection::Guard guard(lock);
    int32_t reached = 0;
    for (auto& [ref, op] : operations) {
        if (op->kind != SCRIPTED_REGISTER) continue;
        Reply reply;
        reply.flags = flags;
        reply.error = error;
        reply.name = OptionalText(name);
        reply.regtype = OptionalText(regtype);
        reply.domain = OptionalText(domain);
        Queue(*op, std::move(reply));
        ++reached;
    }
    return reached;
}

int32_t ScriptedDnssd_PushBrowseReplies(const ScriptedBrowseReply* replies, int32_t count) {
    CriticalSection::Guard guard(lock);
    if (replies == nullptr || count <= 0) return 0;
    int32_t reached = 0;
    for (auto& [ref, op] : operations) {
        if (op->kind != SCRIPTED_BROWSE) continue;
        for (int32_t i = 0; i < count; ++i) {
            Reply reply;
            reply.flags = replies[i].flags;
            reply.interfaceIndex = replies[i].interfaceIndex;
            reply.error = replies[i].error;
            reply.name = OptionalText(replies[i].serviceName);
            reply.regtype = OptionalText(replies[i].regtype);
            reply.domain = OptionalText(replies[i].domain);
            Queue(*op, std::move(reply));
        }
        ++reached;
    }
    return reached;
}

int32_t ScriptedDnssd_PushQueryAnswers(const char* fullName, const ScriptedQueryAnswer* answers, int32_t count) {
    return PushAnswers(fullName, std::nullopt, answers, count);
}

int32_t ScriptedDnssd_PushQueryAnswersOn(const char* fullName, uint32_t interfaceIndex,
                                         const ScriptedQueryAnswer* answers, int32_t count) {
    return PushAnswers(fullName, interfaceIndex, answers, count);
}

int32_t ScriptedDnssd_PendingCount() {
    CriticalSection::Guard guard(lock);
    int32_t pending = inFlight;
    for (auto& [ref, op] : operations) pending += static_cast<int32_t>(op->pending.size());
    return pending;
}

int32_t ScriptedDnssd_WaitDelivered(uint32_t timeoutMs) {
    ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (ScriptedDnssd_PendingCount() != 0) {
        if (::GetTickCount64() >= deadline) return -1;
        ::Sleep(5);
    }
    return 0;
}

}  // extern "C"
