/*
 * Defends and answers for this machine's host name and its registered services on multicast DNS.
 * Run drives everything timed: it advances the probe schedules, collects announcements per link,
 * then answers held queries and sends delayed responses; NextEvent tells when Run is next needed.
 * Incoming packets work on the same state, since a conflict, a lost tie or a foreign goodbye
 * resets a schedule that a later Run acts on. Records are built afresh from host_ and
 * registrations_, so a rename shows in the next packet. Multicast goes out through Send, whose
 * notes in lastMulticast_ let Answer hold back repeats.
 */
#include "MdnsResponder.h"

#include <algorithm>
#include <limits>

#include "DnsMessageParser.h"

namespace {

const DnsName& LocalDomain() {
    static const DnsName local(std::vector<std::string>{"local"});
    return local;
}

// PTR records under this name point to service types, not to instances, so that a host can find
// out which types exist on the link (RFC 6763 section 9).
const DnsName& ServicesName() {
    static const DnsName services(std::vector<std::string>{"_services", "_dns-sd", "_udp", "local"});
    return services;
}

std::vector<uint8_t> WireName(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// RFC 6762 section 8.2: records compared by class, type, then data bytes.
int CompareRecordSets(std::vector<DnsRecord> ours, std::vector<DnsRecord> theirs) {
    // Neither the name nor the TTL takes part. The data compares as unsigned bytes from the front,
    // and data that is a prefix of the other sorts first.
    auto less = [](const DnsRecord& a, const DnsRecord& b) {
        if (a.rclass != b.rclass) return a.rclass < b.rclass;
        if (a.type != b.type) return a.type < b.type;
        return a.rdata < b.rdata;
    };
    // Both lists are copies, so sorting them leaves the callers' records alone and makes the
    // result independent of the order in a packet. With an SRV (type 33) and a TXT (type 16) on
    // each side, the TXT records are compared first.
    std::sort(ours.begin(), ours.end(), less);
    std::sort(theirs.begin(), theirs.end(), less);
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (less(ours[i], theirs[i])) return -1;
        if (less(theirs[i], ours[i])) return 1;
    }
    // Every pair so far was equal, so the side with records left over wins. A result below zero
    // means that ours lost; zero means the same proposal, as when our own probe comes back to us.
    if (ours.size() == theirs.size()) return 0;
    return ours.size() < theirs.size() ? -1 : 1;
}

// Callers count on SameData passing over the TTL: AnswerGoodbye looks for a record of TTL 0 among
// records with their full TTL, and Withdraw does the reverse.
bool Contains(const std::vector<DnsRecord>& records, const DnsRecord& record) {
    return std::any_of(records.begin(), records.end(), [&](const DnsRecord& r) { return r.SameData(record); });
}

// When the record is there already, the first copy stays as it is, its TTL included.
void AddOnce(std::vector<DnsRecord>& records, const DnsRecord& record) {
    if (!Contains(records, record)) records.push_back(record);
}

// A record that is both asked for and offered as an extra stays in the answers, since that is the
// section that settles the question.
void DropAnswered(DnsMessage& message) {
    auto end = std::remove_if(message.additionals.begin(), message.additionals.end(),
                              [&](const DnsRecord& r) { return Contains(message.answers, r); });
    message.additionals.erase(end, message.additionals.end());
}

// The same record as another host may spell it: the name a PTR points to
// compares without regard to case (RFC 6762 section 16).
bool SameRecord(const DnsRecord& theirs, const DnsRecord& ours) {
    // Other types compare as they stand. A PTR's data is itself a name, so below it is read back
    // into a name and compared as one.
    if (theirs.type != dns::kTypePtr || ours.type != dns::kTypePtr) return theirs.SameData(ours);
    if (theirs.rclass != ours.rclass || !theirs.name.Equals(ours.name)) return false;
    DnsName a;
    DnsName b;
    size_t offsetA = 0;
    size_t offsetB = 0;
    // Data that does not read as a name counts as different, so a malformed known answer cannot
    // silence ours.
    return DnsMessageParser::ReadName(theirs.rdata.data(), theirs.rdata.size(), offsetA, a) ==
               DnsMessageParser::Result::Ok &&
           DnsMessageParser::ReadName(ours.rdata.data(), ours.rdata.size(), offsetB, b) ==
               DnsMessageParser::Result::Ok &&
           a.Equals(b);
}

// The base with a rename's suffix, as one DNS label: a base too long for the
// suffix loses its last characters (whole UTF-8 sequences), so that however
// many renames a conflict storm forces, the name stays one that can be sent.
std::string Suffixed(const std::string& base, const std::string& suffix) {
    // With a 63-byte label limit, a 63-byte base and the suffix " (2)" keep 59 bytes of the base.
    // The loop below then steps back while the first byte cut off is a UTF-8 continuation byte
    // (10xxxxxx), so that no character is split.
    size_t keep = std::min(base.size(), DnsName::kMaxLabel - suffix.size());
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return base.substr(0, keep) + suffix;
}

// Known-answer suppression (RFC 6762 section 7.1).
bool KnownTo(const DnsMessage& query, const DnsRecord& record) {
    // The asker must still hold the record with at least half our TTL: for a record of TTL 120, a
    // known answer with 60 left suppresses it and one with 59 does not, so that the asker is
    // renewed in time.
    return std::any_of(query.answers.begin(), query.answers.end(),
                       [&](const DnsRecord& k) { return SameRecord(k, record) && k.ttl >= record.ttl / 2; });
}

// The class is not compared here; Answering checks it once for the whole question.
bool AnswersQuestion(const DnsQuestion& question, const DnsRecord& record) {
    return question.name.Equals(record.name) && (question.type == dns::kTypeAny || question.type == record.type);
}

}  // namespace

