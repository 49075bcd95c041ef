// The wide-area engine through its seams, shared by the tests of its parts:
// packets to the DNS server recorded, the server's answers made here
// (signed with the same key), time moved by hand. The recorded bytes are
// ones that BIND 9.18 accepted and answered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "DnsUpdateWriter.h"
#include "FakeZone.h"
#include "RunUntil.h"
#include "TestHmac.h"
#include "WideAreaEngine.h"

namespace wide_area_test {

inline DnsName Name(const char* text) { return *DnsName::FromText(text); }

inline std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

// The key of the recording: "tsig-keygen -a hmac-sha256 vorqa-key", a key
// made for this test only.
inline const std::vector<uint8_t> kSecret =
    Hex("0d469a08e4ed357e6fa00ba7ee6b204a2a42cc5e981e0a59efb968da47d4db55");
inline constexpr uint64_t kRecordedAt = 1798641391;
inline constexpr uint32_t kAddress = 0x0A51010A;  // 10.81.1.10
inline constexpr uint32_t kIf = 2;
inline const std::string kMachineId = "{6b5f0a2e-1c1d-4b1e-9a53-0c0ffee00001}";
inline const DnsName kType = Name("_vok-tu._tcp");
inline const DnsName kTypeInZone = Name("_vok-tu._tcp.lab.example.");

// Our first two UPDATEs for "Vector" (seed 15, machine kMachineId, signed
// at kRecordedAt): the host name's claim and then the service's, each of
// which BIND 9.18 applied (dig showed every record afterwards), and BIND's
// signed NOERROR answers to them (no Update Lease option in their OPT).
inline const char* const kClaimHost =
    "0b0c28000001000100030002036c6162076578616d706c6500000600010576686f7374c00c00ff00fe000000000000c01d0001000100"
    "00007800040a51010a065f6c65617365c01d001000ff000000000000c03f00100001000000780027266f776e65723d38636437666336"
    "6235663865323531313934633933656363366266343036326200002904d000000000000800020004000001c209766f7271612d6b6579"
    "0000fa00ff00000000003d0b686d61632d7368613235360000006b3516ef012c00204890fcc1b717d6aa428810b4217c04a4f4ebaf41"
    "2436279d833470b276066caa0b0c00000000";
inline const char* const kBindHostAnswer =
    "0b0ca8000001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa00"
    "ff00000000003d0b686d61632d7368613235360000006b3516ef012c00206bbcd457c29c27c7ca68e317b9744b8b43e230e1dcb6aab1"
    "b214a926abbd485a0b0c00000000";
inline const char* const kClaimVector =
    "432628000001000100050002036c6162076578616d706c65000006000106566563746f72075f766f6b2d7475045f746370c00c00ff00"
    "fe000000000000c024000c000100000078002106566563746f72075f766f6b2d7475045f746370036c6162076578616d706c6500c01d"
    "002100010000007800190000000013880576686f7374036c6162076578616d706c6500c01d0010000100000078000605613d31623206"
    "5f6c65617365c01d001000ff000000000000c0a100100001000000780041266f776e65723d3936323963366138303439663332336665"
    "373533616131326566623639623838196c656173653d313739383634313339312d323231303163343800002904d00000000000080002"
    "0004000001c209766f7271612d6b65790000fa00ff00000000003d0b686d61632d7368613235360000006b3516ef012c0020f0f78446"
    "bb90a812938e69576f11c19728611d3b4038397cbaca48810a7d7f83432600000000";
inline const char* const kBindAnswer =
    "4326a8000001000000000002036c6162076578616d706c65000006000100002904d000000000000009766f7271612d6b65790000fa00"
    "ff00000000003d0b686d61632d7368613235360000006b3516ef012c0020aa576ba2ce0a034b712a9a4ae40d15259437a0a364e899b5"
    "3eef07f8711ea1b8432600000000";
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

inline DnsRecord Rr(const DnsName& name, uint16_t type, std::vector<uint8_t> rdata) {
    DnsRecord r;
    r.name = name;
    r.type = type;
    r.ttl = 120;
    r.rdata = std::move(rdata);
    return r;
}

// The zone and key of the recording.
inline WideAreaSettings LabSettings() {
    WideAreaSettings settings;
    settings.domain = Name("lab.example.");
    settings.keyName = Name("vorqa-key.");
    settings.secret = Secret(kSecret.data(), kSecret.size());
    return settings;
}

class WideAreaFixture : public ::testing::Test, public WideAreaTransport, public MdnsListener {
protected:
    void SetUp() override {
        engine.SetMachineId(kMachineId);
        engine.Configure(LabSettings(), now);
        engine.SetHost("vhost", kAddress, kIf, now);
    }

    void SendUdp(const std::vector<uint8_t>& bytes) override { Record(bytes, false); }
    void SendTcp(const std::vector<uint8_t>& bytes) override { Record(bytes, true); }
    void EndExchange(uint16_t id) override { ended.push_back(id); }
    uint64_t UnixSeconds() override { return kRecordedAt + (now - 1000) / 1000; }
    // The ids of the recording (BIND saw these).
    uint16_t RandomId() override { return static_cast<uint16_t>(ids() >> 8); }
    void Record(const std::vector<uint8_t>& bytes, bool tcp) {
        Packet p{now, tcp, bytes, {}};
        ASSERT_EQ(DnsMessageParser::Parse(bytes.data(), bytes.size(), p.message), DnsMessageParser::Result::Ok);
        const bool serial =
            !p.IsUpdate() && p.message.questions.size() == 1 && p.message.questions[0].type == dns::kTypeSoa;
        (serial ? serialQueries : sent).push_back(std::move(p));
    }
    void RegisterReply(uint64_t, const std::string& instance) override {
        events.push_back({"registered", instance, {}});
    }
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
    void Answer(const Packet& request, uint16_t rcode, std::vector<DnsRecord> answers = {},
                uint16_t extraFlags = 0, bool overTcp = false) {
        std::vector<uint8_t> bytes = AnswerBytes(request, rcode, std::move(answers), extraFlags);
        engine.Receive(bytes.data(), bytes.size(), overTcp, now);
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
    const Packet* LastUpdate() const {
        return Last([](const Packet& p) { return p.IsUpdate(); });
    }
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
    // Registers "Vector" and answers the claims of the host name and of the
    // service with NOERROR.
    void Establish() {
        engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
        for (int claim = 0; claim < 2; ++claim) {
            engine.Run(now);
            ASSERT_NE(LastUpdate(), nullptr);
            Answer(*LastUpdate(), 0);
        }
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
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    uint64_t now = 1000;
    std::vector<Packet> sent;
    std::vector<Packet> serialQueries;  // the zone's SOA, read by the poller beside everything else
    std::vector<Event> events;
    std::vector<std::string> logs;
    std::vector<uint16_t> ended;
    std::minstd_rand ids{15};
    TsigSigner server{Name("vorqa-key."), TsigAlgorithm::HmacSha256, Secret(kSecret.data(), kSecret.size()),
                      &TestHmac::Compute};
    WideAreaEngine engine{*this, *this, &TestHmac::Compute, 15};
};

}  // namespace wide_area_test
