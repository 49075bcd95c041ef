#include "WideAreaPoller.h"

#include <algorithm>

#include "DnsUpdateWriter.h"

WideAreaPoller::WideAreaPoller(WideAreaContext& context, WideAreaExchanges& exchanges)
    : context_(context), exchanges_(exchanges) {}

WideAreaPoller::Poll* WideAreaPoller::Find(uint64_t op) {
    for (auto& poll : polls_)
        if (poll.op == op) return &poll;
    return nullptr;
}

void WideAreaPoller::Browse(uint64_t op, const DnsName& serviceType, uint64_t now) {
    Poll poll;
    poll.op = op;
    poll.browse = true;
    poll.name = serviceType;  // the type without a domain; the zone's is added per poll
    poll.type = dns::kTypePtr;
    poll.next = now;
    polls_.push_back(std::move(poll));
}

void WideAreaPoller::Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now) {
    Poll poll;
    poll.op = op;
    poll.name = name;
    poll.type = type;
    poll.rclass = rclass;
    poll.next = now;
    polls_.push_back(std::move(poll));
}

void WideAreaPoller::Cancel(uint64_t op) {
    polls_.erase(std::remove_if(polls_.begin(), polls_.end(), [&](const Poll& p) { return p.op == op; }),
                 polls_.end());
}

void WideAreaPoller::ResetAll(uint64_t now) {
    for (auto& poll : polls_) Reset(poll, now);
    serial_.clear();
    serialWatched_ = false;
    serialInFlight_ = false;
    serialRetryMs_ = 0;
    nextSerial_ = now;
}

void WideAreaPoller::Reset(Poll& poll, uint64_t now) {
    for (auto& [key, instance] : poll.instances)
        if (instance.reported) ReportInstance(poll, instance, false);
    poll.instances.clear();
    for (const auto& [key, record] : poll.records.Clear())
        context_.Listener().QueryReply(poll.op, false, poll.reportedIfIndex, poll.name, record.type, record.rclass,
                                       record.rdata, 0);
    poll.inFlight = false;
    poll.askAgain = false;
    poll.answeredAt = 0;
    poll.retryMs = 0;
    poll.next = now;
}

void WideAreaPoller::ReportInstance(Poll& poll, Instance& instance, bool add) {
    instance.reported = add;
    context_.Listener().BrowseReply(poll.op, add, instance.ifIndex, instance.label);
}

void WideAreaPoller::Run(uint64_t now) {
    if (!context_.Ready()) return;
    StepSerial(now);
    for (auto& poll : polls_) Step(poll, now);
    RefillBudget(now);
    AskChanged(now);
}

void WideAreaPoller::RefillBudget(uint64_t now) {
    if (budget_ >= kQueryBurst || now < budgetAt_) {
        budgetAt_ = std::max(budgetAt_, now);
        return;
    }
    const uint64_t grown = (now - budgetAt_) / kQueryBudgetMs;
    budget_ = static_cast<int>(std::min<uint64_t>(kQueryBurst, budget_ + grown));
    budgetAt_ = budget_ >= kQueryBurst ? now : budgetAt_ + grown * kQueryBudgetMs;
}

void WideAreaPoller::AskChanged(uint64_t now) {
    std::vector<Poll*> due;
    for (auto& poll : polls_)
        if (!poll.inFlight && ChangedSinceAsked(poll) && context_.InZone(poll.name) &&
            now >= poll.answeredAt + kChangedQueryMs)
            due.push_back(&poll);
    std::sort(due.begin(), due.end(), [](const Poll* a, const Poll* b) { return a->answeredAt < b->answeredAt; });
    for (Poll* poll : due) {
        if (budget_ == 0) return;
        --budget_;
        Ask(*poll, now);
    }
}

void WideAreaPoller::Ask(Poll& poll, uint64_t now) {
    poll.inFlight = true;
    poll.askAgain = false;
    poll.generation = generation_;
    exchanges_.SendQuery(WideAreaExchanges::Tag{poll.browse ? Purpose::Browse : Purpose::Query, poll.op, {}},
                         poll.browse ? context_.TypeName(poll.name) : poll.name, poll.type, poll.rclass, now);
}