MdnsResponder::MdnsResponder(MdnsContext& context, std::string hostLabel, uint64_t now) : context_(context) {
    if (hostLabel.empty()) hostLabel = "Windows";
    // Four bytes stay free for a conflict suffix of up to three digits, such as "-999"; a longer
    // one makes Suffixed shorten the base instead.
    if (hostLabel.size() > DnsName::kMaxLabel - 4) hostLabel.resize(DnsName::kMaxLabel - 4);
    // The base stays as given while the label changes with conflicts. Each rename starts from the
    // base, so "pc-2" is followed by "pc-3" and not by "pc-2-3".
    host_.base = hostLabel;
    host_.label = hostLabel;
    // The random start keeps hosts that power up together from probing in step (RFC 6762 section
    // 8.1). Nothing is sent here; the first probe goes when Run finds it due.
    host_.probe.Restart(now + context_.RandomMs(0, 250));
}

DnsName MdnsResponder::HostName() const { return LocalDomain().Child(host_.label); }

// --- Record sets ------------------------------------------------------------

std::vector<DnsRecord> MdnsResponder::AddressRecords(const MdnsInterface& iface, uint32_t ttl) const {
    DnsRecord record;
    record.name = HostName();
    // cacheFlush marks the record as ours alone. Answering and Answer read the same flag to tell
    // unique records from shared ones.
    record.cacheFlush = true;
    record.ttl = ttl;
    // The IPv4 address is a number with its first octet on top: 0xC0A80001 becomes the bytes 192,
    // 168, 0, 1.
    if (!iface.IsV6()) {
        record.type = dns::kTypeA;
        record.rdata = {static_cast<uint8_t>(iface.address >> 24), static_cast<uint8_t>(iface.address >> 16),
                        static_cast<uint8_t>(iface.address >> 8), static_cast<uint8_t>(iface.address)};
        return {record};
    }
    std::vector<DnsRecord> records;
    record.type = dns::kTypeAaaa;
    // One AAAA record per address; an interface without IPv6 addresses yields an empty list, which
    // callers must expect.
    for (const auto& address : iface.addresses6) {
        record.rdata.assign(address.begin(), address.end());
        records.push_back(record);
    }
    return records;
}

// Matching by index alone gathers the addresses of both families of a link, so that what goes out
// over IPv4 can also carry the AAAA records and the other way round.
std::vector<DnsRecord> MdnsResponder::HostRecords(uint32_t ifIndex, uint32_t ttl) const {
    std::vector<DnsRecord> records;
    for (const auto& iface : context_.Interfaces())
        if (iface.index == ifIndex)
            for (auto& record : AddressRecords(iface, ttl)) AddOnce(records, record);
    return records;
}

// These are the records that a registration probes for and that Claims defends. The PTR records
// are left out because other hosts may hold records under the same type name.
std::vector<DnsRecord> MdnsResponder::UniqueRecords(const Registration& reg) const {
    DnsRecord srv;
    srv.name = reg.FullName();
    srv.type = dns::kTypeSrv;
    srv.cacheFlush = true;
    srv.ttl = kHostTtl;
    // Priority and weight are zero, then comes the port with its high byte first: 8080 is 0x1F90
    // and gives 0x1F, 0x90. The target is the current host name, so a host rename changes this
    // data, which is why StepHost announces the services again.
    srv.rdata = {0, 0, 0, 0, static_cast<uint8_t>(reg.port >> 8), static_cast<uint8_t>(reg.port)};
    HostName().AppendWire(srv.rdata);
    DnsRecord txt;
    txt.name = reg.FullName();
    txt.type = dns::kTypeTxt;
    txt.cacheFlush = true;
    txt.ttl = reg.txtTtl;
    txt.rdata = reg.txt;
    return {srv, txt};
}

// A scale of 1 gives the live records and 0 turns the same records into goodbyes, so that both
// carry identical names and data.
std::vector<DnsRecord> MdnsResponder::ServiceRecords(const Registration& reg, uint32_t ttlScale) const {
    std::vector<DnsRecord> records;
    DnsRecord ptr;
    ptr.name = reg.type;
    ptr.type = dns::kTypePtr;
    ptr.ttl = kServiceTtl * ttlScale;
    ptr.rdata = WireName(reg.FullName());
    records.push_back(ptr);
    for (auto& record : UniqueRecords(reg)) {
        record.ttl *= ttlScale;
        records.push_back(std::move(record));
    }
    // The type's entry under the services name stands for all registrations of that type. It is
    // left out of a goodbye, and SendGoodbyes adds it when the last of the type goes.
    if (ttlScale != 0) {
        DnsRecord services;
        services.name = ServicesName();
        services.type = dns::kTypePtr;
        services.ttl = kServiceTtl;
        services.rdata = WireName(reg.type);
        records.push_back(services);
    }
    return records;
}

void MdnsResponder::Send(const MdnsInterface& iface, DnsMessage message) {
    const uint64_t now = context_.Now();
    if (message.IsResponse()) {
        // Extras that went out on this link within the interval are dropped. The answers are left
        // alone: Answer has already applied its own spacing, and announcements and goodbyes must
        // go regardless.
        auto recent = [&](const DnsRecord& r) {
            auto last = lastMulticast_.find(MulticastKey(iface, r));
            return last != lastMulticast_.end() && now < last->second.at + kMulticastIntervalMs;
        };
        message.additionals.erase(std::remove_if(message.additionals.begin(), message.additionals.end(), recent),
                                  message.additionals.end());
        DropAnswered(message);
    }
    // A failed send leaves no note, so the record is not held back as if others had heard it.
    // Probes are not noted either, as they merely propose records.
    if (!context_.Send(iface, message) || !message.IsResponse()) return;
    for (const auto* section : {&message.answers, &message.additionals})
        for (const auto& record : *section) {
            // The key has no TTL in it, so a goodbye finds the entry of the live record. Dropping
            // it lets the same record go out at once when it comes back, instead of being taken
            // for a recent repeat.
            if (record.ttl == 0)
                lastMulticast_.erase(MulticastKey(iface, record));
            else
                lastMulticast_[MulticastKey(iface, record)] = Multicast{now, record.ttl};
        }
}

