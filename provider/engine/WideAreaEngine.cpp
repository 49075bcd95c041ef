#include "WideAreaEngine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"

namespace {

const char* RcodeText(uint16_t rcode) {
    static const char* const names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                        "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
    return rcode < sizeof names / sizeof names[0] ? names[rcode] : "an unknown code";
}

std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// The name inside record data (held uncompressed) from `offset` to the end.
bool RdataName(const std::vector<uint8_t>& rdata, size_t offset, DnsName& name) {
    if (offset >= rdata.size()) return false;
    size_t pos = offset;
    return DnsMessageParser::ReadName(rdata.data(), rdata.size(), pos, name) == DnsMessageParser::Result::Ok &&
           pos == rdata.size();
}

// Why the server turned an update down, for the log; never the key itself.
std::string UpdateRefusal(uint16_t rcode, uint16_t tsigError) {
    std::string text = RcodeText(rcode);
    switch (tsigError) {
    case TsigSigner::kErrorBadKey: return text + ", BADKEY: the server does not know our key";
    case TsigSigner::kErrorBadSig: return text + ", BADSIG: the server refused our signature (wrong secret?)";
    case TsigSigner::kErrorBadTime: return text + ", BADTIME: our clock differs from the server's by over 300 s";
    default: break;
    }
    switch (rcode) {
    case dns::kRcodeRefused: return text + ": the key may not update these names";
    case dns::kRcodeNotAuth: return text + ": the server does not serve this zone";
    case dns::kRcodeNotZone: return text + ": the names are outside the zone";
    default: return text;
    }
}

}  // namespace

WideAreaEngine::WideAreaEngine(WideAreaTransport& transport, MdnsListener& listener, TsigSigner::Hmac hmac,
                               uint32_t seed)
    : transport_(transport), listener_(listener), hmac_(std::move(hmac)), random_(seed) {}

void WideAreaEngine::Log(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    listener_.Log(line);
}

void WideAreaEngine::SetState(std::string& state, const std::string& value) {
    if (state == value) return;
    const bool recovered = value.empty();
    state = value;
    if (recovered)
        Log("dnssd: the DNS server for %s answers again", settings_.domain.ToText().c_str());
    else
        Log("%s", value.c_str());
}

DnsName WideAreaEngine::TypeName(const DnsName& serviceType) const {
    std::vector<std::string> labels = serviceType.Labels();
    labels.insert(labels.end(), settings_.domain.Labels().begin(), settings_.domain.Labels().end());
    return DnsName(std::move(labels));
}

bool WideAreaEngine::InZone(const DnsName& name) const {
    const auto& zone = settings_.domain.Labels();
    const auto& labels = name.Labels();
    if (zone.empty() || labels.size() <= zone.size()) return false;
    for (size_t i = 0; i < zone.size(); ++i)
        if (!LabelEquals(labels[labels.size() - zone.size() + i], zone[i])) return false;
    return true;
}

std::vector<uint8_t> WideAreaEngine::SrvData(const Registration& reg) const {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, static_cast<uint8_t>(reg.port >> 8), static_cast<uint8_t>(reg.port)};
    HostName().AppendWire(rdata);
    return rdata;
}

// The lease record: when it was last written, by the registrant's clock.
// Browsers only compare it with what they read before.
std::vector<uint8_t> WideAreaEngine::LeaseData() {
    std::string stamp = std::to_string(transport_.UnixSeconds());
    std::vector<uint8_t> rdata = {static_cast<uint8_t>(stamp.size())};
    rdata.insert(rdata.end(), stamp.begin(), stamp.end());
    return rdata;
}

WideAreaEngine::Registration* WideAreaEngine::FindRegistration(uint64_t op) {
    for (auto& reg : registrations_)
        if (reg.op == op) return &reg;
    return nullptr;
}

WideAreaEngine::Poll* WideAreaEngine::FindPoll(uint64_t op) {
    for (auto& poll : polls_)
        if (poll.op == op) return &poll;
    return nullptr;
}

