#include "MdnsContext.h"

#include <cstdarg>
#include <cstdio>

#include "DnsMessageWriter.h"

void MdnsContext::Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    listener_.Log(line);
}

uint64_t MdnsContext::RandomMs(uint64_t low, uint64_t high) { return low + random_() % (high - low + 1); }

const MdnsInterface* MdnsContext::FindInterface(uint32_t ifIndex) const {
    for (const auto& iface : interfaces_)
        if (iface.index == ifIndex) return &iface;
    return nullptr;
}

const MdnsInterface* MdnsContext::FindInterface(uint32_t ifIndex, IpFamily family) const {
    for (const auto& iface : interfaces_)
        if (iface.index == ifIndex && iface.family == family) return &iface;
    return nullptr;
}

std::vector<const MdnsInterface*> MdnsContext::Families(uint32_t ifIndex) const {
    std::vector<const MdnsInterface*> found;
    for (IpFamily family : {IpFamily::V4, IpFamily::V6})
        if (const MdnsInterface* iface = FindInterface(ifIndex, family)) found.push_back(iface);
    return found;
}

size_t MdnsContext::InterfaceCount() const {
    size_t count = 0;
    for (size_t i = 0; i < interfaces_.size(); ++i)
        if (FindInterface(interfaces_[i].index) == &interfaces_[i]) ++count;
    return count;
}

std::vector<uint8_t> MdnsContext::Packet(const DnsMessage& message) {
    std::vector<uint8_t> packet = DnsMessageWriter::Write(message);
    if (packet.size() > dns::kMaxPacket && !message.additionals.empty()) {
        DnsMessage trimmed = message;
        trimmed.additionals.clear();
        packet = DnsMessageWriter::Write(trimmed);
    }
    if (packet.size() > dns::kMaxPacket) {
        Log("dnssd: a message of %zu bytes is too large to send", packet.size());
        packet.clear();
    }
    return packet;
}

bool MdnsContext::Send(const MdnsInterface& iface, const DnsMessage& message) {
    std::vector<uint8_t> packet = Packet(message);
    if (packet.empty()) return false;
    transport_.Send(iface, packet);
    if (!message.IsResponse()) silence_.QuerySent(iface.index, clock_);
    return true;
}

bool MdnsContext::SendTo(const MdnsInterface& iface, const MdnsSource& to, const DnsMessage& message) {
    std::vector<uint8_t> packet = Packet(message);
    if (packet.empty()) return false;
    transport_.SendTo(iface, to, packet);
    return true;
}