void MdnsResponder::SendProbe(const DnsName& name, const std::vector<DnsRecord>& authorities,
                              const MdnsInterface& iface) {
    DnsMessage probe;
    probe.questions.push_back(DnsQuestion{name, dns::kTypeAny, dns::kClassIn, false});
    probe.authorities = authorities;
    // The cache-flush bit belongs in responses, not in a probe's proposed records (RFC 6762
    // section 10.2). CheckProbeTie clears it on our side too before comparing.
    for (auto& record : probe.authorities) record.cacheFlush = false;
    Send(iface, probe);
}

void MdnsResponder::AppendAnnouncement(const Registration& reg, const MdnsInterface& iface,
                                       DnsMessage& message) const {
    // Several registrations may share one message, and those of the same type bring the same entry
    // under the services name; it must go in once.
    for (const auto& record : ServiceRecords(reg, 1)) AddOnce(message.answers, record);
    // While the host name is being probed its addresses are not ours to state, so the announcement
    // goes without them and StepHost has it repeated once the name is won.
    if (!host_.probe.Probing())
        for (const auto& record : HostRecords(iface.index, kHostTtl)) AddOnce(message.additionals, record);
}

void MdnsResponder::SendAnnouncements(std::map<uint64_t, DnsMessage>& announcements) {
    for (auto& [link, message] : announcements) {
        const MdnsInterface* iface = FindLink(link);
        // The link may have gone, or an entry may have been made without anything to say, as
        // AnnounceOn does when all names are still probing.
        if (iface == nullptr || message.answers.empty()) continue;
        message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        Send(*iface, std::move(message));
    }
    announcements.clear();
}

void MdnsResponder::SendGoodbyes(const Registration& reg, bool withHost) {
    // The registration is told apart by its address, so it must still be an element of
    // registrations_ when this runs; a copy would find its original and count as having company.
    bool lastOfType = std::none_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return &r != &reg && !r.probe.Probing() && r.type.Equals(reg.type);
    });
    for (const auto& iface : context_.Interfaces()) {
        DnsMessage message;
        message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        if (!reg.probe.Probing() && MdnsContext::Applies(reg.ifIndex, iface)) {
            message.answers = ServiceRecords(reg, 0);
            if (lastOfType) {
                DnsRecord services;
                services.name = ServicesName();
                services.type = dns::kTypePtr;
                services.ttl = 0;
                services.rdata = WireName(reg.type);
                message.answers.push_back(services);
            }
        }
        // The host's addresses are withdrawn along with the last registration, unless the name is
        // still being probed.
        if (withHost && !host_.probe.Probing())
            for (const auto& record : HostRecords(iface.index, 0)) message.answers.push_back(record);
        if (!message.answers.empty()) Send(iface, message);
    }
}

// --- Incoming ---------------------------------------------------------------

void MdnsResponder::CheckConflicts(const DnsMessage& response, bool fromUs, uint64_t now) {
    // One response is one conflict for each name it claims, however many of
    // its records do: a second record must not count as a lost probe.
    bool hostClaimed = false;
    // Indexes match registrations_, which is not changed until the second loop has used them.
    std::vector<bool> claimed(registrations_.size(), false);
    for (const auto* section : {&response.answers, &response.additionals}) {
        for (const auto& record : *section) {
            if (record.rclass != dns::kClassIn) continue;
            // A goodbye claims nothing. Our own comes back to us as well and must not be answered,
            // or deregistering would announce the record again.
            if (record.ttl == 0) {
                if (!fromUs) AnswerGoodbye(record, now);
                continue;
            }
            hostClaimed |= ClaimsHostName(record);
            for (size_t i = 0; i < registrations_.size(); ++i)
                if (Claims(registrations_[i], record, now)) claimed[i] = true;
        }
    }
    if (hostClaimed) {
        std::string old = host_.label;
        // A claim against an established name does not cost it at once: the name is probed again,
        // and if the other host still answers for it, that second claim finds it probing and the
        // rename follows.
        if (host_.probe.Probing()) {
            // The counter goes up before use: with base "pc" and the counter at 2, the next name
            // is "pc-3".
            host_.label = Suffixed(host_.base, "-" + std::to_string(++host_.suffix));
            context_.Log("dnssd: host name %s.local. is taken, probing %s.local.", old.c_str(),
                         host_.label.c_str());
        } else {
            context_.Log("dnssd: host name %s.local. is claimed by another responder, probing it again",
                         old.c_str());
        }
        host_.probe.Restart(ProbeAfterConflict(now));
    }
    // The registrations are handled after the whole response has been read, because a rename in
    // the middle would make later records compare with the new name. Each claimed name counts as a
    // conflict of its own towards the backoff.
    for (size_t i = 0; i < registrations_.size(); ++i) {
        if (!claimed[i]) continue;
        Registration& reg = registrations_[i];
        std::string old = reg.instance;
        if (reg.probe.Probing()) {
            reg.instance = Suffixed(reg.base, " (" + std::to_string(++reg.suffix) + ")");
            context_.Log("dnssd: service name \"%s\" is taken, probing \"%s\"", old.c_str(), reg.instance.c_str());
        } else {
            context_.Log("dnssd: service name \"%s\" is claimed by another responder, probing it again",
                         old.c_str());
        }
        reg.probe.Restart(ProbeAfterConflict(now));
    }
}

bool MdnsResponder::ClaimsHostName(const DnsRecord& record) const {
    if (hostRetired_) return false;
    if ((record.type != dns::kTypeA && record.type != dns::kTypeAaaa) || !record.name.Equals(HostName()))
        return false;
    // An address that we have on any interface is no conflict, whichever link the record came in
    // on. This also covers our own announcements coming back.
    for (const auto& iface : context_.Interfaces())
        for (const auto& ours : AddressRecords(iface, kHostTtl))
            if (ours.type == record.type && ours.rdata == record.rdata) return false;
    return true;
}