void WideAreaEngine::Configure(const WideAreaSettings& settings, uint64_t now) {
    if (settings.Same(settings_)) return;
    if (Ready() && signer_) {
        for (const auto& reg : registrations_)
            if (reg.state != RegState::Waiting) SendWithdraw(reg, true, now);
    }
    exchanges_.clear();
    for (auto& poll : polls_) ResetPoll(poll, now);
    for (auto& reg : registrations_) {
        reg.state = RegState::Waiting;
        reg.inFlight = false;
        reg.instance = reg.base;
        reg.suffix = 1;
        reg.next = now;
        reg.retryMs = kFirstRetryMs;
    }
    settings_ = settings;
    signer_ = settings_.CanUpdate() ? std::make_unique<TsigSigner>(settings_.keyName, settings_.secret, hmac_) : nullptr;
    updateState_.clear();
    queryState_.clear();
    leaseReported_ = false;
    if (!settings_.Enabled())
        Log("dnssd: wide-area DNS-SD is off");
    else
        Log("dnssd: wide-area DNS-SD in %s, %s", settings_.domain.ToText().c_str(),
            signer_ ? "registering with a key" : "browsing only (no key)");
}

void WideAreaEngine::SetHost(const std::string& label, uint32_t address, uint32_t ifIndex, uint64_t now) {
    const bool moved = address != address_;
    if (ifIndex != ifIndex_)
        for (auto& poll : polls_) ResetPoll(poll, now);
    hostLabel_ = label;
    address_ = address;
    ifIndex_ = ifIndex;
    if (moved)
        for (auto& reg : registrations_)
            if (reg.state == RegState::Standing) reg.next = now;
}

void WideAreaEngine::Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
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

bool WideAreaEngine::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now) {
    Registration* reg = FindRegistration(op);
    if (reg == nullptr) return false;
    reg->txt = std::move(txt);
    // An update on its way carries the old data: the new goes after it.
    if (reg->inFlight)
        reg->txtDirty = true;
    else if (reg->state == RegState::Standing)
        reg->next = now;
    return true;
}

void WideAreaEngine::Browse(uint64_t op, const DnsName& serviceType, uint64_t now) {
    Poll poll;
    poll.op = op;
    poll.browse = true;
    poll.name = serviceType;  // the type without a domain; the zone's is added per poll
    poll.type = dns::kTypePtr;
    poll.next = now;
    polls_.push_back(std::move(poll));
}

void WideAreaEngine::Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now) {
    Poll poll;
    poll.op = op;
    poll.name = name;
    poll.type = type;
    poll.rclass = rclass;
    poll.next = now;
    polls_.push_back(std::move(poll));
}

void WideAreaEngine::Cancel(uint64_t op, uint64_t now) {
    for (auto it = exchanges_.begin(); it != exchanges_.end();)
        it = it->second.op == op ? exchanges_.erase(it) : std::next(it);
    auto reg = std::find_if(registrations_.begin(), registrations_.end(),
                            [&](const Registration& r) { return r.op == op; });
    if (reg != registrations_.end()) {
        if (reg->state != RegState::Waiting && Ready() && signer_) {
            bool last = std::none_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
                return r.op != op && r.state != RegState::Waiting;
            });
            SendWithdraw(*reg, last, now);
        }
        registrations_.erase(reg);
    }
    polls_.erase(std::remove_if(polls_.begin(), polls_.end(), [&](const Poll& p) { return p.op == op; }),
                 polls_.end());
}

uint16_t WideAreaEngine::NewId() {
    for (;;) {
        auto id = static_cast<uint16_t>(random_() >> 8);
        if (exchanges_.find(id) == exchanges_.end()) return id;
    }
}

void WideAreaEngine::Transmit(Exchange& exchange, uint64_t now) {
    ++exchange.attempts;
    if (exchange.overTcp) {
        transport_.SendTcp(exchange.packet);
        exchange.deadline = now + kTcpTimeoutMs;
    } else {
        transport_.SendUdp(exchange.packet);
        exchange.deadline = now + (kRetransmitMs << (exchange.attempts - 1));
    }
}

void WideAreaEngine::SendUpdate(Purpose purpose, uint64_t op, DnsUpdateWriter& update, uint64_t now) {
    Exchange exchange;
    exchange.purpose = purpose;
    exchange.op = op;
    exchange.packet = update.Write();
    exchange.mac = signer_->Sign(exchange.packet, transport_.UnixSeconds());
    const uint16_t id = update.Message().id;
    Transmit(exchanges_[id] = std::move(exchange), now);
}

void WideAreaEngine::SendQuery(Purpose purpose, uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass,
                               const std::string& instanceKey, uint64_t now) {
    DnsMessage query;
    query.id = NewId();
    query.questions.push_back(DnsQuestion{name, type, rclass, false});
    query.additionals.push_back(DnsUpdateWriter::Opt({}));
    Exchange exchange;
    exchange.purpose = purpose;
    exchange.op = op;
    exchange.instanceKey = instanceKey;
    exchange.question = query.questions[0];
    exchange.packet = DnsMessageWriter::Write(query);
    Transmit(exchanges_[query.id] = std::move(exchange), now);
}

