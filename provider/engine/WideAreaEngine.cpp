#include "WideAreaEngine.h"

#include <algorithm>

WideAreaEngine::WideAreaEngine(WideAreaTransport& transport, MdnsListener& listener, TsigSigner::Hmac hmac,
                               uint32_t seed)
    : context_(listener),
      exchanges_(transport, hmac),
      registrar_(context_, exchanges_, transport, std::move(hmac), seed),
      poller_(context_, exchanges_) {}

void WideAreaEngine::Configure(const WideAreaSettings& settings, uint64_t now) {
    if (settings.Same(context_.Settings())) return;
    registrar_.WithdrawAll(now);
    exchanges_.Configure(settings);
    poller_.ResetAll(now);
    registrar_.Restart(now);
    context_.SetSettings(settings);
    if (!settings.Enabled())
        context_.Log("dnssd: wide-area DNS-SD is off");
    else
        context_.Log("dnssd: wide-area DNS-SD in %s, %s", context_.DomainText().c_str(),
                     exchanges_.CanSign() ? "registering with a key" : "browsing only (no key)");
}

void WideAreaEngine::SetHost(const std::string& label, uint32_t address, uint32_t ifIndex, uint64_t now) {
    const bool changed = address != context_.Address() || label != context_.HostLabel();
    if (ifIndex != context_.IfIndex()) poller_.ResetAll(now);
    context_.SetHost(label, address, ifIndex);
    if (changed) registrar_.HostChanged(now);
}

void WideAreaEngine::Register(uint64_t op, const std::string& instance, const DnsName& serviceType, uint16_t port,
                              std::vector<uint8_t> txt, uint64_t now) {
    registrar_.Register(op, instance, serviceType, port, std::move(txt), now);
}

bool WideAreaEngine::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint64_t now) {
    return registrar_.UpdateTxt(op, std::move(txt), now);
}

void WideAreaEngine::Browse(uint64_t op, const DnsName& serviceType, uint64_t now) {
    poller_.Browse(op, serviceType, now);
}

void WideAreaEngine::Query(uint64_t op, const DnsName& name, uint16_t type, uint16_t rclass, uint64_t now) {
    poller_.Query(op, name, type, rclass, now);
}

void WideAreaEngine::Cancel(uint64_t op, uint64_t now) {
    exchanges_.Cancel(op);
    registrar_.Cancel(op, now);
    poller_.Cancel(op);
}

void WideAreaEngine::Deliver(const WideAreaExchanges::Outcome& outcome, uint64_t now) {
    using Purpose = WideAreaExchanges::Purpose;
    const Purpose purpose = outcome.tag.purpose;
    const bool registrar = WideAreaExchanges::IsUpdate(purpose) || purpose == Purpose::Check;
    if (!outcome.failure.empty()) {
        if (registrar)
            registrar_.Failed(outcome, now);
        else
            poller_.Failed(outcome, now);
    } else if (registrar) {
        registrar_.Answered(outcome, now);
    } else {
        poller_.Answered(outcome, now);
    }
}

void WideAreaEngine::Receive(const uint8_t* data, size_t size, bool overTcp, uint64_t now) {
    std::string refused;
    auto outcome = exchanges_.Receive(data, size, overTcp, now, refused);
    if (!refused.empty())
        context_.SetQueryState("dnssd: an answer from the DNS server for " + context_.DomainText() +
                               " refused: " + refused);
    if (!outcome) return;
    if (outcome->controlNames != 0) context_.Refuse(now, outcome->controlNames, "a name with a control byte");
    Deliver(*outcome, now);
}

uint64_t WideAreaEngine::Run(uint64_t now) {
    for (const auto& outcome : exchanges_.Run(now)) Deliver(outcome, now);
    registrar_.Run(now);
    poller_.Run(now);
    context_.FlushRefused(now);
    uint64_t next = std::min(exchanges_.NextDue(now + 60 * 1000), context_.NextRefusalLine());
    next = poller_.NextDue(registrar_.NextDue(next));
    return std::max(next, now);
}