bool MdnsResponder::Claims(const Registration& reg, const DnsRecord& record, uint64_t now) const {
    if (record.type != dns::kTypeSrv && record.type != dns::kTypeTxt) return false;
    if (!record.name.Equals(reg.FullName())) return false;
    // After UpdateTxt the old text may still arrive in a packet that we sent ourselves. Until
    // previousTxtUntil it counts as ours; without that, a TXT change could send our own name back
    // to probing.
    bool ours = Contains(UniqueRecords(reg), record) ||
                (record.type == dns::kTypeTxt && now < reg.previousTxtUntil && record.rdata == reg.previousTxt);
    return !ours;
}

void MdnsResponder::AnswerGoodbye(const DnsRecord& record, uint64_t now) {
    // Another host says goodbye for a record of ours that still stands: its
    // observers would drop us in a second, so it goes out again at once. An
    // announcement already on its way answers a repeated goodbye.
    if (!hostRetired_ && !host_.probe.Probing() && !host_.probe.Pending()) {
        bool ours = false;
        for (const auto& iface : context_.Interfaces()) ours |= Contains(AddressRecords(iface, kHostTtl), record);
        if (ours) {
            context_.Log("dnssd: a goodbye for our address record came from another host, announcing it again");
            host_.probe.Reannounce(now);
        }
    }
    for (auto& reg : registrations_) {
        if (reg.probe.Probing() || reg.probe.Pending()) continue;
        // These records include the shared entry under the services name. When another host drops
        // its last service of a type we also offer, each of our registrations of that type is
        // announced again, so that observers keep the type.
        if (!Contains(ServiceRecords(reg, 1), record)) continue;
        context_.Log("dnssd: a goodbye for \"%s\" came from another host, announcing it again",
                     reg.instance.c_str());
        reg.probe.Reannounce(now);
    }
}

uint64_t MdnsResponder::ProbeAfterConflict(uint64_t now) {
    // RFC 6762 section 8.1: after 15 conflicts within 10 s, each further probe
    // waits 5 s, for as long as the conflicts go on (10 s without one end it),
    // so that a host that claims every name we choose costs one name in 5 s.
    bool storm = backingOff_ && !conflicts_.empty() && now < conflicts_.back() + kConflictWindowMs;
    // The storm check above has to come before this push, since it needs back() to be the previous
    // conflict and not the present one.
    conflicts_.push_back(now);
    while (!conflicts_.empty() && conflicts_.front() + kConflictWindowMs <= now) conflicts_.pop_front();
    // Once backing off, probes come 5 s apart and leave only about two conflicts in the window,
    // too few for the count. The storm flag is what keeps the delay in force.
    backingOff_ = storm || conflicts_.size() >= kConflictsBeforeBackoff;
    return backingOff_ ? now + kConflictBackoffMs : now;
}

void MdnsResponder::CheckProbeTie(const DnsMessage& message, uint64_t now) {
    // The authority section of a probe carries the records its sender wants to claim; only those
    // under the name in dispute take part in the comparison.
    auto theirsFor = [&](const DnsName& name) {
        std::vector<DnsRecord> theirs;
        for (const auto& record : message.authorities)
            if (record.name.Equals(name)) theirs.push_back(record);
        return theirs;
    };
    if (host_.probe.Probing() && !hostRetired_) {
        std::vector<DnsRecord> theirs = theirsFor(HostName());
        if (!theirs.empty()) {
            // Our probe on any interface counts; only one that loses backs off.
            bool lost = !context_.Interfaces().empty();
            // One link where our records compare equal or higher is enough to keep probing. Equal
            // counts as not lost, so our own probe coming back does no harm.
            for (const auto& iface : context_.Interfaces()) {
                std::vector<DnsRecord> ours = HostRecords(iface.index, kHostTtl);
                for (auto& record : ours) record.cacheFlush = false;
                if (CompareRecordSets(ours, theirs) >= 0) lost = false;
            }
            if (lost) {
                context_.Log("dnssd: simultaneous probe for %s.local. lost, probing again in 1 s",
                             host_.label.c_str());
                // The name is kept for now. If the other host goes on to win it, its response
                // arrives within that second and CheckConflicts then picks a new name.
                host_.probe.Restart(now + 1000);
            }
        }
    }
    for (auto& reg : registrations_) {
        if (!reg.probe.Probing()) continue;
        std::vector<DnsRecord> theirs = theirsFor(reg.FullName());
        if (theirs.empty()) continue;
        std::vector<DnsRecord> ours = UniqueRecords(reg);
        for (auto& record : ours) record.cacheFlush = false;
        // Only a strictly lower set loses, so hearing our own probe does not delay it.
        if (CompareRecordSets(ours, theirs) < 0) {
            context_.Log("dnssd: simultaneous probe for \"%s\" lost, probing again in 1 s", reg.instance.c_str());
            reg.probe.Restart(now + 1000);
        }
    }
}

// When another host has just multicast the same shared answer, the asker has it and our delayed
// copy is not needed (RFC 6762 section 7.4).
void MdnsResponder::SuppressDuplicates(const MdnsInterface& iface, const DnsMessage& response) {
    auto found = delayed_.find(LinkKey(iface));
    if (found == delayed_.end()) return;
    auto sentByThem = [&](const DnsRecord& ours) {
        // The test for a TTL above zero is needed for very short TTLs: with ours at 1, half is 0
        // in whole numbers, and a goodbye would otherwise pass for an answer.
        return std::any_of(response.answers.begin(), response.answers.end(), [&](const DnsRecord& theirs) {
            return SameRecord(theirs, ours) && theirs.ttl >= ours.ttl / 2 && theirs.ttl > 0;
        });
    };
    PendingResponse& pending = found->second;
    pending.answers.erase(std::remove_if(pending.answers.begin(), pending.answers.end(), sentByThem),
                          pending.answers.end());
    // Without an answer left, the extras that were to travel with them go as well.
    if (pending.answers.empty()) delayed_.erase(found);
}

