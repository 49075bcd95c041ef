#include "WideAreaRegistrar.h"

#include <algorithm>
#include <cstdio>

#include "DnsUpdateWriter.h"

namespace {

std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

std::string Hex(const uint8_t* data, size_t size) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        out += digits;
    }
    return out;
}

void AppendString(std::vector<uint8_t>& rdata, const std::string& text) {
    rdata.push_back(static_cast<uint8_t>(text.size()));
    rdata.insert(rdata.end(), text.begin(), text.end());
}

}  // namespace

WideAreaRegistrar::WideAreaRegistrar(WideAreaContext& context, WideAreaExchanges& exchanges,
                                     WideAreaTransport& clock, TsigSigner::Hmac hmac, uint32_t seed)
    : context_(context),
      exchanges_(exchanges),
      clock_(clock),
      hmac_(std::move(hmac)),
      random_(seed ^ 0x5bd1e995u) {}

std::vector<uint8_t> WideAreaRegistrar::LeaseData(const std::string& token, const std::string& unique) {
    std::vector<uint8_t> rdata;
    AppendString(rdata, "owner=" + token);
    if (!unique.empty()) AppendString(rdata, "lease=" + unique);
    return rdata;
}

std::string WideAreaRegistrar::FitLabel(const std::string& base, const std::string& suffix) {
    const size_t room = DnsName::kMaxLabel > suffix.size() ? DnsName::kMaxLabel - suffix.size() : 0;
    if (base.size() <= room) return base + suffix;
    size_t cut = room;
    // Never half of a UTF-8 character: back up over continuation bytes.
    while (cut > 0 && (static_cast<uint8_t>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut) + suffix;
}

// Tells our names from another computer's, also from one of the same
// computer name; anyone who reads the zone sees it, so it only ever
// decides what we clear of our own, and every clear is conditional on it.
std::string WideAreaRegistrar::Token(const std::string& what) const {
    const Secret key(reinterpret_cast<const uint8_t*>(machineId_.data()), machineId_.size());
    const std::string text = "vorqa-owner/" + what;
    const std::vector<uint8_t> mac =
        hmac_(TsigAlgorithm::HmacSha256, key, std::vector<uint8_t>(text.begin(), text.end()));
    // A failed HMAC gives no token at all, never a short one.
    if (mac.size() < 16) return "";
    return Hex(mac.data(), 16);
}

// After a write that got no answer, the writes that follow carry its lease
// again until one stands or a check reads the zone: each is conditional on
// the lease before it, so the zone holds that one or this, never a third
// that no withdrawal would name.
std::vector<uint8_t> WideAreaRegistrar::NewLease(const Claim& claim, bool unique) {
    if (!unique) return LeaseData(claim.token, "");
    if (!claim.unansweredLease.empty()) return claim.unansweredLease;
    char nonce[9];
    std::snprintf(nonce, sizeof nonce, "%08x", static_cast<unsigned>(random_() ^ (random_() << 16)));
    return LeaseData(claim.token, std::to_string(clock_.UnixSeconds()) + "-" + nonce);
}

std::vector<uint8_t> WideAreaRegistrar::SrvData(const Registration& reg) const {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, static_cast<uint8_t>(reg.port >> 8), static_cast<uint8_t>(reg.port)};
    HostName().AppendWire(rdata);
    return rdata;
}

