// The querier half of the engine (RFC 6762 sections 5, 7, 10): browses and
// record queries with continuous querying, questions packed together and
// known-answer lists over as many packets as they need; the cache of what
// the network answered, the SRV record of every browsed instance followed
// and refreshed, records whose queries go unanswered dropped; and the add
// and remove replies that follow the cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DnsMessage.h"
#include "DropCounter.h"
#include "MdnsContext.h"
#include "MdnsSource.h"
#include "RecordCache.h"

class MdnsQuerier {
public:
    static constexpr uint64_t kMaxQueryIntervalMs = 3600 * 1000;
    // Questions and known answers per packet: about one Ethernet frame.
    static constexpr size_t kPacketBudget = 1400;
    // RFC 6762 section 10.5: a record that two queries from others asked for
    // and that no answer renewed within ten seconds is gone.
    static constexpr int kUnansweredQueries = 2;
    static constexpr uint64_t kUnansweredWindowMs = 10000;
    // Section 10.4: a record whose goodbye came from an address other than
    // the one it came from is asked for at once and after a second, and
    // goes only when no answer renews it within three seconds.
    static constexpr uint64_t kReconfirmQuestionMs = 1000;
    static constexpr uint64_t kReconfirmMs = 3000;

    MdnsQuerier(MdnsContext& context, RecordCache& cache) : context_(context), cache_(cache) {}
    // The name index points into the query list.
    MdnsQuerier(const MdnsQuerier&) = delete;
    MdnsQuerier& operator=(const MdnsQuerier&) = delete;

    // RFC 6762 section 5.4: the first query of each question asks for
    // unicast replies, when unicast to port 5353 reaches us (we are the only
    // socket on it).
    void AskUnicastReplies(bool ask) { askUnicast_ = ask; }

    // Returns when its first question (or a follow-up it caused) is due.
    uint64_t Start(uint64_t op, bool browse, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                   uint64_t now);
    void Cancel(uint64_t op);

    // A response heard on the interface: its records of interest are cached,
    // within the bounds of InstanceCaps.
    void HandleResponse(const MdnsSource& source, const DnsMessage& message, uint64_t now);
    // Another host's query: it may ask what we were about to ask (section
    // 7.3), or for records of ours whose owner no longer answers (10.5).
    void ObserveQuery(const MdnsInterface& iface, const DnsMessage& message, uint64_t now);
    // Forgets what was heard on an interface that went; true when any was.
    bool Forget(uint32_t ifIndex);
    // Asks every question on a new interface at once.
    void QueryOn(const MdnsInterface& iface, uint64_t now);
    // Brings the replies in line with the cache.
    void Reconcile(uint64_t now);

    // Expires the cache, then sends the questions that are due.
    void Run(uint64_t now);
    uint64_t NextEvent() const;

private:
    struct BrowseEntry {
        std::string instance;
        uint32_t ifIndex;
    };
    struct ContinuousQuery {
        uint64_t op = 0;
        uint64_t order = 0;  // of its start, among the querier's queries
        bool browse = false;
        uint32_t ifIndex = 0;
        DnsName name;
        uint16_t type = 0;
        uint16_t rclass = dns::kClassIn;
        uint64_t next = 0;
        uint64_t interval = 0;  // from the last query to the next
        bool asked = false;
        bool inSeries = false;  // a query of the current series went
        uint64_t lastSent = 0;
        uint64_t lastGap = 0;                               // between the last two queries
        std::map<std::string, BrowseEntry> instances;       // browse
        std::map<uint32_t, std::vector<uint8_t>> reported;  // record query
        // RFC 6762 section 5.2: the first two queries go a second apart, and
        // every gap is at least twice the one before, up to an hour. A
        // question may go early with others that are due (so that they
        // share a packet), but never before the second query's full second
        // nor before twice the gap before; the gaps grow 2.5 times, so that
        // the last fifth of each is free for that; an hourly question may
        // go a quarter of an hour early.
        uint64_t Earliest() const {
            if (interval >= kMaxQueryIntervalMs) return next - interval / 4;
            return lastGap == 0 ? next : lastSent + 2 * lastGap;
        }
        // The answer went: asked again at once, then as a new query.
        void Restart(uint64_t now) {
            next = now;
            interval = 0;
            lastGap = 0;
            inSeries = false;
        }
        void Sent(uint64_t now) {
            if (inSeries) lastGap = now - lastSent;
            asked = true;
            inSeries = true;
            lastSent = now;
            interval = lastGap == 0 ? 1000 : std::min(lastGap * 5 / 2, kMaxQueryIntervalMs);
            next = now + interval;
        }
    };

