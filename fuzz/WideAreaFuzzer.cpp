// Fuzzes the wide-area engine's receive path: answers from the DNS server to
// a claim, a browse poll and a record query in flight. The first input byte
// picks the request answered (bits 0-5), whether the answer came over TCP
// (bit 6) and whether it is signed over that request's MAC, as the server
// would (bit 7); the rest is the answer, given the request's id so that it is
// not dropped as unasked. Oracles: the sanitizers; every packet the engine
// sends parses.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ChecksumHmac.h"
#include "DnsMessageParser.h"
#include "DnsUpdateWriter.h"
#include "WideAreaEngine.h"

namespace {

constexpr uint64_t kUnixAtStart = 1798623895;

struct Sent {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mac;  // of a signed update: the TSIG record's MAC
};

class RecordingTransport : public WideAreaTransport {
public:
    void SendUdp(const std::vector<uint8_t>& packet) override { Keep(packet); }
    void SendTcp(const std::vector<uint8_t>& packet) override { Keep(packet); }
    void EndExchange(uint16_t) override {}
    uint64_t UnixSeconds() override { return kUnixAtStart + now / 1000; }
    // The same ids every run, so that a crash is found again.
    uint16_t RandomId() override { return static_cast<uint16_t>(ids() >> 8); }

    uint64_t now = 0;
    std::vector<Sent> sent;
    std::minstd_rand ids{15};

private:
    void Keep(const std::vector<uint8_t>& packet) {
        DnsMessage message;
        if (DnsMessageParser::Parse(packet.data(), packet.size(), message) != DnsMessageParser::Result::Ok)
            std::abort();  // the engine wrote something it cannot read
        Sent s{packet, {}};
        if (!message.additionals.empty() && message.additionals.back().type == dns::kTypeTsig) {
            // After the algorithm name (13 bytes), the time, the fudge and the MAC's size.
            const std::vector<uint8_t>& rdata = message.additionals.back().rdata;
            if (rdata.size() >= 23) {
                const size_t macSize = size_t{rdata[21]} << 8 | rdata[22];
                if (rdata.size() >= 23 + macSize) s.mac.assign(rdata.begin() + 23, rdata.begin() + 23 + macSize);
            }
        }
        sent.push_back(std::move(s));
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

DnsName Name(std::vector<std::string> labels) { return DnsName(std::move(labels)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    RecordingTransport transport;
    NullListener listener;
    WideAreaEngine engine(transport, listener, &ChecksumHmac, 15);
    WideAreaSettings settings;
    settings.domain = Name({"lab", "example"});
    settings.keyName = Name({"vorqa-key"});
    const uint8_t key[] = {1, 2, 3, 4};
    settings.secret = Secret(key, sizeof(key));
    engine.Configure(settings, 0);
    engine.SetHost("vhost", 0x0A51010A, 2, 0);
    const DnsName type = Name({"_vok-tu", "_tcp"});
    engine.Register(1, "Vector", type, 5000, {3, 'a', '=', '1'}, 0);
    engine.Browse(2, type, 0);
    engine.Query(3, Name({"Vector", "_vok-tu", "_tcp", "lab", "example"}), dns::kTypeTxt, dns::kClassIn, 0);
    engine.Run(0);
    if (transport.sent.empty()) return 0;

    const Sent request = transport.sent[(data[0] & 0x3F) % transport.sent.size()];
    const bool overTcp = (data[0] & 0x40) != 0;
    std::vector<uint8_t> answer(data + 1, data + size);
    if (answer.size() >= 2) {
        answer[0] = request.bytes[0];
        answer[1] = request.bytes[1];
    }
    if ((data[0] & 0x80) != 0 && answer.size() >= 12) {
        const TsigSigner server(settings.keyName, settings.algorithm, settings.secret, &ChecksumHmac);
        server.Sign(answer, transport.UnixSeconds(), request.mac.empty() ? nullptr : &request.mac);
    }
    transport.now = 50;
    engine.Receive(answer.data(), answer.size(), overTcp, transport.now);
    // What the answer set going: retries, the next poll, a refresh, a lease check.
    for (uint64_t at : {uint64_t{1000}, uint64_t{12000}, uint64_t{160000}, uint64_t{1000000}}) {
        transport.now = at;
        engine.Run(at);
    }
    engine.Cancel(1, transport.now);
    engine.Run(transport.now);
    return 0;
}