// Updates.

void WideAreaEngine::AddRecords(DnsUpdateWriter& update, const Registration& reg) {
    const DnsName full = FullName(reg);
    update.Add(TypeName(reg.type), dns::kTypePtr, kRecordTtl, Wire(full));
    update.Add(full, dns::kTypeSrv, kRecordTtl, SrvData(reg));
    update.DeleteRrset(full, dns::kTypeTxt);
    update.Add(full, dns::kTypeTxt, kRecordTtl, reg.txt);
    update.DeleteRrset(full.Child(kLeaseLabel), dns::kTypeTxt);
    update.Add(full.Child(kLeaseLabel), dns::kTypeTxt, kRecordTtl, LeaseData());
    const std::vector<uint8_t> address = {static_cast<uint8_t>(address_ >> 24), static_cast<uint8_t>(address_ >> 16),
                                          static_cast<uint8_t>(address_ >> 8), static_cast<uint8_t>(address_)};
    update.DeleteRrset(HostName(), dns::kTypeA);
    update.Add(HostName(), dns::kTypeA, kRecordTtl, address);
    update.Lease(kLeaseSeconds);
}

void WideAreaEngine::SendClaim(Registration& reg, uint64_t now) {
    DnsUpdateWriter update(NewId(), settings_.domain);
    update.NameNotInUse(FullName(reg));
    AddRecords(update, reg);
    reg.state = RegState::Claiming;
    reg.inFlight = true;
    reg.txtDirty = false;
    SendUpdate(Purpose::Claim, reg.op, update, now);
}

// Renews every record (a server that honours leases renews those it
// holds) under the condition that the service record is still ours.
void WideAreaEngine::SendRefresh(Registration& reg, uint64_t now) {
    DnsUpdateWriter update(NewId(), settings_.domain);
    update.RecordExists(FullName(reg), dns::kTypeSrv, SrvData(reg));
    AddRecords(update, reg);
    reg.inFlight = true;
    reg.txtDirty = false;
    SendUpdate(Purpose::Refresh, reg.op, update, now);
}

void WideAreaEngine::SendWithdraw(const Registration& reg, bool lastOfHost, uint64_t now) {
    const DnsName full = FullName(reg);
    DnsUpdateWriter update(NewId(), settings_.domain);
    update.RecordExists(full, dns::kTypeSrv, SrvData(reg));
    update.DeleteName(full);
    update.DeleteName(full.Child(kLeaseLabel));
    update.DeleteRecord(TypeName(reg.type), dns::kTypePtr, Wire(full));
    if (lastOfHost) update.DeleteRrset(HostName(), dns::kTypeA);
    SendUpdate(Purpose::Withdraw, 0, update, now);
}

void WideAreaEngine::RetryLater(Registration& reg, uint64_t now) {
    reg.inFlight = false;
    if (reg.state != RegState::Standing) reg.state = RegState::Claiming;
    reg.next = now + reg.retryMs;
    reg.retryMs = std::min(reg.retryMs * 2, kMaxRetryMs);
}

void WideAreaEngine::StepRegistration(Registration& reg, uint64_t now) {
    if (!Ready() || !signer_ || reg.inFlight || now < reg.next) return;
    if (reg.state == RegState::Standing)
        SendRefresh(reg, now);
    else
        SendClaim(reg, now);
}

