// Tests of captured console output and of the cap on repeated warnings.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace {

// Warning counts, the thread's capture and the verbose flag outlive a test, so they are put back
// after each one. The capture must be detached because the tests pass a local object, and a
// pointer left set would dangle.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override { ResetConsole(); }
    void TearDown() override {
        ResetConsole();
        SetThreadCapture(nullptr);
        verbose_output = 0;
    }
};

// Builds the lines expected for occurrences 0 to count - 1: Warned(2, "w") is "WARNING: w: at 0"
// and "WARNING: w: at 1", each ending in a newline.
std::string Warned(int count, const char* kind) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += std::string("WARNING: ") + kind + ": at " + std::to_string(i) + "\n";
    return text;
}

TEST_F(ConsoleTest, ARepeatedWarningPrintsItsFirstOccurrencesAndThenTheirCount) {
    struct Case {
        int occurrences;
        std::string printed;
    };
    // The rows stand below, at, just above and far above the cap. The last one also pins the cap
    // to 5, since 510 - 5 = 505 are left out.
    const Case cases[] = {
        {1, Warned(1, "w")},
        {MAX_WARNING_REPEATS, Warned(MAX_WARNING_REPEATS, "w")},
        {MAX_WARNING_REPEATS + 1,
         Warned(MAX_WARNING_REPEATS, "w") + "WARNING: w: 1 more not shown\n"},
        {510, Warned(MAX_WARNING_REPEATS, "w") + "WARNING: w: 505 more not shown\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.occurrences);
        StdoutCapture capture;
        capture.Start();
        for (int i = 0; i < c.occurrences; i++)
            RepeatedWarning("WARNING: w", "WARNING: w: at %i\n", i);
        // Printing the counts also clears them, which lets the next case use the same kind from
        // zero.
        PrintRepeatedWarningCounts();
        EXPECT_EQ(capture.Finish(), c.printed);
    }
}

TEST_F(ConsoleTest, KindsAreCountedApartAndSummedUpInTheOrderTheyFirstOccurred) {
    StdoutCapture capture;
    capture.Start();
    for (int i = 0; i < 8; i++) {
        RepeatedWarning("WARNING: late", "WARNING: late: at %i\n", i);
        RepeatedWarning("WARNING: early", "WARNING: early: at %i\n", i);
        if (i == 0)
            RepeatedWarning("WARNING: once", "WARNING: once: at %i\n", i);
    }
    PrintRepeatedWarningCounts();
    PrintRepeatedWarningCounts();  // the counts started anew: nothing more to say
    std::string printed = capture.Finish();

    std::string expected;
    for (int i = 0; i < 8; i++) {
        if (i < MAX_WARNING_REPEATS) {
            expected += "WARNING: late: at " + std::to_string(i) + "\n";
            expected += "WARNING: early: at " + std::to_string(i) + "\n";
        }
        if (i == 0)
            expected += "WARNING: once: at 0\n";
    }
    // Eight occurrences less the five printed leave 3 of each kind. "late" comes first because it
    // occurred first, although "early" sorts before it; "once" stayed under the cap and gets no
    // line.
    expected += "WARNING: late: 3 more not shown\nWARNING: early: 3 more not shown\n";
    EXPECT_EQ(printed, expected);
}

TEST_F(ConsoleTest, AVerboseWarningNeitherPrintsNorCountsWithoutVerbose) {
    StdoutCapture capture;
    capture.Start();
    // Ten silent calls exceed the cap, so had they been counted, the verbose one further down
    // would be suppressed and a count printed.
    for (int i = 0; i < 10; i++)
        VerboseRepeatedWarning("WARNING: v", "WARNING: v: at %i\n", i);
    PrintRepeatedWarningCounts();
    verbose_output = 1;
    VerboseRepeatedWarning("WARNING: v", "WARNING: v: at %i\n", 0);
    PrintRepeatedWarningCounts();
    EXPECT_EQ(capture.Finish(), "WARNING: v: at 0\n");
}

TEST_F(ConsoleTest, ACaptureHoldsTheOutputUntilItIsReplayedAndCountsWarningsThen) {
    ConsoleCapture capture;
    StdoutCapture out;
    out.Start();
    SetThreadCapture(&capture);
    ConsolePrint("one %i\n", 1);
    verbose_output = 1;
    VerbosePrint("two\n");
    // Seven occurrences: the replay has to print five and count two, just as if they had been
    // printed directly.
    for (int i = 0; i < MAX_WARNING_REPEATS + 2; i++)
        RepeatedWarning("WARNING: w", "WARNING: w: at %i\n", i);
    // Setting a capture returns the one it replaces.
    EXPECT_EQ(SetThreadCapture(nullptr), &capture);
    PrintRepeatedWarningCounts();  // nothing counted before the replay
    EXPECT_EQ(out.Finish(), "");

    out.Start();
    ReplayCapture(capture);
    ReplayCapture(capture);  // emptied by the first replay
    PrintRepeatedWarningCounts();
    EXPECT_EQ(out.Finish(),
              "one 1\ntwo\n" + Warned(MAX_WARNING_REPEATS, "w") + "WARNING: w: 2 more not shown\n");
}

TEST_F(ConsoleTest, AFatalErrorPrintsTheThreadsCaptureFirst) {
    ConsoleCapture capture;
    SetThreadCapture(&capture);
    ConsolePrint("before the error\n");
    StdoutCapture out;
    out.Start();
    EXPECT_FATAL(FatalError("stop"), "stop");
    EXPECT_EQ(out.Finish(), "before the error\n");
    EXPECT_TRUE(capture.pieces.empty());
}

}  // namespace
