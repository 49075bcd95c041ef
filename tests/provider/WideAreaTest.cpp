// The wide-area engine as a whole: the bytes BIND 9.18 accepted and answered,
// and a configuration without a zone. The merge of link and zone browses.
#include "BrowseMerge.h"
#include "ControlNames.h"
#include "WideAreaFixture.h"

namespace {

using namespace wide_area_test;

class WideAreaTest : public WideAreaFixture {};

TEST_F(WideAreaTest, TheFirstUpdatesAreTheOnesBindAcceptedAndBindsSignedAnswersRegister) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    struct Step {
        const char* update;
        const char* answer;
    } steps[] = {{kClaimHost, kBindHostAnswer}, {kClaimVector, kBindAnswer}};
    for (const auto& step : steps) {
        sent.clear();
        engine.Run(now);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].tcp);
        EXPECT_EQ(sent[0].bytes, Hex(step.update));
        std::vector<uint8_t> answer = Hex(step.answer);
        engine.Receive(answer.data(), answer.size(), false, now);
    }
    ASSERT_EQ(EventsOf("registered").size(), 1u);
    EXPECT_EQ(EventsOf("registered")[0].name, "Vector");
    EXPECT_TRUE(LogsMention("does not answer the lease option"));
}

TEST_F(WideAreaTest, WithoutADomainNothingIsSent) {
    engine.Configure(WideAreaSettings{}, now);
    engine.Register(1, "Vector", kType, 5000, {0}, now);
    engine.Browse(2, kType, now);
    AdvanceTo(now + 60000);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.empty());
}

// A zone's instance of a link-local instance's name is another instance:
// it neither hides the link's nor takes it away.
TEST(BrowseMergeTest, AnInstanceIsItsNameInterfaceAndDomain) {
    BrowseMerge merge;
    struct Step {
        bool add;
        const char* instance;
        uint32_t ifIndex;
        const char* domain;
        bool passedOn;
    } steps[] = {
        {true, "Office Printer", 2, "lab.example.", true},
        {true, "Office Printer", 2, "local.", true},         // the link's, not hidden by the zone's
        {true, "office printer", 2, "LAB.example.", false},  // the same instance, another spelling
        {false, "Office Printer", 2, "lab.example.", true},
        {false, "Office Printer", 2, "lab.example.", false},  // nothing left to remove
        {true, "Office Printer", 3, "local.", true},          // another interface
        {false, "Office Printer", 2, "local.", true},         // the link's goes only when the link loses it
        {true, "B", 2, "local.", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.instance) + " in " + step.domain + (step.add ? " add" : " remove"));
        EXPECT_EQ(merge.Apply(step.add, step.instance, step.ifIndex, step.domain), step.passedOn);
    }
}

// The provider's log writes control bytes as \ddd: no name can split a
// line of it into a forged one.
TEST(ControlNamesTest, PrintableWritesEachControlByteAsADecimalEscape) {
    struct Case {
        std::string text, printable;
    } cases[] = {
        {"Office Printer", "Office Printer"}, {"Evil\ndnssd: forged", "Evil\\010dnssd: forged"},
        {std::string("a\0b", 3), "a\\000b"},  {"\r\t\x1f\x7f", "\\013\\009\\031\\127"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays
    };
    for (const auto& c : cases) EXPECT_EQ(ControlNames::Printable(c.text), c.printable) << c.printable;
}

}  // namespace
