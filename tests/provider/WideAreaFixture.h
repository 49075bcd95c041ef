// The wide-area engine through its seams, shared by the tests of its parts:
// packets to the DNS server recorded, the server's answers made here
// (signed with the same key), time moved by hand. The recorded bytes are
// ones that BIND 9.18 accepted and answered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "RunUntil.h"
#include "TestHmac.h"
#include "WideAreaEngine.h"

namespace wide_area_test {

inline DnsName Name(const char* text) { return *DnsName::FromText(text); }

inline std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// The key of the recording: "tsig-keygen -a hmac-sha256 vorqa-key", a key
// made for this test only.
inline const std::vector<uint8_t> kSecret = Hex("0d469a08e4ed357e6fa00ba7ee6b204a2a42cc5e981e0a59efb968da47d4db55");
inline constexpr uint64_t kRecordedAt = 1798623895;
inline constexpr uint32_t kAddress = 0x0A51010A;  // 10.81.1.10
inline constexpr uint32_t kIf = 2;
inline const DnsName kType = Name("_vok-tu._tcp");
inline const DnsName kTypeInZone = Name("_vok-tu._tcp.lab.example.");

// Our first UPDATE for "Vector" (seed 15, signed at kRecordedAt), which BIND
// 9.18 applied (nsupdate's "show" of the zone afterwards had every record),
// and BIND's signed NOERROR answer to it: no Update Lease option in its OPT.
inline const char* const kClaimVector =
    "0b0c28000001000100080002036c6162076578616d706c65000006000106566563746f72075f766f6b2d7475045f746370c00c00ff"
    "00fe000000000000c024000c000100000078002106566563746f72075f766f6b2d7475045f746370036c6162076578616d706c6500"
    "c01d002100010000007800190000000013880576686f7374036c6162076578616d706c6500c01d001000ff000000000000c01d0010"
    "000100000078000605613d316232065f6c65617365c01d001000ff000000000000c0ad0010000100000078000b0a31373938363233"
    "3839350576686f7374c00c000100ff000000000000c0d7000100010000007800040a51010a00002904d000000000000800020004"
    "000001c209766f7271612d6b65790000fa00ff00000000003d0b686d61632d7368613235360000006b34d297012c00205167e03d37"
    "9a332912ae78937aad3bac19259a4a85444e43e5eb0a9c549061260b0c00000000";
inline const char* const kBindAnswer =
    "0b0ca8000001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa"
    "00ff00000000003d0b686d61632d7368613235360000006b34d29e012c00200188b81009028c5bb88cfa26b97e986b7cb7b11521be"
    "2741da87514d884e30f20b0c00000000";
// BIND's answer to the same update signed with another secret: NOTAUTH,
// TSIG error BADSIG, no MAC.
inline const char* const kBindBadSig =
    "0b0ca8090001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa"
    "00ff00000000001d0b686d61632d7368613235360000006b34d2ad012c00000b0c00100000";

struct Packet {
    uint64_t at;
    bool tcp;
    std::vector<uint8_t> bytes;
    DnsMessage message;
    bool IsUpdate() const { return ((message.flags >> 11) & 0xF) == dns::kOpcodeUpdate; }
};

struct Event {
    std::string kind;  // "registered", "browse+", "browse-", "query+", "query-"
    std::string name;
    std::vector<uint8_t> rdata;
};

// The zone and key of the recording.
inline WideAreaSettings LabSettings() {
    WideAreaSettings settings;
    settings.domain = Name("lab.example.");
    settings.keyName = Name("vorqa-key.");
    settings.secret = Secret(kSecret.data(), kSecret.size());
    return settings;
}

// The server's side: an answer to `request` with this code and records,
// signed over the request's MAC when the request was signed.
inline std::vector<uint8_t> ServerAnswer(const TsigSigner& server, uint64_t unixSeconds, const DnsMessage& request,
                                         uint16_t rcode, std::vector<DnsRecord> answers = {},
                                         uint16_t extraFlags = 0) {
    DnsMessage m;
    m.id = request.id;
    m.flags = static_cast<uint16_t>((request.flags & 0x7800) | dns::kFlagResponse | rcode | extraFlags);
    m.questions = request.questions;
    m.answers = std::move(answers);
    std::vector<uint8_t> bytes = DnsMessageWriter::Write(m);
    if (((request.flags >> 11) & 0xF) == dns::kOpcodeUpdate) {
        const std::vector<uint8_t>& tsig = request.additionals.back().rdata;
        std::vector<uint8_t> mac(tsig.begin() + 23, tsig.begin() + 55);  // after name, time, fudge, size
        server.Sign(bytes, unixSeconds, &mac);
    }
    return bytes;
}

class WideAreaFixture : public ::testing::Test, public WideAreaTransport, public MdnsListener {
protected:
    void SetUp() override {
        engine.Configure(LabSettings(), now);
        engine.SetHost("vhost", kAddress, kIf, now);
    }

