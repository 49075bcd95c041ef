#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>

#include "HandleCount.h"
#include "platform/win/Worker.h"

namespace {

// The worker thread itself, opened by its id from inside the body, so that a
// test sees when the thread has really ended, not only when it told its end.
struct ThreadProbe {
    std::atomic<DWORD> id{0};
    UniqueHandle thread;

    void Note() { id.store(::GetCurrentThreadId()); }
    bool Open() {
        for (int i = 0; i < 300 && id.load() == 0; ++i) ::Sleep(10);
        thread.reset(::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id.load()));
        return thread.valid();
    }
    // Within 3 s, and with exit code 0.
    bool EndedCleanly() const {
        if (::WaitForSingleObject(thread.get(), 3000) != WAIT_OBJECT_0) return false;
        DWORD code = STILL_ACTIVE;
        return ::GetExitCodeThread(thread.get(), &code) && code == 0;
    }
};

}  // namespace

// An owner that has waited may unload the code at once: the thread must end
// by itself, having run nothing of it, and it closes its handle of the end
// event (the process's handle count comes back).
TEST(Worker, ThreadEndsOnItsOwnAfterTheEndIsSeenAndLeavesNoHandle) {
    const size_t before = CountHandles();
    for (int round = 0; round < 20; ++round) {
        ThreadProbe probe;
        {
            Worker worker;
            ASSERT_EQ(worker.Start([&probe](WorkerSignals& signals) {
                probe.Note();
                signals.WaitStop(INFINITE);
            }),
                      0);
            ASSERT_TRUE(probe.Open());
            EXPECT_EQ(worker.Stop(3000), static_cast<DWORD>(WAIT_OBJECT_0));
        }
        EXPECT_TRUE(probe.EndedCleanly()) << "round " << round;
    }
    EXPECT_LE(CountHandles(), before + 2);
}

// A stuck worker outlives its owner's wait and still ends when it comes free.
// A worker whose capture owns it stops itself from its own thread: the stop
// does not wait for itself, and the thread ends all the same.
TEST(Worker, StuckAndSelfOwnedWorkersEnd) {
    ThreadProbe stuckProbe;
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        Worker stuck;
        ASSERT_EQ(stuck.Start([&stuckProbe, release](WorkerSignals&) {
            stuckProbe.Note();
            while (!release->load()) ::Sleep(5);
        }),
                  0);
        ASSERT_TRUE(stuckProbe.Open());
        EXPECT_EQ(stuck.Stop(50), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(stuck.Running());
    }
    release->store(true);
    EXPECT_TRUE(stuckProbe.EndedCleanly());

    ThreadProbe selfProbe;
    auto owned = std::make_shared<Worker>();
    std::weak_ptr<Worker> watch = owned;
    auto go = std::make_shared<std::atomic<bool>>(false);
    ASSERT_EQ(owned->Start([&selfProbe, go, keep = owned](WorkerSignals&) {
        selfProbe.Note();
        while (!go->load()) ::Sleep(5);
    }),
              0);
    ASSERT_TRUE(selfProbe.Open());
    owned.reset();  // the body's capture is now the only owner
    go->store(true);
    EXPECT_TRUE(selfProbe.EndedCleanly());
    EXPECT_TRUE(watch.expired());
}