void MdnsResponder::HandleQuery(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message,
                                bool fromUs, uint64_t now) {
    // A query from another port comes from a plain DNS resolver that does not listen for multicast
    // replies, so it gets a direct one (RFC 6762 section 6.7).
    if (source.port != dns::kMdnsPort) {
        AnswerLegacy(source, iface, message);
        return;
    }
    const uint64_t sender = (uint64_t{source.Origin()} << 16) | source.port;
    auto held = held_.find(sender);
    // The usual case: nothing is waiting from this sender and the query is complete in one packet.
    if (held == held_.end() && !message.Truncated()) {
        Answer(source, iface, message, fromUs, false, now);
        return;
    }
    if (held == held_.end()) {
        // The limit bounds what many senders can make us store. The query is answered without its
        // remaining known answers, so some records may be sent needlessly.
        if (held_.size() >= kMaxHeldQueries) {
            context_.Log("dnssd: too many truncated queries waiting, one answered at once");
            Answer(source, iface, message, fromUs, false, now);
            return;
        }
        // The due time is set by the first packet and not moved by later ones, so a sender cannot
        // keep a query waiting by adding to it.
        held = held_
                   .emplace(
                       sender,
                       HeldQuery{
                           source, fromUs, now + context_.RandomMs(kTruncatedWaitMinMs, kTruncatedWaitMaxMs), {}})
                   .first;
    }
    DnsMessage& query = held->second.query;
    // Known answers from every packet are joined before any question is answered; answering
    // earlier would send records that a following packet says are known.
    query.questions.insert(query.questions.end(), message.questions.begin(), message.questions.end());
    query.answers.insert(query.answers.end(), message.answers.begin(), message.answers.end());
    query.authorities.insert(query.authorities.end(), message.authorities.begin(), message.authorities.end());
    bool complete = !message.Truncated();
    // The total covers all senders, and the query that takes it over the limit is the one
    // answered, whether or not more of it was to come.
    if (HeldEntries() > kMaxHeldEntries) {
        context_.Log("dnssd: truncated queries of over %zu questions and known answers: one answered at once",
                     kMaxHeldEntries);
        complete = true;
    }
    if (!complete) return;
    // The query is moved out and its entry erased first, so that it no longer counts as held and
    // the sender's next packet starts afresh.
    HeldQuery whole = std::move(held->second);
    held_.erase(held);
    Answer(whole.source, iface, whole.query, whole.fromUs, false, now);
}

size_t MdnsResponder::HeldEntries() const {
    size_t entries = 0;
    for (const auto& [sender, held] : held_)
        entries += held.query.questions.size() + held.query.answers.size() + held.query.authorities.size();
    return entries;
}

void MdnsResponder::AnswerHeldQueries(uint64_t now) {
    for (auto it = held_.begin(); it != held_.end();) {
        if (now < it->second.due) {
            ++it;
            continue;
        }
        HeldQuery held = std::move(it->second);
        it = held_.erase(it);
        // If the interface went while the query waited, there is nowhere to answer and it is
        // dropped. The true argument tells Answer that the random wait is already over.
        if (const MdnsInterface* iface = context_.FindInterface(held.source.ifIndex, held.source.family))
            Answer(held.source, *iface, held.query, held.fromUs, true, now);
    }
}

// These are the records we may assert on this interface right now; names in probing are left out.
// A null reg marks a host record. The pointers lead into registrations_, so the list must not
// outlive a change to it.
std::vector<MdnsResponder::Owned> MdnsResponder::OwnedRecords(const MdnsInterface& iface) const {
    std::vector<Owned> owned;
    if (!host_.probe.Probing() && !hostRetired_)
        for (auto& record : HostRecords(iface.index, kHostTtl)) owned.push_back({std::move(record), nullptr});
    for (const auto& reg : registrations_) {
        if (reg.probe.Probing() || !MdnsContext::Applies(reg.ifIndex, iface)) continue;
        for (auto& record : ServiceRecords(reg, 1)) owned.push_back({std::move(record), &reg});
    }
    return owned;
}

DnsRecord MdnsResponder::Nsec(const DnsName& name, const std::vector<Owned>& owned) {
    // RFC 6762 section 6.1: the next name is the record's own, and one
    // bitmap of window 0 lists the types the name has.
    std::vector<uint8_t> bitmap;
    for (const auto& own : owned) {
        uint16_t type = own.record.type;
        // Window 0 covers types 0 to 255; a higher type would need another window.
        if (type > 255 || !own.record.name.Equals(name)) continue;
        if (bitmap.size() <= type / 8u) bitmap.resize(type / 8u + 1, 0);
        // Bits count from the top of each byte. TXT (16) is bit 0x80 of byte 2 and SRV (33) is bit
        // 0x40 of byte 4, so a service instance gets the bitmap 00 00 80 00 40.
        bitmap[type / 8] |= static_cast<uint8_t>(0x80 >> (type % 8));
    }
    DnsRecord nsec;
    nsec.name = name;
    nsec.type = dns::kTypeNsec;
    nsec.cacheFlush = true;
    nsec.ttl = kHostTtl;
    nsec.rdata = WireName(name);
    // Window number, then bitmap length, then the bitmap, which ends at the last type present
    // because it grew no further than needed.
    nsec.rdata.push_back(0);
    nsec.rdata.push_back(static_cast<uint8_t>(bitmap.size()));
    nsec.rdata.insert(nsec.rdata.end(), bitmap.begin(), bitmap.end());
    return nsec;
}

