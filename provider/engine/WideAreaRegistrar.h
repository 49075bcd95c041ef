// The registrations of wide-area DNS-SD, and this computer's host name that
// their SRV records point at. Each name is claimed in the zone by a signed
// DNS UPDATE (RFC 2136) under the prerequisite that it is not in use, with a
// lease record `_lease.<name>` that says who owns it: a token derived from
// the machine GUID and the name (never from the key, which other computers
// may share, nor from the computer name, which cloned computers share).
// Every later write is conditional on the lease record as we last wrote it,
// so that a computer can only change or delete what is its own, and a
// service's lease also holds a value unique to each write, so that a
// captured update cannot be replayed once the next one is written.
//
// A host name that is the key's own name (a key per computer, under a policy
// that lets it change only that name's address records) needs no token:
// its address record is simply written, and never renamed.
//
// A name in use is looked at: when its lease names our token it is what an
// earlier run of ours left behind and is cleared (conditional on that lease)
// and claimed again; otherwise the name is renamed: "Name (2)" to
// "Name (5)" (host names "host-2" to "host-5"), then a random suffix, each
// label kept within 63 bytes. Renames beyond the third, clears after the
// first and failed updates wait, doubling up to a cap, so that a hostile or
// broken zone cannot make us send a storm of updates.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DnsName.h"
#include "TsigSigner.h"
#include "WideAreaContext.h"
#include "WideAreaExchanges.h"
#include "WideAreaTransport.h"

class DnsUpdateWriter;

class WideAreaRegistrar {
public:
    // Asked of servers that honour the Update Lease option: three periods.
    static constexpr uint32_t kLeaseSeconds = 3 * WideAreaContext::kRefreshMs / 1000;
    static constexpr uint32_t kRecordTtl = 120;
    static constexpr uint64_t kFirstRetryMs = 5000;
    static constexpr uint64_t kMaxRetryMs = 300 * 1000;
    static constexpr int kNumberedNames = 5;
    static constexpr int kRenamesAtOnce = 3;
    static constexpr uint64_t kFirstRenameWaitMs = 1000;
    static constexpr uint64_t kMaxRenameWaitMs = 60 * 1000;
    // The operation of the host name's exchanges.
    static constexpr uint64_t kHostOp = UINT64_MAX;
    // The operation of the host name's withdrawals: the host name's lease
    // is only our token, so one sent again would delete a new claim of the
    // name; that claim waits until they have ended.
    static constexpr uint64_t kHostWithdrawOp = UINT64_MAX - 1;

    WideAreaRegistrar(WideAreaContext& context, WideAreaExchanges& exchanges, WideAreaTransport& clock,
                      TsigSigner::Hmac hmac, uint32_t seed);

