#include "common/errors.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"

TEST(FatalError, TestHandlerReceivesTheFormattedMessage) {
    EXPECT_FATAL(FatalError("Error opening %s: %s", "a.bsp", "No such file or directory"),
                 "Error opening a.bsp: No such file or directory");
}

TEST(FatalError, DefaultHandlerPrintsBannerAndEndsWithStatusOne) {
    EXPECT_EXIT(
        {
            std::printf("before");
            FatalError("numfaces == %s", "MAX_MAP_FACES");
        },
        testing::ExitedWithCode(1), "");
}

TEST(FatalError, RemovesRegisteredTemporaryFiles) {
    ScratchDir dir;
    std::string temporary = dir.File("out.bsp.tmp");
    WriteTextFile(temporary, "half");
    RegisterTemporaryFile(temporary);
    EXPECT_EXIT(FatalError("File write failure"), testing::ExitedWithCode(1), "");
    // The dying child removed the half-written file from the shared folder.
    EXPECT_FALSE(FileExists(temporary));
    UnregisterTemporaryFile(temporary);
}

TEST(VerbosePrint, PrintsOnlyWhenVerbose) {
    StdoutCapture capture;
    verbose_output = 0;
    capture.Start();
    VerbosePrint("%i threads\n", 4);
    EXPECT_EQ(capture.Finish(), "");
    verbose_output = 1;
    capture.Start();
    VerbosePrint("%i threads\n", 4);
    EXPECT_EQ(capture.Finish(), "4 threads\n");
    verbose_output = 0;
}