std::vector<MdnsResponder::Owned> MdnsResponder::Answering(const DnsQuestion& question,
                                                           const std::vector<Owned>& owned) const {
    std::vector<Owned> answers;
    if (question.qclass != dns::kClassIn && question.qclass != dns::kClassAny) return answers;
    const Owned* uniqueOfName = nullptr;
    for (const auto& own : owned) {
        if (!question.name.Equals(own.record.name)) continue;
        // A name with a unique record belongs to us alone, so we can say which types it lacks. For
        // a name with shared records only, other hosts may have more, and silence is the right
        // reply.
        if (own.record.cacheFlush) uniqueOfName = &own;
        if (AnswersQuestion(question, own.record)) answers.push_back(own);
    }
    // For example, an AAAA question for a host with just an IPv4 address gets an NSEC record that
    // lists type A, so the asker need not wait for a timeout.
    if (answers.empty() && uniqueOfName != nullptr)
        answers.push_back({Nsec(uniqueOfName->record.name, owned), uniqueOfName->reg});
    return answers;
}

void MdnsResponder::AppendAdditionals(const Owned& answer, const std::vector<Owned>& owned,
                                      std::vector<DnsRecord>& additionals) const {
    const DnsRecord& record = answer.record;
    auto addresses = [&] {
        bool any = false;
        // While the host name is being probed, owned holds no host records and nothing is added.
        for (const auto& own : owned)
            if (own.reg == nullptr && own.record.name.Equals(HostName())) {
                AddOnce(additionals, own.record);
                any = true;
            }
        // The NSEC record tells the asker which address types exist, which saves a question for
        // the missing family.
        if (any) AddOnce(additionals, Nsec(HostName(), owned));
    };
    if (answer.reg == nullptr) {
        // An address answer brings in the host's other addresses too. The answer itself is added
        // again here, and DropAnswered takes it out before sending.
        if (record.name.Equals(HostName())) addresses();
        return;
    }
    // A PTR under the service type leads to an instance, so its SRV, TXT and addresses come along
    // and spare the asker further queries. A PTR under the services name fails the name test and
    // gets no extras.
    if (record.type == dns::kTypePtr && record.name.Equals(answer.reg->type)) {
        for (const auto& extra : UniqueRecords(*answer.reg)) AddOnce(additionals, extra);
        addresses();
    } else if (record.type == dns::kTypeSrv) {
        addresses();
    }
}

void MdnsResponder::AnswerLegacy(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message) {
    const std::vector<Owned> owned = OwnedRecords(iface);
    DnsMessage reply;
    // A plain resolver matches a reply by its id and repeated question, which multicast replies do
    // without.
    reply.id = message.id;
    reply.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    for (const auto& question : message.questions) {
        DnsQuestion repeated = question;
        repeated.unicastResponse = false;
        reply.questions.push_back(repeated);
        for (const auto& answer : Answering(question, owned)) {
            AddOnce(reply.answers, answer.record);
            AppendAdditionals(answer, owned, reply.additionals);
        }
    }
    // No answer means no reply at all: another host on the link may own the name, so an error
    // would be wrong.
    if (reply.answers.empty()) return;
    DropAnswered(reply);
    for (auto* section : {&reply.answers, &reply.additionals})
        for (auto& record : *section) {
            // This resolver will not hear later announcements or goodbyes, so it must not keep the
            // record for long. The cache-flush bit goes because plain DNS would read it as part of
            // the class.
            record.ttl = std::min(record.ttl, dns::kLegacyTtl);
            record.cacheFlush = false;
        }
    context_.SendTo(iface, source, reply);
}

void MdnsResponder::Answer(const MdnsSource& source, const MdnsInterface& iface, const DnsMessage& message,
                           bool fromUs, bool waited, uint64_t now) {
    if (!message.authorities.empty()) CheckProbeTie(message, now);
    const std::vector<Owned> owned = OwnedRecords(iface);
    // A record goes out at most once a second per interface by multicast,
    // or every 250 ms in defence against a probe (RFC 6762 section 6).
    const uint64_t spacing = message.authorities.empty() ? kMulticastIntervalMs : kProbeDefenceIntervalMs;
    // Unique records go at once, as no other host should answer for them. Shared ones wait a
    // random moment so that many hosts do not reply together, and unicast is for askers who accept
    // it.
    DnsMessage immediate;
    DnsMessage later;
    DnsMessage unicast;
    for (const auto& question : message.questions) {
        for (const auto& answer : Answering(question, owned)) {
            const DnsRecord& record = answer.record;
            if (KnownTo(message, record)) continue;
            auto last = lastMulticast_.find(MulticastKey(iface, record));
            // A quarter of the TTL in milliseconds: TTL 120 gives 30000. A record not multicast
            // for longer than that goes to the group even if unicast was asked for, to refresh
            // other hosts' caches (RFC 6762 section 5.4).
            bool multicastRecently =
                last != lastMulticast_.end() && now < last->second.at + uint64_t{record.ttl} * 250;
            DnsMessage* target;
            // The spacing does not bind unicast replies, since they load just the asker. Otherwise
            // a record sent within the spacing is skipped together with its extras.
            if (question.unicastResponse && !fromUs && multicastRecently)
                target = &unicast;
            else if (last != lastMulticast_.end() && now < last->second.at + spacing)
                continue;
            else
                target = record.cacheFlush ? &immediate : &later;
            AddOnce(target->answers, record);
            AppendAdditionals(answer, owned, target->additionals);
        }
    }
    if (!unicast.answers.empty()) {
        // Unicast bypasses Send, so duplicates are taken out here. It also leaves lastMulticast_
        // untouched, because the other hosts did not hear the record.
        DropAnswered(unicast);
        unicast.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        context_.SendTo(iface, source, unicast);
    }
    if (!immediate.answers.empty()) {
        immediate.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        Send(iface, immediate);
    }
    if (!later.answers.empty()) {
        PendingResponse& pending = delayed_[LinkKey(iface)];
        // An entry without answers has just been made, so its time is set now. Later queries add
        // to the same response without putting it off, and a query that was held has had its
        // random wait already.
        if (pending.answers.empty()) pending.due = waited ? now : now + context_.RandomMs(20, 120);
        for (const auto& record : later.answers) AddOnce(pending.answers, record);
        for (const auto& record : later.additionals) AddOnce(pending.additionals, record);
    }
}

