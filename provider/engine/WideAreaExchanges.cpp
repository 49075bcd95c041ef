#include "WideAreaExchanges.h"

#include <algorithm>

#include "ControlNames.h"
#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"

WideAreaExchanges::WideAreaExchanges(WideAreaTransport& transport, TsigSigner::Hmac hmac)
    : transport_(transport), hmac_(std::move(hmac)) {}

void WideAreaExchanges::Configure(const WideAreaSettings& settings) {
    for (auto it = exchanges_.begin(); it != exchanges_.end();) it = End(it);
    unsent_.clear();
    signer_ = settings.CanUpdate()
                  ? std::make_unique<TsigSigner>(settings.keyName, settings.algorithm, settings.secret, hmac_)
                  : nullptr;
}

uint16_t WideAreaExchanges::NewId() {
    for (;;) {
        const uint16_t id = transport_.RandomId();
        if (exchanges_.find(id) == exchanges_.end()) return id;
    }
}

WideAreaExchanges::Exchanges::iterator WideAreaExchanges::End(Exchanges::iterator it) {
    const uint16_t id = it->first;
    it = exchanges_.erase(it);
    transport_.EndExchange(id);
    return it;
}

void WideAreaExchanges::Transmit(Exchange& exchange, uint64_t now) {
    ++exchange.attempts;
    if (exchange.overTcp) {
        transport_.SendTcp(exchange.packet);
        exchange.deadline = now + kTcpTimeoutMs;
    } else {
        transport_.SendUdp(exchange.packet);
        exchange.deadline = now + (kRetransmitMs << (exchange.attempts - 1));
    }
}

void WideAreaExchanges::StartSigned(uint16_t id, Exchange exchange, uint64_t now) {
    exchange.mac = signer_->Sign(exchange.packet, transport_.UnixSeconds());
    if (!exchange.mac) {
        Outcome outcome;
        outcome.tag = std::move(exchange.tag);
        outcome.failure = "the HMAC cannot be computed; nothing was sent";
        unsent_.push_back(std::move(outcome));
        return;
    }
    Transmit(exchanges_[id] = std::move(exchange), now);
}

void WideAreaExchanges::SendUpdate(Tag tag, const DnsUpdateWriter& update, uint64_t now) {
    Exchange exchange;
    exchange.tag = std::move(tag);
    exchange.packet = update.Write();
    StartSigned(update.Message().id, std::move(exchange), now);
}

void WideAreaExchanges::SendQuery(Tag tag, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now) {
    DnsMessage query;
    query.id = NewId();
    query.questions.push_back(DnsQuestion{name, type, rclass, false});
    query.additionals.push_back(DnsUpdateWriter::Opt({}));
    Exchange exchange;
    exchange.tag = std::move(tag);
    exchange.question = query.questions[0];
    exchange.packet = DnsMessageWriter::Write(query);
    if (exchange.tag.purpose == Purpose::Check && signer_) {
        StartSigned(query.id, std::move(exchange), now);
        return;
    }
    Transmit(exchanges_[query.id] = std::move(exchange), now);
}

void WideAreaExchanges::Cancel(uint64_t op) {
    for (auto it = exchanges_.begin(); it != exchanges_.end();)
        it = it->second.tag.op == op ? End(it) : std::next(it);
    unsent_.erase(std::remove_if(unsent_.begin(), unsent_.end(), [&](const Outcome& o) { return o.tag.op == op; }),
                  unsent_.end());
}

bool WideAreaExchanges::Verified(Exchange& exchange, const uint8_t* data, size_t size, Outcome& outcome) {
    uint16_t tsigError = 0;
    const auto verdict =
        signer_->Verify(data, size, outcome.answer, *exchange.mac, transport_.UnixSeconds(), tsigError);
    // BADTIME comes signed; BADSIG and BADKEY come unsigned (RFC 8945
    // section 5.3.2), so anyone could have sent them.
    const bool authentic = verdict == TsigSigner::Verdict::Ok ||
                           (verdict == TsigSigner::Verdict::ServerError && tsigError == TsigSigner::kErrorBadTime);
    if (!authentic) {
        exchange.unverified = verdict == TsigSigner::Verdict::ServerError || outcome.rcode != 0
                                  ? UpdateRefusal(outcome.rcode, tsigError)
                                  : TsigSigner::VerdictText(verdict);
        return false;
    }
    // An update's other codes (YXDOMAIN, NXRRSET, ...) are the registrar's to read.
    if (tsigError != 0)
        outcome.failure = UpdateRefusal(outcome.rcode, tsigError);
    else if (!IsUpdate(exchange.tag.purpose) && outcome.rcode != 0 && outcome.rcode != dns::kRcodeNxDomain)
        outcome.failure = std::string("the server answers ") + RcodeText(outcome.rcode);
    return true;
}

