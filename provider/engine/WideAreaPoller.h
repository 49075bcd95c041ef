// The browses and record queries of wide-area DNS-SD: unicast polls of the
// zone whose answers are compared with the poll before, so that the
// listener gets the same add and remove replies as from multicast. A
// browse also reads each instance's lease record every half period and
// leaves out an instance whose lease has not changed for three periods (a
// host gone without deregistering). A server that does not answer is asked
// again after a doubling wait.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "LeaseWatch.h"
#include "PollComparison.h"
#include "WideAreaContext.h"
#include "WideAreaExchanges.h"

class WideAreaPoller {
public:
    static constexpr uint64_t kDefaultPollMs = 10000;
    static constexpr uint64_t kMinPollMs = 1000;
    static constexpr uint64_t kMaxRetryMs = 300 * 1000;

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
    struct Instance {
        std::string label;
        uint32_t ifIndex = 0;
        LeaseWatch lease;
        uint64_t nextLeaseCheck = 0;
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
        std::map<std::string, Instance> instances;  // browse: by lower-case label key
        PollComparison<DnsRecord> records;          // query: by type and data
        uint32_t reportedIfIndex = 0;
    };

    bool Polled(const Poll& poll) const { return poll.browse || context_.InZone(poll.name); }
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
};