void WideAreaEngine::RegistrationAnswered(Registration& reg, Purpose purpose, uint16_t rcode,
                                          const DnsMessage& answer, uint64_t now) {
    reg.inFlight = false;
    const std::string domain = settings_.domain.ToText();
    switch (purpose) {
    case Purpose::Claim:
        if (rcode == dns::kRcodeYxDomain) {
            reg.state = RegState::Checking;
            reg.inFlight = true;
            SendQuery(Purpose::Check, reg.op, FullName(reg), dns::kTypeSrv, dns::kClassIn, "", now);
            return;
        }
        break;
    case Purpose::Check: {
        if (rcode != 0 && rcode != dns::kRcodeNxDomain) break;
        const DnsName full = FullName(reg);
        const DnsRecord* srv = nullptr;
        for (const auto& record : answer.answers)
            if (record.type == dns::kTypeSrv && record.name.Equals(full)) srv = &record;
        DnsName target;
        if (srv != nullptr && RdataName(srv->rdata, 6, target) && target.Equals(HostName())) {
            // What an earlier run of ours left behind: cleared, then claimed.
            DnsUpdateWriter update(NewId(), settings_.domain);
            update.RecordExists(full, dns::kTypeSrv, srv->rdata);
            update.DeleteName(full);
            update.DeleteName(full.Child(kLeaseLabel));
            update.DeleteRecord(TypeName(reg.type), dns::kTypePtr, Wire(full));
            reg.state = RegState::Clearing;
            reg.inFlight = true;
            SendUpdate(Purpose::Clear, reg.op, update, now);
            return;
        }
        const std::string taken = reg.instance;
        reg.instance = reg.base + " (" + std::to_string(++reg.suffix) + ")";
        Log("dnssd: \"%s\" is taken in %s; registering as \"%s\"", taken.c_str(), domain.c_str(),
            reg.instance.c_str());
        reg.state = RegState::Claiming;
        reg.next = now;
        return;
    }
    case Purpose::Clear:
        if (rcode == 0 || rcode == dns::kRcodeNxRrset) {
            reg.state = RegState::Claiming;
            reg.next = now;
            return;
        }
        break;
    case Purpose::Refresh:
        if (rcode == dns::kRcodeNxRrset) {
            Log("dnssd: the records of \"%s\" are gone from %s; registering again", reg.instance.c_str(),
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
        SetState(updateState_, "dnssd: updates in " + domain + " fail: " + UpdateRefusal(rcode, 0));
        RetryLater(reg, now);
        return;
    }
    SetState(updateState_, "");
    if (!leaseReported_) {
        leaseReported_ = true;
        const uint32_t lease = DnsUpdateWriter::LeaseOf(answer);
        if (lease != 0)
            Log("dnssd: the DNS server for %s grants a lease of %u s", domain.c_str(), static_cast<unsigned>(lease));
        else
            Log("dnssd: the DNS server for %s does not answer the lease option; the lease record is refreshed "
                "every %u s", domain.c_str(), static_cast<unsigned>(kRefreshMs / 1000));
    }
    if (reg.state != RegState::Standing) {
        reg.state = RegState::Standing;
        Log("dnssd: \"%s\" registered in %s", reg.instance.c_str(), domain.c_str());
        listener_.RegisterReply(reg.op, reg.instance);
    }
    reg.retryMs = kFirstRetryMs;
    reg.next = reg.txtDirty ? now : now + kRefreshMs;
}

// Polls.

void WideAreaEngine::ResetPoll(Poll& poll, uint64_t now) {
    for (auto& [key, instance] : poll.instances)
        if (instance.reported) ReportInstance(poll, instance, false);
    poll.instances.clear();
    for (const auto& [key, record] : poll.records.Clear())
        listener_.QueryReply(poll.op, false, poll.reportedIfIndex, poll.name, record.type, record.rclass,
                             record.rdata, 0);
    poll.inFlight = false;
    poll.retryMs = 0;
    poll.next = now;
}

void WideAreaEngine::ReportInstance(Poll& poll, Instance& instance, bool add) {
    instance.reported = add;
    listener_.BrowseReply(poll.op, add, instance.ifIndex, instance.label);
}

void WideAreaEngine::StepPoll(Poll& poll, uint64_t now) {
    if (!Ready()) return;
    if (!poll.browse && !InZone(poll.name)) return;
    if (!poll.inFlight && now >= poll.next) {
        poll.inFlight = true;
        SendQuery(poll.browse ? Purpose::Browse : Purpose::Query, poll.op,
                  poll.browse ? TypeName(poll.name) : poll.name, poll.type, poll.rclass, "", now);
    }
    if (!poll.browse) return;
    const DnsName typeName = TypeName(poll.name);
    for (auto& [key, instance] : poll.instances) {
        if (now >= instance.nextLeaseCheck) {
            instance.nextLeaseCheck = now + kRefreshMs / 2;
            SendQuery(Purpose::Lease, poll.op, typeName.Child(instance.label).Child(kLeaseLabel), dns::kTypeTxt,
                      dns::kClassIn, key, now);
        }
        if (instance.reported && instance.lease.Stale(now, kRefreshMs)) {
            Log("dnssd: \"%s\" in %s has not renewed its lease for %d periods; left out", instance.label.c_str(),
                settings_.domain.ToText().c_str(), LeaseWatch::kPeriodsBeforeStale);
            ReportInstance(poll, instance, false);
        }
    }
}

void WideAreaEngine::BrowseAnswered(Poll& poll, const DnsMessage& answer, uint64_t now) {
    const DnsName typeName = TypeName(poll.name);
    std::map<std::string, std::string> found;  // label key -> label
    for (const auto& record : answer.answers) {
        DnsName target;
        if (record.type != dns::kTypePtr || !record.name.Equals(typeName) || !RdataName(record.rdata, 0, target) ||
            !target.IsChildOf(typeName))
            continue;
        const std::string& label = target.Labels()[0];
        found.emplace(DnsName(std::vector<std::string>{label}).Key(), label);
    }
    for (auto it = poll.instances.begin(); it != poll.instances.end();) {
        if (found.find(it->first) != found.end()) {
            found.erase(it->first);
            ++it;
            continue;
        }
        if (it->second.reported) ReportInstance(poll, it->second, false);
        it = poll.instances.erase(it);
    }
    for (const auto& [key, label] : found) {
        Instance instance{label, ifIndex_, LeaseWatch(now), now, false};
        ReportInstance(poll, poll.instances.emplace(key, std::move(instance)).first->second, true);
    }
}

void WideAreaEngine::LeaseAnswered(Poll& poll, const std::string& key, const DnsMessage& answer, uint64_t now) {
    auto found = poll.instances.find(key);
    if (found == poll.instances.end()) return;
    Instance& instance = found->second;
    std::vector<uint8_t> value;
    for (const auto& record : answer.answers)
        if (record.type == dns::kTypeTxt) value.insert(value.end(), record.rdata.begin(), record.rdata.end());
    instance.lease.Observe(value, now);
    if (!instance.reported && !instance.lease.Stale(now, kRefreshMs)) ReportInstance(poll, instance, true);
}

void WideAreaEngine::QueryAnswered(Poll& poll, const DnsMessage& answer) {
    std::map<std::string, DnsRecord> found;
    for (const auto& record : answer.answers) {
        if (!record.name.Equals(poll.name) || (poll.type != dns::kTypeAny && record.type != poll.type)) continue;
        std::string key = {static_cast<char>(record.type >> 8), static_cast<char>(record.type)};
        key.append(record.rdata.begin(), record.rdata.end());
        found.emplace(std::move(key), record);
    }
    auto changes = poll.records.Compare(std::move(found));
    for (const auto& [key, record] : changes.removed)
        listener_.QueryReply(poll.op, false, poll.reportedIfIndex, poll.name, record.type, record.rclass,
                             record.rdata, 0);
    poll.reportedIfIndex = ifIndex_;
    for (const auto& [key, record] : changes.added)
        listener_.QueryReply(poll.op, true, ifIndex_, poll.name, record.type, record.rclass, record.rdata,
                             record.ttl);
}

// Answers and time.

void WideAreaEngine::Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now) {
    DnsMessage answer;
    auto result = DnsMessageParser::Parse(data, size, answer, overTcp ? 65535 : dns::kMaxPacket);
    if (result != DnsMessageParser::Result::Ok) {
        SetState(queryState_, std::string("dnssd: an answer from the DNS server for ") + settings_.domain.ToText() +
                                  " refused: " + DnsMessageParser::ResultText(result));
        return;
    }
    auto found = exchanges_.find(answer.id);
    // Late, repeated or forged: only the answer to a question we asked counts.
    if (found == exchanges_.end() || !answer.IsResponse()) return;
    Exchange& exchange = found->second;
    const bool update = exchange.purpose == Purpose::Claim || exchange.purpose == Purpose::Clear ||
                        exchange.purpose == Purpose::Refresh || exchange.purpose == Purpose::Withdraw;
    const uint16_t opcode = (answer.flags >> 11) & 0xF;
    if (opcode != (update ? dns::kOpcodeUpdate : 0)) return;
    if (!update && (answer.questions.size() != 1 || !answer.questions[0].name.Equals(exchange.question.name) ||
                    answer.questions[0].type != exchange.question.type))
        return;
    if (!update && (answer.flags & dns::kFlagTruncated) != 0 && !overTcp) {
        exchange.overTcp = true;
        exchange.attempts = 0;
        Transmit(exchange, now);
        return;
    }
    uint16_t rcode = answer.flags & dns::kRcodeMask;
    std::string why;
    if (update) {
        uint16_t tsigError = 0;
        const std::vector<uint8_t> bytes(data, data + size);
        auto verdict = signer_->Verify(bytes, exchange.mac, transport_.UnixSeconds(), tsigError);
        if (verdict == TsigSigner::Verdict::ServerError || (rcode != 0 && verdict != TsigSigner::Verdict::Ok))
            why = UpdateRefusal(rcode, tsigError);
        else if (verdict != TsigSigner::Verdict::Ok)
            why = TsigSigner::VerdictText(verdict);
    }
    Exchange done = std::move(exchange);
    exchanges_.erase(found);
    if (!why.empty()) {
        Fail(done, why, now);
        return;
    }
    if (update) {
        if (done.purpose == Purpose::Withdraw) return;
        if (Registration* reg = FindRegistration(done.op)) RegistrationAnswered(*reg, done.purpose, rcode, answer, now);
        return;
    }
    if (rcode != 0 && rcode != dns::kRcodeNxDomain) {
        Fail(done, std::string("the server answers ") + RcodeText(rcode), now);
        return;
    }
    if (done.purpose == Purpose::Check) {
        if (Registration* reg = FindRegistration(done.op)) RegistrationAnswered(*reg, done.purpose, rcode, answer, now);
        return;
    }
    SetState(queryState_, "");
    Poll* poll = FindPoll(done.op);
    if (poll == nullptr) return;
    if (done.purpose == Purpose::Lease) {
        LeaseAnswered(*poll, done.instanceKey, answer, now);
        return;
    }
    poll->inFlight = false;
    poll->retryMs = 0;
    poll->next = now + pollMs_;
    if (done.purpose == Purpose::Browse)
        BrowseAnswered(*poll, answer, now);
    else
        QueryAnswered(*poll, answer);
}

void WideAreaEngine::Fail(const Exchange& exchange, const std::string& why, uint64_t now) {
    const std::string domain = settings_.domain.ToText();
    switch (exchange.purpose) {
    case Purpose::Claim:
    case Purpose::Check:
    case Purpose::Clear:
    case Purpose::Refresh:
        SetState(updateState_, "dnssd: updates in " + domain + " fail: " + why);
        if (Registration* reg = FindRegistration(exchange.op)) RetryLater(*reg, now);
        return;
    case Purpose::Withdraw:
        SetState(updateState_, "dnssd: updates in " + domain + " fail: " + why);
        return;
    case Purpose::Browse:
    case Purpose::Query:
    case Purpose::Lease:
        SetState(queryState_, "dnssd: queries to the DNS server for " + domain + " fail: " + why);
        if (exchange.purpose == Purpose::Lease) return;
        if (Poll* poll = FindPoll(exchange.op)) {
            poll->inFlight = false;
            poll->retryMs = poll->retryMs == 0 ? pollMs_ : std::min(poll->retryMs * 2, kMaxRetryMs);
            poll->next = now + poll->retryMs;
        }
        return;
    }
}

uint64_t WideAreaEngine::Run(uint64_t now) {
    std::vector<uint16_t> expired;
    for (const auto& [id, exchange] : exchanges_)
        if (now >= exchange.deadline) expired.push_back(id);
    for (uint16_t id : expired) {
        auto found = exchanges_.find(id);
        if (found == exchanges_.end()) continue;
        if (!found->second.overTcp && found->second.attempts < kAttempts) {
            Transmit(found->second, now);
            continue;
        }
        Exchange done = std::move(found->second);
        exchanges_.erase(found);
        Fail(done, "the server does not answer", now);
    }
    for (auto& reg : registrations_) StepRegistration(reg, now);
    for (auto& poll : polls_) StepPoll(poll, now);

    uint64_t next = now + 60 * 1000;
    for (const auto& [id, exchange] : exchanges_) next = std::min(next, exchange.deadline);
    if (!Ready()) return next;
    for (const auto& reg : registrations_)
        if (signer_ && !reg.inFlight) next = std::min(next, reg.next);
    for (const auto& poll : polls_) {
        if (!poll.inFlight && (poll.browse || InZone(poll.name))) next = std::min(next, poll.next);
        for (const auto& [key, instance] : poll.instances) {
            next = std::min(next, instance.nextLeaseCheck);
            if (instance.reported) next = std::min(next, instance.lease.StaleAt(kRefreshMs));
        }
    }
    return std::max(next, now);
}
