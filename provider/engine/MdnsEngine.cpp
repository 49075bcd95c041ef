#include "MdnsEngine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"

namespace {

constexpr uint16_t kMdnsPort = 5353;
// Our queries carry known answers up to about one Ethernet frame.
constexpr size_t kKnownAnswerBudget = 1400;

const DnsName& LocalDomain() {
    static const DnsName local(std::vector<std::string>{"local"});
    return local;
}

const DnsName& ServicesName() {
    static const DnsName services(
        std::vector<std::string>{"_services", "_dns-sd", "_udp", "local"});
    return services;
}

std::vector<uint8_t> WireName(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// A PTR's target from its uncompressed record data.
bool PtrTarget(const std::vector<uint8_t>& rdata, DnsName& target) {
    size_t offset = 0;
    return DnsMessageParser::ReadName(rdata.data(), rdata.size(), offset, target) ==
               DnsMessageParser::Result::Ok &&
           offset == rdata.size();
}

// RFC 6762 section 8.2: records compared by class, type, then data bytes.
int CompareRecordSets(std::vector<DnsRecord> ours, std::vector<DnsRecord> theirs) {
    auto less = [](const DnsRecord& a, const DnsRecord& b) {
        if (a.rclass != b.rclass) return a.rclass < b.rclass;
        if (a.type != b.type) return a.type < b.type;
        return a.rdata < b.rdata;
    };
    std::sort(ours.begin(), ours.end(), less);
    std::sort(theirs.begin(), theirs.end(), less);
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (less(ours[i], theirs[i])) return -1;
        if (less(theirs[i], ours[i])) return 1;
    }
    if (ours.size() == theirs.size()) return 0;
    return ours.size() < theirs.size() ? -1 : 1;
}

bool Contains(const std::vector<DnsRecord>& records, const DnsRecord& record) {
    return std::any_of(records.begin(), records.end(),
                       [&](const DnsRecord& r) { return r.SameData(record); });
}

void AddOnce(std::vector<DnsRecord>& records, const DnsRecord& record) {
    if (!Contains(records, record)) records.push_back(record);
}

}  // namespace

MdnsEngine::MdnsEngine(MdnsTransport& transport, MdnsListener& listener, std::string hostLabel,
                       uint32_t seed, uint64_t now)
    : transport_(transport), listener_(listener), random_(seed ? seed : 1) {
    if (hostLabel.empty()) hostLabel = "Windows";
    if (hostLabel.size() > DnsName::kMaxLabel - 4) hostLabel.resize(DnsName::kMaxLabel - 4);
    host_.base = hostLabel;
    host_.label = hostLabel;
    host_.probe.Restart(now + RandomMs(0, 250));
}

void MdnsEngine::Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    listener_.Log(line);
}

uint64_t MdnsEngine::RandomMs(uint64_t low, uint64_t high) {
    return low + random_() % (high - low + 1);
}

DnsName MdnsEngine::HostName() const { return LocalDomain().Child(host_.label); }

const MdnsInterface* MdnsEngine::FindInterface(uint32_t ifIndex) const {
    for (const auto& iface : interfaces_)
        if (iface.index == ifIndex) return &iface;
    return nullptr;
}

uint32_t MdnsEngine::InterfaceFor(uint32_t sourceAddress) const {
    for (const auto& iface : interfaces_)
        if ((sourceAddress & iface.netmask) == (iface.address & iface.netmask)) return iface.index;
    return 0;
}

// --- Record sets ------------------------------------------------------------

DnsRecord MdnsEngine::HostRecord(const MdnsInterface& iface, uint32_t ttl) const {
    DnsRecord record;
    record.name = HostName();
    record.type = dns::kTypeA;
    record.cacheFlush = true;
    record.ttl = ttl;
    record.rdata = {static_cast<uint8_t>(iface.address >> 24), static_cast<uint8_t>(iface.address >> 16),
                    static_cast<uint8_t>(iface.address >> 8), static_cast<uint8_t>(iface.address)};
    return record;
}

