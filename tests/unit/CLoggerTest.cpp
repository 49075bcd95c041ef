#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "LogCapture.h"
#include "diag/CLogger.h"

namespace {

std::string Prefix() {
    char text[64];
    std::snprintf(text, sizeof(text), "[unit_tests.exe(TID=0x%08lx)]",
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    return text;
}

}  // namespace

TEST(CLogger, WritesPrefixedLineThenSeparateNewline) {
    logcapture::Clear();
    logger.Log("Entering %s::%s", "ServiceApi", "Init");
    auto outputs = logcapture::Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0], Prefix() + "Entering ServiceApi::Init");
    EXPECT_EQ(outputs[1], "\n");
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
    std::string line = logcapture::Outputs().at(0);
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
    auto outputs = logcapture::Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].size(), 2047u);
    EXPECT_EQ(outputs[0].substr(0, Prefix().size()), Prefix());
}

TEST(CLogger, MessageTextIsNotInterpretedAsFormat) {
    logcapture::Clear();
    const char* peerText = "%s%s%n";
    logger.Log("value - %s", peerText);
    EXPECT_EQ(logcapture::Outputs().at(0), Prefix() + "value - %s%s%n");
}
