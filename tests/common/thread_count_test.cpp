/*
 * Tests how the number of threads is chosen: a processor count is brought into the range 1 to 64,
 * and it is used only while thread_count is still -1, the undecided value. A count set beforehand
 * survives, and what is printed along the way is checked by capturing stdout. Both thread_count
 * and verbose_output are globals, so the fixture puts them back after each test.
 */
#include "common/thread_count.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace {

struct ThreadCountTest : testing::Test {
    void SetUp() override { ResetThreadCount(); }
    void TearDown() override {
        ResetThreadCount();
        verbose_output = 0;
    }
};

TEST_F(ThreadCountTest, ProcessorCountsAreLoweredToTheMostSupportedAndNoneGivesOne) {
    struct Case {
        long processors;
        int threads;
    };
    // -1 is also what sysconf returns when it can't tell, so that must still give one thread.
    const Case cases[] = {{-1, 1},  {0, 1},   {1, 1},   {8, 8},    {32, 32},
                          {33, 33}, {64, 64}, {65, 64}, {1024, 64}};
    for (const Case& c : cases)
        EXPECT_EQ(ThreadCountForProcessors(c.processors), c.threads) << c.processors;
}

TEST_F(ThreadCountTest, ALoweredDefaultIsSaidOnceAndAGivenCountStays) {
    struct Case {
        int before;
        long processors;
        int after;
        std::string printed;
    };
    const Case cases[] = {
        {-1, 128, 64, "128 processors: using 64 threads, the most supported\n"},
        {-1, 64, 64, ""},
        {-1, 0, 1, ""},
        {3, 128, 3, ""},  // -threads was given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        thread_count = c.before;
        StdoutCapture capture;
        capture.Start();
        SetThreadCountFromProcessors(c.processors);
        // The second call finds the count decided by the first, so the message must not appear
        // twice.
        SetThreadCountFromProcessors(c.processors);
        EXPECT_EQ(capture.Finish(), c.printed);
        EXPECT_EQ(thread_count, c.after);
    }
}

TEST_F(ThreadCountTest, UndecidedCountComesFromTheProcessors) {
    EXPECT_EQ(thread_count, -1);
    SetDefaultThreadCount();
    EXPECT_EQ(thread_count, ThreadCountForProcessors(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(ThreadCountTest, DecidedCountStaysAndIsPrintedOnlyWhenVerbose) {
    StdoutCapture capture;
    thread_count = 5;
    capture.Start();
    SetDefaultThreadCount();
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(thread_count, 5);

    verbose_output = 1;
    capture.Start();
    SetDefaultThreadCount();
    EXPECT_EQ(capture.Finish(), "5 threads\n");
    EXPECT_EQ(thread_count, 5);
}

}  // namespace
