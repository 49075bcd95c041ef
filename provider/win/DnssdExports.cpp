// The DNS-SD client entry points over the process's mDNS engine and, when a
// zone is configured, the wide-area client: a null or empty domain covers
// both, "local." the link only, the configured zone the zone only. None
// lets an exception out; every refusal is logged.
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <optional>

#include "platform/dnssd/DnssdShared.h"
#include "MdnsHost.h"
#include "Operation.h"
#include "ProviderLog.h"
#include "platform/win/ExceptionPoolRelease.h"
#include "platform/win/GuardedCall.h"
#include "platform/win/WorkerWait.h"
#include "WideAreaHost.h"

namespace {

// "_name._tcp" (or "._udp", trailing dot optional) -> "_name._tcp.local".
std::optional<DnsName> ServiceType(const char* regtype) {
    if (regtype == nullptr) return std::nullopt;
    auto name = DnsName::FromText(regtype);
    if (!name || name->Labels().size() != 2) return std::nullopt;
    const auto& labels = name->Labels();
    if (labels[0].size() < 2 || labels[0][0] != '_') return std::nullopt;
    if (!LabelEquals(labels[1], "_tcp") && !LabelEquals(labels[1], "_udp")) return std::nullopt;
    return DnsName(std::vector<std::string>{labels[0], labels[1], "local"});
}

// "_name._tcp.local" -> "_name._tcp." as replies give it; empty for none.
std::string ServiceTypeText(const DnsName& type) {
    if (type.Labels().size() != 3) return "";
    return DnsName(std::vector<std::string>(type.Labels().begin(), type.Labels().end() - 1)).ToText();
}

// "_name._tcp.local" -> "_name._tcp", the type without a domain.
DnsName BareType(const DnsName& type) {
    return DnsName(std::vector<std::string>(type.Labels().begin(), type.Labels().end() - 1));
}

enum class Scope { Both, Link, WideArea, Refused };

Scope DomainScope(const char* domain, WideAreaHost* wide) {
    if (domain == nullptr || *domain == '\0') return Scope::Both;
    auto name = DnsName::FromText(domain);
    if (!name) return Scope::Refused;
    if (name->Labels().size() == 1 && LabelEquals(name->Labels()[0], "local")) return Scope::Link;
    if (wide != nullptr && !name->Empty() && name->Equals(wide->Domain())) return Scope::WideArea;
    return Scope::Refused;
}

// A TXT record's wire form: length-prefixed strings that end exactly at its
// end. An empty record is sent as one empty string (RFC 6763 section 6.1).
std::optional<std::vector<uint8_t>> TxtData(uint16_t length, const void* data) {
    if (length == 0) return std::vector<uint8_t>{0};
    if (data == nullptr) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t pos = 0; pos < length; pos += 1u + bytes[pos])
        if (pos + 1u + bytes[pos] > length) return std::nullopt;
    return std::vector<uint8_t>(bytes, bytes + length);
}

DNSServiceErrorType Refuse(const char* call, const char* why) {
    ProviderLog("dnssd: %s refused: %s", call, why);
    return kDNSServiceErr_BadParam;
}

// What a registration or a browse is for: its type and where it is served.
struct Target {
    DnsName type;
    Scope scope = Scope::Refused;
};

// The checks that a registration and a browse share: a reference pointer
// (cleared), a service type and a domain that is served. NoError and the
// target, or the refusal's code.
DNSServiceErrorType CheckTarget(const char* call, DNSServiceRef* sdRef, const char* regtype, const char* domain,
                                Target& target) {
    if (sdRef == nullptr) return Refuse(call, "no reference pointer");
    *sdRef = nullptr;
    auto type = ServiceType(regtype);
    if (!type) return Refuse(call, "bad service type");
    target.type = std::move(*type);
    target.scope = DomainScope(domain, WideAreaHost::Get());
    if (target.scope == Scope::Refused)
        return Refuse(call, "only local. and the configured wide-area domain are served");
    return kDNSServiceErr_NoError;
}

// Replies that one DNSServiceProcessResult delivers, at least: more when the
// first take brings more.
constexpr size_t kRepliesPerCall = 1024;

// Ends a DNSServiceProcessResult's delivery on every way out of it.
class DeliveryEnd {
public:
    DeliveryEnd(MdnsHost& host, Operation& op) : host_(host), op_(op) {}
    ~DeliveryEnd() { host_.EndDelivery(op_); }
    DeliveryEnd(const DeliveryEnd&) = delete;
    DeliveryEnd& operator=(const DeliveryEnd&) = delete;

private:
    MdnsHost& host_;
    Operation& op_;
};

// The line of a failure that ends an entry point; none passes into the caller.
auto FailureLine(const char* call) {
    return [call](const char* what) { ProviderLog("dnssd: %s -- EXCEPTION(%s)", call, what); };
}

using WideStart = std::function<void(WideAreaHost& wide, uint64_t op)>;