std::vector<DnsRecord> MdnsEngine::UniqueRecords(const Registration& reg) const {
    DnsRecord srv;
    srv.name = reg.FullName();
    srv.type = dns::kTypeSrv;
    srv.cacheFlush = true;
    srv.ttl = kHostTtl;
    srv.rdata = {0, 0, 0, 0, static_cast<uint8_t>(reg.port >> 8), static_cast<uint8_t>(reg.port)};
    HostName().AppendWire(srv.rdata);
    DnsRecord txt;
    txt.name = reg.FullName();
    txt.type = dns::kTypeTxt;
    txt.cacheFlush = true;
    txt.ttl = reg.txtTtl;
    txt.rdata = reg.txt;
    return {srv, txt};
}

std::vector<DnsRecord> MdnsEngine::ServiceRecords(const Registration& reg, uint32_t ttlScale) const {
    std::vector<DnsRecord> records;
    DnsRecord ptr;
    ptr.name = reg.type;
    ptr.type = dns::kTypePtr;
    ptr.ttl = kServiceTtl * ttlScale;
    ptr.rdata = WireName(reg.FullName());
    records.push_back(ptr);
    for (auto& record : UniqueRecords(reg)) {
        record.ttl *= ttlScale;
        records.push_back(std::move(record));
    }
    if (ttlScale != 0) {
        DnsRecord services;
        services.name = ServicesName();
        services.type = dns::kTypePtr;
        services.ttl = kServiceTtl;
        services.rdata = WireName(reg.type);
        records.push_back(services);
    }
    return records;
}

void MdnsEngine::Send(const MdnsInterface& iface, const DnsMessage& message) {
    std::vector<uint8_t> packet = DnsMessageWriter::Write(message);
    if (packet.size() > dns::kMaxPacket && !message.additionals.empty()) {
        DnsMessage trimmed = message;
        trimmed.additionals.clear();
        packet = DnsMessageWriter::Write(trimmed);
    }
    if (packet.size() > dns::kMaxPacket) {
        Log("dnssd: a message of %zu bytes is too large to send", packet.size());
        return;
    }
    transport_.Send(iface, packet);
    if (message.IsResponse())
        for (const auto& record : message.answers)
            if (record.ttl != 0) lastMulticast_[MulticastKey(iface.index, record)] = clock_;
}

void MdnsEngine::SendProbe(const DnsName& name, const std::vector<DnsRecord>& authorities,
                           uint32_t ifIndex) {
    const MdnsInterface* iface = FindInterface(ifIndex);
    if (iface == nullptr) return;
    DnsMessage probe;
    probe.questions.push_back(DnsQuestion{name, dns::kTypeAny, dns::kClassIn, false});
    probe.authorities = authorities;
    for (auto& record : probe.authorities) record.cacheFlush = false;
    Send(*iface, probe);
}

void MdnsEngine::Announce(const Registration& reg, const MdnsInterface& iface) {
    DnsMessage message;
    message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    message.answers = ServiceRecords(reg, 1);
    if (!host_.probe.Probing()) message.additionals.push_back(HostRecord(iface, kHostTtl));
    Send(iface, message);
}

void MdnsEngine::SendGoodbyes(const Registration& reg) {
    for (const auto& iface : interfaces_) {
        if (!Applies(reg.ifIndex, iface)) continue;
        DnsMessage message;
        message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        message.answers = ServiceRecords(reg, 0);
        Send(iface, message);
    }
}

// --- Incoming ---------------------------------------------------------------

void MdnsEngine::Receive(uint32_t ifIndex, uint16_t sourcePort, const uint8_t* data, size_t size,
                         uint64_t now) {
    clock_ = now;
    DnsMessage message;
    DnsMessageParser::Result result = DnsMessageParser::Parse(data, size, message);
    if (result != DnsMessageParser::Result::Ok) {
        Log("dnssd: dropped a malformed packet of %zu bytes on interface %u: %s", size, ifIndex,
            DnsMessageParser::ResultText(result));
        return;
    }
    const MdnsInterface* iface = FindInterface(ifIndex);
    if (iface == nullptr) return;
    if (message.IsResponse()) {
        // RFC 6762 section 11: responses from any other port are not ours to trust.
        if (sourcePort == kMdnsPort) HandleResponse(ifIndex, message, now);
        return;
    }
    if (!message.authorities.empty()) CheckProbeTie(message, now);
    HandleQuery(*iface, message, now);
}

