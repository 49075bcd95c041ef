// The responder half of the engine (RFC 6762 sections 6, 8, 9, 10): the host
// name and the registrations with probing, conflict renaming, announcements,
// answers to queries (multicast, unicast to QU questions and to legacy
// resolvers, NSEC for types we lack) and goodbyes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "MdnsContext.h"
#include "MdnsSource.h"
#include "ProbeSchedule.h"

class MdnsResponder {
public:
    static constexpr uint32_t kHostTtl = 120;
    static constexpr uint32_t kServiceTtl = 4500;
    // RFC 6762 section 8.1: after 15 conflicts within 10 s, probe again only
    // after 5 s.
    static constexpr size_t kConflictsBeforeBackoff = 15;
    static constexpr uint64_t kConflictWindowMs = 10000;
    static constexpr uint64_t kConflictBackoffMs = 5000;
    static constexpr uint64_t kMulticastIntervalMs = 1000;
    static constexpr uint64_t kProbeDefenceIntervalMs = 250;
    // RFC 6762 section 7.2: a query whose known answers continue in further
    // packets is answered 400-500 ms later, or when its last packet comes.
    static constexpr uint64_t kTruncatedWaitMinMs = 400;
    static constexpr uint64_t kTruncatedWaitMaxMs = 500;
    // Bounds on what truncated queries may make us hold: senders, and their
    // questions and records together (a name of 127 labels costs a few
    // kilobytes here however few bytes its compression pointer takes).
    static constexpr size_t kMaxHeldQueries = 64;
    static constexpr size_t kMaxHeldEntries = 4096;

    MdnsResponder(MdnsContext& context, std::string hostLabel, uint64_t now);

    void Register(uint64_t op, uint32_t ifIndex, const std::string& instance, const DnsName& serviceType,
                  uint16_t port, std::vector<uint8_t> txt, uint64_t now);
    bool UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now);
    // Ends the registration and says goodbye if it stands; false when op is
    // no registration.
    bool Cancel(uint64_t op);

    // RFC 6762 section 9: a response with other data for a name of ours sends
    // an established name back to probing and renames one being probed (a
    // lost probe). A goodbye from another host for a record that stands is
    // answered with the record. fromUs: the packet came from our own address.
    void CheckConflicts(const DnsMessage& response, bool fromUs, uint64_t now);
    // Another responder's answers: what it sent with at least half our TTL
    // leaves our shared answers still waiting to go (RFC 6762 section 7.4).
    void SuppressDuplicates(const MdnsInterface& iface, const DnsMessage& response);
    // fromUs: the query came from one of our own addresses, perhaps from
    // another program on this computer, which a unicast reply to port 5353
    // might not reach (RFC 6762 section 15.1): it is answered by multicast.
    void HandleQuery(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message, bool fromUs,
                     uint64_t now);
    // An interface that went; it may stay under another address or family.
    void Withdraw(const MdnsInterface& old);
    // Another address or family of a link in use.
    void AnnounceOn(const MdnsInterface& iface);
    // A link came (back): every name that stands is probed and announced
    // again (RFC 6762 section 8).
    void ProbeAgain(uint64_t now);

    // Sends what is due.
    void Run(uint64_t now);
    uint64_t NextEvent() const;

    std::string HostLabel() const { return host_.label; }
    DnsName HostName() const;

