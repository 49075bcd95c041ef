#include "WideAreaExchanges.h"

#include <algorithm>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"

WideAreaExchanges::WideAreaExchanges(WideAreaTransport& transport, TsigSigner::Hmac hmac, uint32_t seed)
    : transport_(transport), hmac_(std::move(hmac)), random_(seed) {}

void WideAreaExchanges::Configure(const WideAreaSettings& settings) {
    exchanges_.clear();
    unsent_.clear();
    signer_ = settings.CanUpdate()
                  ? std::make_unique<TsigSigner>(settings.keyName, settings.algorithm, settings.secret, hmac_)
                  : nullptr;
}

uint16_t WideAreaExchanges::NewId() {
    for (;;) {
        auto id = static_cast<uint16_t>(random_() >> 8);
        if (exchanges_.find(id) == exchanges_.end()) return id;
    }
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

void WideAreaExchanges::SendUpdate(Tag tag, const DnsUpdateWriter& update, uint64_t now) {
    Exchange exchange;
    exchange.tag = std::move(tag);
    exchange.packet = update.Write();
    auto mac = signer_->Sign(exchange.packet, transport_.UnixSeconds());
    if (!mac) {
        Outcome outcome;
        outcome.tag = std::move(exchange.tag);
        outcome.failure = "the HMAC cannot be computed; nothing was sent";
        unsent_.push_back(std::move(outcome));
        return;
    }
    exchange.mac = std::move(*mac);
    Transmit(exchanges_[update.Message().id] = std::move(exchange), now);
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
    Transmit(exchanges_[query.id] = std::move(exchange), now);
}

void WideAreaExchanges::Cancel(uint64_t op) {
    for (auto it = exchanges_.begin(); it != exchanges_.end();)
        it = it->second.tag.op == op ? exchanges_.erase(it) : std::next(it);
    unsent_.erase(std::remove_if(unsent_.begin(), unsent_.end(), [&](const Outcome& o) { return o.tag.op == op; }),
                  unsent_.end());
}

std::optional<WideAreaExchanges::Outcome> WideAreaExchanges::Receive(const uint8_t* data, size_t size, bool overTcp,
                                                                     uint64_t now, std::string& refused) {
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
    if (!update && (answer.flags & dns::kFlagTruncated) != 0 && !overTcp) {
        exchange.overTcp = true;
        exchange.attempts = 0;
        Transmit(exchange, now);
        return std::nullopt;
    }
    outcome.rcode = answer.flags & dns::kRcodeMask;
    if (update) {
        uint16_t tsigError = 0;
        auto verdict = signer_->Verify(data, size, answer, exchange.mac, transport_.UnixSeconds(), tsigError);
        if (verdict == TsigSigner::Verdict::ServerError || (outcome.rcode != 0 && verdict != TsigSigner::Verdict::Ok))
            outcome.failure = UpdateRefusal(outcome.rcode, tsigError);
        else if (verdict != TsigSigner::Verdict::Ok)
            outcome.failure = TsigSigner::VerdictText(verdict);
    } else if (outcome.rcode != 0 && outcome.rcode != dns::kRcodeNxDomain) {
        outcome.failure = std::string("the server answers ") + RcodeText(outcome.rcode);
    }
    outcome.tag = std::move(exchange.tag);
    exchanges_.erase(found);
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
        outcome.failure = "the server does not answer";
        failed.push_back(std::move(outcome));
        it = exchanges_.erase(it);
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
    case TsigSigner::kErrorBadKey: return text + ", BADKEY: the server does not know our key";
    case TsigSigner::kErrorBadSig: return text + ", BADSIG: the server refused our signature (wrong secret?)";
    case TsigSigner::kErrorBadTime: return text + ", BADTIME: our clock differs from the server's by over 300 s";
    default: break;
    }
    switch (rcode) {
    case dns::kRcodeRefused: return text + ": the key may not update these names";
    case dns::kRcodeNotAuth: return text + ": the server does not serve this zone";
    case dns::kRcodeNotZone: return text + ": the names are outside the zone";
    default: return text;
    }
}

const char* WideAreaExchanges::RcodeText(uint16_t rcode) {
    static const char* const names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                        "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
    return rcode < sizeof names / sizeof names[0] ? names[rcode] : "an unknown code";
}