void WideAreaPoller::StepSerial(uint64_t now) {
    if (serialInFlight_ || now < nextSerial_ ||
        std::none_of(polls_.begin(), polls_.end(), [&](const Poll& p) { return Polled(p); }))
        return;
    serialInFlight_ = true;
    exchanges_.SendQuery(WideAreaExchanges::Tag{Purpose::Serial, 0, {}}, context_.Settings().domain, dns::kTypeSoa,
                         dns::kClassIn, now);
}

uint64_t WideAreaPoller::DueAt(const Poll& poll) const {
    if (!Watched(poll)) return poll.next;
    if (!ChangedSinceAsked(poll)) return std::max(poll.next, poll.answeredAt + kQuietQueryMs);
    return std::max(poll.answeredAt + kChangedQueryMs, budget_ > 0 ? 0 : budgetAt_ + kQueryBudgetMs);
}

void WideAreaPoller::Step(Poll& poll, uint64_t now) {
    if (!Polled(poll)) return;
    if (!poll.inFlight && !ChangedSinceAsked(poll) && now >= DueAt(poll)) Ask(poll, now);
    if (!poll.browse) return;
    const DnsName typeName = context_.TypeName(poll.name);
    for (auto& [key, instance] : poll.instances) {
        if (now >= instance.nextLeaseCheck) {
            instance.nextLeaseCheck = now + WideAreaContext::kRefreshMs;
            // A lease read since the serial last changed is still the same.
            if (instance.leaseGeneration == kNeverAsked || MayHaveChanged(instance.leaseGeneration)) {
                instance.leaseGeneration = generation_;
                exchanges_.SendQuery(WideAreaExchanges::Tag{Purpose::Lease, poll.op, key},
                                     typeName.Child(instance.label).Child(WideAreaContext::kLeaseLabel),
                                     dns::kTypeTxt, dns::kClassIn, now);
            }
        }
        if (instance.reported && instance.lease.Stale(now, WideAreaContext::kRefreshMs)) {
            context_.Log("dnssd: \"%s\" in %s has not renewed its lease for %d periods; left out",
                         instance.label.c_str(), context_.DomainText().c_str(), LeaseWatch::kPeriodsBeforeStale);
            ReportInstance(poll, instance, false);
        }
    }
}

uint64_t WideAreaPoller::NextDue(uint64_t limit) const {
    if (!context_.Ready()) return limit;
    if (!serialInFlight_ && std::any_of(polls_.begin(), polls_.end(), [&](const Poll& p) { return Polled(p); }))
        limit = std::min(limit, nextSerial_);
    for (const auto& poll : polls_) {
        if (!poll.inFlight && Polled(poll)) limit = std::min(limit, DueAt(poll));
        for (const auto& [key, instance] : poll.instances) {
            limit = std::min(limit, instance.nextLeaseCheck);
            if (instance.reported) limit = std::min(limit, instance.lease.StaleAt(WideAreaContext::kRefreshMs));
        }
    }
    return limit;
}

void WideAreaPoller::Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    context_.SetQueryState("dnssd: queries to the DNS server for " + context_.DomainText() +
                           " fail: " + outcome.failure);
    if (outcome.tag.purpose == Purpose::Lease) return;
    if (outcome.tag.purpose == Purpose::Serial) {
        serialInFlight_ = false;
        serialWatched_ = false;
        serialRetryMs_ = serialRetryMs_ == 0 ? kSerialMs : std::min(serialRetryMs_ * 2, kMaxRetryMs);
        nextSerial_ = now + serialRetryMs_;
        return;
    }
    if (Poll* poll = Find(outcome.tag.op)) {
        poll->inFlight = false;
        poll->retryMs = poll->retryMs == 0 ? pollMs_ : std::min(poll->retryMs * 2, kMaxRetryMs);
        poll->next = now + poll->retryMs;
    }
}