std::vector<uint8_t> WideAreaRegistrar::AddressData() const {
    const uint32_t address = context_.Address();
    return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

WideAreaRegistrar::Registration* WideAreaRegistrar::Find(uint64_t op) {
    for (auto& reg : registrations_)
        if (reg.op == op) return &reg;
    return nullptr;
}

// The new claim is made before it replaces the old: callers pass the
// claim's own base and token.
void WideAreaRegistrar::Reset(Claim& claim, const std::string& base, const std::string& owner, uint64_t now) {
    Claim fresh;
    fresh.base = FitLabel(base, "");
    fresh.label = fresh.base;
    fresh.owner = owner;
    fresh.next = now;
    claim = std::move(fresh);
}

// The host's exchanges on their way belong to the claim being replaced: a
// late answer to them would make the new claim stand without its write.
void WideAreaRegistrar::ResetHost(uint64_t now) {
    if (host_.inFlight)
        context_.Log(
            "dnssd: the answer to the update of the host name \"%s\" on its way to %s is ignored: the "
            "name is claimed again",
            host_.label.c_str(), context_.DomainText().c_str());
    exchanges_.Cancel(kHostOp);
    Reset(host_, context_.HostLabel(), "host/" + DnsName({context_.HostLabel()}).Key(), now);
}

bool WideAreaRegistrar::HasToken(Claim& claim, uint64_t now) {
    if (claim.token.empty()) claim.token = Token(claim.owner);
    if (!claim.token.empty()) return true;
    context_.SetUpdateState("dnssd: updates in " + context_.DomainText() +
                            " wait: the owner token cannot be made (the HMAC fails)");
    RetryLater(claim, now);
    return false;
}

void WideAreaRegistrar::Register(uint64_t op, const std::string& instance, const DnsName& serviceType,
                                 uint16_t port, std::vector<uint8_t> txt, uint64_t now) {
    Registration reg;
    reg.op = op;
    reg.type = serviceType;
    reg.port = port;
    reg.txt = std::move(txt);
    Reset(reg.claim, instance, "service/" + serviceType.Key() + "/" + DnsName({instance}).Key(), now);
    registrations_.push_back(std::move(reg));
}

bool WideAreaRegistrar::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now) {
    Registration* reg = Find(op);
    if (reg == nullptr) return false;
    reg->txt = std::move(txt);
    // An update on its way carries the old data: the new goes after it.
    if (reg->claim.inFlight)
        reg->txtDirty = true;
    else if (reg->claim.state == State::Standing)
        reg->claim.next = now;
    return true;
}

void WideAreaRegistrar::Cancel(uint64_t op, uint64_t now) {
    auto reg = std::find_if(registrations_.begin(), registrations_.end(),
                            [&](const Registration& r) { return r.op == op; });
    if (reg == registrations_.end()) return;
    if (Active()) SendWithdraw(*reg, now);
    registrations_.erase(reg);
    if (!registrations_.empty()) return;
    if (Active()) SendHostWithdraw(now);
    ResetHost(now);
}

void WideAreaRegistrar::WithdrawAll(uint64_t now) {
    if (!Active()) return;
    for (const auto& reg : registrations_) SendWithdraw(reg, now);
    SendHostWithdraw(now);
}

void WideAreaRegistrar::Restart(uint64_t now) {
    hostWithdrawals_ = 0;  // ended with the exchanges under the old settings
    Reset(host_, context_.HostLabel(), "host/" + DnsName({context_.HostLabel()}).Key(), now);
    for (auto& reg : registrations_) {
        Reset(reg.claim, reg.claim.base, reg.claim.owner, now);
        reg.txtDirty = false;
    }
    leaseReported_ = false;
}

void WideAreaRegistrar::HostChanged(uint64_t now) {
    if (FitLabel(context_.HostLabel(), "") != host_.base) {
        if (Active()) SendHostWithdraw(now);
        ResetHost(now);
        return;
    }
    // A new address: the host's record is written again at once, or after
    // the answer to the write on its way, which carries the old one.
    if (host_.inFlight)
        addressDirty_ = true;
    else if (host_.state == State::Standing)
        host_.next = now;
}

void WideAreaRegistrar::Send(Purpose purpose, uint64_t op, const DnsUpdateWriter& update, uint64_t now) {
    exchanges_.SendUpdate(WideAreaExchanges::Tag{purpose, op, {}}, update, now);
}

// The host name: its address record and its lease record, whose value
// stays the same (only our token), so that several programs of this
// computer share the name. A key named after the computer owns the name
// by itself: the site's policy lets no other key write its address record
// (nor any key a lease record there), so it is written without either.

void WideAreaRegistrar::SendKeyHost(Purpose purpose, uint64_t now) {
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.DeleteRrset(HostName(), dns::kTypeA);
    update.Add(HostName(), dns::kTypeA, kRecordTtl, AddressData());
    addressDirty_ = false;
    update.Lease(kLeaseSeconds);
    if (purpose == Purpose::Claim) host_.state = State::Claiming;
    host_.inFlight = true;
    Send(purpose, kHostOp, update, now);
}

void WideAreaRegistrar::AddHostRecords(DnsUpdateWriter& update, const DnsName& host) {
    update.Add(host, dns::kTypeA, kRecordTtl, AddressData());
    addressDirty_ = false;
    update.DeleteRrset(LeaseName(host), dns::kTypeTxt);
    host_.sentLease = NewLease(host_, false);
    update.Add(LeaseName(host), dns::kTypeTxt, kRecordTtl, host_.sentLease);
    update.Lease(kLeaseSeconds);
}

