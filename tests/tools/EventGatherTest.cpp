#include <gtest/gtest.h>

#include <vector>

#include "EventGather.h"

namespace {

// Events and fetches at the given times (ms), then when the rest is due.
struct Case {
    const char* name;
    std::vector<uint64_t> fetchesMs;  // each before the events at or after it
    std::vector<uint64_t> eventsMs;
    uint64_t dueMs;
};

}  // namespace

TEST(EventGather, AnEventAfterAQuietSpellGoesAtOnceABurstWhenItPausesOrAfterTheGatherTime) {
    constexpr uint64_t kNever = EventGather::kNever;
    const Case cases[] = {
        {"nothing happened: nothing due", {}, {}, kNever},
        {"the first event ever: at once", {}, {40}, 40},
        {"the first event 100 ms after a fetch: at once", {1000}, {1100}, 1100},
        {"events after a fetch that took them: nothing due", {1000}, {990, 995}, kNever},
        {"an event 30 ms after a fetch: 2 ms of quiet later", {1000}, {1030}, 1032},
        {"a burst after a fetch: 2 ms after its last event", {1000}, {1010, 1010, 1011, 1013, 1020}, 1022},
        {"a burst that does not pause: 100 ms after the fetch",
         {1000},
         {1010, 1030, 1050, 1070, 1090, 1098},
         1100},
        {"the rest of a burst that a fetch at once began", {1000, 1200}, {1200, 1201, 1202, 1240}, 1242},
    };
    for (const Case& c : cases) {
        EventGather gather;
        size_t fetch = 0;
        bool first = true;
        for (uint64_t at : c.eventsMs) {
            while (fetch < c.fetchesMs.size() && c.fetchesMs[fetch] <= at) {
                gather.Fetching(c.fetchesMs[fetch++]);
                first = true;
            }
            EXPECT_EQ(gather.Event(at), first) << c.name;
            first = false;
        }
        while (fetch < c.fetchesMs.size()) gather.Fetching(c.fetchesMs[fetch++]);
        EXPECT_EQ(gather.Pending(), c.dueMs != kNever) << c.name;
        EXPECT_EQ(gather.DueMs(), c.dueMs) << c.name;
    }
}
