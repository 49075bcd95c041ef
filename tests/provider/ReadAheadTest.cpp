// ReadAhead: a job runs on its thread while the caller goes on, and on the
// caller's thread at Finish when there is no thread.
#include <gtest/gtest.h>

#include <windows.h>

#include "ReadAhead.h"
#include "platform/win/UniqueResource.h"

namespace {

TEST(ReadAheadTest, AJobRunsOnItsThreadWhileTheCallerGoesOn) {
    ReadAhead ahead;
    ASSERT_TRUE(ahead.Start());
    ahead.Finish();  // nothing begun: returns at once
    UniqueHandle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD jobThread = 0;
    bool sawGo = false;
    for (int round = 0; round < 3; ++round) {
        ::ResetEvent(go.get());
        ahead.Begin([&] {
            jobThread = ::GetCurrentThreadId();
            // Set by the caller after Begin has returned: only a job on
            // another thread sees it.
            sawGo = ::WaitForSingleObject(go.get(), 3000) == WAIT_OBJECT_0;
        });
        ::SetEvent(go.get());
        ahead.Finish();
        EXPECT_TRUE(sawGo) << round;
        EXPECT_NE(jobThread, ::GetCurrentThreadId()) << round;
    }
}

TEST(ReadAheadTest, WithoutItsThreadAJobRunsAtFinishOnTheCallersThread) {
    ReadAhead ahead;
    ahead.Finish();
    std::vector<int> order;
    DWORD jobThread = 0;
    ahead.Begin([&] {
        order.push_back(2);
        jobThread = ::GetCurrentThreadId();
    });
    order.push_back(1);
    ahead.Finish();
    order.push_back(3);
    ahead.Finish();  // the job ran once
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(jobThread, ::GetCurrentThreadId());
}

}  // namespace