void WideAreaRegistrar::SendHostClaim(uint64_t now) {
    if (HostByKey()) {
        SendKeyHost(Purpose::Claim, now);
        return;
    }
    const DnsName host = HostName();
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.NameNotInUse(host);
    AddHostRecords(update, host);
    host_.state = State::Claiming;
    host_.inFlight = true;
    Send(Purpose::Claim, kHostOp, update, now);
}

// Also takes over our own name that a check found (conditional on what it
// found), replacing whatever else was put beside our lease.
void WideAreaRegistrar::SendHostRefresh(uint64_t now) {
    if (HostByKey()) {
        SendKeyHost(Purpose::Refresh, now);
        return;
    }
    const DnsName host = HostName();
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    for (const auto& lease : host_.lease) update.RecordExists(LeaseName(host), dns::kTypeTxt, lease);
    update.DeleteRrset(host, dns::kTypeA);
    AddHostRecords(update, host);
    host_.inFlight = true;
    Send(Purpose::Refresh, kHostOp, update, now);
}

void WideAreaRegistrar::SendHostWithdraw(uint64_t now) {
    if (host_.state == State::Waiting || host_.state == State::Refused) return;
    const DnsName host = HostName();
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    if (HostByKey()) {
        update.DeleteRrset(host, dns::kTypeA);
    } else {
        update.RecordExists(LeaseName(host), dns::kTypeTxt, NewLease(host_, false));
        update.DeleteName(host);
        update.DeleteName(LeaseName(host));
    }
    Send(Purpose::Withdraw, kHostWithdrawOp, update, now);
    ++hostWithdrawals_;
}

// A service instance: PTR, SRV, TXT and a lease record unique to each write.

void WideAreaRegistrar::SendClaim(Registration& reg, uint64_t now) {
    const DnsName full = FullName(reg);
    if (LeaseName(full).WireLength() > DnsName::kMaxWire) {
        reg.claim.state = State::Refused;
        context_.Log("dnssd: \"%s\" cannot be registered in %s: its names would be longer than %u bytes",
                     reg.claim.label.c_str(), context_.DomainText().c_str(),
                     static_cast<unsigned>(DnsName::kMaxWire));
        return;
    }
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    update.NameNotInUse(full);
    update.Add(context_.TypeName(reg.type), dns::kTypePtr, kRecordTtl, Wire(full));
    update.Add(full, dns::kTypeSrv, kRecordTtl, SrvData(reg));
    update.Add(full, dns::kTypeTxt, kRecordTtl, reg.txt);
    update.DeleteRrset(LeaseName(full), dns::kTypeTxt);
    reg.claim.sentLease = NewLease(reg.claim, true);
    update.Add(LeaseName(full), dns::kTypeTxt, kRecordTtl, reg.claim.sentLease);
    update.Lease(kLeaseSeconds);
    reg.claim.state = State::Claiming;
    reg.claim.inFlight = true;
    reg.txtDirty = false;
    Send(Purpose::Claim, reg.op, update, now);
}

// Renews every record (a server that honours leases renews those it holds)
// on the condition that the lease is still the one we wrote last; the SRV
// and TXT sets are replaced whole, so nothing put beside ours stays.
void WideAreaRegistrar::SendRefresh(Registration& reg, uint64_t now) {
    const DnsName full = FullName(reg);
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    for (const auto& lease : reg.claim.lease) update.RecordExists(LeaseName(full), dns::kTypeTxt, lease);
    update.Add(context_.TypeName(reg.type), dns::kTypePtr, kRecordTtl, Wire(full));
    update.DeleteRrset(full, dns::kTypeSrv);
    update.Add(full, dns::kTypeSrv, kRecordTtl, SrvData(reg));
    update.DeleteRrset(full, dns::kTypeTxt);
    update.Add(full, dns::kTypeTxt, kRecordTtl, reg.txt);
    update.DeleteRrset(LeaseName(full), dns::kTypeTxt);
    reg.claim.sentLease = NewLease(reg.claim, true);
    update.Add(LeaseName(full), dns::kTypeTxt, kRecordTtl, reg.claim.sentLease);
    update.Lease(kLeaseSeconds);
    reg.claim.inFlight = true;
    reg.txtDirty = false;
    Send(Purpose::Refresh, reg.op, update, now);
}