void MdnsEngine::HandleResponse(uint32_t ifIndex, const DnsMessage& message, uint64_t now) {
    bool cacheFull = false;
    for (const auto* section : {&message.answers, &message.additionals}) {
        for (const auto& record : *section) {
            CheckConflict(record, now);
            if (record.rclass != dns::kClassIn || !Interesting(record)) continue;
            if (!cache_.Add(record, ifIndex, now, static_cast<uint32_t>(RandomMs(0, 20))))
                cacheFull = true;
        }
    }
    if (cacheFull) Log("dnssd: record cache full, records dropped");
    Reconcile(now);
}

void MdnsEngine::CheckConflict(const DnsRecord& record, uint64_t now) {
    if (record.ttl == 0 || record.rclass != dns::kClassIn) return;
    if (record.type == dns::kTypeA && record.name.Equals(HostName())) {
        bool ours = std::any_of(interfaces_.begin(), interfaces_.end(), [&](const MdnsInterface& i) {
            return HostRecord(i, kHostTtl).rdata == record.rdata;
        });
        if (!ours) {
            std::string old = host_.label;
            host_.label = host_.base + "-" + std::to_string(++host_.suffix);
            host_.probe.Restart(ProbeAfterConflict(now));
            Log("dnssd: host name %s.local. is taken, probing %s.local.", old.c_str(),
                host_.label.c_str());
        }
        return;
    }
    if (record.type != dns::kTypeSrv && record.type != dns::kTypeTxt) return;
    for (auto& reg : registrations_) {
        if (!record.name.Equals(reg.FullName())) continue;
        bool ours = Contains(UniqueRecords(reg), record) ||
                    (record.type == dns::kTypeTxt && now < reg.previousTxtUntil &&
                     record.rdata == reg.previousTxt);
        if (ours) continue;
        std::string old = reg.instance;
        reg.instance = reg.base + " (" + std::to_string(++reg.suffix) + ")";
        reg.probe.Restart(ProbeAfterConflict(now));
        Log("dnssd: service name \"%s\" is taken, probing \"%s\"", old.c_str(),
            reg.instance.c_str());
    }
}

uint64_t MdnsEngine::ProbeAfterConflict(uint64_t now) {
    conflicts_.push_back(now);
    while (!conflicts_.empty() && conflicts_.front() + kConflictWindowMs <= now) conflicts_.pop_front();
    return conflicts_.size() >= kConflictsBeforeBackoff ? now + kConflictBackoffMs : now;
}

void MdnsEngine::CheckProbeTie(const DnsMessage& message, uint64_t now) {
    auto theirsFor = [&](const DnsName& name) {
        std::vector<DnsRecord> theirs;
        for (const auto& record : message.authorities)
            if (record.name.Equals(name)) theirs.push_back(record);
        return theirs;
    };
    if (host_.probe.Probing()) {
        std::vector<DnsRecord> theirs = theirsFor(HostName());
        if (!theirs.empty()) {
            // Our probe on any interface counts; only one that loses backs off.
            bool lost = !interfaces_.empty();
            for (const auto& iface : interfaces_) {
                DnsRecord ours = HostRecord(iface, kHostTtl);
                ours.cacheFlush = false;
                if (CompareRecordSets({ours}, theirs) >= 0) lost = false;
            }
            if (lost) {
                Log("dnssd: simultaneous probe for %s.local. lost, probing again in 1 s",
                    host_.label.c_str());
                host_.probe.Restart(now + 1000);
            }
        }
    }
    for (auto& reg : registrations_) {
        if (!reg.probe.Probing()) continue;
        std::vector<DnsRecord> theirs = theirsFor(reg.FullName());
        if (theirs.empty()) continue;
        std::vector<DnsRecord> ours = UniqueRecords(reg);
        for (auto& record : ours) record.cacheFlush = false;
        if (CompareRecordSets(ours, theirs) < 0) {
            Log("dnssd: simultaneous probe for \"%s\" lost, probing again in 1 s",
                reg.instance.c_str());
            reg.probe.Restart(now + 1000);
        }
    }
}

