#include "MdnsQuerier.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "DnsMessageParser.h"
#include "InstanceCaps.h"

namespace {

// A PTR's target from its uncompressed record data.
bool PtrTarget(const std::vector<uint8_t>& rdata, DnsName& target) {
    size_t offset = 0;
    return DnsMessageParser::ReadName(rdata.data(), rdata.size(), offset, target) ==
               DnsMessageParser::Result::Ok &&
           offset == rdata.size();
}

bool Answers(const DnsQuestion& question, const DnsRecord& record) {
    return (question.type == dns::kTypeAny || question.type == record.type) &&
           (question.qclass == dns::kClassAny || question.qclass == record.rclass) &&
           question.name.Equals(record.name);
}

bool Contains(const std::vector<DnsRecord>& records, const DnsRecord& record) {
    return std::any_of(records.begin(), records.end(), [&](const DnsRecord& r) { return r.SameData(record); });
}

// A browse's key of an instance: its name in lower case and its interface.
std::string InstanceKey(const DnsName& target, uint32_t ifIndex) {
    return target.Key() + "/" + std::to_string(ifIndex);
}

// PTR targets in wire form that name the same instance, whatever its case:
// compared as one label, since label lengths stay below 'A' and so are
// left as they are.
bool SameTarget(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return LabelEquals(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                       std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

size_t WireSize(const DnsQuestion& question) { return question.name.WireLength() + 4; }
size_t WireSize(const DnsRecord& record) { return record.name.WireLength() + 10 + record.rdata.size(); }

}  // namespace

// --- Incoming ---------------------------------------------------------------

void MdnsQuerier::HandleResponse(const MdnsSource& source, const DnsMessage& message, uint64_t now) {
    const uint32_t ifIndex = source.ifIndex;
    // PTR records first: the other records of a browsed type's instance are
    // cached only while its PTR record is, so that the records of instances
    // refused by the bounds cannot fill the cache.
    std::vector<const DnsRecord*> records;
    for (bool pointers : {true, false})
        for (const auto* section : {&message.answers, &message.additionals})
            for (const auto& record : *section)
                if ((record.type == dns::kTypePtr) == pointers) records.push_back(&record);
    for (const DnsRecord* candidate : records) {
        const DnsRecord& record = *candidate;
        if (record.rclass != dns::kClassIn) continue;
        // The records of a browsed type's instances too, so that the TXT
        // query that follows a browse add finds the TXT record of the same packet.
        const bool asked = Asked(record);
        // An instance's own records are SRV, TXT and the like; addresses
        // belong to its host's name, which no browse holds: unasked, they
        // are not taken, since the cache bounds no name's addresses.
        const bool address = record.type == dns::kTypeA || record.type == dns::kTypeAaaa;
        if (!asked && (address || !OfBrowsedInstance(record))) continue;
        if (record.type == dns::kTypePtr && record.ttl != 0 && asked) {
            if (const char* refusal = InstanceCaps::Refusal(cache_, record, ifIndex, source.Origin(), now)) {
                refusedInstances_.Count(context_, now, 1, refusal);
                continue;
            }
        }
        if (!asked && !InstanceHeld(record.name, ifIndex, now)) continue;
        switch (
            cache_.Add(record, ifIndex, source.Origin(), now, static_cast<uint32_t>(context_.RandomMs(0, 20)))) {
        case RecordCache::AddResult::Added:
            MarkDirty(record, ifIndex);
            break;
        case RecordCache::AddResult::Renewed:
            break;
        case RecordCache::AddResult::Full:
            cacheFull_.Count(context_, now, 1, "the record cache is full");
            break;
        case RecordCache::AddResult::Disputed:
            Reconfirm(record, ifIndex, now);
            break;
        }
    }
    Reconcile(now);
}

void MdnsQuerier::ObserveQuery(const MdnsInterface& iface, const DnsMessage& message, uint64_t now) {
    // The known answers of a truncated query continue elsewhere: what it
    // lacks cannot be told.
    if (message.Truncated()) return;
    const bool onlyInterface = context_.InterfaceCount() == 1;
    for (const auto& question : message.questions) {
        if (question.unicastResponse) continue;
        if (std::vector<CachedRecord>* entries = cache_.Find(question.name)) {
            for (auto& entry : *entries) {
                if (entry.ifIndex != iface.index || !entry.Live(now) || !Answers(question, entry.record) ||
                    Contains(message.answers, entry.record))
                    continue;
                if (entry.unansweredQueries++ == 0) entry.firstUnanswered = now;
            }
        }
        std::vector<DnsRecord> ours;
        AppendKnownAnswers(iface, question, now, ours);
        bool theirsAreOurs = std::all_of(message.answers.begin(), message.answers.end(), [&](const DnsRecord& r) {
            return !Answers(question, r) || Contains(ours, r);
        });
        if (!theirsAreOurs) continue;
        auto [first, last] = byName_.equal_range(NameLabels::Of(question.name));
        for (auto it = first; it != last; ++it) {
            ContinuousQuery& query = *it->second;
            bool here = query.ifIndex == iface.index || (query.ifIndex == 0 && onlyInterface);
            if (!here || query.type != question.type || query.rclass != question.qclass || now < query.Earliest())
                continue;
            query.Sent(now);
        }
    }
}

bool MdnsQuerier::Asked(const DnsRecord& record) const {
    auto [first, last] = byName_.equal_range(NameLabels::Of(record.name));
    return std::any_of(first, last, [&](const auto& named) {
        return named.second->type == dns::kTypeAny || named.second->type == record.type;
    });
}

bool MdnsQuerier::AsksOn(const ContinuousQuery& query, const MdnsInterface& iface, uint64_t now) const {
    return MdnsContext::Applies(query.ifIndex, iface) && !HoldsWholeAnswer(query, iface.index, now);
}

bool MdnsQuerier::HoldsWholeAnswer(const ContinuousQuery& query, uint32_t ifIndex, uint64_t now) const {
    if (query.browse || query.type == dns::kTypeAny || query.rclass == dns::kClassAny) return false;
    const std::vector<CachedRecord>* entries = cache_.Find(query.name);
    if (entries == nullptr) return false;
    return std::any_of(entries->begin(), entries->end(), [&](const CachedRecord& entry) {
        return entry.ifIndex == ifIndex && entry.record.cacheFlush && entry.Live(now) && entry.Refreshed() &&
               entry.record.type == query.type && entry.record.rclass == query.rclass;
    });
}

bool MdnsQuerier::Followed(const DnsRecord& record) const {
    return record.type == dns::kTypeSrv &&
           std::any_of(queries_.begin(), queries_.end(),
                       [&](const ContinuousQuery& q) { return q.browse && record.name.IsChildOf(q.name); });
}

bool MdnsQuerier::InstanceHeld(const DnsName& instance, uint32_t ifIndex, uint64_t now) const {
    const std::vector<CachedRecord>* pointers = cache_.Find(NameLabels::ParentOf(instance));
    if (pointers == nullptr) return false;
    std::vector<uint8_t> target;
    target.reserve(instance.WireLength());
    instance.AppendWire(target);
    const uint64_t hash = RecordCache::DataHash(target);
    return std::any_of(pointers->begin(), pointers->end(), [&](const CachedRecord& e) {
        return e.ifIndex == ifIndex && e.record.type == dns::kTypePtr && e.HasData(hash, target) && e.Live(now);
    });
}

bool MdnsQuerier::OfBrowsedInstance(const DnsRecord& record) const {
    return std::any_of(queries_.begin(), queries_.end(),
                       [&](const ContinuousQuery& q) { return q.browse && record.name.IsChildOf(q.name); });
}

bool MdnsQuerier::Forget(uint32_t ifIndex) {
    followUps_.erase(ifIndex);
    bool removed = cache_.RemoveInterface(ifIndex);
    allDirty_ |= removed;
    return removed;
}

// --- Expiry -----------------------------------------------------------------

void MdnsQuerier::Reconfirm(const DnsRecord& record, uint32_t ifIndex, uint64_t now) {
    std::vector<CachedRecord>* entries = cache_.Find(record.name);
    if (entries == nullptr) return;
    for (auto& entry : *entries) {
        if (entry.ifIndex != ifIndex || !entry.record.SameData(record) || !entry.Live(now)) continue;
        disputedGoodbyes_.Count(context_, now, 1,
                                "from another address than the record's, which is asked for again");
        if (!RecordCache::Reconfirm(entry, now, kReconfirmQuestionMs, kReconfirmMs)) return;
        followUps_[ifIndex].push_back(DnsQuestion{record.name, record.type, record.rclass, false});
        return;
    }
}

void MdnsQuerier::StepReconfirmations(uint64_t now) {
    size_t retired = 0;
    cache_.ForEach([&](CachedRecord& entry) {
        if (entry.state != CachedRecord::State::Reconfirming || !entry.Live(now)) return;
        if (now >= entry.deadline) {
            RecordCache::Retire(entry, now);
            ++retired;
        } else if (now >= entry.nextQuestion) {
            followUps_[entry.ifIndex].push_back(
                DnsQuestion{entry.record.name, entry.record.type, entry.record.rclass, false});
            RecordCache::ReconfirmAsked(entry);
        }
    });
    if (retired > 0)
        context_.Log("dnssd: %zu records went unanswered after a goodbye from another address: removed", retired);
}

void MdnsQuerier::RetireUnanswered(uint64_t now) {
    size_t retired = 0;
    cache_.ForEach([&](CachedRecord& entry) {
        if (entry.unansweredQueries < kUnansweredQueries || !entry.Live(now) ||
            now < entry.firstUnanswered + kUnansweredWindowMs)
            return;
        RecordCache::Retire(entry, now);
        ++retired;
    });
    if (retired > 0)
        context_.Log("dnssd: %zu cached records that queries asked for went unanswered: removed", retired);
}

void MdnsQuerier::RetireInstances(const std::vector<CachedRecord>& gone, uint64_t now) {
    for (const auto& srv : gone) {
        if (srv.record.type != dns::kTypeSrv) continue;
        std::vector<CachedRecord>* siblings = cache_.Find(srv.record.name);
        bool replaced =
            siblings != nullptr && std::any_of(siblings->begin(), siblings->end(), [&](const CachedRecord& e) {
                return e.ifIndex == srv.ifIndex && e.record.type == dns::kTypeSrv && e.Live(now);
            });
        if (replaced) continue;
        bool removed = false;
        if (siblings != nullptr)
            for (auto& entry : *siblings)
                if (entry.ifIndex == srv.ifIndex && entry.Live(now)) {
                    RecordCache::Retire(entry, now);
                    removed = true;
                }
        std::vector<uint8_t> target;
        srv.record.name.AppendWire(target);
        const uint64_t hash = RecordCache::DataHash(target);
        if (std::vector<CachedRecord>* pointers = cache_.Find(NameLabels::ParentOf(srv.record.name)))
            for (auto& entry : *pointers)
                if (entry.ifIndex == srv.ifIndex && entry.record.type == dns::kTypePtr &&
                    entry.HasData(hash, target) && entry.Live(now)) {
                    RecordCache::Retire(entry, now);
                    removed = true;
                }
        if (removed)
            context_.Log("dnssd: %s on interface %u: its SRV record expired, the instance is gone",
                         srv.record.name.ToText().c_str(), srv.ifIndex);
    }
}

// --- Questions --------------------------------------------------------------

void MdnsQuerier::Run(uint64_t now) {
    RetireUnanswered(now);
    StepReconfirmations(now);
    refusedInstances_.Flush(context_, now);
    disputedGoodbyes_.Flush(context_, now);
    cacheFull_.Flush(context_, now);
    std::vector<CachedRecord> gone;
    if (cache_.Expire(now, gone)) {
        RetireInstances(gone, now);
        cache_.Expire(now, gone);
        for (const auto& entry : gone) MarkDirty(entry.record, entry.ifIndex);
    }
    Reconcile(now);
    SendQueries(now);
}

uint64_t MdnsQuerier::NextEvent() const {
    uint64_t next = cache_.NextEvent();
    cache_.ForEach([&](const CachedRecord& entry) {
        if (entry.unansweredQueries >= kUnansweredQueries)
            next = std::min(next, entry.firstUnanswered + kUnansweredWindowMs);
    });
    for (const auto& query : queries_) next = std::min(next, query.next);
    next = std::min({next, refusedInstances_.NextEvent(), disputedGoodbyes_.NextEvent(), cacheFull_.NextEvent()});
    if (!followUps_.empty()) next = 0;
    return next;
}

void MdnsQuerier::AppendKnownAnswers(const MdnsInterface& iface, const DnsQuestion& question, uint64_t now,
                                     std::vector<DnsRecord>& known) const {
    const std::vector<CachedRecord>* entries = cache_.Find(question.name);
    if (entries == nullptr) return;
    for (const auto& entry : *entries) {
        const DnsRecord& record = entry.record;
        // A record being reconfirmed is no known answer: its owner must answer.
        if (entry.ifIndex != iface.index || !entry.Live(now) || !entry.Refreshed() || !Answers(question, record))
            continue;
        uint32_t remaining = entry.RemainingTtl(now);
        if (remaining <= record.ttl / 2 || Contains(known, record)) continue;
        DnsRecord answer = record;
        answer.ttl = remaining;
        answer.cacheFlush = false;
        known.push_back(std::move(answer));
    }
}

void MdnsQuerier::SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions,
                                uint64_t now) {
    std::vector<DnsQuestion> unique;
    std::set<std::string> seen;
    for (const auto& question : questions)
        if (seen.insert(question.name.Key() + "/" + std::to_string(question.type) + "/" +
                        std::to_string(question.qclass))
                .second)
            unique.push_back(question);
    // Packets of as many questions as fit, each followed by its known
    // answers; a list too long for the packet goes on in the next ones,
    // all but the last marked truncated (RFC 6762 section 7.2).
    for (size_t next = 0; next < unique.size();) {
        DnsMessage packet;
        size_t size = 12;
        while (next < unique.size() &&
               (packet.questions.empty() || size + WireSize(unique[next]) <= kPacketBudget)) {
            size += WireSize(unique[next]);
            packet.questions.push_back(unique[next++]);
        }
        std::vector<DnsRecord> known;
        for (const auto& question : packet.questions) AppendKnownAnswers(iface, question, now, known);
        for (auto& record : known) {
            if (size + WireSize(record) > kPacketBudget &&
                (!packet.questions.empty() || !packet.answers.empty())) {
                packet.flags |= dns::kFlagTruncated;
                context_.Send(iface, packet);
                packet = DnsMessage{};
                size = 12;
            }
            size += WireSize(record);
            packet.answers.push_back(std::move(record));
        }
        context_.Send(iface, packet);
    }
}

void MdnsQuerier::SendQueries(uint64_t now) {
    auto refreshDue = [](const CachedRecord& entry, uint64_t by) {
        return entry.Refreshed() && by >= RecordCache::RefreshPoint(entry, true);
    };
    bool due = !followUps_.empty() || std::any_of(queries_.begin(), queries_.end(),
                                                  [&](const ContinuousQuery& q) { return now >= q.next; });
    if (!due)
        cache_.ForEach([&](const CachedRecord& entry) {
            due = due ||
                  (refreshDue(entry, now) && entry.Live(now) && (Asked(entry.record) || Followed(entry.record)));
        });
    std::map<uint32_t, std::vector<DnsQuestion>> perInterface;
    if (due) {
        // What comes due soon goes along, so that questions share packets.
        for (auto& query : queries_) {
            if (now < query.Earliest()) continue;
            for (const auto& iface : context_.Interfaces())
                if (AsksOn(query, iface, now))
                    perInterface[iface.index].push_back(
                        DnsQuestion{query.name, query.type, query.rclass, askUnicast_ && !query.asked});
            query.Sent(now);
        }
        for (auto& [index, questions] : followUps_)
            perInterface[index].insert(perInterface[index].end(), questions.begin(), questions.end());
        followUps_.clear();
    }
    cache_.ForEach([&](CachedRecord& entry) {
        // A refresh may go as soon as its step (80, 85, 90 or 95 %) is
        // reached, ahead of its random part, when other questions go.
        if (!entry.Refreshed() || now < RecordCache::RefreshPoint(entry, !due)) return;
        if (entry.Live(now) && (Asked(entry.record) || Followed(entry.record)))
            perInterface[entry.ifIndex].push_back(
                DnsQuestion{entry.record.name, entry.record.type, entry.record.rclass, false});
        RecordCache::RefreshSent(entry);
    });
    for (const auto& [index, questions] : perInterface)
        for (const MdnsInterface* iface : context_.Families(index)) SendQuestions(*iface, questions, now);
}

void MdnsQuerier::QueryOn(const MdnsInterface& iface, uint64_t now) {
    std::vector<DnsQuestion> questions;
    for (const auto& query : queries_)
        if (MdnsContext::Applies(query.ifIndex, iface))
            questions.push_back(DnsQuestion{query.name, query.type, query.rclass, askUnicast_});
    SendQuestions(iface, questions, now);
}

// --- Reporting --------------------------------------------------------------

void MdnsQuerier::Reconcile(uint64_t now) {
    if (!allDirty_ && dirty_.empty()) return;
    // The queries of the changed names, in the order they were started.
    std::vector<ContinuousQuery*> changed;
    if (allDirty_) {
        for (auto& query : queries_) changed.push_back(&query);
    } else {
        for (const std::string& key : dirty_) {
            auto [first, last] = byName_.equal_range(key);
            for (auto it = first; it != last; ++it) changed.push_back(it->second);
        }
        std::sort(changed.begin(), changed.end(),
                  [](const ContinuousQuery* a, const ContinuousQuery* b) { return a->order < b->order; });
    }
    for (ContinuousQuery* query : changed) {
        if (query->browse)
            ReconcileBrowse(*query, now);
        else
            ReconcileRecord(*query, now);
    }
    dirty_.clear();
    wholeNames_.clear();
    dirtyPointers_.clear();
    allDirty_ = false;
}

void MdnsQuerier::MarkDirty(const DnsRecord& record, uint32_t ifIndex) {
    if (record.type != dns::kTypePtr) {
        MarkDirty(record.name);
        return;
    }
    auto pointers = dirtyPointers_.find(NameLabels::Of(record.name));
    if (pointers == dirtyPointers_.end()) pointers = dirtyPointers_.try_emplace(record.name.Key()).first;
    pointers->second.emplace(ifIndex, record.rdata);
    AddKey(dirty_, record.name);
}

void MdnsQuerier::ReconcileBrowse(ContinuousQuery& query, uint64_t now) {
    const std::string name = query.name.Key();
    auto pointers = dirtyPointers_.find(name);
    if (!allDirty_ && !wholeNames_.count(name) && pointers != dirtyPointers_.end()) {
        ReconcilePointers(query, pointers->second, now);
        return;
    }
    std::map<std::string, BrowseEntry> live;
    std::map<std::string, DnsName> targets;
    if (const std::vector<CachedRecord>* entries = cache_.Find(query.name)) {
        for (const auto& entry : *entries) {
            const DnsRecord& record = entry.record;
            if (!entry.Live(now) || record.type != dns::kTypePtr) continue;
            const MdnsInterface* iface = context_.FindInterface(entry.ifIndex);
            if (iface == nullptr || !MdnsContext::Applies(query.ifIndex, *iface)) continue;
            DnsName target;
            if (!PtrTarget(record.rdata, target) || !target.IsChildOf(query.name)) continue;
            std::string key = InstanceKey(target, entry.ifIndex);
            live.emplace(key, BrowseEntry{target.Labels()[0], entry.ifIndex});
            targets.emplace(std::move(key), std::move(target));
        }
    }
    for (auto it = query.instances.begin(); it != query.instances.end();)
        it = live.count(it->first) ? std::next(it) : ReportGone(query, it);
    for (const auto& [key, entry] : live)
        if (!query.instances.count(key)) ReportInstance(query, key, entry, targets.at(key));
}

void MdnsQuerier::ReportInstance(ContinuousQuery& query, const std::string& key, const BrowseEntry& entry,
                                 const DnsName& target) {
    query.instances.emplace(key, entry);
    context_.Listener().BrowseReply(query.op, true, entry.ifIndex, entry.instance);
    // An instance is followed through its SRV record: ask for it when the
    // announcement came without one.
    const uint32_t ifIndex = entry.ifIndex;
    const std::vector<CachedRecord>* own = cache_.Find(target);
    bool hasSrv = own != nullptr && std::any_of(own->begin(), own->end(), [&](const CachedRecord& e) {
                      return e.ifIndex == ifIndex && e.record.type == dns::kTypeSrv;
                  });
    if (!hasSrv) followUps_[ifIndex].push_back(DnsQuestion{target, dns::kTypeSrv, dns::kClassIn, false});
}

std::map<std::string, MdnsQuerier::BrowseEntry>::iterator MdnsQuerier::ReportGone(
    ContinuousQuery& query, std::map<std::string, BrowseEntry>::iterator gone) {
    const BrowseEntry entry = gone->second;
    auto next = query.instances.erase(gone);
    context_.Listener().BrowseReply(query.op, false, entry.ifIndex, entry.instance);
    return next;
}

void MdnsQuerier::ReconcilePointers(ContinuousQuery& query,
                                    const std::set<std::pair<uint32_t, std::vector<uint8_t>>>& changed,
                                    uint64_t now) {
    // What the full pass would find for these instances alone: live while
    // any live PTR record on the interface names the instance.
    const std::vector<CachedRecord>* entries = cache_.Find(query.name);
    std::map<std::string, std::pair<BrowseEntry, DnsName>> added;
    std::set<std::string> removed;
    for (const auto& pointer : changed) {
        const uint32_t ifIndex = pointer.first;
        const std::vector<uint8_t>& rdata = pointer.second;
        DnsName target;
        if (!PtrTarget(rdata, target) || !target.IsChildOf(query.name)) continue;
        const MdnsInterface* iface = context_.FindInterface(ifIndex);
        const bool applies = iface != nullptr && MdnsContext::Applies(query.ifIndex, *iface);
        auto livePointer = [&](const CachedRecord& e) {
            return e.ifIndex == ifIndex && e.record.type == dns::kTypePtr && e.Live(now);
        };
        // The record that changed is held with these very bytes unless it
        // went: its hash finds it among hundreds of other instances' without
        // comparing their names. Only then is a spelling in another case looked for.
        const uint64_t hash = RecordCache::DataHash(rdata);
        const bool live =
            applies && entries != nullptr &&
            (std::any_of(entries->begin(), entries->end(),
                         [&](const CachedRecord& e) { return e.HasData(hash, rdata) && livePointer(e); }) ||
             std::any_of(entries->begin(), entries->end(), [&](const CachedRecord& e) {
                 return livePointer(e) && SameTarget(e.record.rdata, rdata);
             }));
        std::string key = InstanceKey(target, ifIndex);
        const bool reported = query.instances.count(key) != 0;
        if (live && !reported) {
            BrowseEntry entry{target.Labels()[0], ifIndex};
            added.emplace(std::move(key), std::make_pair(std::move(entry), std::move(target)));
        } else if (!live && reported) {
            removed.insert(std::move(key));
        }
    }
    // In the full pass's order: the removals, then the adds, each by key.
    for (const std::string& key : removed) ReportGone(query, query.instances.find(key));
    for (const auto& [key, instance] : added) ReportInstance(query, key, instance.first, instance.second);
}

void MdnsQuerier::ReconcileRecord(ContinuousQuery& query, uint64_t now) {
    std::map<uint32_t, const CachedRecord*> current;
    if (const std::vector<CachedRecord>* entries = cache_.Find(query.name)) {
        for (const auto& entry : *entries) {
            const DnsRecord& record = entry.record;
            if (!entry.Live(now)) continue;
            if (query.type != dns::kTypeAny && query.type != record.type) continue;
            if (query.rclass != dns::kClassAny && query.rclass != record.rclass) continue;
            const MdnsInterface* iface = context_.FindInterface(entry.ifIndex);
            if (iface == nullptr || !MdnsContext::Applies(query.ifIndex, *iface)) continue;
            const CachedRecord*& best = current[entry.ifIndex];
            if (best == nullptr || entry.received > best->received) best = &entry;
        }
    }
    for (auto it = query.reported.begin(); it != query.reported.end();) {
        if (current.count(it->first)) {
            ++it;
            continue;
        }
        uint32_t ifIndex = it->first;
        std::vector<uint8_t> old = std::move(it->second);
        it = query.reported.erase(it);
        query.Restart(now);
        context_.Listener().QueryReply(query.op, false, ifIndex, query.name, query.type, query.rclass, old, 0);
    }
    for (const auto& [ifIndex, entry] : current) {
        auto found = query.reported.find(ifIndex);
        if (found != query.reported.end() && found->second == entry->record.rdata) continue;
        query.reported[ifIndex] = entry->record.rdata;
        context_.Listener().QueryReply(query.op, true, ifIndex, entry->record.name, entry->record.type,
                                       entry->record.rclass, entry->record.rdata, entry->RemainingTtl(now));
    }
}

// --- Operations -------------------------------------------------------------

uint64_t MdnsQuerier::Start(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name, uint16_t type,
                            uint16_t rclass, uint64_t now) {
    ContinuousQuery query;
    query.op = op;
    query.browse = browse;
    query.ifIndex = ifIndex;
    query.name = name;
    query.type = type;
    query.rclass = rclass;
    query.next = now;
    query.order = started_++;
    queries_.push_back(std::move(query));
    ContinuousQuery& started = queries_.back();
    byName_.emplace(name.Key(), &started);
    MarkDirty(name);
    Reconcile(now);
    // Answered from the cache by a unique record on every interface it
    // asks on: its first query would not be sent (see SendQueries).
    const auto& interfaces = context_.Interfaces();
    auto applies = [&](const MdnsInterface& iface) { return MdnsContext::Applies(ifIndex, iface); };
    auto asks = [&](const MdnsInterface& iface) { return AsksOn(started, iface, now); };
    if (std::any_of(interfaces.begin(), interfaces.end(), applies) &&
        std::none_of(interfaces.begin(), interfaces.end(), asks))
        started.Sent(now);
    return followUps_.empty() ? started.next : now;
}

void MdnsQuerier::Cancel(uint64_t op) {
    for (auto query = queries_.begin(); query != queries_.end();) {
        if (query->op != op) {
            ++query;
            continue;
        }
        auto [first, last] = byName_.equal_range(query->name.Key());
        for (auto it = first; it != last; ++it)
            if (it->second == &*query) {
                byName_.erase(it);
                break;
            }
        query = queries_.erase(query);
    }
}
