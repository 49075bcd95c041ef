// IPv6 beside IPv4 in the mDNS engine: both families on one link, their
// address records, and the short text form of IPv6 addresses.
#include <set>

#include "EngineTest.h"

namespace {

const Ipv6Bytes kOurLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0xff, 0xfe, 0, 0, 1};
const Ipv6Bytes kOurGlobal = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Ipv6Bytes kPeerLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0xff, 0xfe, 0, 0, 0x63};
const MdnsInterface kLink4{kIf, kOurAddress, 0xFFFFFF00};
const MdnsInterface kLink6 = MdnsInterface::Ipv6(kIf, {kOurLinkLocal, kOurGlobal});

std::vector<uint8_t> Bytes(const Ipv6Bytes& address) {
    return std::vector<uint8_t>(address.begin(), address.end());
}

// One link with an IPv4 address and two IPv6 addresses.
class DualStackTest : public EngineTest {
protected:
    void SetUp() override { engine.SetInterfaces({kLink4, kLink6}, now); }
    void Inject6(const DnsMessage& message, const Ipv6Bytes& from = kPeerLinkLocal) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(message);
        engine.Receive(MdnsSource::Ipv6(kIf, from, 5353), bytes.data(), bytes.size(), now);
    }
    std::vector<Sent> On(IpFamily family, const std::function<bool(const DnsMessage&)>& pred) const {
        std::vector<Sent> out;
        for (const auto& s : Matching(pred))
            if (s.family == family) out.push_back(s);
        return out;
    }
    // The host's address records in a section, as (type, rdata).
    static std::set<std::pair<uint16_t, std::vector<uint8_t>>> Addresses(const std::vector<DnsRecord>& records) {
        std::set<std::pair<uint16_t, std::vector<uint8_t>>> out;
        for (const auto& r : records)
            if ((r.type == dns::kTypeA || r.type == dns::kTypeAaaa) && r.name.Equals(Name("host.local.")))
                out.insert({r.type, r.rdata});
        return out;
    }
    const std::set<std::pair<uint16_t, std::vector<uint8_t>>> all{
        {dns::kTypeA, {10, 0, 0, 1}}, {dns::kTypeAaaa, Bytes(kOurLinkLocal)}, {dns::kTypeAaaa, Bytes(kOurGlobal)}};
};

// Probes, announcements and queries go out on both families; every
// announcement carries the host's addresses of both (RFC 6762 section 6.2).
TEST_F(DualStackTest, ProbesAnnouncementsAndQueriesGoOverBothFamilies) {
    engine.Browse(5, 0, kType, now);
    AdvanceTo(now + 500);
    for (IpFamily family : {IpFamily::V4, IpFamily::V6})
        EXPECT_EQ(On(family,
                     [](const DnsMessage& m) {
                         return !m.IsResponse() && !m.questions.empty() && m.questions[0].name.Equals(kType);
                     })
                      .size(),
                  1u);
    Establish();
    for (IpFamily family : {IpFamily::V4, IpFamily::V6}) {
        SCOPED_TRACE(static_cast<int>(family));
        sent.clear();
        engine.Register(2, 0, "Two", kType, 5001, {0}, now);
        AdvanceTo(now + 3000);
        EXPECT_EQ(On(family, [](const DnsMessage& m) { return IsProbeFor(m, kType.Child("Two")); }).size(), 3u);
        auto announcements = On(family, [](const DnsMessage& m) { return Announces(m, kType.Child("Two")); });
        ASSERT_EQ(announcements.size(), 2u);
        EXPECT_EQ(Addresses(announcements[0].message.additionals), all);
        engine.Cancel(2);
    }
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(),
                             [](const std::string& l) { return l.find("taken") != std::string::npos; }));
}

// A question over either family for either address type of the host is
// answered over that family, with the other type as additionals.
TEST_F(DualStackTest, AddressQuestionsAreAnsweredOverTheFamilyTheyCameBy) {
    AdvanceTo(now + 3000);
    struct Case {
        IpFamily by;
        uint16_t type;
    } cases[] = {{IpFamily::V4, dns::kTypeA},
                 {IpFamily::V4, dns::kTypeAaaa},
                 {IpFamily::V6, dns::kTypeA},
                 {IpFamily::V6, dns::kTypeAaaa}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.by)) + "/" + std::to_string(c.type));
        AdvanceTo(now + 1500);  // past the one-second spacing of earlier answers
        sent.clear();
        if (c.by == IpFamily::V6)
            Inject6(Question(Name("host.local."), c.type));
        else
            Inject(Question(Name("host.local."), c.type));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].family, c.by);
        auto answered = Addresses(sent[0].message.answers);
        auto extra = Addresses(sent[0].message.additionals);
        for (const auto& address : all) {
            bool asked = address.first == c.type;
            EXPECT_EQ(answered.count(address), asked ? 1u : 0u);
            EXPECT_EQ(extra.count(address), asked ? 0u : 1u);
        }
    }
}