void MdnsEngine::HandleQuery(const MdnsInterface& iface, const DnsMessage& message, uint64_t now) {
    struct Owned {
        DnsRecord record;
        const Registration* reg;  // null for the host record
    };
    std::vector<Owned> owned;
    if (!host_.probe.Probing()) owned.push_back({HostRecord(iface, kHostTtl), nullptr});
    for (const auto& reg : registrations_) {
        if (reg.probe.Probing() || !Applies(reg.ifIndex, iface)) continue;
        for (auto& record : ServiceRecords(reg, 1)) owned.push_back({std::move(record), &reg});
    }
    DnsMessage immediate;
    DnsMessage later;
    for (const auto& question : message.questions) {
        if (question.qclass != dns::kClassIn && question.qclass != dns::kClassAny) continue;
        for (const auto& own : owned) {
            const DnsRecord& record = own.record;
            if (!question.name.Equals(record.name)) continue;
            if (question.type != dns::kTypeAny && question.type != record.type) continue;
            // Known-answer suppression (RFC 6762 section 7.1).
            bool known = std::any_of(message.answers.begin(), message.answers.end(),
                                     [&](const DnsRecord& k) {
                                         return k.SameData(record) && k.ttl >= record.ttl / 2;
                                     });
            if (known) continue;
            // RFC 6762 section 6: a record goes out at most once a second
            // per interface, or every 250 ms in defence against a probe.
            auto last = lastMulticast_.find(MulticastKey(iface.index, record));
            uint64_t spacing = message.authorities.empty() ? kMulticastIntervalMs : kProbeDefenceIntervalMs;
            if (last != lastMulticast_.end() && now < last->second + spacing) continue;
            DnsMessage& target = record.cacheFlush ? immediate : later;
            AddOnce(target.answers, record);
            if (own.reg == nullptr) continue;
            if (record.type == dns::kTypePtr && record.name.Equals(own.reg->type)) {
                for (const auto& extra : UniqueRecords(*own.reg)) AddOnce(target.additionals, extra);
                if (!host_.probe.Probing()) AddOnce(target.additionals, HostRecord(iface, kHostTtl));
            } else if (record.type == dns::kTypeSrv && !host_.probe.Probing()) {
                AddOnce(target.additionals, HostRecord(iface, kHostTtl));
            }
        }
    }
    auto dropAnswered = [](DnsMessage& m) {
        auto end = std::remove_if(m.additionals.begin(), m.additionals.end(),
                                  [&](const DnsRecord& r) { return Contains(m.answers, r); });
        m.additionals.erase(end, m.additionals.end());
    };
    if (!immediate.answers.empty()) {
        dropAnswered(immediate);
        immediate.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        Send(iface, immediate);
    }
    if (!later.answers.empty()) {
        PendingResponse& pending = delayed_[iface.index];
        if (pending.answers.empty()) pending.due = now + RandomMs(20, 120);
        for (const auto& record : later.answers) AddOnce(pending.answers, record);
        for (const auto& record : later.additionals) AddOnce(pending.additionals, record);
    }
}

bool MdnsEngine::Asked(const DnsRecord& record) const {
    return std::any_of(queries_.begin(), queries_.end(), [&](const ContinuousQuery& q) {
        return (q.type == dns::kTypeAny || q.type == record.type) && q.name.Equals(record.name);
    });
}

bool MdnsEngine::Interesting(const DnsRecord& record) const {
    // The records of a browsed type's instances too, so that the TXT query
    // that follows a browse add finds the TXT record of the same packet.
    return Asked(record) || std::any_of(queries_.begin(), queries_.end(), [&](const ContinuousQuery& q) {
               return q.browse && record.name.IsChildOf(q.name);
           });
}

std::string MdnsEngine::MulticastKey(uint32_t ifIndex, const DnsRecord& record) {
    return std::to_string(ifIndex) + "/" + std::to_string(record.type) + "/" + record.name.Key() + "/" +
           std::string(record.rdata.begin(), record.rdata.end());
}

// --- Run --------------------------------------------------------------------

uint64_t MdnsEngine::Run(uint64_t now) {
    clock_ = now;
    if (cache_.Expire(now)) Reconcile(now);
    for (auto it = lastMulticast_.begin(); it != lastMulticast_.end();)
        it = it->second + kMulticastIntervalMs <= now ? lastMulticast_.erase(it) : std::next(it);
    StepHost(now);
    StepRegistrations(now);
    SendQueries(now);
    SendDelayedResponses(now);

    uint64_t next = cache_.NextEvent();
    if (host_.probe.Pending() && !interfaces_.empty()) next = std::min(next, host_.probe.Next());
    for (const auto& reg : registrations_) {
        if (!reg.probe.Pending() || interfaces_.empty()) continue;
        bool waitsForHost = host_.probe.Probing() && reg.probe.ProbesDone();
        next = std::min(next, waitsForHost ? std::max(reg.probe.Next(), host_.probe.Next()) : reg.probe.Next());
    }
    for (const auto& query : queries_) next = std::min(next, query.next);
    for (const auto& [index, pending] : delayed_) next = std::min(next, pending.due);
    return next;
}

