#include "WideAreaRegistrar.h"

#include <algorithm>

#include "DnsUpdateWriter.h"

namespace {

std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}


}  // namespace

WideAreaRegistrar::WideAreaRegistrar(WideAreaContext& context, WideAreaExchanges& exchanges, WideAreaTransport& clock)
    : context_(context), exchanges_(exchanges), clock_(clock) {}

std::vector<uint8_t> WideAreaRegistrar::SrvData(const Registration& reg) const {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, static_cast<uint8_t>(reg.port >> 8), static_cast<uint8_t>(reg.port)};
    context_.HostName().AppendWire(rdata);
    return rdata;
}

// The lease record: when it was last written, by the registrant's clock.
// Browsers only compare it with what they read before.
std::vector<uint8_t> WideAreaRegistrar::LeaseData() {
    std::string stamp = std::to_string(clock_.UnixSeconds());
    std::vector<uint8_t> rdata = {static_cast<uint8_t>(stamp.size())};
    rdata.insert(rdata.end(), stamp.begin(), stamp.end());
    return rdata;
}

WideAreaRegistrar::Registration* WideAreaRegistrar::Find(uint64_t op) {
    for (auto& reg : registrations_)
        if (reg.op == op) return &reg;
    return nullptr;
}

void WideAreaRegistrar::Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                                 std::vector<uint8_t> txt, uint64_t now) {
    Registration reg;
    reg.op = op;
    reg.base = instance;
    reg.instance = instance;
    reg.type = serviceType;
    reg.port = port;
    reg.txt = std::move(txt);
    reg.next = now;
    registrations_.push_back(std::move(reg));
}

bool WideAreaRegistrar::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now) {
    Registration* reg = Find(op);
    if (reg == nullptr) return false;
    reg->txt = std::move(txt);
    // An update on its way carries the old data: the new goes after it.
    if (reg->inFlight)
        reg->txtDirty = true;
    else if (reg->state == RegState::Standing)
        reg->next = now;
    return true;
}

void WideAreaRegistrar::Cancel(uint64_t op, uint64_t now) {
    auto reg = std::find_if(registrations_.begin(), registrations_.end(),
                            [&](const Registration& r) { return r.op == op; });
    if (reg == registrations_.end()) return;
    if (reg->state != RegState::Waiting && Active()) {
        bool last = std::none_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
            return r.op != op && r.state != RegState::Waiting;
        });
        SendWithdraw(*reg, last, now);
    }
    registrations_.erase(reg);
}

void WideAreaRegistrar::WithdrawAll(uint64_t now) {
    if (!Active()) return;
    for (const auto& reg : registrations_)
        if (reg.state != RegState::Waiting) SendWithdraw(reg, true, now);
}

void WideAreaRegistrar::Restart(uint64_t now) {
    for (auto& reg : registrations_) {
        reg.state = RegState::Waiting;
        reg.inFlight = false;
        reg.instance = reg.base;
        reg.suffix = 1;
        reg.next = now;
        reg.retryMs = kFirstRetryMs;
    }
    leaseReported_ = false;
}

void WideAreaRegistrar::AddressMoved(uint64_t now) {
    for (auto& reg : registrations_)
        if (reg.state == RegState::Standing) reg.next = now;
}

void WideAreaRegistrar::Send(Purpose purpose, uint64_t op, const DnsUpdateWriter& update, uint64_t now) {
    exchanges_.SendUpdate(WideAreaExchanges::Tag{purpose, op, {}}, update, now);
}

