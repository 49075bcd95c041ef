// The wide-area engine as a whole: the bytes BIND 9.18 accepted and answered,
// and a configuration without a zone. The merge of link and zone browses.
#include "BrowseMerge.h"
#include "WideAreaFixture.h"

namespace {

using namespace wide_area_test;

class WideAreaTest : public WideAreaFixture {};

TEST_F(WideAreaTest, TheFirstUpdateIsTheOneBindAcceptedAndBindsSignedAnswerRegisters) {
    engine.Register(1, "Vector", kType, 5000, {5, 'a', '=', '1', 'b', '2'}, now);
    engine.Run(now);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].tcp);
    EXPECT_EQ(sent[0].bytes, Hex(kClaimVector));

    std::vector<uint8_t> answer = Hex(kBindAnswer);
    engine.Receive(answer.data(), answer.size(), false, now);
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

TEST(BrowseMergeTest, AnInstanceStaysWhileEitherSourceSeesIt) {
    BrowseMerge merge;
    struct Step {
        BrowseMerge::Source source;
        bool add;
        const char* instance;
        uint32_t ifIndex;
        bool passedOn;
    } steps[] = {
        {BrowseMerge::kLink, true, "A", 2, true},
        {BrowseMerge::kWideArea, true, "a", 2, false},  // the same instance, another spelling
        {BrowseMerge::kLink, false, "A", 2, false},     // the zone still has it
        {BrowseMerge::kWideArea, true, "A", 2, false},  // a repeated add
        {BrowseMerge::kWideArea, false, "A", 2, true},
        {BrowseMerge::kWideArea, false, "A", 2, false},  // nothing left to remove
        {BrowseMerge::kWideArea, true, "A", 3, true},   // another interface
        {BrowseMerge::kLink, true, "B", 2, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.instance) + (step.add ? " add" : " remove"));
        EXPECT_EQ(merge.Apply(step.source, step.add, step.instance, step.ifIndex), step.passedOn);
    }
}

}  // namespace