void MdnsEngine::StepHost(uint64_t now) {
    // Names are claimed on a link only: without one, probing waits.
    if (interfaces_.empty()) return;
    ProbeSchedule::Step step = host_.probe.Advance(now);
    if (step == ProbeSchedule::Step::None) return;
    if (step == ProbeSchedule::Step::SendProbe) {
        for (const auto& iface : interfaces_) SendProbe(HostName(), {HostRecord(iface, kHostTtl)}, iface.index);
        return;
    }
    if (step == ProbeSchedule::Step::Won) {
        Log("dnssd: host name %s.local. established", host_.label.c_str());
        // Registrations announced before carried no address, or an old name.
        for (auto& reg : registrations_) reg.probe.Reannounce(now);
    }
    for (const auto& iface : interfaces_) {
        DnsMessage message;
        message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        message.answers.push_back(HostRecord(iface, kHostTtl));
        Send(iface, message);
    }
}

void MdnsEngine::StepRegistrations(uint64_t now) {
    if (interfaces_.empty()) return;
    for (auto& reg : registrations_) {
        // A service is announced only with its host's address.
        if (host_.probe.Probing() && reg.probe.ProbesDone()) continue;
        ProbeSchedule::Step step = reg.probe.Advance(now);
        if (step == ProbeSchedule::Step::None) continue;
        for (const auto& iface : interfaces_) {
            if (!Applies(reg.ifIndex, iface)) continue;
            if (step == ProbeSchedule::Step::SendProbe)
                SendProbe(reg.FullName(), UniqueRecords(reg), iface.index);
            else
                Announce(reg, iface);
        }
        if (step == ProbeSchedule::Step::Won) {
            Log("dnssd: service \"%s\" registered", reg.instance.c_str());
            listener_.RegisterReply(reg.op, reg.instance);
        }
    }
}

void MdnsEngine::SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions,
                               uint64_t now) {
    if (questions.empty()) return;
    DnsMessage message;
    size_t budget = 12;
    for (const auto& question : questions) {
        bool duplicate = std::any_of(message.questions.begin(), message.questions.end(),
                                     [&](const DnsQuestion& q) {
                                         return q.type == question.type && q.name.Equals(question.name);
                                     });
        if (duplicate) continue;
        message.questions.push_back(question);
        budget += question.name.WireLength() + 4;
    }
    for (const auto& entry : cache_.Entries()) {
        const DnsRecord& record = entry.record;
        if (entry.ifIndex != iface.index || !entry.Live(now) || entry.refreshStep >= 4) continue;
        uint32_t remaining = entry.RemainingTtl(now);
        if (remaining <= record.ttl / 2) continue;
        bool asked = std::any_of(message.questions.begin(), message.questions.end(),
                                 [&](const DnsQuestion& q) {
                                     return (q.type == dns::kTypeAny || q.type == record.type) &&
                                            q.name.Equals(record.name);
                                 });
        if (!asked) continue;
        size_t size = record.name.WireLength() + 10 + record.rdata.size();
        if (budget + size > kKnownAnswerBudget) break;
        budget += size;
        DnsRecord known = record;
        known.ttl = remaining;
        known.cacheFlush = false;
        message.answers.push_back(std::move(known));
    }
    Send(iface, message);
}

void MdnsEngine::SendQueries(uint64_t now) {
    std::map<uint32_t, std::vector<DnsQuestion>> perInterface;
    for (auto& query : queries_) {
        if (now < query.next) continue;
        for (const auto& iface : interfaces_)
            if (Applies(query.ifIndex, iface))
                perInterface[iface.index].push_back(
                    DnsQuestion{query.name, query.type, query.rclass, false});
        query.next = now + query.interval;
        query.interval = std::min(query.interval * 2, kMaxQueryIntervalMs);
    }
    for (auto& entry : cache_.Entries()) {
        if (now < entry.nextRefresh) continue;
        if (entry.Live(now) && Asked(entry.record))
            perInterface[entry.ifIndex].push_back(
                DnsQuestion{entry.record.name, entry.record.type, entry.record.rclass, false});
        RecordCache::RefreshSent(entry);
    }
    for (const auto& [index, questions] : perInterface)
        if (const MdnsInterface* iface = FindInterface(index)) SendQuestions(*iface, questions, now);
}

