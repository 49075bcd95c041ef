#include "MdnsEngine.h"

#include <algorithm>

#include "ControlNames.h"
#include "DnsMessageParser.h"

MdnsEngine::MdnsEngine(MdnsTransport& transport, MdnsListener& listener, std::string hostLabel, uint32_t seed,
                       uint64_t now)
    : context_(transport, listener, seed),
      responder_(context_, std::move(hostLabel), now),
      querier_(context_, cache_) {}

uint32_t MdnsEngine::InterfaceFor(uint32_t sourceAddress) const {
    for (const auto& iface : context_.Interfaces())
        if (!iface.IsV6() && (sourceAddress & iface.netmask) == (iface.address & iface.netmask))
            return iface.index;
    return 0;
}

bool MdnsEngine::FromUs(const MdnsSource& source) const {
    const auto& interfaces = context_.Interfaces();
    return source.port == dns::kMdnsPort &&
           std::any_of(interfaces.begin(), interfaces.end(), [&](const MdnsInterface& i) {
               if (i.family != source.family) return false;
               if (!i.IsV6()) return i.address == source.address;
               return std::find(i.addresses6.begin(), i.addresses6.end(), source.address6) != i.addresses6.end();
           });
}

void MdnsEngine::Receive(const MdnsSource& source, const uint8_t* data, size_t size, uint64_t now) {
    const uint32_t ifIndex = source.ifIndex;
    context_.SetNow(now);
    DnsMessage message;
    DnsMessageParser::Result result = DnsMessageParser::Parse(data, size, message);
    if (result != DnsMessageParser::Result::Ok) {
        malformed_.Count(context_, now, 1, DnsMessageParser::ResultText(result));
        return;
    }
    const MdnsInterface* iface = context_.FindInterface(ifIndex, source.family);
    if (iface == nullptr) return;
    if (!FromUs(source)) context_.Silence().Heard(ifIndex);
    if (message.IsResponse()) {
        // RFC 6762 section 11: responses from any other port are not ours to trust.
        if (source.port != dns::kMdnsPort) return;
        if (size_t refused = ControlNames::Drop(message))
            controlNames_.Count(context_, now, refused, "a control byte in a name");
        const bool fromUs = FromUs(source);
        if (!fromUs) responder_.SuppressDuplicates(*iface, message);
        responder_.CheckConflicts(message, fromUs, now);
        querier_.HandleResponse(source, message, now);
        return;
    }
    // Answers to a query from another port go to that port alone: whether
    // it was answered cannot be seen.
    if (source.port == dns::kMdnsPort && !FromUs(source)) querier_.ObserveQuery(*iface, message, now);
    responder_.HandleQuery(source, *iface, message, FromUs(source), now);
}

uint64_t MdnsEngine::Run(uint64_t now) {
    context_.SetNow(now);
    querier_.Run(now);
    responder_.Run(now);
    malformed_.Flush(context_, now);
    controlNames_.Flush(context_, now);
    for (uint32_t ifIndex : context_.Silence().Expired(now))
        if (const MdnsInterface* iface = context_.FindInterface(ifIndex))
            context_.Log(
                "dnssd: interface %u (%s): nothing heard from any other host in %llu s of "
                "queries; a firewall may be dropping inbound UDP port 5353 for this program",
                iface->index, iface->AddressText().c_str(),
                static_cast<unsigned long long>(SilenceWatch::kSilenceMs / 1000));
    return std::min({responder_.NextEvent(), querier_.NextEvent(), malformed_.NextEvent(),
                     controlNames_.NextEvent(), context_.Silence().NextEvent()});
}

void MdnsEngine::SetInterfaces(const std::vector<MdnsInterface>& interfaces, uint64_t now) {
    context_.SetNow(now);
    const std::vector<MdnsInterface> current = context_.Interfaces();
    auto holds = [](const std::vector<MdnsInterface>& list, const MdnsInterface& iface) {
        return std::find(list.begin(), list.end(), iface) != list.end();
    };
    auto hasIndex = [](const std::vector<MdnsInterface>& list, uint32_t index) {
        return std::any_of(list.begin(), list.end(), [&](const MdnsInterface& i) { return i.index == index; });
    };
    std::vector<MdnsInterface> removed;
    std::vector<MdnsInterface> added;
    for (const auto& old : current)
        if (!holds(interfaces, old)) removed.push_back(old);
    for (const auto& fresh : interfaces)
        if (!holds(current, fresh)) added.push_back(fresh);
    if (removed.empty() && added.empty()) return;
    context_.SetInterfaces(interfaces);
    bool changed = false;
    for (const auto& iface : removed) {
        context_.Log("dnssd: interface %u (%s) withdrawn", iface.index, iface.AddressText().c_str());
        // What was learnt on the link stays while another family of it does.
        if (!hasIndex(interfaces, iface.index)) {
            changed |= querier_.Forget(iface.index);
            context_.Silence().Forget(iface.index);
        }
        responder_.Withdraw(iface);
    }
    if (changed) querier_.Reconcile(now);
    bool linkCame = false;
    for (const auto& iface : added) {
        context_.Log("dnssd: interface %u (%s) in use", iface.index, iface.AddressText().c_str());
        // RFC 6762 section 8: a link that comes (back) may hold another
        // owner of our names by now; another family or address of a link in
        // use is only told.
        if (hasIndex(current, iface.index))
            responder_.AnnounceOn(iface);
        else
            linkCame = true;
        querier_.QueryOn(iface, now);
    }
    if (linkCame) responder_.ProbeAgain(now);
}

uint64_t MdnsEngine::Register(uint64_t op, uint32_t ifIndex, const std::string& instance,
                              const DnsName& serviceType, uint16_t port, std::vector<uint8_t> txt, uint64_t now) {
    responder_.Register(op, ifIndex, instance, serviceType, port, std::move(txt), now);
    return now;  // its probes are planned at the next pass
}

bool MdnsEngine::UpdateTxt(uint64_t op, std::vector<uint8_t> txt, uint32_t ttl, uint64_t now) {
    context_.SetNow(now);
    return responder_.UpdateTxt(op, std::move(txt), ttl, now);
}

uint64_t MdnsEngine::Browse(uint64_t op, uint32_t ifIndex, const DnsName& serviceType, uint64_t now) {
    context_.SetNow(now);
    return querier_.Start(op, true, ifIndex, serviceType, dns::kTypePtr, dns::kClassIn, now);
}

uint64_t MdnsEngine::Query(uint64_t op, uint32_t ifIndex, const DnsName& name, uint16_t type, uint16_t rclass,
                           uint64_t now) {
    context_.SetNow(now);
    return querier_.Start(op, false, ifIndex, name, type, rclass, now);
}

void MdnsEngine::Cancel(uint64_t op) {
    if (!responder_.Cancel(op)) querier_.Cancel(op);
}
