#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanSchedule.h"

namespace {

// One scanner run as a list of what happens when, from a start at 0 ms.
struct Step {
    uint64_t atMs;
    enum { Fetch, FetchUnchanged, Draw, Control, Expect } what;
    // For Expect: what is due at atMs, and how long the scanner may wait.
    bool redrawDue = false, controlDue = false, onceDone = false;
    uint64_t waitMs = 0;
};

struct Case {
    const char* name;
    ScanSchedule::Timers timers;
    std::vector<Step> steps;
};

constexpr uint64_t kIdle = 60 * 60 * 1000;

}  // namespace

TEST(ScanSchedule, TimersNeverAskForTheListAndOnceEndsOnASettledList) {
    const Case cases[] = {
        {"--json: nothing but events, so the wait is long",
         {false, false, false, 10000},
         {{0, Step::Fetch},
          {0, Step::Expect, false, false, false, kIdle},
          {50000, Step::Expect, false, false, false, kIdle}}},
        {"table on a console: the ages every second after the last drawing",
         {true, false, false, 10000},
         {{0, Step::Fetch},
          {0, Step::Draw},
          {400, Step::Expect, false, false, false, 600},
          {1000, Step::Expect, true, false, false, 0},
          {1000, Step::Draw},
          {1700, Step::Fetch},  // an event: the list is drawn at once
          {1700, Step::Draw},
          {2000, Step::Expect, false, false, false, 700},
          {2700, Step::Expect, true, false, false, 0}}},
        {"--control: the file twice a second",
         {false, true, false, 10000},
         {{0, Step::Fetch},
          {0, Step::Expect, false, false, false, 500},
          {500, Step::Expect, false, true, false, 0},
          {510, Step::Control},
          {510, Step::Expect, false, false, false, 500}}},
        {"--once: 3 s after the last change, events with the same list do not count",
         {false, false, true, 10000},
         {{0, Step::Fetch},
          {800, Step::Fetch},  // a peer came
          {800, Step::Expect, false, false, false, 3000},
          {2000, Step::FetchUnchanged},
          {3000, Step::Expect, false, false, false, 800},
          {3799, Step::Expect, false, false, false, 1},
          {3800, Step::Expect, false, false, true, 0}}},
        {"--once: an empty list that stays empty is settled after 3 s",
         {false, false, true, 10000},
         {{5, Step::Fetch},
          {3004, Step::Expect, false, false, false, 1},
          {3005, Step::Expect, false, false, true, 0}}},
        {"--once --timeout 4: a list that keeps changing ends at the time limit",
         {false, false, true, 4000},
         {{0, Step::Fetch},
          {2000, Step::Fetch},
          {3500, Step::Fetch},
          {3500, Step::Expect, false, false, false, 500},
          {4000, Step::Expect, false, false, true, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSchedule schedule(c.timers, 0);
        for (const Step& step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
            switch (step.what) {
            case Step::Fetch:
                schedule.Fetched(step.atMs, true);
                break;
            case Step::FetchUnchanged:
                schedule.Fetched(step.atMs, false);
                break;
            case Step::Draw:
                schedule.Drawn(step.atMs);
                break;
            case Step::Control:
                schedule.ControlRead(step.atMs);
                break;
            case Step::Expect:
                EXPECT_EQ(schedule.RedrawDue(step.atMs), step.redrawDue);
                EXPECT_EQ(schedule.ControlDue(step.atMs), step.controlDue);
                EXPECT_EQ(schedule.OnceDone(step.atMs), step.onceDone);
                EXPECT_EQ(schedule.WaitMs(step.atMs), step.waitMs);
                break;
            }
        }
    }
}