std::optional<WideAreaExchanges::Outcome> WideAreaExchanges::Receive(const uint8_t* data, size_t size,
                                                                     bool overTcp, uint64_t now,
                                                                     std::string& refused) {
    Outcome outcome;
    auto result = DnsMessageParser::Parse(data, size, outcome.answer, overTcp ? 65535 : dns::kMaxPacket);
    if (result != DnsMessageParser::Result::Ok) {
        refused = DnsMessageParser::ResultText(result);
        return std::nullopt;
    }
    const DnsMessage& answer = outcome.answer;
    auto found = exchanges_.find(answer.id);
    // Late, repeated or forged: only the answer to a question we asked counts.
    if (found == exchanges_.end() || !answer.IsResponse()) return std::nullopt;
    Exchange& exchange = found->second;
    const bool update = IsUpdate(exchange.tag.purpose);
    const uint16_t opcode = (answer.flags >> 11) & 0xF;
    if (opcode != (update ? dns::kOpcodeUpdate : 0)) return std::nullopt;
    if (!update && (answer.questions.size() != 1 || !answer.questions[0].name.Equals(exchange.question.name) ||
                    answer.questions[0].type != exchange.question.type))
        return std::nullopt;
    if (!update && (answer.flags & dns::kFlagTruncated) != 0 && !overTcp &&
        exchange.tag.purpose != Purpose::Lease) {
        // The answers to our earlier UDP sends come truncated too: the
        // exchange goes to TCP once and waits for its answer there.
        if (exchange.overTcp) return std::nullopt;
        exchange.overTcp = true;
        exchange.attempts = 0;
        Transmit(exchange, now);
        return std::nullopt;
    }
    outcome.rcode = answer.flags & dns::kRcodeMask;
    if (exchange.mac) {
        if (!Verified(exchange, data, size, outcome)) return std::nullopt;
    } else if (outcome.rcode != 0 && outcome.rcode != dns::kRcodeNxDomain) {
        outcome.failure = std::string("the server answers ") + RcodeText(outcome.rcode);
    }
    // A check reads our own name back; every other answer is the zone's
    // content, as open to anyone with a key as the link is to anyone on it.
    if (outcome.failure.empty() && !update && exchange.tag.purpose != Purpose::Check)
        outcome.controlNames = ControlNames::Drop(outcome.answer);
    outcome.tag = std::move(exchange.tag);
    End(found);
    return outcome;
}

std::vector<WideAreaExchanges::Outcome> WideAreaExchanges::Run(uint64_t now) {
    std::vector<Outcome> failed;
    failed.swap(unsent_);
    for (auto it = exchanges_.begin(); it != exchanges_.end();) {
        Exchange& exchange = it->second;
        if (now < exchange.deadline) {
            ++it;
            continue;
        }
        if (!exchange.overTcp && exchange.attempts < kAttempts) {
            Transmit(exchange, now);
            ++it;
            continue;
        }
        Outcome outcome;
        outcome.tag = std::move(exchange.tag);
        outcome.failure = exchange.unverified.empty() ? "the server does not answer" : exchange.unverified;
        failed.push_back(std::move(outcome));
        it = End(it);
    }
    return failed;
}

uint64_t WideAreaExchanges::NextDue(uint64_t limit) const {
    if (!unsent_.empty()) return 0;
    for (const auto& [id, exchange] : exchanges_) limit = std::min(limit, exchange.deadline);
    return limit;
}

std::string WideAreaExchanges::UpdateRefusal(uint16_t rcode, uint16_t tsigError) {
    std::string text = RcodeText(rcode);
    switch (tsigError) {
    case TsigSigner::kErrorBadKey:
        return text + ", BADKEY: the server does not know our key";
    case TsigSigner::kErrorBadSig:
        return text + ", BADSIG: the server refused our signature (wrong secret?)";
    case TsigSigner::kErrorBadTime:
        return text + ", BADTIME: our clock differs from the server's by over 300 s";
    default:
        break;
    }
    switch (rcode) {
    case dns::kRcodeRefused:
        return text + ": the key may not update these names";
    case dns::kRcodeNotAuth:
        return text + ": the server does not serve this zone";
    case dns::kRcodeNotZone:
        return text + ": the names are outside the zone";
    default:
        return text;
    }
}

const char* WideAreaExchanges::RcodeText(uint16_t rcode) {
    static const char* const names[] = {"NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                        "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
    return rcode < sizeof names / sizeof names[0] ? names[rcode] : "an unknown code";
}
