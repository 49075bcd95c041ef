// The fixture of the mDNS engine's tests: packets in through Receive,
// packets out through a recording transport, time moved by hand. The
// responder's, the querier's, the cache's and the parser's tests share it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DnsMessageParser.h"
#include "DnsMessageWriter.h"
#include "MdnsEngine.h"
#include "RunUntil.h"

inline constexpr uint32_t kIf = 2;
inline constexpr uint32_t kOurAddress = 0x0A000001;   // 10.0.0.1
inline constexpr uint32_t kPeerAddress = 0x0A000063;  // 10.0.0.99

inline DnsName Name(const char* text) { return *DnsName::FromText(text); }
inline const DnsName kType = Name("_vok-tu._tcp.local.");

inline std::vector<uint8_t> Wire(const DnsName& name) {
    std::vector<uint8_t> out;
    name.AppendWire(out);
    return out;
}

inline DnsRecord Record(const DnsName& name, uint16_t type, uint32_t ttl, std::vector<uint8_t> rdata, bool flush) {
    DnsRecord r;
    r.name = name;
    r.type = type;
    r.ttl = ttl;
    r.rdata = std::move(rdata);
    r.cacheFlush = flush;
    return r;
}
inline DnsRecord Ptr(const char* instance, uint32_t ttl) {
    return Record(kType, dns::kTypePtr, ttl, Wire(kType.Child(instance)), false);
}
inline DnsRecord Txt(const char* instance, std::vector<uint8_t> data, uint32_t ttl) {
    return Record(kType.Child(instance), dns::kTypeTxt, ttl, std::move(data), true);
}
inline DnsRecord Srv(const char* instance, uint16_t port, const char* target) {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    Name(target).AppendWire(rdata);
    return Record(kType.Child(instance), dns::kTypeSrv, 120, rdata, true);
}
inline DnsMessage Response(std::vector<DnsRecord> answers) {
    DnsMessage m;
    m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    m.answers = std::move(answers);
    return m;
}
inline DnsMessage Question(const DnsName& name, uint16_t type, std::vector<DnsRecord> known = {}) {
    DnsMessage m;
    m.questions.push_back(DnsQuestion{name, type, dns::kClassIn, false});
    m.answers = std::move(known);
    return m;
}

struct Sent {
    uint64_t at;
    DnsMessage message;
    bool unicast = false;
    MdnsSource to;  // of a unicast packet
    IpFamily family = IpFamily::V4;
};

struct Event {
    std::string kind;  // "registered", "browse+", "browse-", "query+", "query-"
    uint64_t op;
    std::string name;
    std::vector<uint8_t> rdata;
    uint64_t at;
};

class EngineTest : public ::testing::Test, public MdnsTransport, public MdnsListener {
protected:
    void SetUp() override { engine.SetInterfaces({MdnsInterface{kIf, kOurAddress, 0xFFFFFF00}}, now); }

    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override {
        Sent s{now, {}, false, {}, iface.family};
        ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), s.message), DnsMessageParser::Result::Ok);
        sent.push_back(std::move(s));
    }
    void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) override {
        Sent s{now, {}, true, to, iface.family};
        ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), s.message), DnsMessageParser::Result::Ok);
        sent.push_back(std::move(s));
    }
    void RegisterReply(uint64_t op, const std::string& instance) override {
        events.push_back({"registered", op, instance, {}, now});
    }
    void BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) override {
        EXPECT_EQ(ifIndex, kIf);
        events.push_back({add ? "browse+" : "browse-", op, instance, {}, now});
    }
    void QueryReply(uint64_t op, bool add, uint32_t, const DnsName& name, uint16_t, uint16_t,
                    const std::vector<uint8_t>& rdata, uint32_t) override {
        events.push_back({add ? "query+" : "query-", op, name.ToText(), rdata, now});
    }
    void Log(const std::string& line) override { logs.push_back(line); }

    // Runs everything due up to `until`, step by step.
    void AdvanceTo(uint64_t until) { RunUntil(engine, now, until); }
    // A host that claims each name `probing` probes for (a question whose
    // name `ours` picks), with the record `claim` makes of it, until 1000
    // conflicts (or 3000 rounds); a round without a probe waits out the
    // back-off. Gives the number of conflicts and the longest first label
    // probed.
    std::pair<size_t, size_t> ClaimEveryProbe(MdnsEngine& probing, const std::function<bool(const DnsName&)>& ours,
                                              const std::function<DnsRecord(const DnsName&)>& claim) {
        size_t conflicts = 0;
        size_t longest = 0;
        for (int round = 0; round < 3000 && conflicts < 1000; ++round) {
            RunUntil(probing, now, now + 300);
            std::vector<DnsName> probed;
            for (const auto& s : sent)
                if (!s.message.IsResponse() && !s.message.questions.empty() && ours(s.message.questions[0].name))
                    probed.push_back(s.message.questions[0].name);
            sent.clear();
            if (probed.empty()) {
                RunUntil(probing, now, now + 5000);
                continue;
            }
            longest = std::max(longest, probed.back().Labels()[0].size());
            std::vector<uint8_t> bytes = DnsMessageWriter::Write(Response({claim(probed.back())}));
            probing.Receive(MdnsSource{kIf, kPeerAddress, 5353}, bytes.data(), bytes.size(), now);
            ++conflicts;
        }
        return {conflicts, longest};
    }
    void Inject(const DnsMessage& message, uint16_t port = 5353, uint32_t from = kPeerAddress) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(message);
        engine.Receive(MdnsSource{kIf, from, port}, bytes.data(), bytes.size(), now);
    }
    std::vector<Sent> Matching(const std::function<bool(const DnsMessage&)>& pred) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (pred(s.message)) out.push_back(s);
        return out;
    }
    static bool IsProbeFor(const DnsMessage& m, const DnsName& name) {
        return !m.IsResponse() && !m.authorities.empty() && m.questions.size() == 1 &&
               m.questions[0].name.Equals(name);
    }
    static const DnsRecord* Find(const std::vector<DnsRecord>& records, const DnsName& name, uint16_t type) {
        for (const auto& r : records)
            if (r.type == type && r.name.Equals(name)) return &r;
        return nullptr;
    }
    static bool Announces(const DnsMessage& m, const DnsName& full) {
        const DnsRecord* srv = Find(m.answers, full, dns::kTypeSrv);
        return m.IsResponse() && srv != nullptr && srv->ttl > 0;
    }
    // The records of the responses multicast in [from, to], answers and
    // additionals, with the given name and type.
    std::vector<DnsRecord> MulticastIn(uint64_t from, uint64_t to, const DnsName& name, uint16_t type) const {
        std::vector<DnsRecord> out;
        for (const auto& s : sent)
            if (s.at >= from && s.at <= to && !s.unicast && s.message.IsResponse())
                for (const auto* section : {&s.message.answers, &s.message.additionals})
                    for (const auto& r : *section)
                        if (r.type == type && r.name.Equals(name)) out.push_back(r);
        return out;
    }
    std::vector<Event> EventsOf(const std::string& kind) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Registers "Svc" and runs until it stands.
    void Establish() {
        engine.Register(1, 0, "Svc", kType, 5000, {3, 'a', '=', '1'}, now);
        AdvanceTo(now + 3000);
        ASSERT_EQ(EventsOf("registered").size(), 1u);
        sent.clear();
    }

    uint64_t now = 1000;
    std::vector<Sent> sent;
    std::vector<Event> events;
    std::vector<std::string> logs;
    MdnsEngine engine{*this, *this, "host", 7, now};
};