// Starts the operation on the link (`start`, when given) and in the zone
// (`wideStart`, when given and the wide-area client runs).
// With a connection (`shared`), the operation's replies come through the
// connection's socket and it has none of its own.
DNSServiceErrorType Begin(DNSServiceRef* sdRef, Operation::Kind kind, void* callback, void* context,
                          const DnsName& type, const MdnsHost::Start& start, const WideStart& wideStart = nullptr,
                          const std::shared_ptr<Operation>& shared = nullptr) {
    MdnsHost* host = MdnsHost::Get();
    if (host == nullptr) return kDNSServiceErr_Unknown;
    auto op = std::make_shared<Operation>(kind, callback, context, ServiceTypeText(type));
    if (shared) {
        op->Share(shared->Id());
    } else if (!op->Open()) {
        ProviderLog("dnssd: the reply socket failed with error %d", ::WSAGetLastError());
        return kDNSServiceErr_Unknown;
    }
    host->Add(
        op, start ? start : [](MdnsEngine&, uint64_t, uint64_t) { return UINT64_MAX; });
    if (WideAreaHost* wide = WideAreaHost::Get(); wide != nullptr && wideStart) wideStart(*wide, op->Id());
    *sdRef = op->Ref();
    return kDNSServiceErr_NoError;
}

}  // namespace

[[gnu::init_priority(101)]] ExceptionPoolRelease exceptionPoolRelease;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    NoteProcessDetach(reason, reserved);
    return TRUE;
}

extern "C" {

int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    return GuardedCall(
        -1,
        [&] {
            MdnsHost* host = MdnsHost::Get();
            auto op = host && sdRef ? host->Find(sdRef) : nullptr;
            return op ? op->SockFd() : -1;
        },
        FailureLine("DNSServiceRefSockFD"));
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            MdnsHost* host = MdnsHost::Get();
            auto op = host && sdRef ? host->Find(sdRef) : nullptr;
            if (!op) return Refuse("DNSServiceProcessResult", "unknown reference");
            if (op->Connection() != 0) {
                ProviderLog(
                    "dnssd: DNSServiceProcessResult refused: the operation shares a connection, "
                    "whose reference is processed");
                return kDNSServiceErr_BadReference;
            }
            CriticalSection::Guard delivery(op->delivery);
            if (op->cancelled) return kDNSServiceErr_NoError;
            // What comes while the replies are delivered is delivered too,
            // up to kRepliesPerCall, so that a flood cannot hold the caller's
            // thread in one call; what is left sends the byte as the call ends.
            DeliveryEnd end(*host, *op);
            // Takes what waits and delivers it; how many replies it took.
            auto deliverWaiting = [&]() -> size_t {
                if (op->GetKind() != Operation::Kind::Connection) {
                    std::vector<Operation::Reply> replies = op->Take();
                    for (size_t i = 0; i < replies.size() && !op->cancelled; ++i)
                        op->Deliver(replies[i], i + 1 < replies.size());
                    return replies.size();
                }
                std::vector<MdnsHost::SharerReplies> taken = host->TakeShared(*op);
                size_t count = 0;
                for (size_t s = 0; s < taken.size() && !op->cancelled; ++s) {
                    Operation& sharer = *taken[s].sharer;
                    CriticalSection::Guard sharerDelivery(sharer.delivery);
                    const auto& replies = taken[s].replies;
                    count += replies.size();
                    for (size_t i = 0; i < replies.size() && !sharer.cancelled; ++i)
                        sharer.Deliver(replies[i], i + 1 < replies.size() || s + 1 < taken.size());
                }
                return count;
            };
            for (size_t delivered = 0; delivered < kRepliesPerCall && !op->cancelled;) {
                const size_t taken = deliverWaiting();
                if (taken == 0) break;
                delivered += taken;
            }
            return kDNSServiceErr_NoError;
        },
        FailureLine("DNSServiceProcessResult"));
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            MdnsHost* host = MdnsHost::Get();
            auto op = host && sdRef ? host->Find(sdRef) : nullptr;
            if (!op) return Refuse("DNSServiceRefDeallocate", "unknown reference");
            // A connection takes the operations that share it along.
            std::vector<std::shared_ptr<Operation>> ending = host->Sharers(*op);
            ending.push_back(op);
            for (const auto& each : ending) {
                {
                    CriticalSection::Guard delivery(each->delivery);
                    each->cancelled = true;
                }
                host->Remove(each);
                if (WideAreaHost* wide = WideAreaHost::Get()) wide->Cancel(each->Id());
            }
            return kDNSServiceErr_NoError;
        },
        FailureLine("DNSServiceRefDeallocate"));
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            Target target;
            if (DNSServiceErrorType refused = CheckTarget("DNSServiceRegister", sdRef, regtype, domain, target))
                return refused;
            const DnsName& type = target.type;
            if (host != nullptr && *host != '\0')
                return Refuse("DNSServiceRegister", "a host name of its own is not supported");
            std::string instance = name != nullptr && *name != '\0' ? name : MdnsHost::ComputerName();
            if (instance.size() > DnsName::kMaxLabel - 6)  // room for " (nn)"
                return Refuse("DNSServiceRegister", "instance name too long");
            auto txt = TxtData(txtLen, txtRecord);
            if (!txt) return Refuse("DNSServiceRegister", "malformed TXT record");
            uint16_t hostPort = ntohs(port);
            MdnsHost::Start onLink;
            if (target.scope != Scope::WideArea)
                onLink = [&](MdnsEngine& engine, uint64_t op, uint64_t now) {
                    return engine.Register(op, interfaceIndex, instance, type, hostPort, *txt, now);
                };
            WideStart inZone;
            if (target.scope != Scope::Link)
                inZone = [&](WideAreaHost& zone, uint64_t op) {
                    zone.Register(op, instance, BareType(type), hostPort, *txt);
                };
            return Begin(sdRef, Operation::Kind::Register, reinterpret_cast<void*>(callBack), context, type,
                         onLink, inZone);
        },
        FailureLine("DNSServiceRegister"));
}

