// Every test executable installs the log handler before the first test.
#include <gtest/gtest.h>

#include "LogCapture.h"

int main(int argc, char** argv) {
    logcapture::Install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
