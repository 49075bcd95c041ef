// The wide-area engine's exchanges with the site's DNS server: each question
// or update under a random id of its own, sent again after 1 s and 2 s over
// UDP, asked again over TCP when the answer comes truncated (but for a lease
// record, which is a few bytes: a larger one is taken as it came), updates
// and the check of a taken name signed with the zone's key (RFC 8945) and
// their answers verified against the request's MAC. An answer counts only
// when it carries the id, opcode and question of an exchange in progress
// and, for a signed exchange, a signature that verifies: one that does not
// is not the server's for certain, so the exchange waits on for the real
// answer (and reports what the false one said if none comes). An update
// that cannot be signed is not sent: it fails at the next Run. Records whose
// names hold a control byte are taken out of every answer, as on the link.
// What became of an exchange (its answer, or why it failed) goes back to
// the part that started it, named by its tag.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "TsigSigner.h"
#include "WideAreaSettings.h"
#include "WideAreaTransport.h"

class DnsUpdateWriter;

class WideAreaExchanges {
public:
    static constexpr uint64_t kRetransmitMs = 1000;
    static constexpr int kAttempts = 3;
    // A TCP exchange (connecting, sending and the whole answer) fails after
    // this, and the host gives it up then: it waits for it on the wide-area
    // thread, which reads no UDP answer and resends nothing meanwhile, so a
    // server or middlebox that trickles its answer holds the thread no
    // longer. A server on the site's network sends an answer of 64 KB (the
    // most TCP carries) in far less.
    static constexpr uint64_t kTcpTimeoutMs = 5000;

    enum class Purpose { Claim, Check, Clear, Refresh, Withdraw, Browse, Lease, Query, Serial };
    static bool IsUpdate(Purpose purpose) {
        return purpose == Purpose::Claim || purpose == Purpose::Clear || purpose == Purpose::Refresh ||
               purpose == Purpose::Withdraw;
    }
    // Who asked: the purpose, the operation (0 for none) and, for lease
    // queries, the instance's key.
    struct Tag {
        Purpose purpose = Purpose::Query;
        uint64_t op = 0;
        std::string instanceKey;
    };
    // An answer (failure empty; rcode and message as received) or why there
    // is none.
    struct Outcome {
        Tag tag;
        uint16_t rcode = 0;
        DnsMessage answer;
        std::string failure;
        size_t controlNames = 0;  // records taken out of the answer
    };

    WideAreaExchanges(WideAreaTransport& transport, TsigSigner::Hmac hmac);

    // Forgets every exchange; signs with the settings' key from now on.
    void Configure(const WideAreaSettings& settings);
    bool CanSign() const { return signer_ != nullptr; }
    // An id that no exchange in progress uses.
    uint16_t NewId();
    // `update` was made with an id from NewId().
    void SendUpdate(Tag tag, const DnsUpdateWriter& update, uint64_t now);
    // A check is signed when there is a key: what it finds decides deletions.
    void SendQuery(Tag tag, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now);
    // Ends the operation's exchanges without an outcome.
    void Cancel(uint64_t op);

    // The outcome of the exchange this answer ends, if it ends one. An answer
    // that cannot be read sets `refused` to the parser's reason.
    std::optional<Outcome> Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now,
                                   std::string& refused);
    // Sends again what is due; returns the exchanges that ran out of attempts
    // and the updates that could not be signed.
    std::vector<Outcome> Run(uint64_t now);
    // The earliest deadline, or `limit` if none is earlier.
    uint64_t NextDue(uint64_t limit) const;

    static const char* RcodeText(uint16_t rcode);
    // Why the server turned an update down, for the log; never the key itself.
    static std::string UpdateRefusal(uint16_t rcode, uint16_t tsigError);

private:
    struct Exchange {
        Tag tag;
        DnsQuestion question;  // queries: what the answer must echo
        std::vector<uint8_t> packet;
        std::optional<std::vector<uint8_t>> mac;  // signed exchanges: the request's MAC
        bool overTcp = false;
        int attempts = 0;
        uint64_t deadline = 0;
        std::string unverified;  // what the last answer that did not verify said
    };
    using Exchanges = std::map<uint16_t, Exchange>;

    void Transmit(Exchange& exchange, uint64_t now);
    // Signs the written packet and starts the exchange; an exchange that
    // cannot be signed fails at the next Run instead.
    void StartSigned(uint16_t id, Exchange exchange, uint64_t now);
    // For a signed exchange: true when the answer is the server's (its
    // outcome filled in), false when it is to be ignored.
    bool Verified(Exchange& exchange, const uint8_t* data, size_t size, Outcome& outcome);
    Exchanges::iterator End(Exchanges::iterator it);

    WideAreaTransport& transport_;
    TsigSigner::Hmac hmac_;
    std::unique_ptr<TsigSigner> signer_;
    Exchanges exchanges_;
    std::vector<Outcome> unsent_;  // exchanges that could not be signed
};
