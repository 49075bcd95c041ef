#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "WaitUntil.h"
#include "diag/CLogger.h"
#include "platform/win/WorkerWait.h"

namespace {

std::string Prefix() {
    char text[64];
    std::snprintf(text, sizeof(text), "[unit_tests.exe(TID=0x%08lx)]",
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    return text;
}

}  // namespace

TEST(CLogger, WritesPrefixedLineEndedByNewline) {
    logcapture::Clear();
    logger.Log("Entering %s::%s", "ServiceApi", "Init");
    auto outputs = logcapture::Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], Prefix() + "Entering ServiceApi::Init\n");
}

TEST(CLogger, EmptyMessageAndOwnNewline) {
    logcapture::Clear();
    logger.Log("%s", "");
    logger.Log("Port selected - %d\n", 5000);
    auto lines = logcapture::Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Prefix());
    EXPECT_EQ(lines[1], Prefix() + "Port selected - 5000");
    EXPECT_EQ(lines[2], "");
}

TEST(CLogger, ThreadIdIsEightLowerCaseHexDigits) {
    logcapture::Clear();
    logger.Log("x");
    std::string line = logcapture::Lines().at(0);
    auto at = line.find("(TID=0x");
    ASSERT_NE(at, std::string::npos);
    std::string digits = line.substr(at + 7, 8);
    EXPECT_EQ(line.substr(at + 15, 2), ")]");
    for (char c : digits) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << line;
}

TEST(CLogger, OverlongMessageIsCutToTheLineBuffer) {
    logcapture::Clear();
    std::string huge(5000, 'x');
    logger.Log("%s", huge.c_str());
    auto lines = logcapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 2047u);
    EXPECT_EQ(lines[0].substr(0, Prefix().size()), Prefix());
}

TEST(CLogger, MessageTextIsNotInterpretedAsFormat) {
    logcapture::Clear();
    const char* peerText = "%s%s%n";
    logger.Log("value - %s", peerText);
    EXPECT_EQ(logcapture::Lines().at(0), Prefix() + "value - %s%s%n");
}

// Many threads at once through a queue far smaller than their lines: every
// caller that finds it full waits for room, and every line is written once,
// each thread's lines in the order it made them, several lines per output
// call but never more than the 4 KB of one debug-output buffer.
TEST(CLogger, ABurstFromManyThreadsThroughAFullQueueKeepsEveryLineInOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string filler(150, 'f');
    logcapture::Clear();
    {
        CLogger small(4 * 1024);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) small.Log("burst %d %d %s", t, i, filler.c_str());
            });
        for (std::thread& thread : threads) thread.join();
        small.Flush();
    }
    std::vector<int> next(kThreads, 0);
    size_t seen = 0;
    for (const std::string& line : logcapture::Lines()) {
        int t = -1, i = -1;
        auto at = line.find("]burst ");
        if (at == std::string::npos || std::sscanf(line.c_str() + at, "]burst %d %d", &t, &i) != 2) continue;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
        ++seen;
    }
    EXPECT_EQ(seen, static_cast<size_t>(kThreads * kLines));
    size_t batched = 0;
    for (const std::string& output : logcapture::Outputs()) {
        EXPECT_LE(output.size(), 4091u);
        EXPECT_EQ(output.back(), '\n');
        if (std::count(output.begin(), output.end(), '\n') > 1) ++batched;
    }
    EXPECT_GT(batched, 0u);
}

// A logger that is destroyed writes what is still queued first.
TEST(CLogger, QueuedLinesAreWrittenWhenTheLoggerGoes) {
    logcapture::Clear();
    {
        CLogger local;
        for (int i = 0; i < 200; ++i) local.Log("going %d", i);
    }
    EXPECT_EQ(logcapture::Count("]going "), 200u);
    EXPECT_EQ(logcapture::Count("]going 199"), 1u);
}

namespace {

// Holds the writer thread inside the output call of the batch that carries
// "exit 100 ", as a writer is held when the process ends around it.
HANDLE heldWriterRelease = nullptr;
std::atomic<bool> writerHeld{false};
DWORD testThread = 0;

LONG CALLBACK HoldWriter(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
        ::GetCurrentThreadId() != testThread &&
        std::strstr(reinterpret_cast<const char*>(record->ExceptionInformation[1]), "]exit 100 ") != nullptr) {
        writerHeld = true;
        ::WaitForSingleObject(heldWriterRelease, 10000);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// At process exit the writer thread is gone wherever it was, most likely in
// the middle of writing the lines it took from the queue: the exit's flush
// writes those after its batch as well as the ones still queued.
TEST(CLogger, TheExitFlushWritesTheLinesADeadWriterHadTaken) {
    constexpr int kLines = 600;
    const std::string filler(100, 'e');
    logcapture::Clear();
    testThread = ::GetCurrentThreadId();
    writerHeld = false;
    heldWriterRelease = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void* hold = ::AddVectoredExceptionHandler(1, HoldWriter);
    ASSERT_NE(hold, nullptr);
    {
        CLogger local;
        // Within the writer's few milliseconds of gathering: one take.
        for (int i = 0; i < kLines; ++i) local.Log("exit %d %s", i, filler.c_str());
        ASSERT_TRUE(WaitUntil([] { return writerHeld.load(); }, 3000));
        processExiting = true;
        local.Flush();
        processExiting = false;
        std::vector<bool> seen(kLines, false);
        for (const std::string& line : logcapture::Lines()) {
            int i = -1;
            auto at = line.find("]exit ");
            if (at != std::string::npos && std::sscanf(line.c_str() + at, "]exit %d", &i) == 1 && i >= 0 &&
                i < kLines)
                seen[i] = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
        ::SetEvent(heldWriterRelease);
    }
    ::RemoveVectoredExceptionHandler(hold);
    ::CloseHandle(heldWriterRelease);
}
