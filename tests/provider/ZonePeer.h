// One computer's wide-area engine against a FakeZone: every packet it sends
// is answered by the zone at once, as a near server would. Several peers on
// one zone are several computers of a site; RunPeers moves their common
// clock. The peer keeps what it sent (for counting and replaying), what it
// reported and what it logged.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DnsMessageParser.h"
#include "FakeZone.h"
#include "TestHmac.h"
#include "WideAreaEngine.h"

class ZonePeer : public WideAreaTransport, public MdnsListener {
public:
    struct Sent {
        uint64_t at;
        std::vector<uint8_t> bytes;
        DnsMessage message;
        bool IsUpdate() const { return ((message.flags >> 11) & 0xF) == dns::kOpcodeUpdate; }
    };

    // `machineId` is what tells cloned computers apart; `host` their
    // computer name, which clones share.
    ZonePeer(FakeZone& zone, const WideAreaSettings& settings, const std::string& machineId,
             const std::string& host, uint32_t address, uint32_t seed, uint64_t unixBase)
        : zone_(zone),
          server_(settings.keyName, settings.algorithm, settings.secret, &TestHmac::Compute),
          unixBase_(unixBase),
          ids_(seed),
          engine(*this, *this, &TestHmac::Compute, seed) {
        engine.SetMachineId(machineId);
        engine.Configure(settings, now);
        engine.SetHost(host, address, 2, now);
    }

    void SendUdp(const std::vector<uint8_t>& bytes) override { Queue(bytes); }
    void SendTcp(const std::vector<uint8_t>& bytes) override { Queue(bytes); }
    void EndExchange(uint16_t) override {}
    uint64_t UnixSeconds() override { return unixBase_ + now / 1000; }
    // Each peer its own sequence, as two computers' generators would give.
    uint16_t RandomId() override { return static_cast<uint16_t>(ids_() >> 8); }
    void RegisterReply(uint64_t, const std::string& instance) override { registered.push_back(instance); }
    void BrowseReply(uint64_t, bool add, uint32_t, const std::string& instance) override {
        if (add)
            listed.push_back(instance);
        else
            listed.erase(std::remove(listed.begin(), listed.end(), instance), listed.end());
    }
    void QueryReply(uint64_t, bool, uint32_t, const DnsName&, uint16_t, uint16_t, const std::vector<uint8_t>&,
                    uint32_t) override {}
    void Log(const std::string& line) override { logs.push_back(line); }

    // Runs the engine at `at` and answers what it sends until it is quiet.
    void Step(uint64_t at) {
        now = at;
        engine.Run(now);
        for (size_t turn = 0; !pending_.empty(); ++turn) {
            ASSERT_LT(turn, 1000u) << "the engine does not stop sending";
            std::vector<std::vector<uint8_t>> batch;
            batch.swap(pending_);
            for (const auto& bytes : batch) {
                DnsMessage request;
                DnsMessageParser::Parse(bytes.data(), bytes.size(), request);
                std::vector<uint8_t> answer = zone_.Answer(request, server_, UnixSeconds());
                engine.Receive(answer.data(), answer.size(), false, now);
            }
            engine.Run(now);
        }
    }
    size_t Updates() const {
        return std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.IsUpdate(); });
    }
    size_t UpdatesSince(uint64_t since) const {
        return std::count_if(sent.begin(), sent.end(),
                             [&](const Sent& s) { return s.IsUpdate() && s.at >= since; });
    }
    bool Logged(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    uint64_t now = 0;
    std::vector<Sent> sent;
    std::vector<std::string> registered;
    std::vector<std::string> listed;
    std::vector<std::string> logs;

private:
    void Queue(const std::vector<uint8_t>& bytes) {
        Sent s{now, bytes, {}};
        DnsMessageParser::Parse(bytes.data(), bytes.size(), s.message);
        sent.push_back(std::move(s));
        pending_.push_back(bytes);
    }

    FakeZone& zone_;
    TsigSigner server_;
    uint64_t unixBase_;
    std::minstd_rand ids_;
    std::vector<std::vector<uint8_t>> pending_;

public:
    WideAreaEngine engine;
};

// Moves every peer on to `until` in steps of `stepMs`.
inline void RunPeers(const std::vector<ZonePeer*>& peers, uint64_t from, uint64_t until, uint64_t stepMs = 100) {
    for (uint64_t at = from; at <= until; at += stepMs)
        for (ZonePeer* peer : peers) peer->Step(at);
}