DNSServiceErrorType DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef, DNSServiceFlags,
                                           uint16_t rdlen, const void* rdata, uint32_t ttl) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            MdnsHost* host = MdnsHost::Get();
            auto op = host && sdRef ? host->Find(sdRef) : nullptr;
            if (!op || op->GetKind() != Operation::Kind::Register)
                return Refuse("DNSServiceUpdateRecord", "not a registration");
            if (recordRef != nullptr)
                return Refuse("DNSServiceUpdateRecord", "only the primary TXT record can be updated");
            auto txt = TxtData(rdlen, rdata);
            if (!txt) return Refuse("DNSServiceUpdateRecord", "malformed TXT record");
            WideAreaHost* wide = WideAreaHost::Get();
            const bool inZone = wide != nullptr && wide->UpdateTxt(op->Id(), *txt);
            const bool onLink = host->UpdateTxt(*op, std::move(*txt), ttl);
            return onLink || inZone ? kDNSServiceErr_NoError : kDNSServiceErr_Unknown;
        },
        FailureLine("DNSServiceUpdateRecord"));
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            Target target;
            if (DNSServiceErrorType refused = CheckTarget("DNSServiceBrowse", sdRef, regtype, domain, target))
                return refused;
            const DnsName& type = target.type;
            MdnsHost::Start onLink;
            if (target.scope != Scope::WideArea)
                onLink = [&](MdnsEngine& engine, uint64_t op, uint64_t now) {
                    return engine.Browse(op, interfaceIndex, type, now);
                };
            WideStart inZone;
            if (target.scope != Scope::Link)
                inZone = [&](WideAreaHost& zone, uint64_t op) { zone.Browse(op, BareType(type)); };
            return Begin(sdRef, Operation::Kind::Browse, reinterpret_cast<void*>(callBack), context, type, onLink,
                         inZone);
        },
        FailureLine("DNSServiceBrowse"));
}

DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            if (sdRef == nullptr) return Refuse("DNSServiceCreateConnection", "no reference pointer");
            *sdRef = nullptr;
            return Begin(sdRef, Operation::Kind::Connection, nullptr, nullptr, DnsName(), nullptr);
        },
        FailureLine("DNSServiceCreateConnection"));
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
    return GuardedCall(
        kDNSServiceErr_Unknown, kDNSServiceErr_NoMemory,
        [&]() -> DNSServiceErrorType {
            if (sdRef == nullptr) return Refuse("DNSServiceQueryRecord", "no reference pointer");
            std::shared_ptr<Operation> shared;
            if ((flags & kDNSServiceFlagsShareConnection) != 0) {
                MdnsHost* host = MdnsHost::Get();
                shared = host && *sdRef ? host->Find(*sdRef) : nullptr;
                if (!shared || shared->GetKind() != Operation::Kind::Connection) {
                    *sdRef = nullptr;
                    ProviderLog("dnssd: DNSServiceQueryRecord refused: the connection to share is not one");
                    return kDNSServiceErr_BadReference;
                }
            }
            *sdRef = nullptr;
            auto name = fullname ? DnsName::FromText(fullname) : std::nullopt;
            if (!name || name->Empty()) return Refuse("DNSServiceQueryRecord", "bad full name");
            // A name in the zone is asked of its server; any other of the link
            // (and of the zone too, should one be configured later that holds it).
            WideAreaHost* wide = WideAreaHost::Get();
            MdnsHost::Start onLink;
            if (wide == nullptr || !wide->InZone(*name))
                onLink = [&](MdnsEngine& engine, uint64_t op, uint64_t now) {
                    return engine.Query(op, interfaceIndex, *name, rrtype, rrclass, now);
                };
            return Begin(
                sdRef, Operation::Kind::Query, reinterpret_cast<void*>(callBack), context, DnsName(), onLink,
                [&](WideAreaHost& zone, uint64_t op) { zone.Query(op, *name, rrtype, rrclass); }, shared);
        },
        FailureLine("DNSServiceQueryRecord"));
}

}  // extern "C"