void MdnsEngine::QueryInterfaceNow(const MdnsInterface& iface, uint64_t now) {
    std::vector<DnsQuestion> questions;
    for (const auto& query : queries_)
        if (Applies(query.ifIndex, iface))
            questions.push_back(DnsQuestion{query.name, query.type, query.rclass, false});
    SendQuestions(iface, questions, now);
}

void MdnsEngine::SendDelayedResponses(uint64_t now) {
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (now < it->second.due) {
            ++it;
            continue;
        }
        if (const MdnsInterface* iface = FindInterface(it->first)) {
            DnsMessage message;
            message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
            message.answers = std::move(it->second.answers);
            for (auto& record : it->second.additionals)
                if (!Contains(message.answers, record)) message.additionals.push_back(std::move(record));
            Send(*iface, message);
        }
        it = delayed_.erase(it);
    }
}

// --- Reporting --------------------------------------------------------------

void MdnsEngine::Reconcile(uint64_t now) {
    for (auto& query : queries_) {
        if (query.browse)
            ReconcileBrowse(query, now);
        else
            ReconcileRecord(query, now);
    }
}

void MdnsEngine::ReconcileBrowse(ContinuousQuery& query, uint64_t now) {
    std::map<std::string, BrowseEntry> live;
    for (const auto& entry : cache_.Entries()) {
        const DnsRecord& record = entry.record;
        if (!entry.Live(now) || record.type != dns::kTypePtr || !record.name.Equals(query.name))
            continue;
        const MdnsInterface* iface = FindInterface(entry.ifIndex);
        if (iface == nullptr || !Applies(query.ifIndex, *iface)) continue;
        DnsName target;
        if (!PtrTarget(record.rdata, target) || !target.IsChildOf(query.name)) continue;
        live.emplace(target.Key() + "/" + std::to_string(entry.ifIndex),
                     BrowseEntry{target.Labels()[0], entry.ifIndex});
    }
    for (auto it = query.instances.begin(); it != query.instances.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        BrowseEntry gone = it->second;
        it = query.instances.erase(it);
        listener_.BrowseReply(query.op, false, gone.ifIndex, gone.instance);
    }
    for (const auto& [key, entry] : live) {
        if (query.instances.count(key)) continue;
        query.instances.emplace(key, entry);
        listener_.BrowseReply(query.op, true, entry.ifIndex, entry.instance);
    }
}

void MdnsEngine::ReconcileRecord(ContinuousQuery& query, uint64_t now) {
    std::map<uint32_t, const CachedRecord*> current;
    for (const auto& entry : cache_.Entries()) {
        const DnsRecord& record = entry.record;
        if (!entry.Live(now) || !record.name.Equals(query.name)) continue;
        if (query.type != dns::kTypeAny && query.type != record.type) continue;
        if (query.rclass != dns::kClassAny && query.rclass != record.rclass) continue;
        const MdnsInterface* iface = FindInterface(entry.ifIndex);
        if (iface == nullptr || !Applies(query.ifIndex, *iface)) continue;
        const CachedRecord*& best = current[entry.ifIndex];
        if (best == nullptr || entry.received > best->received) best = &entry;
    }
    for (auto it = query.reported.begin(); it != query.reported.end();) {
        if (current.count(it->first)) {
            ++it;
            continue;
        }
        uint32_t ifIndex = it->first;
        std::vector<uint8_t> old = std::move(it->second);
        it = query.reported.erase(it);
        listener_.QueryReply(query.op, false, ifIndex, query.name, query.type, query.rclass, old, 0);
    }
    for (const auto& [ifIndex, entry] : current) {
        auto found = query.reported.find(ifIndex);
        if (found != query.reported.end() && found->second == entry->record.rdata) continue;
        query.reported[ifIndex] = entry->record.rdata;
        listener_.QueryReply(query.op, true, ifIndex, entry->record.name, entry->record.type,
                             entry->record.rclass, entry->record.rdata, entry->RemainingTtl(now));
    }
}

// --- Operations -------------------------------------------------------------