// Index and family are both in the key because the two families of a link are separate multicast
// groups, and what was heard on one may not have been heard on the other.
std::string MdnsResponder::MulticastKey(const MdnsInterface& iface, const DnsRecord& record) {
    return std::to_string(iface.index) + "/" + std::to_string(static_cast<int>(iface.family)) + "/" +
           std::to_string(record.type) + "/" + record.name.Key() + "/" +
           std::string(record.rdata.begin(), record.rdata.end());
}

// --- Interfaces -------------------------------------------------------------

const MdnsInterface* MdnsResponder::FindLink(uint64_t link) const {
    // The link number holds the interface index above its low 8 bits and the family in them: 0x502
    // is index 5, family value 2.
    return context_.FindInterface(static_cast<uint32_t>(link >> 8), static_cast<IpFamily>(link & 0xFF));
}

void MdnsResponder::Withdraw(const MdnsInterface& old) {
    // An interface that stays with a new address, or with the other family,
    // says goodbye to the addresses it no longer has.
    const MdnsInterface* still = context_.FindInterface(old.index, old.family);
    // If the family itself went, the goodbye travels over the other family of the same interface.
    // If that is gone too, no one can be reached there.
    if (still == nullptr) still = context_.FindInterface(old.index);
    if (still == nullptr || host_.probe.Probing() || hostRetired_) return;
    // The context must list the new state by now: these are the addresses still held on the index
    // in either family, and the old ones among them must not be withdrawn.
    const std::vector<DnsRecord> kept = HostRecords(old.index, kHostTtl);
    DnsMessage message;
    message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    for (const auto& record : AddressRecords(old, 0))
        if (!Contains(kept, record)) message.answers.push_back(record);
    if (!message.answers.empty()) Send(*still, message);
}

void MdnsResponder::AnnounceOn(const MdnsInterface& iface) {
    std::map<uint64_t, DnsMessage> announcements;
    DnsMessage& message = announcements[LinkKey(iface)];
    // The host's addresses go as answers here. AppendAnnouncement offers them again as extras,
    // which Send takes out.
    if (!host_.probe.Probing() && !hostRetired_) message.answers = HostRecords(iface.index, kHostTtl);
    for (const auto& reg : registrations_)
        if (!reg.probe.Probing() && MdnsContext::Applies(reg.ifIndex, iface))
            AppendAnnouncement(reg, iface, message);
    SendAnnouncements(announcements);
}

void MdnsResponder::ProbeAgain(uint64_t now) {
    if (hostRetired_) return;
    // One random time serves all the names, so they are probed together rather than spread out.
    // Names already probing keep their schedule.
    const uint64_t at = now + context_.RandomMs(0, 250);
    size_t names = 0;
    if (!host_.probe.Probing()) {
        host_.probe.Restart(at);
        ++names;
    }
    for (auto& reg : registrations_) {
        if (reg.probe.Probing()) continue;
        reg.probe.Restart(at);
        ++names;
    }
    if (names > 0) context_.Log("dnssd: a link came up: probing %zu names again", names);
}

// --- Run --------------------------------------------------------------------

void MdnsResponder::Run(uint64_t now) {
    for (auto it = lastMulticast_.begin(); it != lastMulticast_.end();) {
        // An entry stays as long as a check may still need it: the multicast interval for the
        // spacing, a quarter of the TTL for the unicast choice. For a TTL of 4500 s that is 1125
        // s.
        uint64_t kept = std::max(kMulticastIntervalMs, uint64_t{it->second.ttl} * 250);
        it = it->second.at + kept <= now ? lastMulticast_.erase(it) : std::next(it);
    }
    std::map<uint64_t, DnsMessage> announcements;
    // The host goes first: if it wins its name in this pass, the registrations that waited for it
    // can be claimed in the same pass and their announcements carry the addresses.
    StepHost(now, announcements);
    StepRegistrations(now, announcements);
    SendAnnouncements(announcements);
    // Held queries come before the delayed responses because their shared answers are queued with
    // a due time of now, and the next call sends them.
    AnswerHeldQueries(now);
    SendDelayedResponses(now);
}

uint64_t MdnsResponder::NextEvent() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    // Without an interface the schedules stand still. Reporting their times anyway would have the
    // caller wake again and again for nothing.
    bool linked = !context_.Interfaces().empty();
    const uint64_t hostNext = std::max(host_.probe.Next(), HostWaitsUntil(context_.Now()));
    if (host_.probe.Pending() && linked && !hostRetired_) next = std::min(next, hostNext);
    for (const auto& reg : registrations_) {
        if (!reg.probe.Pending() || !linked) continue;
        // This mirrors the skip in StepRegistrations: a registration done with its probes cannot
        // move until the host does, so its own earlier time must not be reported.
        bool waitsForHost = host_.probe.Probing() && reg.probe.ProbesDone();
        next = std::min(next, waitsForHost ? std::max(reg.probe.Next(), hostNext) : reg.probe.Next());
    }
    for (const auto& [index, pending] : delayed_) next = std::min(next, pending.due);
    for (const auto& [sender, held] : held_) next = std::min(next, held.due);
    return next;
}

// Holds the host's claim back for services about to be claimed, so that they can share an
// announcement. Zero means no wait.
uint64_t MdnsResponder::HostWaitsUntil(uint64_t now) const {
    if (!host_.probe.ProbesDone() || hostRetired_) return 0;
    uint64_t until = 0;
    for (const auto& reg : registrations_) {
        if (!reg.probe.Probing()) continue;
        uint64_t claim = reg.probe.ClaimTime();
        // With an interval of 1000 ms and the host due at 750, a claim at 900 is waited for and
        // one at 1800 is not. Once the time arrives the claim is no longer ahead of now, so the
        // host proceeds and the two cannot wait for each other.
        if (claim > now && claim <= host_.probe.Next() + kMulticastIntervalMs) until = std::max(until, claim);
    }
    return until;
}

