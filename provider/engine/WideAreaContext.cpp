#include "WideAreaContext.h"

#include <cstdarg>
#include <cstdio>

#include "DnsMessageParser.h"
#include "WireReader.h"

void WideAreaContext::Log(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    listener_.Log(line);
}

void WideAreaContext::SetState(std::string& state, const std::string& value) {
    if (state == value) return;
    const bool recovered = value.empty();
    state = value;
    if (recovered)
        Log("dnssd: the DNS server for %s answers again", DomainText().c_str());
    else
        Log("%s", value.c_str());
}

void WideAreaContext::SetSettings(const WideAreaSettings& settings) {
    settings_ = settings;
    updateState_.clear();
    queryState_.clear();
}

void WideAreaContext::SetHost(const std::string& label, uint32_t address, uint32_t ifIndex) {
    hostLabel_ = label;
    address_ = address;
    ifIndex_ = ifIndex;
}

DnsName WideAreaContext::TypeName(const DnsName& serviceType) const {
    std::vector<std::string> labels = serviceType.Labels();
    labels.insert(labels.end(), settings_.domain.Labels().begin(), settings_.domain.Labels().end());
    return DnsName(std::move(labels));
}

bool WideAreaContext::InZone(const DnsName& name) const {
    const auto& zone = settings_.domain.Labels();
    const auto& labels = name.Labels();
    if (zone.empty() || labels.size() <= zone.size()) return false;
    for (size_t i = 0; i < zone.size(); ++i)
        if (!LabelEquals(labels[labels.size() - zone.size() + i], zone[i])) return false;
    return true;
}

bool WideAreaContext::RdataName(const std::vector<uint8_t>& rdata, size_t offset, DnsName& name) {
    WireReader in(rdata.data(), rdata.size());
    return in.Skip(offset) && in.Name(name) == DnsMessageParser::Result::Ok && in.Left() == 0;
}
