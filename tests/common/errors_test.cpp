#include "common/errors.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>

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

// The commands' interrupt handling, in a dying child: the registered files go, and the process
// ends by the signal itself, so that a shell sees the interrupt.
TEST(Interrupts, RemoveRegisteredTemporaryFilesAndEndByTheSignal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        ScratchDir dir;
        const std::string temporary = dir.File("out.bsp.zonetmp.1.0");
        WriteTextFile(temporary, "half");
        WriteTextFile(dir.File("out.prt"), "finished");
        RegisterTemporaryFile(temporary);
        EXPECT_EXIT(
            {
                RemoveTemporaryFilesOnInterrupt();
                raise(signal_number);
                std::exit(0);
            },
            testing::KilledBySignal(signal_number), "");
        UnregisterTemporaryFile(temporary);
        EXPECT_FALSE(FileExists(temporary));
        EXPECT_EQ(ReadTextFile(dir.File("out.prt")), "finished");
    }
}

// Renames that must land together run with interrupts held: the signal waits for the release.
TEST(Interrupts, AHeldInterruptActsAtTheRelease) {
    ScratchDir dir;
    const std::string temporary = dir.File("out.bsp.zonetmp.1.0");
    const std::string landed = dir.File("landed");
    WriteTextFile(temporary, "half");
    RegisterTemporaryFile(temporary);
    EXPECT_EXIT(
        {
            RemoveTemporaryFilesOnInterrupt();
            HoldInterrupts();
            raise(SIGTERM);
            raise(SIGINT);  // the first one held is the one acted on
            WriteTextFile(landed, "after the signal");
            ReleaseInterrupts();
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    UnregisterTemporaryFile(temporary);
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_EQ(ReadTextFile(landed), "after the signal");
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