void MdnsResponder::StepHost(uint64_t now, std::map<uint64_t, DnsMessage>& announcements) {
    // Names are claimed on a link only: without one, probing waits.
    const auto& interfaces = context_.Interfaces();
    // These checks come before Advance because it moves the schedule on; a step taken without a
    // link would be lost.
    if (interfaces.empty() || hostRetired_ || HostWaitsUntil(now) > now) return;
    ProbeSchedule::Step step = host_.probe.Advance(now);
    if (step == ProbeSchedule::Step::None) return;
    if (step == ProbeSchedule::Step::SendProbe) {
        for (const auto& iface : interfaces) SendProbe(HostName(), HostRecords(iface.index, kHostTtl), iface);
        return;
    }
    if (step == ProbeSchedule::Step::Won) {
        context_.Log("dnssd: host name %s.local. established", host_.label.c_str());
        // Registrations announced before carried no address, or an old name.
        for (auto& reg : registrations_) reg.probe.Reannounce(now);
    }
    // Reached on winning the name and on each repeat of the announcement. The messages are shared
    // with StepRegistrations, so host and services go in one packet per link.
    for (const auto& iface : interfaces)
        for (const auto& record : HostRecords(iface.index, kHostTtl))
            AddOnce(announcements[LinkKey(iface)].answers, record);
}

void MdnsResponder::StepRegistrations(uint64_t now, std::map<uint64_t, DnsMessage>& announcements) {
    const auto& interfaces = context_.Interfaces();
    if (interfaces.empty()) return;
    for (auto& reg : registrations_) {
        // A service is announced only with its host's address.
        if (host_.probe.Probing() && reg.probe.ProbesDone()) continue;
        // Advance is called once per registration and its step applied to all interfaces; calling
        // it inside the loop would use up a step for each link.
        ProbeSchedule::Step step = reg.probe.Advance(now);
        if (step == ProbeSchedule::Step::None) continue;
        for (const auto& iface : interfaces) {
            if (!MdnsContext::Applies(reg.ifIndex, iface)) continue;
            if (step == ProbeSchedule::Step::SendProbe)
                SendProbe(reg.FullName(), UniqueRecords(reg), iface);
            else
                AppendAnnouncement(reg, iface, announcements[LinkKey(iface)]);
        }
        // The reply goes out for the first name won and again whenever a conflict led to a
        // different one.
        if (step == ProbeSchedule::Step::Won && reg.instance != reg.reported) {
            // A name probed again after a conflict and kept is no news.
            context_.Log("dnssd: service \"%s\" registered", reg.instance.c_str());
            context_.Listener().RegisterReply(reg.op, reg.instance);
            reg.reported = reg.instance;
        }
    }
}

void MdnsResponder::SendDelayedResponses(uint64_t now) {
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (now < it->second.due) {
            ++it;
            continue;
        }
        if (const MdnsInterface* iface = FindLink(it->first)) {
            // What ended meanwhile (a registration deregistered or sent back
            // to probing, the host's records retired, a TXT replaced) has
            // said goodbye or stopped being ours: it stays out.
            const std::vector<Owned> owned = OwnedRecords(*iface);
            // An NSEC record is made up on the spot and not found among the owned records, so it
            // stands as long as its name still has a record of ours.
            auto stands = [&](const DnsRecord& record) {
                return std::any_of(owned.begin(), owned.end(), [&](const Owned& own) {
                    return record.type == dns::kTypeNsec ? own.record.name.Equals(record.name)
                                                         : own.record.SameData(record);
                });
            };
            DnsMessage message;
            message.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
            for (auto& record : it->second.answers)
                if (stands(record)) message.answers.push_back(std::move(record));
            for (auto& record : it->second.additionals)
                if (stands(record) && !Contains(message.answers, record))
                    message.additionals.push_back(std::move(record));
            // Extras alone are not sent: without the answers they were attached to, no one asked
            // for them.
            if (!message.answers.empty()) Send(*iface, message);
        }
        it = delayed_.erase(it);
    }
}

// --- Operations -------------------------------------------------------------

void MdnsResponder::Register(uint64_t op, uint32_t ifIndex, const std::string& instance,
                             const DnsName& serviceType, uint16_t port, std::vector<uint8_t> txt, uint64_t now) {
    Registration reg;
    reg.op = op;
    reg.ifIndex = ifIndex;
    reg.base = instance;
    reg.instance = instance;
    reg.type = serviceType;
    reg.port = port;
    reg.txt = std::move(txt);
    // Registering sends nothing yet. StepRegistrations probes the name and gives the reply once it
    // is won, perhaps under a changed name.
    reg.probe.Restart(now + context_.RandomMs(0, 250));
    registrations_.push_back(std::move(reg));
    // The host's records were withdrawn with the last registration, so the name may have been
    // taken since and has to be probed again before a service can point to it.
    if (hostRetired_) {
        hostRetired_ = false;
        host_.probe.Restart(now + context_.RandomMs(0, 250));
    }
}

bool MdnsResponder::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now) {
    for (auto& reg : registrations_) {
        if (reg.op != op) continue;
        // The old text is kept for Claims, which must still recognise it in packets of ours that
        // arrive late.
        reg.previousTxt = std::move(reg.txt);
        reg.previousTxtUntil = now + 2000;
        reg.txt = std::move(txt);
        // A TTL of zero stands for the default; taken literally it would make the announcement a
        // goodbye.
        reg.txtTtl = ttl ? ttl : kServiceTtl;
        // The name stays the same, so the new text is announced without probing. Its cache-flush
        // mark makes other hosts replace the old one.
        reg.probe.Reannounce(now);
        return true;
    }
    return false;
}

bool MdnsResponder::Cancel(uint64_t op) {
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->op != op) continue;
        bool last = registrations_.size() == 1;
        // The goodbyes need the registration's records and its place in the list, so they go
        // before the erase. The host is retired after that, once its own goodbye has gone.
        SendGoodbyes(*it, last);
        registrations_.erase(it);
        hostRetired_ = last;
        return true;
    }
    return false;
}
