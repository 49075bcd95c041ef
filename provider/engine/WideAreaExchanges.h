// The wide-area engine's exchanges with the site's DNS server: each question
// or update under an id of its own, sent again after 1 s and 2 s over UDP,
// asked again over TCP when the answer comes truncated, updates signed with
// the zone's key (RFC 8945) and their answers verified against the request's
// MAC. An update that cannot be signed is not sent: it fails at the next Run. An answer counts only when it carries the id, opcode and question of
// an exchange in progress; what became of an exchange (its answer, or why
// it failed) goes back to the part that started it, named by its tag.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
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
    };

    WideAreaExchanges(WideAreaTransport& transport, TsigSigner::Hmac hmac, uint32_t seed);

    // Forgets every exchange; signs with the settings' key from now on.
    void Configure(const WideAreaSettings& settings);
    bool CanSign() const { return signer_ != nullptr; }
    // An id that no exchange in progress uses.
    uint16_t NewId();
    // `update` was made with an id from NewId().
    void SendUpdate(Tag tag, const DnsUpdateWriter& update, uint64_t now);
    void SendQuery(Tag tag, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now);
    // Ends the operation's exchanges without an outcome.
    void Cancel(uint64_t op);

    // The outcome of the exchange this answer ends, if it ends one. An answer
    // that cannot be read sets `refused` to the parser's reason.
    std::optional<Outcome> Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now,
                                   std::string& refused);
    // Sends again what is due; returns the exchanges that ran out of attempts.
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
        std::vector<uint8_t> mac;  // signed updates
        bool overTcp = false;
        int attempts = 0;
        uint64_t deadline = 0;
    };

    void Transmit(Exchange& exchange, uint64_t now);

    WideAreaTransport& transport_;
    TsigSigner::Hmac hmac_;
    std::unique_ptr<TsigSigner> signer_;
    std::minstd_rand random_;
    std::map<uint16_t, Exchange> exchanges_;
    std::vector<Outcome> unsent_;  // updates that could not be signed
};