// A peer heard over both families is one instance of the interface: one add,
// and one remove after its goodbyes on both.
TEST_F(DualStackTest, APeerHeardOverBothFamiliesIsOneInstance) {
    engine.Browse(5, 0, kType, now);
    Inject(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    Inject6(Response({Ptr("Peer", 4500), Srv("Peer", 1, "peer.local.")}));
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    AdvanceTo(now + 500);
    Inject6(Response({Ptr("Peer", 0)}));
    Inject(Response({Ptr("Peer", 0)}));
    AdvanceTo(now + 3500);
    EXPECT_EQ(EventsOf("browse+").size(), 1u);
    EXPECT_EQ(EventsOf("browse-").size(), 1u);
}

// A host of IPv6 only answers a question for its A record with an NSEC
// record that names the AAAA type it has (RFC 6762 section 6.1), over IPv6.
TEST_F(DualStackTest, AHostOfIPv6OnlyAnswersAWithNsec) {
    engine.SetInterfaces({kLink6}, now);
    AdvanceTo(now + 3000);
    sent.clear();
    Inject6(Question(Name("host.local."), dns::kTypeA));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].family, IpFamily::V6);
    const DnsRecord* nsec = Find(sent[0].message.answers, Name("host.local."), dns::kTypeNsec);
    ASSERT_NE(nsec, nullptr);
    EXPECT_EQ(Find(sent[0].message.answers, Name("host.local."), dns::kTypeA), nullptr);
    // The next name (the host's own), then window 0 with its bitmap.
    std::vector<uint8_t> bitmap(nsec->rdata.begin() + static_cast<long>(Wire(Name("host.local.")).size()) + 2,
                                nsec->rdata.end());
    ASSERT_GE(bitmap.size(), 4u);
    EXPECT_EQ(bitmap[0] & 0x40, 0);  // no A (type 1)
    EXPECT_NE(bitmap[3] & 0x08, 0);  // AAAA (type 28)
    EXPECT_EQ(Addresses(sent[0].message.additionals),
              (std::set<std::pair<uint16_t, std::vector<uint8_t>>>{{dns::kTypeAaaa, Bytes(kOurLinkLocal)},
                                                                   {dns::kTypeAaaa, Bytes(kOurGlobal)}}));
}

// Our own packets that come back over IPv6 are ours: no conflict, and the
// host's IPv6 link-local address arriving late (as it does, about 2 s after
// the link) is announced on the link in use without probing again.
TEST_F(EngineTest, IPv6ThatComesToALinkInUseIsAnnouncedWithoutProbing) {
    Establish();
    engine.SetInterfaces({kLink4, kLink6}, now);
    EXPECT_TRUE(Matching([](const DnsMessage& m) { return !m.IsResponse() && !m.authorities.empty(); }).empty());
    auto announced = Matching([](const DnsMessage& m) { return Announces(m, kType.Child("Svc")); });
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].family, IpFamily::V6);
    for (const auto& s : sent) {
        std::vector<uint8_t> bytes = DnsMessageWriter::Write(s.message);
        engine.Receive(MdnsSource::Ipv6(kIf, kOurGlobal, 5353), bytes.data(), bytes.size(), now);
    }
    AdvanceTo(now + 3000);
    EXPECT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(),
                             [](const std::string& l) { return l.find("claimed") != std::string::npos; }));
    // An address that goes says goodbye for itself alone.
    sent.clear();
    engine.SetInterfaces({kLink4, MdnsInterface::Ipv6(kIf, {kOurLinkLocal})}, now);
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> aaaa;
    for (const auto& s : sent)
        for (const auto& r : s.message.answers)
            if (r.type == dns::kTypeAaaa) aaaa.emplace_back(r.rdata, r.ttl);
    EXPECT_NE(std::find(aaaa.begin(), aaaa.end(), std::make_pair(Bytes(kOurGlobal), 0u)), aaaa.end());
    EXPECT_EQ(std::find(aaaa.begin(), aaaa.end(), std::make_pair(Bytes(kOurLinkLocal), 0u)), aaaa.end());
}

TEST(Ipv6TextTest, TextIsTheShortForm) {
    struct Case {
        Ipv6Bytes address;
        const char* text;
    } cases[] = {
        {kOurLinkLocal, "fe80::77:ff:fe00:1"},
        {kOurGlobal, "fd77::1"},
        {{}, "::"},
        {{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, "1::1:0:0:1:1"},  // the first longest run
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
         "2001:db8:0:1:1:1:1:1"},  // one zero group stays
    };
    for (const auto& c : cases) EXPECT_EQ(Ipv6Text(c.address), c.text);
}

}  // namespace
