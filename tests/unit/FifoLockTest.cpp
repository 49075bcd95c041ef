#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "platform/win/FifoLock.h"

namespace {

// Threads that take the lock over and over, each time for a little work,
// as host threads do that call one export after another.
class Contenders {
public:
    Contenders(FifoLock& lock, int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &lock] {
                while (!stop_.load()) {
                    FifoLock::Guard guard(lock);
                    // Work that sleeps (a socket, a thread start) wakes a waiter
                    // while the lock is held; a critical section then usually
                    // goes to a contender coming back, and the waiter starves.
                    ::Sleep(2);
                    ++entries_;
                }
            });
    }
    ~Contenders() {
        stop_.store(true);
        for (auto& thread : threads_) thread.join();
    }
    long Entries() const { return entries_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> entries_{0};
    std::vector<std::thread> threads_;
};

// Whether a thread that asks for the lock 20 times among seven contenders
// gets all of its turns within 3 s (in turn about 0.3 s).
bool LateComerServed() {
    FifoLock lock;
    Contenders others(lock, 7);
    WaitUntil([&] { return others.Entries() > 50; }, 3000);
    std::atomic<int> turns{0};
    std::thread late([&] {
        for (int i = 0; i < 20; ++i) {
            FifoLock::Guard guard(lock);
            ++turns;
        }
    });
    bool served = WaitUntil([&] { return turns.load() == 20; }, 3000);
    late.join();
    return served;
}

}  // namespace

TEST(FifoLock, ALateComerIsServedAmongBusyContenders) { EXPECT_TRUE(LateComerServed()); }

TEST(FifoLock, TheHolderMayEnterAgainAndOthersWaitUntilItLeavesTwice) {
    FifoLock lock;
    std::atomic<bool> entered{false};
    lock.Enter();
    lock.Enter();
    std::thread other([&] {
        FifoLock::Guard guard(lock);
        entered.store(true);
    });
    lock.Leave();
    EXPECT_FALSE(WaitUntil([&] { return entered.load(); }, 200));
    lock.Leave();
    EXPECT_TRUE(WaitUntil([&] { return entered.load(); }, 3000));
    other.join();
}