void WideAreaRegistrar::AddRecords(DnsUpdateWriter& update, const Registration& reg) {
    const DnsName full = FullName(reg);
    const DnsName lease = full.Child(WideAreaContext::kLeaseLabel);
    const DnsName host = context_.HostName();
    const uint32_t address = context_.Address();
    update.Add(context_.TypeName(reg.type), dns::kTypePtr, kRecordTtl, Wire(full));
    update.Add(full, dns::kTypeSrv, kRecordTtl, SrvData(reg));
    update.DeleteRrset(full, dns::kTypeTxt);
    update.Add(full, dns::kTypeTxt, kRecordTtl, reg.txt);
    update.DeleteRrset(lease, dns::kTypeTxt);
    update.Add(lease, dns::kTypeTxt, kRecordTtl, LeaseData());
    update.DeleteRrset(host, dns::kTypeA);
    update.Add(host, dns::kTypeA, kRecordTtl,
               {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
    update.Lease(kLeaseSeconds);
}

void WideAreaRegistrar::SendClaim(Registration& reg, uint64_t now) {
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.NameNotInUse(FullName(reg));
    AddRecords(update, reg);
    reg.state = RegState::Claiming;
    reg.inFlight = true;
    reg.txtDirty = false;
    Send(Purpose::Claim, reg.op, update, now);
}

// Renews every record (a server that honours leases renews those it
// holds) under the condition that the service record is still ours.
void WideAreaRegistrar::SendRefresh(Registration& reg, uint64_t now) {
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.RecordExists(FullName(reg), dns::kTypeSrv, SrvData(reg));
    AddRecords(update, reg);
    reg.inFlight = true;
    reg.txtDirty = false;
    Send(Purpose::Refresh, reg.op, update, now);
}

void WideAreaRegistrar::SendWithdraw(const Registration& reg, bool lastOfHost, uint64_t now) {
    const DnsName full = FullName(reg);
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.RecordExists(full, dns::kTypeSrv, SrvData(reg));
    update.DeleteName(full);
    update.DeleteName(full.Child(WideAreaContext::kLeaseLabel));
    update.DeleteRecord(context_.TypeName(reg.type), dns::kTypePtr, Wire(full));
    if (lastOfHost) update.DeleteRrset(context_.HostName(), dns::kTypeA);
    Send(Purpose::Withdraw, 0, update, now);
}

void WideAreaRegistrar::RetryLater(Registration& reg, uint64_t now) {
    reg.inFlight = false;
    if (reg.state != RegState::Standing) reg.state = RegState::Claiming;
    reg.next = now + reg.retryMs;
    reg.retryMs = std::min(reg.retryMs * 2, kMaxRetryMs);
}

void WideAreaRegistrar::Step(Registration& reg, uint64_t now) {
    if (reg.inFlight || now < reg.next) return;
    if (reg.state == RegState::Standing)
        SendRefresh(reg, now);
    else
        SendClaim(reg, now);
}

void WideAreaRegistrar::Run(uint64_t now) {
    if (!Active()) return;
    for (auto& reg : registrations_) Step(reg, now);
}

uint64_t WideAreaRegistrar::NextDue(uint64_t limit) const {
    if (!Active()) return limit;
    for (const auto& reg : registrations_)
        if (!reg.inFlight) limit = std::min(limit, reg.next);
    return limit;
}

void WideAreaRegistrar::Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    context_.SetUpdateState("dnssd: updates in " + context_.DomainText() + " fail: " + outcome.failure);
    if (outcome.tag.purpose == Purpose::Withdraw) return;
    if (Registration* reg = Find(outcome.tag.op)) RetryLater(*reg, now);
}

void WideAreaRegistrar::CheckAnswered(Registration& reg, const DnsMessage& answer, uint64_t now) {
    const DnsName full = FullName(reg);
    const DnsRecord* srv = nullptr;
    for (const auto& record : answer.answers)
        if (record.type == dns::kTypeSrv && record.name.Equals(full)) srv = &record;
    DnsName target;
    if (srv != nullptr && WideAreaContext::RdataName(srv->rdata, 6, target) && target.Equals(context_.HostName())) {
        // What an earlier run of ours left behind: cleared, then claimed.
        DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
        update.RecordExists(full, dns::kTypeSrv, srv->rdata);
        update.DeleteName(full);
        update.DeleteName(full.Child(WideAreaContext::kLeaseLabel));
        update.DeleteRecord(context_.TypeName(reg.type), dns::kTypePtr, Wire(full));
        reg.state = RegState::Clearing;
        reg.inFlight = true;
        Send(Purpose::Clear, reg.op, update, now);
        return;
    }
    const std::string taken = reg.instance;
    reg.instance = reg.base + " (" + std::to_string(++reg.suffix) + ")";
    context_.Log("dnssd: \"%s\" is taken in %s; registering as \"%s\"", taken.c_str(), context_.DomainText().c_str(),
                 reg.instance.c_str());
    reg.state = RegState::Claiming;
    reg.next = now;
}

void WideAreaRegistrar::Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    if (outcome.tag.purpose == Purpose::Withdraw) return;
    Registration* found = Find(outcome.tag.op);
    if (found == nullptr) return;
    Registration& reg = *found;
    const uint16_t rcode = outcome.rcode;
    reg.inFlight = false;
    const std::string domain = context_.DomainText();
    switch (outcome.tag.purpose) {
    case Purpose::Claim:
        if (rcode == dns::kRcodeYxDomain) {
            reg.state = RegState::Checking;
            reg.inFlight = true;
            exchanges_.SendQuery(WideAreaExchanges::Tag{Purpose::Check, reg.op, {}}, FullName(reg), dns::kTypeSrv,
                                 dns::kClassIn, now);
            return;
        }
        break;
    case Purpose::Check:
        CheckAnswered(reg, outcome.answer, now);
        return;
    case Purpose::Clear:
        if (rcode == 0 || rcode == dns::kRcodeNxRrset) {
            reg.state = RegState::Claiming;
            reg.next = now;
            return;
        }
        break;
    case Purpose::Refresh:
        if (rcode == dns::kRcodeNxRrset) {
            context_.Log("dnssd: the records of \"%s\" are gone from %s; registering again", reg.instance.c_str(),
                         domain.c_str());
            reg.state = RegState::Claiming;
            reg.next = now;
            return;
        }
        break;
    default:
        return;
    }
    if (rcode != 0) {
        context_.SetUpdateState("dnssd: updates in " + domain +
                                " fail: " + WideAreaExchanges::UpdateRefusal(rcode, 0));
        RetryLater(reg, now);
        return;
    }
    context_.SetUpdateState("");
    if (!leaseReported_) {
        leaseReported_ = true;
        const uint32_t lease = DnsUpdateWriter::LeaseOf(outcome.answer);
        if (lease != 0)
            context_.Log("dnssd: the DNS server for %s grants a lease of %u s", domain.c_str(),
                         static_cast<unsigned>(lease));
        else
            context_.Log("dnssd: the DNS server for %s does not answer the lease option; the lease record is "
                         "refreshed every %u s",
                         domain.c_str(), static_cast<unsigned>(WideAreaContext::kRefreshMs / 1000));
    }
    if (reg.state != RegState::Standing) {
        reg.state = RegState::Standing;
        context_.Log("dnssd: \"%s\" registered in %s", reg.instance.c_str(), domain.c_str());
        context_.Listener().RegisterReply(reg.op, reg.instance);
    }
    reg.retryMs = kFirstRetryMs;
    reg.next = reg.txtDirty ? now : now + WideAreaContext::kRefreshMs;
}