    void SendUdp(const std::vector<uint8_t>& bytes) override { Record(bytes, false); }
    void SendTcp(const std::vector<uint8_t>& bytes) override { Record(bytes, true); }
    uint64_t UnixSeconds() override { return kRecordedAt + (now - 1000) / 1000; }
    void Record(const std::vector<uint8_t>& bytes, bool tcp) {
        Packet p{now, tcp, bytes, {}};
        ASSERT_EQ(DnsMessageParser::Parse(bytes.data(), bytes.size(), p.message), DnsMessageParser::Result::Ok);
        const bool serial = !p.IsUpdate() && p.message.questions.size() == 1 &&
                            p.message.questions[0].type == dns::kTypeSoa;
        (serial ? serialQueries : sent).push_back(std::move(p));
    }
    void RegisterReply(uint64_t, const std::string& instance) override { events.push_back({"registered", instance, {}}); }
    void BrowseReply(uint64_t, bool add, uint32_t ifIndex, const std::string& instance) override {
        EXPECT_EQ(ifIndex, kIf);
        events.push_back({add ? "browse+" : "browse-", instance, {}});
    }
    void QueryReply(uint64_t, bool add, uint32_t, const DnsName& name, uint16_t, uint16_t,
                    const std::vector<uint8_t>& rdata, uint32_t) override {
        events.push_back({add ? "query+" : "query-", name.ToText(), rdata});
    }
    void Log(const std::string& line) override { logs.push_back(line); }

    void AdvanceTo(uint64_t until) { RunUntil(engine, now, until); }

    std::vector<uint8_t> AnswerBytes(const Packet& request, uint16_t rcode, std::vector<DnsRecord> answers = {},
                                     uint16_t extraFlags = 0) {
        return ServerAnswer(server, UnixSeconds(), request.message, rcode, std::move(answers), extraFlags);
    }
    void Answer(const Packet& request, uint16_t rcode, std::vector<DnsRecord> answers = {}, uint16_t extraFlags = 0) {
        std::vector<uint8_t> bytes = AnswerBytes(request, rcode, std::move(answers), extraFlags);
        engine.Receive(bytes.data(), bytes.size(), false, now);
    }
    const Packet* Last(const std::function<bool(const Packet&)>& pred) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (pred(*it)) return &*it;
        return nullptr;
    }
    // Moves time on in 100 ms steps until a packet that `pred` accepts is
    // sent (within `limitMs`).
    const Packet* AdvanceUntilSent(const std::function<bool(const Packet&)>& pred, uint64_t limitMs) {
        const uint64_t until = now + limitMs;
        size_t seen = sent.size();
        while (now < until) {
            AdvanceTo(now + 100);
            for (; seen < sent.size(); ++seen)
                if (pred(sent[seen])) return &sent[seen];
        }
        return nullptr;
    }
    const Packet* LastUpdate() const { return Last([](const Packet& p) { return p.IsUpdate(); }); }
    const Packet* LastQuery(const DnsName& name, uint16_t type) const {
        return Last([&](const Packet& p) {
            return !p.IsUpdate() && p.message.questions.size() == 1 && p.message.questions[0].name.Equals(name) &&
                   p.message.questions[0].type == type;
        });
    }
    std::vector<Event> EventsOf(const std::string& kind) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    static const DnsRecord* Find(const std::vector<DnsRecord>& records, const DnsName& name, uint16_t type,
                                 uint16_t rclass) {
        for (const auto& r : records)
            if (r.type == type && r.rclass == rclass && r.name.Equals(name)) return &r;
        return nullptr;
    }
    static DnsRecord Rr(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata) {
        DnsRecord r;
        r.name = name;
        r.type = type;
        r.ttl = 120;
        r.rdata = std::move(rdata);
        return r;
    }
    static DnsRecord Ptr(const char* instance) {
        return Rr(kTypeInZone, dns::kTypePtr, Wire(kTypeInZone.Child(instance)));
    }
    static DnsRecord Srv(const char* instance, const char* target) {
        std::vector<uint8_t> rdata = {0, 0, 0, 0, 0x13, 0x88};
        Name(target).AppendWire(rdata);
        return Rr(kTypeInZone.Child(instance), dns::kTypeSrv, rdata);
    }
    static DnsRecord Lease(const char* instance, const char* stamp) {
        std::vector<uint8_t> rdata = {static_cast<uint8_t>(std::strlen(stamp))};
        rdata.insert(rdata.end(), stamp, stamp + std::strlen(stamp));
        return Rr(kTypeInZone.Child(instance).Child("_lease"), dns::kTypeTxt, rdata);
    }
    // Registers "Vector" and answers its claim with NOERROR.
    void Establish() {
        engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
        engine.Run(now);
        ASSERT_NE(LastUpdate(), nullptr);
        Answer(*LastUpdate(), 0);
        ASSERT_EQ(EventsOf("registered").size(), 1u);
        sent.clear();
    }
    // Browses and answers the first poll with these instances.
    void BrowseWith(std::vector<DnsRecord> answers) {
        engine.Browse(2, kType, now);
        engine.Run(now);
        ASSERT_NE(LastQuery(kTypeInZone, dns::kTypePtr), nullptr);
        Answer(*LastQuery(kTypeInZone, dns::kTypePtr), 0, std::move(answers));
    }
    bool LogsMention(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    uint64_t now = 1000;
    std::vector<Packet> sent;
    std::vector<Packet> serialQueries;  // the zone's SOA, read by the poller beside everything else
    std::vector<Event> events;
    std::vector<std::string> logs;
    TsigSigner server{Name("vorqa-key."), TsigAlgorithm::HmacSha256, Secret(kSecret.data(), kSecret.size()),
                      &TestHmac::Compute};
    WideAreaEngine engine{*this, *this, &TestHmac::Compute, 15};
};

}  // namespace wide_area_test
