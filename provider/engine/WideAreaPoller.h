// The browses and record queries of wide-area DNS-SD: unicast polls of the
// zone whose answers are compared with the poll before, so that the
// listener gets the same add and remove replies as from multicast, through
// the same bounds (at most kMaxInstances per browse). A browse also reads
// each instance's lease record once a period and leaves out an instance
// whose lease has not changed for three periods (a host gone without
// deregistering). A server that does not answer is asked again after a
// doubling wait.
//
// The zone's SOA record is read every kSerialMs (while the server does not
// answer it, after a wait doubling from kSerialMs to kMaxRetryMs, and every
// kSerialMs again from its first answer on): the server raises its serial
// on every update, so a browse is asked again as soon as the serial changes
// (a new host is listed within about a second and a half; a browse that
// failed waits out its doubling wait all the same), and record queries and
// lease reads wait while it stays the same. Browses are polled every poll
// interval whatever the serial does, and so is everything while the server
// gives no serial. After a change, record queries are asked again from a
// budget (kQueryBurst at once, then one per kQueryBudgetMs, the longest
// unasked first): in a zone where some host updates every few seconds, the
// budget is what bounds the load.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "InstanceCaps.h"
#include "LeaseWatch.h"
#include "PollComparison.h"
#include "WideAreaContext.h"
#include "WideAreaExchanges.h"

class WideAreaPoller {
public:
    static constexpr uint64_t kDefaultPollMs = 10000;
    static constexpr uint64_t kMinPollMs = 1000;
    static constexpr uint64_t kMaxRetryMs = 300 * 1000;
    static constexpr uint64_t kSerialMs = 1500;
    // While the serial is read: a record query is asked again once the
    // serial has changed, no sooner than kChangedQueryMs after its last
    // answer, and after kQuietQueryMs in any case.
    static constexpr uint64_t kChangedQueryMs = 2000;
    static constexpr uint64_t kQuietQueryMs = 60000;
    static constexpr int kQueryBurst = 20;
    static constexpr uint64_t kQueryBudgetMs = 500;
    // The zone is one source, so a browse holds as many of its instances as
    // the link takes of one type from one address; instances already held
    // stay, new ones past the cap are refused.
    static constexpr size_t kMaxInstances = InstanceCaps::kPerSource;

    WideAreaPoller(WideAreaContext& context, WideAreaExchanges& exchanges);

    void SetPollInterval(uint64_t ms) { pollMs_ = ms < kMinPollMs ? kMinPollMs : ms; }
    // serviceType is "_x._tcp" (no domain).
    void Browse(uint64_t op, const DnsName& serviceType, uint64_t now);
    // Names outside the zone are left to multicast DNS.
    void Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now);
    void Cancel(uint64_t op);
    // Every poll reports its answers as removed and asks again at once.
    void ResetAll(uint64_t now);

    void Run(uint64_t now);
    // The outcome of an exchange this poller started.
    void Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    void Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    uint64_t NextDue(uint64_t limit) const;

private:
    using Purpose = WideAreaExchanges::Purpose;
    static constexpr uint64_t kNeverAsked = UINT64_MAX;
    struct Instance {
        std::string label;
        uint32_t ifIndex = 0;
        LeaseWatch lease;
        uint64_t nextLeaseCheck = 0;
        uint64_t leaseGeneration = 0;  // of the serial when the lease was last asked
        bool reported = false;
    };
    struct Poll {
        uint64_t op = 0;
        bool browse = false;
        DnsName name;
        uint16_t type = 0;
        uint16_t rclass = dns::kClassIn;
        uint64_t next = 0;
        uint64_t retryMs = 0;  // 0 while answers come
        bool inFlight = false;
        bool askAgain = false;  // the serial changed while a browse was on its way
        uint64_t answeredAt = 0;
        uint64_t generation = 0;                    // of the serial when last asked
        std::map<std::string, Instance> instances;  // browse: by lower-case label key
        PollComparison<DnsRecord> records;          // query: by type and data
        uint32_t reportedIfIndex = 0;
    };

    bool Polled(const Poll& poll) const { return poll.browse || context_.InZone(poll.name); }
    // A record query that waits for a change of the serial.
    bool Watched(const Poll& poll) const {
        return !poll.browse && serialWatched_ && poll.retryMs == 0 && poll.answeredAt != 0;
    }
    bool ChangedSinceAsked(const Poll& poll) const { return Watched(poll) && poll.generation != generation_; }
    // When the poll is asked next (for a changed record query: once the
    // budget allows).
    uint64_t DueAt(const Poll& poll) const;
    void RefillBudget(uint64_t now);
    // The changed record queries that are due, longest unasked first, as
    // far as the budget goes.
    void AskChanged(uint64_t now);
    void Ask(Poll& poll, uint64_t now);
    // Whether the zone may have changed since this generation was read.
    bool MayHaveChanged(uint64_t generation) const { return !serialWatched_ || generation != generation_; }
    void StepSerial(uint64_t now);
    void SerialAnswered(const DnsMessage& answer, uint64_t now);
    void Step(Poll& poll, uint64_t now);
    void Reset(Poll& poll, uint64_t now);
    void BrowseAnswered(Poll& poll, const DnsMessage& answer, uint64_t now);
    void LeaseAnswered(Poll& poll, const std::string& key, const DnsMessage& answer, uint64_t now);
    void QueryAnswered(Poll& poll, const DnsMessage& answer);
    void ReportInstance(Poll& poll, Instance& instance, bool add);
    Poll* Find(uint64_t op);

    WideAreaContext& context_;
    WideAreaExchanges& exchanges_;
    uint64_t pollMs_ = kDefaultPollMs;
    std::vector<Poll> polls_;
    // The zone's SOA record data as last read; the generation counts its
    // changes. Watched: the last read gave one.
    std::vector<uint8_t> serial_;
    uint64_t generation_ = 0;
    bool serialWatched_ = false;
    bool serialInFlight_ = false;
    uint64_t serialRetryMs_ = 0;  // 0 while the server answers the serial
    uint64_t nextSerial_ = 0;
    int budget_ = kQueryBurst;
    uint64_t budgetAt_ = 0;  // when the budget last grew
};
