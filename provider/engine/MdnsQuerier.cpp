#include "MdnsQuerier.h"

#include <algorithm>
#include <limits>

#include "DnsMessageParser.h"

namespace {

// Our queries carry known answers up to about one Ethernet frame.
constexpr size_t kKnownAnswerBudget = 1400;

// A PTR's target from its uncompressed record data.
bool PtrTarget(const std::vector<uint8_t>& rdata, DnsName& target) {
    size_t offset = 0;
    return DnsMessageParser::ReadName(rdata.data(), rdata.size(), offset, target) ==
               DnsMessageParser::Result::Ok &&
           offset == rdata.size();
}

}  // namespace

// --- Incoming ---------------------------------------------------------------

void MdnsQuerier::HandleResponse(uint32_t ifIndex, const DnsMessage& message, uint64_t now) {
    bool cacheFull = false;
    for (const auto* section : {&message.answers, &message.additionals}) {
        for (const auto& record : *section) {
            if (record.rclass != dns::kClassIn || !Interesting(record)) continue;
            if (!cache_.Add(record, ifIndex, now, static_cast<uint32_t>(context_.RandomMs(0, 20))))
                cacheFull = true;
        }
    }
    if (cacheFull) context_.Log("dnssd: record cache full, records dropped");
    Reconcile(now);
}

bool MdnsQuerier::Asked(const DnsRecord& record) const {
    return std::any_of(queries_.begin(), queries_.end(), [&](const ContinuousQuery& q) {
        return (q.type == dns::kTypeAny || q.type == record.type) && q.name.Equals(record.name);
    });
}

bool MdnsQuerier::Interesting(const DnsRecord& record) const {
    // The records of a browsed type's instances too, so that the TXT query
    // that follows a browse add finds the TXT record of the same packet.
    return Asked(record) || std::any_of(queries_.begin(), queries_.end(), [&](const ContinuousQuery& q) {
               return q.browse && record.name.IsChildOf(q.name);
           });
}

bool MdnsQuerier::Forget(uint32_t ifIndex) { return cache_.RemoveInterface(ifIndex); }

// --- Questions --------------------------------------------------------------

void MdnsQuerier::Run(uint64_t now) {
    if (cache_.Expire(now)) Reconcile(now);
    SendQueries(now);
}

uint64_t MdnsQuerier::NextEvent() const {
    uint64_t next = cache_.NextEvent();
    for (const auto& query : queries_) next = std::min(next, query.next);
    return next;
}

void MdnsQuerier::SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions,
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
    context_.Send(iface, message);
}

void MdnsQuerier::SendQueries(uint64_t now) {
    std::map<uint32_t, std::vector<DnsQuestion>> perInterface;
    for (auto& query : queries_) {
        if (now < query.next) continue;
        for (const auto& iface : context_.Interfaces())
            if (MdnsContext::Applies(query.ifIndex, iface))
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
        if (const MdnsInterface* iface = context_.FindInterface(index)) SendQuestions(*iface, questions, now);
}

void MdnsQuerier::QueryOn(const MdnsInterface& iface, uint64_t now) {
    std::vector<DnsQuestion> questions;
    for (const auto& query : queries_)
        if (MdnsContext::Applies(query.ifIndex, iface))
            questions.push_back(DnsQuestion{query.name, query.type, query.rclass, false});
    SendQuestions(iface, questions, now);
}

// --- Reporting --------------------------------------------------------------

void MdnsQuerier::Reconcile(uint64_t now) {
    for (auto& query : queries_) {
        if (query.browse)
            ReconcileBrowse(query, now);
        else
            ReconcileRecord(query, now);
    }
}

void MdnsQuerier::ReconcileBrowse(ContinuousQuery& query, uint64_t now) {
    std::map<std::string, BrowseEntry> live;
    for (const auto& entry : cache_.Entries()) {
        const DnsRecord& record = entry.record;
        if (!entry.Live(now) || record.type != dns::kTypePtr || !record.name.Equals(query.name))
            continue;
        const MdnsInterface* iface = context_.FindInterface(entry.ifIndex);
        if (iface == nullptr || !MdnsContext::Applies(query.ifIndex, *iface)) continue;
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
        context_.Listener().BrowseReply(query.op, false, gone.ifIndex, gone.instance);
    }
    for (const auto& [key, entry] : live) {
        if (query.instances.count(key)) continue;
        query.instances.emplace(key, entry);
        context_.Listener().BrowseReply(query.op, true, entry.ifIndex, entry.instance);
    }
}

void MdnsQuerier::ReconcileRecord(ContinuousQuery& query, uint64_t now) {
    std::map<uint32_t, const CachedRecord*> current;
    for (const auto& entry : cache_.Entries()) {
        const DnsRecord& record = entry.record;
        if (!entry.Live(now) || !record.name.Equals(query.name)) continue;
        if (query.type != dns::kTypeAny && query.type != record.type) continue;
        if (query.rclass != dns::kClassAny && query.rclass != record.rclass) continue;
        const MdnsInterface* iface = context_.FindInterface(entry.ifIndex);
        if (iface == nullptr || !MdnsContext::Applies(query.ifIndex, *iface)) continue;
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
        context_.Listener().QueryReply(query.op, false, ifIndex, query.name, query.type, query.rclass,
                                       old, 0);
    }
    for (const auto& [ifIndex, entry] : current) {
        auto found = query.reported.find(ifIndex);
        if (found != query.reported.end() && found->second == entry->record.rdata) continue;
        query.reported[ifIndex] = entry->record.rdata;
        context_.Listener().QueryReply(query.op, true, ifIndex, entry->record.name, entry->record.type,
                                       entry->record.rclass, entry->record.rdata,
                                       entry->RemainingTtl(now));
    }
}

// --- Operations -------------------------------------------------------------

void MdnsQuerier::Start(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name,
                        uint16_t type, uint16_t rclass, uint64_t now) {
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

void MdnsQuerier::Cancel(uint64_t op) {
    auto end = std::remove_if(queries_.begin(), queries_.end(),
                              [&](const ContinuousQuery& q) { return q.op == op; });
    queries_.erase(end, queries_.end());
}
