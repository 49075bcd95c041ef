// The registrations of wide-area DNS-SD: each claimed in the zone by a
// signed DNS UPDATE (RFC 2136) under the prerequisite that its name is not
// in use, renamed when another host holds the name, cleared first when an
// earlier run of ours left it behind, refreshed every period with a new
// lease record and the EDNS(0) Update Lease option, withdrawn on cancel.
// Failures are retried with a doubling wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DnsName.h"
#include "WideAreaContext.h"
#include "WideAreaExchanges.h"

class DnsUpdateWriter;

class WideAreaRegistrar {
public:
    // Asked of servers that honour the Update Lease option: three periods.
    static constexpr uint32_t kLeaseSeconds = 3 * WideAreaContext::kRefreshMs / 1000;
    static constexpr uint32_t kRecordTtl = 120;
    static constexpr uint64_t kFirstRetryMs = 5000;
    static constexpr uint64_t kMaxRetryMs = 300 * 1000;

    WideAreaRegistrar(WideAreaContext& context, WideAreaExchanges& exchanges, WideAreaTransport& clock);

    void Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                  std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now);
    // Withdraws the registration if it was sent, and forgets it.
    void Cancel(uint64_t op, uint64_t now);
    // Withdraws every registration that was sent, under the settings in use.
    void WithdrawAll(uint64_t now);
    // Every registration starts again under its first name.
    void Restart(uint64_t now);
    // Our address changed: standing registrations are written again at once.
    void AddressMoved(uint64_t now);

    void Run(uint64_t now);
    // The outcome of an exchange this registrar started.
    void Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    void Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    uint64_t NextDue(uint64_t limit) const;

private:
    using Purpose = WideAreaExchanges::Purpose;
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

    bool Active() const { return context_.Ready() && exchanges_.CanSign(); }
    DnsName FullName(const Registration& reg) const { return context_.TypeName(reg.type).Child(reg.instance); }
    std::vector<uint8_t> SrvData(const Registration& reg) const;
    std::vector<uint8_t> LeaseData();
    void Send(Purpose purpose, uint64_t op, const DnsUpdateWriter& update, uint64_t now);
    void Step(Registration& reg, uint64_t now);
    void SendClaim(Registration& reg, uint64_t now);
    void SendRefresh(Registration& reg, uint64_t now);
    void SendWithdraw(const Registration& reg, bool lastOfHost, uint64_t now);
    void AddRecords(DnsUpdateWriter& update, const Registration& reg);
    void CheckAnswered(Registration& reg, const DnsMessage& answer, uint64_t now);
    void RetryLater(Registration& reg, uint64_t now);
    Registration* Find(uint64_t op);

    WideAreaContext& context_;
    WideAreaExchanges& exchanges_;
    WideAreaTransport& clock_;
    std::vector<Registration> registrations_;
    bool leaseReported_ = false;
};
