// Fuzzes the DNS message parser and everything behind it in the engine.
// Oracles: the sanitizers; the records lie where the parser says; a parsed
// message written back parses again to the same records; the engine takes the packet as a query and as a response
// with a registration, a browse and a query open.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "MdnsEngine.h"

namespace {

class NullTransport : public MdnsTransport {
public:
    void Send(const MdnsInterface&, const std::vector<uint8_t>& packet) override {
        DnsMessage message;
        if (DnsMessageParser::Parse(packet.data(), packet.size(), message) != DnsMessageParser::Result::Ok)
            std::abort();  // the engine wrote something it cannot read
    }
    void SendTo(const MdnsInterface& iface, const MdnsSource&, const std::vector<uint8_t>& packet) override {
        Send(iface, packet);
    }
};

class NullListener : public MdnsListener {
public:
    void RegisterReply(uint64_t, const std::string&) override {}
    void BrowseReply(uint64_t, bool, uint32_t, const std::string&) override {}
    void QueryReply(uint64_t, bool, uint32_t, const DnsName&, uint16_t, uint16_t, const std::vector<uint8_t>&,
                    uint32_t) override {}
    void Log(const std::string&) override {}
};

bool SameRecords(const std::vector<DnsRecord>& a, const std::vector<DnsRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].SameData(b[i]) || a[i].ttl != b[i].ttl || a[i].cacheFlush != b[i].cacheFlush) return false;
    return true;
}

// The parser reports each record where it read it: one after another, after
// the questions, inside the packet.
void CheckOffsets(const DnsMessage& message, size_t size) {
    size_t previous = 0;  // none yet
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
        for (const auto& record : *section) {
            if ((previous == 0 ? record.wireStart < 12 : record.wireStart != previous) ||
                record.wireEnd <= record.wireStart || record.wireEnd > size)
                std::abort();
            previous = record.wireEnd;
        }
}

void RoundTrip(const DnsMessage& message) {
    std::vector<uint8_t> written = DnsMessageWriter::Write(message);
    if (written.size() > dns::kMaxPacket) return;
    DnsMessage again;
    if (DnsMessageParser::Parse(written.data(), written.size(), again) != DnsMessageParser::Result::Ok)
        std::abort();
    if (again.questions.size() != message.questions.size() || !SameRecords(again.answers, message.answers) ||
        !SameRecords(again.authorities, message.authorities) ||
        !SameRecords(again.additionals, message.additionals))
        std::abort();
    for (size_t i = 0; i < message.questions.size(); ++i)
        if (!again.questions[i].name.Equals(message.questions[i].name) ||
            again.questions[i].type != message.questions[i].type)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DnsMessage message;
    if (DnsMessageParser::Parse(data, size, message) == DnsMessageParser::Result::Ok) {
        CheckOffsets(message, size);
        RoundTrip(message);
    }

    NullTransport transport;
    NullListener listener;
    MdnsEngine engine(transport, listener, "fuzzhost", 1, 0);
    engine.SetInterfaces({MdnsInterface{2, 0x0A000001, 0xFFFFFF00}}, 0);
    DnsName type(std::vector<std::string>{"_vok-tu", "_tcp", "local"});
    engine.Register(1, 0, "fuzz", type, 5000, {3, 'a', '=', 'b'}, 0);
    engine.Browse(2, 0, type, 0);
    engine.Query(3, 0, type.Child("peer"), dns::kTypeTxt, dns::kClassIn, 0);
    uint64_t now = 0;
    for (int i = 0; i < 8; ++i) now = engine.Run(now);  // through probing into announcing
    const MdnsSource peer{2, 0x0A000063, 5353};
    engine.Receive(peer, data, size, now);
    engine.Run(now + 200);
    // The same bytes as a query (the flags byte cleared) exercise the responder.
    if (size >= 12) {
        std::vector<uint8_t> query(data, data + size);
        query[2] &= 0x7F;
        engine.Receive(peer, query.data(), query.size(), now + 300);
        engine.Run(now + 500);
    }
    engine.Run(now + 5000 * 1000);
    return 0;
}