private:
    struct HostState {
        std::string base;
        std::string label;
        int suffix = 1;
        ProbeSchedule probe;
    };
    struct Registration {
        uint64_t op = 0;
        uint32_t ifIndex = 0;
        std::string base;
        std::string instance;
        std::string reported;  // the name the last register reply gave
        int suffix = 1;
        DnsName type;
        uint16_t port = 0;
        std::vector<uint8_t> txt;
        uint32_t txtTtl = kServiceTtl;
        std::vector<uint8_t> previousTxt;
        uint64_t previousTxtUntil = 0;
        ProbeSchedule probe;
        DnsName FullName() const { return type.Child(instance); }
    };
    // A truncated query and the known answers that followed it.
    struct HeldQuery {
        MdnsSource source;
        bool fromUs = false;
        uint64_t due = 0;
        DnsMessage query;
    };
    struct PendingResponse {
        uint64_t due = 0;
        std::vector<DnsRecord> answers;
        std::vector<DnsRecord> additionals;
    };

    // A record of ours that may answer a question on an interface.
    struct Owned {
        DnsRecord record;
        const Registration* reg;  // null for the host's records
    };
    struct Multicast {
        uint64_t at = 0;
        uint32_t ttl = 0;
    };

    // The address records of one entry: its A record, or an AAAA record for
    // each of its IPv6 addresses.
    std::vector<DnsRecord> AddressRecords(const MdnsInterface& iface, uint32_t ttl) const;
    // Those of every entry of the interface, both families (RFC 6762
    // section 6.2: an address record goes with the other family's).
    std::vector<DnsRecord> HostRecords(uint32_t ifIndex, uint32_t ttl) const;
    std::vector<Owned> OwnedRecords(const MdnsInterface& iface) const;
    // What answers the question; an NSEC record when we hold unique records
    // of its name but none of its type (RFC 6762 section 6.1).
    std::vector<Owned> Answering(const DnsQuestion& question, const std::vector<Owned>& owned) const;
    // RFC 6763 section 12 and RFC 6762 section 6.2: a PTR brings the
    // instance's SRV, TXT and address records, an SRV the addresses, and the
    // addresses the NSEC record that names the families the host lacks.
    void AppendAdditionals(const Owned& answer, const std::vector<Owned>& owned,
                           std::vector<DnsRecord>& additionals) const;
    static DnsRecord Nsec(const DnsName& name, const std::vector<Owned>& owned);
    std::vector<DnsRecord> UniqueRecords(const Registration& reg) const;
    std::vector<DnsRecord> ServiceRecords(const Registration& reg, uint32_t ttlScale) const;
    // Sends and remembers when each record was multicast. An additional
    // record multicast within the last second stays out (RFC 6762 section 6:
    // the address record of an announcement right after the host's own).
    void Send(const MdnsInterface& iface, DnsMessage message);
    void SendProbe(const DnsName& name, const std::vector<DnsRecord>& authorities, const MdnsInterface& iface);
    // Adds the registration's records to the announcement on the interface.
    // A step's announcements on an interface go as one packet, so that the
    // host's address record goes once, beside the services that name it.
    void AppendAnnouncement(const Registration& reg, const MdnsInterface& iface, DnsMessage& message) const;
    // By LinkKey: a step's announcements go on each family of each interface.
    void SendAnnouncements(std::map<uint64_t, DnsMessage>& announcements);
    // The host name, its probes done, waits (up to a second) for
    // registrations that claim their names soon, so that they are announced
    // together; 0 when it waits for none.
    uint64_t HostWaitsUntil(uint64_t now) const;
    // The registration's records with TTL 0, with the type's enumeration
    // record when it is the type's last instance, and with the host's
    // address records when withHost (RFC 6762 section 10.1).
    void SendGoodbyes(const Registration& reg, bool withHost);

    // Shared answers wait 20-120 ms, unless the query has waited already.
    // A QU question's answer goes by unicast when we multicast the record
    // within a quarter of its TTL, else by multicast (RFC 6762 section 5.4).
    void Answer(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message, bool fromUs,
                bool waited, uint64_t now);
    // RFC 6762 section 6.7: a query from a port other than 5353 gets one
    // unicast reply with its id and questions, TTLs of at most 10 s and no
    // cache-flush bits.
    void AnswerLegacy(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message);
    void AnswerHeldQueries(uint64_t now);
    // The questions and records that held queries keep, all senders together.
    size_t HeldEntries() const;
    bool ClaimsHostName(const DnsRecord& record) const;
    // The record has the name of one of the registration's unique records
    // and other data.
    bool Claims(const Registration& reg, const DnsRecord& record, uint64_t now) const;
    void AnswerGoodbye(const DnsRecord& record, uint64_t now);
    void CheckProbeTie(const DnsMessage& message, uint64_t now);
    // When the next probe after a conflict may go.
    uint64_t ProbeAfterConflict(uint64_t now);
    static std::string MulticastKey(const MdnsInterface& iface, const DnsRecord& record);
    // An entry's index and family, the key of what waits to go on it.
    static uint64_t LinkKey(const MdnsInterface& iface) {
        return uint64_t{iface.index} << 8 | static_cast<uint8_t>(iface.family);
    }
    const MdnsInterface* FindLink(uint64_t link) const;

    void StepHost(uint64_t now, std::map<uint64_t, DnsMessage>& announcements);
    void StepRegistrations(uint64_t now, std::map<uint64_t, DnsMessage>& announcements);
    void SendDelayedResponses(uint64_t now);

    MdnsContext& context_;
    HostState host_;
    // The host's address records went with the last registration: they are
    // neither answered nor announced until the next registration probes the
    // name again.
    bool hostRetired_ = false;
    std::vector<Registration> registrations_;
    std::map<uint64_t, PendingResponse> delayed_;  // by LinkKey
    std::map<uint64_t, HeldQuery> held_;           // by sender (MdnsSource::Origin) and port
    std::deque<uint64_t> conflicts_;               // times of the conflicts of the last 10 s
    bool backingOff_ = false;                      // every probe after a conflict waits 5 s
    // Interface/record -> when we last multicast it in a response, kept for
    // a quarter of its TTL.
    std::map<std::string, Multicast> lastMulticast_;
};