    // A query asks for the record: it is cached and refreshed.
    bool Asked(const DnsRecord& record) const;
    // RFC 6762 section 7.1: a unique record held on the interface is the
    // whole answer to a query of its name, type and class, so the query is
    // not sent there while it is held (the cache's refresh questions keep
    // the record); a query of any type or class, or a browse, always goes.
    bool HoldsWholeAnswer(const ContinuousQuery& query, uint32_t ifIndex, uint64_t now) const;
    // The query's question goes on the interface when it is due.
    bool AsksOn(const ContinuousQuery& query, const MdnsInterface& iface, uint64_t now) const;
    // The SRV record of a browsed instance: refreshed, and its expiry takes
    // the instance away.
    bool Followed(const DnsRecord& record) const;
    // A record of a browsed type's instance: cached even when not asked for.
    bool OfBrowsedInstance(const DnsRecord& record) const;
    // A PTR record to the instance name is held.
    bool InstanceHeld(const DnsName& instance, uint32_t ifIndex, uint64_t now) const;
    // Live records of ours on the interface that answer the question with
    // more than half their TTL left (section 7.1).
    void AppendKnownAnswers(const MdnsInterface& iface, const DnsQuestion& question, uint64_t now,
                            std::vector<DnsRecord>& known) const;

    void SendQueries(uint64_t now);
    void SendQuestions(const MdnsInterface& iface, const std::vector<DnsQuestion>& questions, uint64_t now);
    void RetireUnanswered(uint64_t now);
    // Asks again for a record whose goodbye came from another address.
    void Reconfirm(const DnsRecord& record, uint32_t ifIndex, uint64_t now);
    // Asks the second question of a reconfirmation; retires what stayed unanswered.
    void StepReconfirmations(uint64_t now);
    // An instance whose SRV record went takes its PTR and TXT records along.
    void RetireInstances(const std::vector<CachedRecord>& gone, uint64_t now);
    // A name whose records all must be looked at again.
    void MarkDirty(const DnsName& name) {
        AddKey(dirty_, name);
        AddKey(wholeNames_, name);
    }
    // One record of the name came or went: a PTR record is noted itself, so
    // that a browse of hundreds of instances looks at that instance alone.
    void MarkDirty(const DnsRecord& record, uint32_t ifIndex);
    // Adds and removes the browse's instances that the noted PTR records
    // change, as ReconcileBrowse would.
    void ReconcilePointers(ContinuousQuery& query,
                           const std::set<std::pair<uint32_t, std::vector<uint8_t>>>& changed, uint64_t now);
    // Tells a browse add, and asks for the instance's SRV record when none is held.
    void ReportInstance(ContinuousQuery& query, const std::string& key, const BrowseEntry& entry,
                        const DnsName& target);
    // Tells a browse remove; the instance after the one removed.
    std::map<std::string, BrowseEntry>::iterator ReportGone(ContinuousQuery& query,
                                                            std::map<std::string, BrowseEntry>::iterator gone);
    void ReconcileBrowse(ContinuousQuery& query, uint64_t now);
    void ReconcileRecord(ContinuousQuery& query, uint64_t now);

    MdnsContext& context_;
    RecordCache& cache_;
    bool askUnicast_ = false;
    // In the order they were started; a thousand TXT queries come and go
    // while a browse runs, so a query is taken out without moving the rest,
    // and found by its name's key (lower-case text) rather than by comparing
    // its name with every record heard.
    std::list<ContinuousQuery> queries_;
    NameKeyMultimap<ContinuousQuery*> byName_;
    uint64_t started_ = 0;
    // Names whose cached records changed since the last Reconcile.
    NameKeySet dirty_;
    NameKeySet wholeNames_;
    NameKeyMap<std::set<std::pair<uint32_t, std::vector<uint8_t>>>> dirtyPointers_;
    bool allDirty_ = false;
    // SRV questions for instances heard of without their SRV record, and
    // the questions of reconfirmations.
    std::map<uint32_t, std::vector<DnsQuestion>> followUps_;
    DropCounter refusedInstances_{"instances"};
    DropCounter disputedGoodbyes_{"goodbyes"};
    DropCounter cacheFull_{"records"};
};
