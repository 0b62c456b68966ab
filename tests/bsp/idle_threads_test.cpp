// Lending idle threads: every index once, no more helpers than the builds leave free, and an
// error of an item thrown again on the caller with every thread given back.
#include "bsp/idle_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/thread_count.h"

namespace {

class IdleThreadsTest : public testing::Test {
protected:
    void TearDown() override { thread_count = 1; }
};

struct CoverCase {
    int threads;
    int32_t count;
    int32_t grain;
    int max_helpers;
};

TEST_F(IdleThreadsTest, EveryIndexRunsOnceAndHelpersStayBelowTheThreadCount) {
    const CoverCase cases[] = {{1, 100, 4, MAX_IDLE_HELPERS},
                               {4, 100, 4, MAX_IDLE_HELPERS},
                               {8, 1000, 1, MAX_IDLE_HELPERS},
                               {8, 1000, 1, 2},
                               {8, 1000, 1, 0},
                               {8, 3, 8, MAX_IDLE_HELPERS},
                               {8, 0, 8, MAX_IDLE_HELPERS}};
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
        thread_count = c.threads;
        std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
        const int helpers =
            ForEachOnIdleThreads(c.count, c.grain, c.max_helpers,
                                 [&runs](int32_t i) { runs[static_cast<size_t>(i)]++; });
        for (const std::atomic<int>& r : runs)
            EXPECT_EQ(r.load(), 1);
        EXPECT_LE(helpers, c.threads - 1);
        EXPECT_LE(helpers, c.max_helpers);
        // One grain needs no helper.
        if (c.count <= c.grain) {
            EXPECT_EQ(helpers, 0);
        }
    }
}

TEST_F(IdleThreadsTest, RunningBuildsKeepTheirThreads) {
    thread_count = 3;
    const auto nothing = [](int32_t) {};
    {
        const TreeBuildScope one;
        EXPECT_EQ(TreeBuildsRunning(), 1);
        EXPECT_LE(ForEachOnIdleThreads(1000, 1, MAX_IDLE_HELPERS, nothing), 2);
        const TreeBuildScope two;
        EXPECT_LE(ForEachOnIdleThreads(1000, 1, MAX_IDLE_HELPERS, nothing), 1);
        EXPECT_TRUE(AnyIdleThread());
        const TreeBuildScope three;
        EXPECT_FALSE(AnyIdleThread());
        EXPECT_EQ(ForEachOnIdleThreads(1000, 1, MAX_IDLE_HELPERS, nothing), 0);
    }
    EXPECT_EQ(TreeBuildsRunning(), 0);
}

TEST_F(IdleThreadsTest, ItemErrorReachesTheCallerAndThreadsAreGivenBack) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        thread_count = threads;
        std::atomic<int> ran{0};
        EXPECT_THROW(ForEachOnIdleThreads(400, 1, MAX_IDLE_HELPERS,
                                          [&ran](int32_t i) {
                                              ran++;
                                              if (i == 7)
                                                  throw std::runtime_error("item failed");
                                          }),
                     std::runtime_error);
        // On its own the caller stops at the error; with helpers, how far the others got
        // depends on timing.
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 8);
        }
    }
    // No helper is still counted as busy: three builds leave one thread free, four none.
    const TreeBuildScope a;
    const TreeBuildScope b;
    const TreeBuildScope c;
    EXPECT_LE(ForEachOnIdleThreads(100, 1, MAX_IDLE_HELPERS, [](int32_t) {}), 1);
    const TreeBuildScope d;
    EXPECT_EQ(ForEachOnIdleThreads(100, 1, MAX_IDLE_HELPERS, [](int32_t) {}), 0);
}

TEST_F(IdleThreadsTest, TasksStartOnlyOnIdleThreadsAndTheirErrorsReachTheCaller) {
    const auto nothing = [] {};
    {
        thread_count = 1;
        IdleThreadTasks tasks;
        EXPECT_FALSE(tasks.TryStart(nothing)) << "one thread has none to lend";
    }
    thread_count = 3;
    ResetPeakBusyThreads();
    EXPECT_EQ(PeakBusyThreads(), 0);
    const TreeBuildScope build;
    EXPECT_EQ(PeakBusyThreads(), 1);
    std::atomic<int> ran{0};
    {
        IdleThreadTasks tasks;
        // The build holds one of three threads; a task holds another until it ends.
        std::atomic<bool> release{false};
        const auto wait = [&] {
            while (!release.load()) {
            }
            ran++;
        };
        EXPECT_TRUE(tasks.TryStart(wait));
        EXPECT_TRUE(tasks.TryStart(wait));
        EXPECT_FALSE(tasks.TryStart(nothing)) << "every thread is busy";
        EXPECT_EQ(PeakBusyThreads(), 3);
        release = true;
        tasks.JoinAll();
        EXPECT_EQ(ran.load(), 2);
        ResetPeakBusyThreads();
        EXPECT_EQ(PeakBusyThreads(), 1) << "a reset starts from the threads held now";
        // Ended tasks give their threads back.
        EXPECT_TRUE(tasks.TryStart([] { throw std::runtime_error("subtree failed"); }));
        EXPECT_THROW(tasks.JoinAll(), std::runtime_error);
        EXPECT_TRUE(tasks.TryStart(nothing));
        tasks.JoinAll();
    }
}

}  // namespace