// What an earlier run of ours left behind, on the condition that its lease
// is still what the check read.
void WideAreaRegistrar::SendClear(Registration& reg, uint64_t now) {
    const DnsName full = FullName(reg);
    DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
    for (const auto& lease : reg.claim.lease) update.RecordExists(LeaseName(full), dns::kTypeTxt, lease);
    DeleteInstance(update, reg, full);
    reg.claim.state = State::Clearing;
    reg.claim.inFlight = true;
    ++reg.claim.clears;
    Send(Purpose::Clear, reg.op, update, now);
}

// Conditional on the lease as our last write left it (or the one on its
// way): a replayed withdrawal finds a newer lease and changes nothing. Where
// the zone may hold one of several (a write on its way, or one that got no
// answer), one withdrawal is sent for each; only the one that holds deletes.
void WideAreaRegistrar::SendWithdraw(const Registration& reg, uint64_t now) {
    const Claim& claim = reg.claim;
    if (claim.state == State::Waiting || claim.state == State::Refused || claim.sentLease.empty()) return;
    std::vector<std::vector<std::vector<uint8_t>>> conditions;
    auto add = [&](std::vector<std::vector<uint8_t>> lease) {
        if (std::find(conditions.begin(), conditions.end(), lease) == conditions.end())
            conditions.push_back(std::move(lease));
    };
    if (!claim.lease.empty()) add(claim.lease);
    if (claim.inFlight || claim.lease.empty()) add({claim.sentLease});
    if (!claim.unansweredLease.empty()) add({claim.unansweredLease});
    const DnsName full = FullName(reg);
    for (const auto& lease : conditions) {
        DnsUpdateWriter update(exchanges_.NewId(), context_.Settings().domain);
        for (const auto& record : lease) update.RecordExists(LeaseName(full), dns::kTypeTxt, record);
        DeleteInstance(update, reg, full);
        Send(Purpose::Withdraw, 0, update, now);
    }
}

void WideAreaRegistrar::DeleteInstance(DnsUpdateWriter& update, const Registration& reg,
                                       const DnsName& full) const {
    update.DeleteName(full);
    update.DeleteName(LeaseName(full));
    update.DeleteRecord(context_.TypeName(reg.type), dns::kTypePtr, Wire(full));
}

void WideAreaRegistrar::SendCheck(Claim& claim, uint64_t op, const DnsName& name, uint64_t now) {
    claim.state = State::Checking;
    claim.inFlight = true;
    exchanges_.SendQuery(WideAreaExchanges::Tag{Purpose::Check, op, {}}, LeaseName(name), dns::kTypeTxt,
                         dns::kClassIn, now);
}

bool WideAreaRegistrar::CheckFoundOurs(Claim& claim, const DnsName& name, const DnsMessage& answer) {
    const std::vector<uint8_t> owner = LeaseData(claim.token, "");
    // The zone holds what the check found, whatever our writes without an
    // answer left; from now on every write's lease is new again.
    claim.lease.clear();
    claim.unansweredLease.clear();
    bool ours = false;
    for (const auto& record : answer.answers) {
        if (record.type != dns::kTypeTxt || !record.name.Equals(LeaseName(name))) continue;
        claim.lease.push_back(record.rdata);
        ours = ours || (record.rdata.size() >= owner.size() &&
                        std::equal(owner.begin(), owner.end(), record.rdata.begin()));
    }
    return ours;
}

void WideAreaRegistrar::Rename(Claim& claim, bool host, uint64_t now) {
    const std::string taken = claim.label;
    ++claim.renames;
    const int number = claim.renames + 1;
    std::string suffix;
    if (number <= kNumberedNames) {
        suffix = std::to_string(number);
    } else {
        char random[7];
        std::snprintf(random, sizeof random, "%06x", static_cast<unsigned>(random_() & 0xFFFFFF));
        suffix = random;
    }
    claim.label = FitLabel(claim.base, host ? "-" + suffix : " (" + suffix + ")");
    claim.lease.clear();
    claim.state = State::Claiming;
    claim.inFlight = false;
    const int waited = claim.renames - kRenamesAtOnce;
    claim.next =
        waited <= 0 ? now : now + std::min(kFirstRenameWaitMs << std::min(waited - 1, 16), kMaxRenameWaitMs);
    const std::string domain = context_.DomainText();
    if (host)
        context_.Log("dnssd: the host name \"%s\" is another computer's in %s; using \"%s\"", taken.c_str(),
                     domain.c_str(), claim.label.c_str());
    else
        context_.Log("dnssd: \"%s\" is taken in %s; registering as \"%s\"", taken.c_str(), domain.c_str(),
                     claim.label.c_str());
}

