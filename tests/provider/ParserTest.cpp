// The DNS message parser and names: refusals of malformed packets, where
// each record lies, and the escaped text form of names.
#include <cstdio>

#include "DropCounter.h"
#include "EngineTest.h"
#include "NameKey.h"

namespace {

// Each row spoils a valid response (header, then the PTR record
// "_vok-tu._tcp.local. PTR Peer.<compressed>") in one way.
TEST_F(EngineTest, MalformedPacketsAreDroppedAndLogged) {
    std::vector<uint8_t> valid = DnsMessageWriter::Write(Response({Ptr("Peer", 4500)}));
    // Offsets: 12 owner name (20 bytes), 32 type, 34 class, 36 TTL, 40 rdlength,
    // 42 rdata (the target, uncompressed: 25 bytes).
    ASSERT_EQ(valid.size(), 67u);
    ASSERT_EQ(valid[40] * 256 + valid[41], 25);
    using R = DnsMessageParser::Result;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        R expected;
    } cases[] = {
        {"truncated header", [](auto& p) { p.resize(7); }, R::TruncatedHeader},
        {"record count past the end", [](auto& p) { p[7] = 9; }, R::CountsPastEnd},
        {"label past the end",
         [](auto& p) {
             p.resize(20);
             p[6] = 0;
             p[7] = 0;
             p[5] = 1;
         },
         R::LabelPastEnd},
        {"pointer loop",
         [](auto& p) {
             p[41] = 2;
             p[42] = 0xC0;
             p[43] = 42;
             p.resize(44);
         },
         R::PointerForward},
        {"forward pointer",
         [](auto& p) {
             p[12] = 0xC0;
             p[13] = 40;
         },
         R::PointerForward},
        {"fixed fields past the end", [](auto& p) { p.resize(35); }, R::FieldsPastEnd},
        {"oversize rdlength",
         [](auto& p) {
             p[40] = 0x01;
             p[41] = 0x00;
         },
         R::RdataPastEnd},
        {"rdlength shorter than the name",
         [](auto& p) {
             p[41] = 5;
             p.resize(47);
         },
         R::BadRdata},
        {"reserved label type", [](auto& p) { p[12] = 0x80; }, R::BadLabelType},
        {"over 9000 bytes", [](auto& p) { p.resize(9001); }, R::TooLarge},
    };
    engine.Browse(5, 0, kType, now);
    for (const auto& c : cases) {
        std::vector<uint8_t> packet = valid;
        c.spoil(packet);
        DnsMessage parsed;
        EXPECT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), parsed), c.expected) << c.what;
        AdvanceTo(now + DropCounter::kIntervalMs);
        logs.clear();
        engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, packet.data(), packet.size(), now);
        EXPECT_TRUE(events.empty()) << c.what;
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_EQ(logs[0], std::string("dnssd: dropped 1 malformed packets (the latest: ") +
                               DnsMessageParser::ResultText(c.expected) + ")")
            << c.what;
    }
    engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, valid.data(), valid.size(), now);
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
}

TEST(DnsMessageParserTest, ReportsWhereEachRecordLies) {
    DnsMessage message = Response({Ptr("Peer", 4500), Txt("Peer", {3, 'a', '=', 'b'}, 4500)});
    message.additionals.push_back(Srv("Peer", 5000, "host.local."));
    std::vector<uint8_t> packet = DnsMessageWriter::Write(message);
    DnsMessage parsed;
    ASSERT_EQ(DnsMessageParser::Parse(packet.data(), packet.size(), parsed), DnsMessageParser::Result::Ok);
    ASSERT_EQ(parsed.answers.size(), 2u);
    ASSERT_EQ(parsed.additionals.size(), 1u);
    // The PTR record takes bytes 12 to 67 (see the malformed packets' offsets).
    EXPECT_EQ(parsed.answers[0].wireStart, 12u);
    EXPECT_EQ(parsed.answers[0].wireEnd, 67u);
    EXPECT_EQ(parsed.answers[1].wireStart, 67u);
    EXPECT_EQ(parsed.additionals[0].wireStart, parsed.answers[1].wireEnd);
    EXPECT_EQ(parsed.additionals[0].wireEnd, packet.size());
}

TEST_F(EngineTest, AFloodOfMalformedPacketsIsLoggedOnceASecondWithTheCount) {
    const std::vector<uint8_t> junk(7, 0xFF);
    for (int i = 0; i < 3000; ++i) {
        engine.Receive(MdnsSource{kIf, kPeerAddress, 5353}, junk.data(), junk.size(), now);
        if (i % 100 == 99) AdvanceTo(now + 50);  // 3000 packets in 1.5 s
    }
    AdvanceTo(now + 2000);
    std::vector<std::string> lines;
    for (const auto& line : logs)
        if (line.find("malformed") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"dnssd: dropped 1 malformed packets (the latest: truncated header)",
                                        "dnssd: dropped 1999 malformed packets (the latest: truncated header)",
                                        "dnssd: dropped 1000 malformed packets (the latest: truncated header)"}));
}