    // What the ownership tokens are derived from (the machine GUID).
    void SetMachineId(const std::string& id) { machineId_ = id; }
    void Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                  std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now);
    // Withdraws the registration if it was sent, and forgets it.
    void Cancel(uint64_t op, uint64_t now);
    // Withdraws everything that was sent, under the settings in use.
    void WithdrawAll(uint64_t now);
    // Every name starts again as first given.
    void Restart(uint64_t now);
    // The computer's name or address changed.
    void HostChanged(uint64_t now);

    void Run(uint64_t now);
    // The outcome of an exchange this registrar started.
    void Answered(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    void Failed(const WideAreaExchanges::Outcome& outcome, uint64_t now);
    uint64_t NextDue(uint64_t limit) const;

    // The lease record's value for this owner token, and for a service the
    // value unique to this write (empty for the host name's).
    static std::vector<uint8_t> LeaseData(const std::string& token, const std::string& unique);
    // `base` cut (at a character boundary) so that base and suffix fit a label.
    static std::string FitLabel(const std::string& base, const std::string& suffix);

private:
    using Purpose = WideAreaExchanges::Purpose;
    enum class State { Waiting, Claiming, Checking, Clearing, Standing, Refused };
    // A name of ours in the zone: the host name or a service instance.
    struct Claim {
        std::string base;
        std::string label;  // after any renaming
        int renames = 0;
        std::string owner;  // what the token is made from
        std::string token;  // made before the first write (see HasToken)
        // The lease record set as the zone holds it after our last answered
        // write (or as a check found it), and as our write on its way would
        // leave it.
        std::vector<std::vector<uint8_t>> lease;
        std::vector<uint8_t> sentLease;
        // The lease of a write that got no answer: the zone may hold it
        // until one of ours stands again.
        std::vector<uint8_t> unansweredLease;
        State state = State::Waiting;
        bool inFlight = false;
        uint64_t next = 0;
        uint64_t retryMs = kFirstRetryMs;
        int clears = 0;  // in a row, without standing in between
    };
    struct Registration {
        uint64_t op = 0;
        Claim claim;
        DnsName type;
        uint16_t port = 0;
        std::vector<uint8_t> txt;
        bool txtDirty = false;
    };

    bool Active() const { return context_.Ready() && exchanges_.CanSign(); }
    // The host name is the key's own ("alpha.lab.example." in "lab.example.").
    bool HostByKey() const { return !context_.Settings().KeyHostLabel().empty(); }
    DnsName HostName() const { return context_.Settings().domain.Child(host_.label); }
    DnsName FullName(const Registration& reg) const { return context_.TypeName(reg.type).Child(reg.claim.label); }
    static DnsName LeaseName(const DnsName& name) { return name.Child(WideAreaContext::kLeaseLabel); }
    std::vector<uint8_t> SrvData(const Registration& reg) const;
    std::vector<uint8_t> AddressData() const;
    std::string Token(const std::string& what) const;
    std::vector<uint8_t> NewLease(const Claim& claim, bool unique);
    void Reset(Claim& claim, const std::string& base, const std::string& owner, uint64_t now);
    // The host name starts again as the computer's name; what its last
    // claim has on its way is ended.
    void ResetHost(uint64_t now);
    // Makes the claim's token if it has none yet; false (and a retry later)
    // when it cannot be made, so that no write names an empty owner.
    bool HasToken(Claim& claim, uint64_t now);
    // The host's address record, a new lease beside it and the lease option.
    void AddHostRecords(DnsUpdateWriter& update, const DnsName& host);
    // An instance's records: its name, its lease and its PTR record.
    void DeleteInstance(DnsUpdateWriter& update, const Registration& reg, const DnsName& full) const;
    void Send(Purpose purpose, uint64_t op, const DnsUpdateWriter& update, uint64_t now);

    void StepHost(uint64_t now);
    void Step(Registration& reg, uint64_t now);
    void SendKeyHost(Purpose purpose, uint64_t now);
    void SendHostClaim(uint64_t now);
    void SendHostRefresh(uint64_t now);
    void SendHostWithdraw(uint64_t now);
    void SendClaim(Registration& reg, uint64_t now);
    void SendRefresh(Registration& reg, uint64_t now);
    void SendClear(Registration& reg, uint64_t now);
    void SendWithdraw(const Registration& reg, uint64_t now);
    void SendCheck(Claim& claim, uint64_t op, const DnsName& name, uint64_t now);
    // Whether the check found our own lease; the records it found become
    // the condition of what follows.
    bool CheckFoundOurs(Claim& claim, const DnsName& name, const DnsMessage& answer);
    void Rename(Claim& claim, bool host, uint64_t now);
    void RetryLater(Claim& claim, uint64_t now);
    // The claim stands: logged once, reported for a service.
    void Stood(Claim& claim, const DnsMessage& answer, Registration* reg, uint64_t now);
    void HostAnswered(Purpose purpose, uint16_t rcode, const DnsMessage& answer, uint64_t now);
    void RegistrationAnswered(Registration& reg, Purpose purpose, uint16_t rcode, const DnsMessage& answer,
                              uint64_t now);
    Registration* Find(uint64_t op);

    WideAreaContext& context_;
    WideAreaExchanges& exchanges_;
    WideAreaTransport& clock_;
    TsigSigner::Hmac hmac_;
    std::minstd_rand random_;
    std::string machineId_;
    Claim host_;
    int hostWithdrawals_ = 0;    // on their way
    bool addressDirty_ = false;  // the host's write on its way carries an old address
    std::vector<Registration> registrations_;
    bool leaseReported_ = false;
};
