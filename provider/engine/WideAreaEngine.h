// Wide-area DNS-SD (RFC 6763 section 11) through the site's DNS server:
// registrations in a zone by TSIG-signed DNS UPDATE (RFC 2136, RFC 8945),
// renamed when the name is taken, refreshed every period with a lease record
// and the EDNS(0) Update Lease option, withdrawn on cancel; browses and
// record queries by unicast polls whose answers are compared, so that the
// listener gets the same add and remove replies as from multicast. Like
// MdnsEngine it owns no socket, thread or clock: packets leave through the
// transport, answers arrive through Receive, every call carries the time in
// milliseconds. Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "LeaseWatch.h"
#include "MdnsListener.h"
#include "PollComparison.h"
#include "TsigSigner.h"
#include "WideAreaSettings.h"
#include "WideAreaTransport.h"

class WideAreaEngine {
public:
    static constexpr uint64_t kDefaultPollMs = 10000;
    static constexpr uint64_t kMinPollMs = 1000;
    static constexpr uint64_t kRefreshMs = 150 * 1000;
    // Asked of servers that honour the Update Lease option: three periods.
    static constexpr uint32_t kLeaseSeconds = 3 * kRefreshMs / 1000;
    static constexpr uint32_t kRecordTtl = 120;
    static constexpr uint64_t kRetransmitMs = 1000;
    static constexpr int kAttempts = 3;
    static constexpr uint64_t kTcpTimeoutMs = 5000;
    static constexpr uint64_t kFirstRetryMs = 5000;
    static constexpr uint64_t kMaxRetryMs = 300 * 1000;
    static constexpr const char* kLeaseLabel = "_lease";

    WideAreaEngine(WideAreaTransport& transport, MdnsListener& listener, TsigSigner::Hmac hmac, uint32_t seed);

    // A new zone or key withdraws what stood under the old one and starts
    // every operation again under the new one.
    void Configure(const WideAreaSettings& settings, uint64_t now);
    const WideAreaSettings& Settings() const { return settings_; }
    // This computer in the zone: host label, address for its A record, and
    // the interface index that replies carry. Address 0: not reachable.
    void SetHost(const std::string& label, uint32_t address, uint32_t ifIndex, uint64_t now);
    void SetPollInterval(uint64_t ms) { pollMs_ = ms < kMinPollMs ? kMinPollMs : ms; }

    // serviceType is "_x._tcp" (no domain).
    void Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                  std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now);
    void Browse(uint64_t op, const DnsName& serviceType, uint64_t now);
    // Names outside the zone are left to multicast DNS.
    void Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now);
    bool InZone(const DnsName& name) const;
    void Cancel(uint64_t op, uint64_t now);

    // An answer from the server, by UDP or TCP.
    void Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now);
    // Sends what is due; returns the time of the next thing due.
    uint64_t Run(uint64_t now);

private:
    enum class Purpose { Claim, Check, Clear, Refresh, Withdraw, Browse, Lease, Query };
    enum class RegState { Waiting, Claiming, Checking, Clearing, Standing };
    struct Registration {
        uint64_t op = 0;
        std::string base;
        std::string instance;
        int suffix = 1;
        DnsName type;
        uint16_t port = 0;
        std::vector<uint8_t> txt;
        RegState state = RegState::Waiting;
        bool inFlight = false;
        bool txtDirty = false;
        uint64_t next = 0;
        uint64_t retryMs = kFirstRetryMs;
    };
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
        std::map<std::string, Instance> instances;     // browse: by lower-case label key
        PollComparison<DnsRecord> records;             // query: by type and data
        uint32_t reportedIfIndex = 0;
    };
    struct Exchange {
        Purpose purpose = Purpose::Query;
        uint64_t op = 0;
        std::string instanceKey;  // lease checks
        DnsQuestion question;     // queries: what the answer must echo
        std::vector<uint8_t> packet;
        std::vector<uint8_t> mac;  // signed updates
        bool overTcp = false;
        int attempts = 0;
        uint64_t deadline = 0;
    };

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Ready() const { return settings_.Enabled() && address_ != 0; }
    DnsName TypeName(const DnsName& serviceType) const;
    DnsName FullName(const Registration& reg) const { return TypeName(reg.type).Child(reg.instance); }
    DnsName HostName() const { return settings_.domain.Child(hostLabel_); }
    std::vector<uint8_t> SrvData(const Registration& reg) const;
    std::vector<uint8_t> LeaseData();

    uint16_t NewId();
    void SendUpdate(Purpose purpose, uint64_t op, class DnsUpdateWriter& update, uint64_t now);
    void SendQuery(Purpose purpose, uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass,
                   const std::string& instanceKey, uint64_t now);
    void Transmit(Exchange& exchange, uint64_t now);
    void Fail(const Exchange& exchange, const std::string& why, uint64_t now);

    void StepRegistration(Registration& reg, uint64_t now);
    void SendClaim(Registration& reg, uint64_t now);
    void SendRefresh(Registration& reg, uint64_t now);
    void SendWithdraw(const Registration& reg, bool lastOfHost, uint64_t now);
    void AddRecords(DnsUpdateWriter& update, const Registration& reg);
    void RegistrationAnswered(Registration& reg, Purpose purpose, uint16_t rcode, const DnsMessage& answer,
                              uint64_t now);
    void RetryLater(Registration& reg, uint64_t now);
    void StepPoll(Poll& poll, uint64_t now);
    void BrowseAnswered(Poll& poll, const DnsMessage& answer, uint64_t now);
    void LeaseAnswered(Poll& poll, const std::string& key, const DnsMessage& answer, uint64_t now);
    void QueryAnswered(Poll& poll, const DnsMessage& answer);
    void ReportInstance(Poll& poll, Instance& instance, bool add);
    void ResetPoll(Poll& poll, uint64_t now);
    void SetState(std::string& state, const std::string& value);
    Registration* FindRegistration(uint64_t op);
    Poll* FindPoll(uint64_t op);

    WideAreaTransport& transport_;
    MdnsListener& listener_;
    TsigSigner::Hmac hmac_;
    std::unique_ptr<TsigSigner> signer_;
    std::minstd_rand random_;
    WideAreaSettings settings_;
    std::string hostLabel_;
    uint32_t address_ = 0;
    uint32_t ifIndex_ = 0;
    uint64_t pollMs_ = kDefaultPollMs;
    std::vector<Registration> registrations_;
    std::vector<Poll> polls_;
    std::map<uint16_t, Exchange> exchanges_;
    // What the log last said of updates and of queries, so that it speaks
    // once per change of state.
    std::string updateState_;
    std::string queryState_;
    bool leaseReported_ = false;
};