void WideAreaRegistrar::RetryLater(Claim& claim, uint64_t now) {
    claim.inFlight = false;
    if (claim.state != State::Standing) claim.state = State::Claiming;
    claim.next = now + claim.retryMs;
    claim.retryMs = std::min(claim.retryMs * 2, kMaxRetryMs);
}

void WideAreaRegistrar::StepHost(uint64_t now) {
    if (hostWithdrawals_ > 0 || host_.inFlight || now < host_.next || host_.state == State::Refused) return;
    if (!HasToken(host_, now)) return;
    if (host_.state == State::Standing)
        SendHostRefresh(now);
    else
        SendHostClaim(now);
}

void WideAreaRegistrar::Step(Registration& reg, uint64_t now) {
    if (reg.claim.inFlight || now < reg.claim.next || reg.claim.state == State::Refused) return;
    if (!HasToken(reg.claim, now)) return;
    if (reg.claim.state == State::Standing)
        SendRefresh(reg, now);
    else
        SendClaim(reg, now);
}

void WideAreaRegistrar::Run(uint64_t now) {
    if (!Active() || registrations_.empty()) return;
    StepHost(now);
    // Service records point at the host name: they wait until it stands.
    if (host_.state != State::Standing) return;
    for (auto& reg : registrations_) Step(reg, now);
}

uint64_t WideAreaRegistrar::NextDue(uint64_t limit) const {
    if (!Active() || registrations_.empty()) return limit;
    if (hostWithdrawals_ == 0 && !host_.inFlight && host_.state != State::Refused)
        limit = std::min(limit, host_.next);
    if (host_.state != State::Standing) return limit;
    for (const auto& reg : registrations_)
        if (!reg.claim.inFlight && reg.claim.state != State::Refused) limit = std::min(limit, reg.claim.next);
    return limit;
}

void WideAreaRegistrar::Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    context_.SetUpdateState("dnssd: updates in " + context_.DomainText() + " fail: " + outcome.failure);
    if (outcome.tag.purpose == Purpose::Withdraw) {
        if (outcome.tag.op == kHostWithdrawOp) --hostWithdrawals_;
        return;
    }
    if (outcome.tag.op == kHostOp)
        RetryLater(host_, now);
    else if (Registration* reg = Find(outcome.tag.op)) {
        if (outcome.tag.purpose == Purpose::Claim || outcome.tag.purpose == Purpose::Refresh)
            reg->claim.unansweredLease = reg->claim.sentLease;
        RetryLater(reg->claim, now);
    }
}

void WideAreaRegistrar::Stood(Claim& claim, const DnsMessage& answer, Registration* reg, uint64_t now) {
    const std::string domain = context_.DomainText();
    context_.SetUpdateState("");
    if (!leaseReported_) {
        leaseReported_ = true;
        const uint32_t lease = DnsUpdateWriter::LeaseOf(answer);
        if (lease != 0)
            context_.Log("dnssd: the DNS server for %s grants a lease of %u s", domain.c_str(),
                         static_cast<unsigned>(lease));
        else
            context_.Log(
                "dnssd: the DNS server for %s does not answer the lease option; the lease record is "
                "refreshed every %u s",
                domain.c_str(), static_cast<unsigned>(WideAreaContext::kRefreshMs / 1000));
    }
    claim.lease = {claim.sentLease};
    claim.unansweredLease.clear();
    claim.clears = 0;
    claim.retryMs = kFirstRetryMs;
    if (claim.state != State::Standing) {
        claim.state = State::Standing;
        if (reg != nullptr) {
            context_.Log("dnssd: \"%s\" registered in %s", claim.label.c_str(), domain.c_str());
            context_.Listener().RegisterReply(reg->op, claim.label);
        } else {
            context_.Log("dnssd: this computer's address is registered in %s as \"%s\"", domain.c_str(),
                         claim.label.c_str());
            // Services that point at an earlier host name follow at once.
            for (auto& other : registrations_)
                if (other.claim.state == State::Standing) other.claim.next = now;
        }
    }
    const bool dirty = reg != nullptr ? reg->txtDirty : addressDirty_;
    claim.next = dirty ? now : now + WideAreaContext::kRefreshMs;
}

