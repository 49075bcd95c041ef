// SpareEvents: the resolvers' end events, made ahead on a thread of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <vector>

#include "CreateEventFailure.h"
#include "WaitUntil.h"
#include "dnssd/SpareEvents.h"

TEST(SpareEventsTest, EveryEventIsAManualResetEventOfItsOwnThatIsNotSet) {
    SpareEvents spares;
    std::vector<UniqueHandle> taken;
    std::set<HANDLE> distinct;
    // Past several refills, spares and events made at once alike.
    for (size_t i = 0; i < 3 * SpareEvents::kKept; ++i) {
        taken.push_back(spares.Take());
        ASSERT_TRUE(taken.back().valid());
        distinct.insert(taken.back().get());
    }
    EXPECT_EQ(distinct.size(), taken.size());
    for (const UniqueHandle& event : taken) {
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
        ::SetEvent(event.get());
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);  // still set: manual reset
    }
}

TEST(SpareEventsTest, PreparedEventsAreAllMadeAheadOnTheirOwnThread) {
    SpareEvents spares;
    EXPECT_EQ(spares.Ready(), 0u);
    spares.Prepare();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == SpareEvents::kKept; }, 3000));
    CreateEventFailure failure;  // none can be made here
    ASSERT_TRUE(failure.Installed());
    std::vector<UniqueHandle> taken;
    for (size_t i = 0; i < SpareEvents::kKept; ++i) {
        taken.push_back(spares.Take());
        ASSERT_TRUE(taken.back().valid()) << "event " << i;
    }
}

TEST(SpareEventsTest, AfterTheFirstIsTakenTheNextAreMadeAheadOnTheirOwnThread) {
    SpareEvents spares;
    CreateEventFailure failure;  // an event this thread gets was made elsewhere
    ASSERT_TRUE(failure.Installed());
    // None is spare before the first take, which is made here and fails.
    UniqueHandle first = spares.Take();
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // Every one after it comes from the spares' thread, refilled as they go.
    std::vector<UniqueHandle> taken;
    for (size_t i = 0; i < 2 * SpareEvents::kKept; ++i) {
        UniqueHandle event;
        ASSERT_TRUE(WaitUntil(
            [&] {
                event = spares.Take();
                return event.valid();
            },
            3000))
            << "event " << i;
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
        taken.push_back(std::move(event));
    }
}