void MdnsEngine::SetInterfaces(const std::vector<MdnsInterface>& interfaces, uint64_t now) {
    clock_ = now;
    auto same = [](const MdnsInterface& a, const MdnsInterface& b) {
        return a.index == b.index && a.address == b.address && a.netmask == b.netmask;
    };
    std::vector<MdnsInterface> removed;
    std::vector<MdnsInterface> added;
    for (const auto& old : interfaces_)
        if (std::none_of(interfaces.begin(), interfaces.end(), [&](const MdnsInterface& i) { return same(i, old); }))
            removed.push_back(old);
    for (const auto& fresh : interfaces)
        if (std::none_of(interfaces_.begin(), interfaces_.end(), [&](const MdnsInterface& i) { return same(i, fresh); }))
            added.push_back(fresh);
    if (removed.empty() && added.empty()) return;
    interfaces_ = interfaces;
    bool changed = false;
    for (const auto& iface : removed) {
        Log("dnssd: interface %u (%u.%u.%u.%u) withdrawn", iface.index, iface.address >> 24,
            (iface.address >> 16) & 255, (iface.address >> 8) & 255, iface.address & 255);
        changed |= cache_.RemoveInterface(iface.index);
        // An interface that stays with a new address says goodbye to the old one.
        const MdnsInterface* still = FindInterface(iface.index);
        if (still != nullptr && !host_.probe.Probing()) {
            DnsMessage message;
            message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
            message.answers.push_back(HostRecord(iface, 0));
            Send(*still, message);
        }
    }
    if (changed) Reconcile(now);
    for (const auto& iface : added) {
        Log("dnssd: interface %u (%u.%u.%u.%u) in use", iface.index, iface.address >> 24,
            (iface.address >> 16) & 255, (iface.address >> 8) & 255, iface.address & 255);
        if (!host_.probe.Probing()) {
            DnsMessage message;
            message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
            message.answers.push_back(HostRecord(iface, kHostTtl));
            Send(iface, message);
        }
        for (const auto& reg : registrations_)
            if (!reg.probe.Probing() && Applies(reg.ifIndex, iface)) Announce(reg, iface);
        QueryInterfaceNow(iface, now);
    }
}

void MdnsEngine::Register(uint64_t op, uint32_t ifIndex, const std::string& instance,
                          const DnsName& serviceType, uint16_t port, std::vector<uint8_t> txt,
                          uint64_t now) {
    Registration reg;
    reg.op = op;
    reg.ifIndex = ifIndex;
    reg.base = instance;
    reg.instance = instance;
    reg.type = serviceType;
    reg.port = port;
    reg.txt = std::move(txt);
    reg.probe.Restart(now + RandomMs(0, 250));
    registrations_.push_back(std::move(reg));
}

bool MdnsEngine::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now) {
    clock_ = now;
    for (auto& reg : registrations_) {
        if (reg.op != op) continue;
        reg.previousTxt = std::move(reg.txt);
        reg.previousTxtUntil = now + 2000;
        reg.txt = std::move(txt);
        reg.txtTtl = ttl ? ttl : kServiceTtl;
        reg.probe.Reannounce(now);
        return true;
    }
    return false;
}

void MdnsEngine::Browse(uint64_t op, uint32_t ifIndex, const DnsName& serviceType, uint64_t now) {
    StartQuery(op, true, ifIndex, serviceType, dns::kTypePtr, dns::kClassIn, now);
}

void MdnsEngine::Query(uint64_t op, uint32_t ifIndex, const DnsName& name, uint16_t type,
                       uint16_t rclass, uint64_t now) {
    StartQuery(op, false, ifIndex, name, type, rclass, now);
}

void MdnsEngine::StartQuery(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name,
                            uint16_t type, uint16_t rclass, uint64_t now) {
    clock_ = now;
    ContinuousQuery query;
    query.op = op;
    query.browse = browse;
    query.ifIndex = ifIndex;
    query.name = name;
    query.type = type;
    query.rclass = rclass;
    query.next = now;
    queries_.push_back(std::move(query));
    Reconcile(now);
}

void MdnsEngine::Cancel(uint64_t op) {
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->op != op) continue;
        if (!it->probe.Probing()) SendGoodbyes(*it);
        registrations_.erase(it);
        return;
    }
    auto end = std::remove_if(queries_.begin(), queries_.end(),
                              [&](const ContinuousQuery& q) { return q.op == op; });
    queries_.erase(end, queries_.end());
}