void WideAreaRegistrar::HostAnswered(Purpose purpose, uint16_t rcode, const DnsMessage& answer, uint64_t now) {
    host_.inFlight = false;
    const std::string domain = context_.DomainText();
    if (purpose == Purpose::Check) {
        if (!CheckFoundOurs(host_, HostName(), answer)) {
            Rename(host_, true, now);
            return;
        }
        // Ours (an earlier run, or another program of this computer): taken
        // over as it stands; a second take-over in a row waits.
        host_.state = State::Claiming;
        host_.next = ++host_.clears > 1 ? now + host_.retryMs : now;
        if (host_.clears > 1) host_.retryMs = std::min(host_.retryMs * 2, kMaxRetryMs);
        if (host_.next == now) SendHostRefresh(now);
        return;
    }
    if (purpose == Purpose::Claim && rcode == dns::kRcodeYxDomain) {
        SendCheck(host_, kHostOp, HostName(), now);
        return;
    }
    if (purpose == Purpose::Refresh && rcode == dns::kRcodeNxRrset) {
        if (host_.state == State::Standing)
            context_.Log("dnssd: the host name \"%s\" is gone from %s; registering it again", host_.label.c_str(),
                         domain.c_str());
        host_.state = State::Claiming;
        host_.lease.clear();
        host_.next = host_.clears > 0 ? now + host_.retryMs : now;
        return;
    }
    if (rcode != 0) {
        context_.SetUpdateState("dnssd: updates in " + domain +
                                " fail: " + WideAreaExchanges::UpdateRefusal(rcode, 0));
        RetryLater(host_, now);
        return;
    }
    Stood(host_, answer, nullptr, now);
}

void WideAreaRegistrar::RegistrationAnswered(Registration& reg, Purpose purpose, uint16_t rcode,
                                             const DnsMessage& answer, uint64_t now) {
    Claim& claim = reg.claim;
    claim.inFlight = false;
    const std::string domain = context_.DomainText();
    switch (purpose) {
    case Purpose::Claim:
        if (rcode == dns::kRcodeYxDomain) {
            SendCheck(claim, reg.op, FullName(reg), now);
            return;
        }
        break;
    case Purpose::Check:
        if (CheckFoundOurs(claim, FullName(reg), answer))
            SendClear(reg, now);
        else
            Rename(claim, false, now);
        return;
    case Purpose::Clear:
        if (rcode == 0) {
            // Claimed again at once; when our name keeps coming back, the
            // next clear waits (something else writes it).
            claim.state = State::Claiming;
            claim.lease.clear();
            claim.next = claim.clears > 1 ? now + claim.retryMs : now;
            if (claim.clears > 1) claim.retryMs = std::min(claim.retryMs * 2, kMaxRetryMs);
            return;
        }
        // The lease changed since the check: look again later.
        RetryLater(claim, now);
        return;
    case Purpose::Refresh:
        if (rcode == dns::kRcodeNxRrset) {
            context_.Log("dnssd: the records of \"%s\" are gone from %s; registering again", claim.label.c_str(),
                         domain.c_str());
            claim.state = State::Claiming;
            claim.lease.clear();
            claim.next = now;
            return;
        }
        break;
    default:
        return;
    }
    if (rcode != 0) {
        context_.SetUpdateState("dnssd: updates in " + domain +
                                " fail: " + WideAreaExchanges::UpdateRefusal(rcode, 0));
        RetryLater(claim, now);
        return;
    }
    Stood(claim, answer, &reg, now);
}

void WideAreaRegistrar::Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    if (outcome.tag.purpose == Purpose::Withdraw) {
        if (outcome.tag.op == kHostWithdrawOp) --hostWithdrawals_;
        return;
    }
    if (outcome.tag.op == kHostOp) {
        HostAnswered(outcome.tag.purpose, outcome.rcode, outcome.answer, now);
        return;
    }
    if (Registration* reg = Find(outcome.tag.op))
        RegistrationAnswered(*reg, outcome.tag.purpose, outcome.rcode, outcome.answer, now);
}