void WideAreaPoller::Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    context_.SetQueryState("");
    if (outcome.tag.purpose == Purpose::Serial) {
        SerialAnswered(outcome.answer, now);
        return;
    }
    Poll* poll = Find(outcome.tag.op);
    if (poll == nullptr) return;
    if (outcome.tag.purpose == Purpose::Lease) {
        LeaseAnswered(*poll, outcome.tag.instanceKey, outcome.answer, now);
        return;
    }
    poll->inFlight = false;
    poll->retryMs = 0;
    poll->answeredAt = now;
    poll->next = poll->askAgain ? now : now + pollMs_;
    if (outcome.tag.purpose == Purpose::Browse)
        BrowseAnswered(*poll, outcome.answer, now);
    else
        QueryAnswered(*poll, outcome.answer);
}

void WideAreaPoller::SerialAnswered(const DnsMessage& answer, uint64_t now) {
    serialInFlight_ = false;
    serialRetryMs_ = 0;
    nextSerial_ = now + kSerialMs;
    const DnsRecord* soa = nullptr;
    for (const auto& record : answer.answers)
        if (record.type == dns::kTypeSoa && record.name.Equals(context_.Settings().domain)) soa = &record;
    serialWatched_ = soa != nullptr;
    if (soa == nullptr || soa->rdata == serial_) return;
    const bool changed = !serial_.empty();
    serial_ = soa->rdata;
    if (!changed) return;
    ++generation_;
    // A browse the server turns down keeps its doubling wait: in a busy zone
    // the serial changes every few seconds.
    for (auto& poll : polls_) {
        if (!poll.browse) continue;
        if (poll.inFlight)
            poll.askAgain = true;
        else if (poll.retryMs == 0)
            poll.next = std::min(poll.next, now);
    }
}

void WideAreaPoller::BrowseAnswered(Poll& poll, const DnsMessage& answer, uint64_t now) {
    const DnsName typeName = context_.TypeName(poll.name);
    std::map<std::string, std::string> found;  // label key -> label
    for (const auto& record : answer.answers) {
        DnsName target;
        if (record.type != dns::kTypePtr || !record.name.Equals(typeName) ||
            !WideAreaContext::RdataName(record.rdata, 0, target) || !target.IsChildOf(typeName))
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
    size_t refused = 0;
    for (const auto& [key, label] : found) {
        if (poll.instances.size() >= kMaxInstances) {
            ++refused;
            continue;
        }
        Instance instance{label, context_.IfIndex(), LeaseWatch(now), now, kNeverAsked, false};
        ReportInstance(poll, poll.instances.emplace(key, std::move(instance)).first->second, true);
    }
    if (refused != 0) context_.Refuse(now, refused, "new instances past the cap of a browse");
}

void WideAreaPoller::LeaseAnswered(Poll& poll, const std::string& key, const DnsMessage& answer, uint64_t now) {
    auto found = poll.instances.find(key);
    if (found == poll.instances.end()) return;
    Instance& instance = found->second;
    std::vector<uint8_t> value;
    for (const auto& record : answer.answers)
        if (record.type == dns::kTypeTxt) value.insert(value.end(), record.rdata.begin(), record.rdata.end());
    instance.lease.Observe(value, now);
    if (!instance.reported && !instance.lease.Stale(now, WideAreaContext::kRefreshMs))
        ReportInstance(poll, instance, true);
}

void WideAreaPoller::QueryAnswered(Poll& poll, const DnsMessage& answer) {
    std::map<std::string, DnsRecord> found;
    for (const auto& record : answer.answers) {
        if (!record.name.Equals(poll.name) || (poll.type != dns::kTypeAny && record.type != poll.type)) continue;
        std::string key = {static_cast<char>(record.type >> 8), static_cast<char>(record.type)};
        key.append(record.rdata.begin(), record.rdata.end());
        found.emplace(std::move(key), record);
    }
    auto changes = poll.records.Compare(std::move(found));
    for (const auto& [key, record] : changes.removed)
        context_.Listener().QueryReply(poll.op, false, poll.reportedIfIndex, poll.name, record.type, record.rclass,
                                       record.rdata, 0);
    poll.reportedIfIndex = context_.IfIndex();
    for (const auto& [key, record] : changes.added)
        context_.Listener().QueryReply(poll.op, true, context_.IfIndex(), poll.name, record.type, record.rclass,
                                       record.rdata, record.ttl);
}
