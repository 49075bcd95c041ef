// Initialize/Uninitialize cycles leave the process's threads and handles as
// they were. Run on a test host of its own (cycle-leak-test.sh), with our
// dnssd.dll beside the library, so that every cycle browses for real.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "HandleCount.h"
#include "LogCapture.h"
#include "VorqaDll.h"

namespace {

constexpr const char* kGuid = "{0F3E5D6C-1B2A-4C8D-9E0F-123456789ABC}";

size_t CountThreads() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    size_t threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++threads;
    ::CloseHandle(snapshot);
    return threads;
}

int Cycles() {
    const char* text = std::getenv("VORQA_CYCLES");
    return text ? std::atoi(text) : 10000;
}

}  // namespace

TEST(CycleLeak, TheCountersSeeAHandleAndAThread) {
    const size_t handles = CountHandles();
    const size_t threads = CountThreads();
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = ::CreateThread(
        nullptr, 0, [](void* e) -> DWORD { return ::WaitForSingleObject(e, INFINITE); }, event, 0, nullptr);
    EXPECT_EQ(CountHandles(), handles + 2);
    EXPECT_EQ(CountThreads(), threads + 1);
    ::SetEvent(event);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    ::CloseHandle(event);
    EXPECT_EQ(CountHandles(), handles);
    EXPECT_EQ(CountThreads(), threads);
}

TEST(CycleLeak, InitializeUninitializeCyclesLeaveThreadsAndHandlesFlat) {
    VorqaDll dll;
    // The first cycles start what lives for the process: the provider's
    // engine thread and sockets, Winsock's own.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(dll.Initialize(5000, kGuid), 0u);
        dll.Uninitialize();
    }
    const size_t handles = CountHandles();
    const size_t threads = CountThreads();
    const int cycles = Cycles();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(dll.Initialize(5000, kGuid), 0u);
        dll.Uninitialize();
        if (i % 500 == 0) logcapture::Clear();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t handlesAfter = CountHandles();
    const size_t threadsAfter = CountThreads();
    std::printf("%d cycles in %.1f s (%.2f ms each); handles %zu -> %zu, threads %zu -> %zu\n", cycles, seconds,
                1000 * seconds / cycles, handles, handlesAfter, threads, threadsAfter);
    // A handle or a thread kept per cycle would show thousands.
    EXPECT_LE(handlesAfter, handles + 4);
    EXPECT_LE(threadsAfter, threads + 1);
}
