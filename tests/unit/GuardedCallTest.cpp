#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "diag/LogScope.h"
#include "platform/win/GuardedCall.h"

namespace {

struct NotAStandardException {};

// The text after the logger's "[exe(TID=...)]" prefix of each line.
std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const std::string& line : logcapture::Lines()) {
        if (line.empty()) continue;
        auto end = line.find(")]");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

}  // namespace

TEST(GuardedCall, GivesTheCallsResultOrTheFailedOneWithTheReportedText) {
    struct Case {
        const char* name;
        void (*fail)();
        uint32_t expected;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"no failure", [] {}, 7u, {}},
        {"standard exception", [] { throw std::runtime_error("socket gone"); }, 0x80045202u, {"socket gone"}},
        {"other exception", [] { throw NotAStandardException{}; }, 0x80045202u, {"unknown"}},
        {"thrown code", [] { throw uint32_t{5}; }, 0x80045202u, {"unknown"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reports;
        uint32_t result = GuardedCall(
            0x80045202u,
            [&]() -> uint32_t {
                c.fail();
                return 7u;
            },
            [&](const char* what) { reports.push_back(what); });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(reports, c.reports) << c.name;
    }
}

TEST(GuardedCall, AFailedAllocationGivesItsOwnResultWhereOneIsGiven) {
    std::vector<std::string> reports;
    auto report = [&](const char* what) { reports.push_back(what); };
    auto allocationFails = []() -> int32_t { throw std::bad_alloc(); };
    auto otherFailure = []() -> int32_t { throw std::runtime_error("closed"); };
    EXPECT_EQ(GuardedCall(-65537, -65539, allocationFails, report), -65539);
    EXPECT_EQ(GuardedCall(-65537, -65539, otherFailure, report), -65537);
    EXPECT_EQ(GuardedCall(-65537, allocationFails, report), -65537);
    EXPECT_EQ(reports, (std::vector<std::string>{"std::bad_alloc", "closed", "std::bad_alloc"}));
}

TEST(GuardedCall, ResultTypeIsTheCallsOwn) {
    // A failed value of another type (an enumerator, a literal) is converted.
    int fd = GuardedCall(
        -1, []() -> int { throw std::bad_alloc(); }, [](const char*) {});
    EXPECT_EQ(fd, -1);
    const void* none = GuardedCall(
        nullptr, []() -> const void* { throw 1; }, [](const char*) {});
    EXPECT_EQ(none, nullptr);
}

TEST(GuardedCall, CallWithoutResultEndsAtTheFailure) {
    int steps = 0;
    std::string report;
    GuardedCall(
        [&] {
            ++steps;
            throw std::logic_error("half done");
            ++steps;
        },
        [&](const char* what) { report = what; });
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(report, "half done");
}

TEST(GuardedCall, ExceptionLineIsTheConventionalFailureLine) {
    logcapture::Clear();
    GuardedCall([] { throw std::runtime_error("bad list"); }, ExceptionLine("AggregatedList::GetList"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"AggregatedList::GetList -- EXCEPTION(bad list)"});
}

TEST(LogScope, WritesTheEnterLineAtOnceAndTheExitLineOnEveryWayOut) {
    auto operation = [](int way) {
        LogScope scope("enter   : (%X) Op - %s", "exit    : (%X) Op", 0xABCDu, "arg");
        logger.Log("inside");
        if (way == 1) return;
        if (way == 2) throw std::runtime_error("out");
        logger.Log("end");
    };
    const std::vector<std::string> expected[] = {
        {"enter   : (ABCD) Op - arg", "inside", "end", "exit    : (ABCD) Op"},
        {"enter   : (ABCD) Op - arg", "inside", "exit    : (ABCD) Op"},
        {"enter   : (ABCD) Op - arg", "inside", "exit    : (ABCD) Op"},
    };
    for (int way = 0; way < 3; ++way) {
        logcapture::Clear();
        try {
            operation(way);
        } catch (const std::runtime_error&) {}
        EXPECT_EQ(Messages(), expected[way]) << "way " << way;
    }
}

TEST(LogScope, LinesWithoutArguments) {
    logcapture::Clear();
    { LogScope scope("Entering ServiceApi::Init", "Exiting ServiceApi::Init"); }
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Entering ServiceApi::Init", "Exiting ServiceApi::Init"}));
}