// RFC 6763 section 4.1.1: a C string would cut "good node 20\0evil" to the
// name of the real peer, and a line break would reach the host's texts.
TEST_F(EngineTest, InstanceNamesWithControlBytesAreRefused) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("good node 20", 4500)}));
    ASSERT_EQ(EventsOf("browse+").size(), 1u);
    for (const std::string& bytes :
         {std::string("\0evil", 5), std::string("\r\nX"), std::string("\x1f"), std::string("\x7f")}) {
        const std::string forged = "good node 20" + bytes;
        DnsRecord ptr = Record(kType, dns::kTypePtr, 4500, Wire(kType.Child(forged)), false);
        Inject(Response({ptr, Record(kType.Child(forged), dns::kTypeTxt, 4500, {3, 'G', '=', 'x'}, true)}));
        ptr.ttl = 0;
        Inject(Response({ptr}));
        AdvanceTo(now + 1500);
    }
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_TRUE(EventsOf("browse-").empty());
    // Every refused record is counted in the lines of the drop counter.
    size_t refused = 0;
    for (const auto& line : logs) {
        size_t count = 0;
        if (std::sscanf(line.c_str(), "dnssd: dropped %zu records (the latest: a control byte in a name)",
                        &count) == 1)
            refused += count;
    }
    EXPECT_EQ(refused, 4u * 3u);
}

TEST(DnsNameTest, TextFormsRoundTripWithEscapes) {
    struct Case {
        const char* text;
        std::vector<std::string> labels;
        const char* back;
    } cases[] = {
        {"My\\.Name._x._tcp.local.", {"My.Name", "_x", "_tcp", "local"}, "My\\.Name._x._tcp.local."},
        {"a\\032b.local", {"a b", "local"}, "a\\032b.local."},
        {"back\\\\slash.local.", {"back\\slash", "local"}, "back\\\\slash.local."},
    };
    for (const auto& c : cases) {
        auto name = DnsName::FromText(c.text);
        ASSERT_TRUE(name) << c.text;
        EXPECT_EQ(name->Labels(), c.labels) << c.text;
        EXPECT_EQ(name->ToText(), c.back) << c.text;
    }
    const std::string longLabel(64, 'x');
    for (std::string bad : {"a..b", ".a", "a\\", "a\\25", "a\\300.b", longLabel.c_str()})
        EXPECT_FALSE(DnsName::FromText(bad)) << bad;
}

// A map keyed by names' keys finds a name by its labels (or its parent's)
// as it would by its key: in any case, and never a name whose labels only
// spell the same text.
TEST(DnsNameTest, KeyedMapsFindNamesByTheirLabels) {
    NameKeyMap<int> map;
    map.emplace(DnsName::FromText("Peer-1._vok-tu._tcp.local.")->Key(), 1);
    map.emplace(DnsName::FromText("_vok-tu._tcp.local.")->Key(), 2);
    map.emplace(DnsName::FromText("a.bc.local.")->Key(), 3);
    struct Case {
        const char* name;
        bool parent;
        int found;  // 0: not found
    } cases[] = {
        {"peer-1._VOK-TU._tcp.local.", false, 1},
        {"x._vok-tu._tcp.LOCAL.", true, 2},
        {"peer-1._vok-tu._tcp.local.", true, 2},
        {"a.bc.local.", false, 3},
        {"ab.c.local.", false, 0},
        {"abc.local.", false, 0},
        {"a.bc.local.x.", false, 0},
        {"bc.local.", false, 0},
        {"peer-2._vok-tu._tcp.local.", false, 0},
    };
    for (const auto& c : cases) {
        DnsName name = *DnsName::FromText(c.name);
        auto found = map.find(c.parent ? NameLabels::ParentOf(name) : NameLabels::Of(name));
        EXPECT_EQ(found == map.end() ? 0 : found->second, c.found) << c.name;
        if (c.found != 0 && !c.parent) {
            EXPECT_EQ(NameKeyHash{}(NameLabels::Of(name)), NameKeyHash{}(name.Key())) << c.name;
        }
    }
    NameKeySet keys;
    AddKey(keys, *DnsName::FromText("A.local."));
    AddKey(keys, *DnsName::FromText("a.LOCAL."));
    EXPECT_EQ(keys.size(), 1u);
}

}  // namespace
