// Tests of the work dispatcher: hand-out order, threads, progress output and the lock checks.
#include "common/threads.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/errors.h"
#include "support/test_support.h"

namespace {

// What the work functions saw; guarded by record_lock since workers run at the same time.
std::mutex record_lock;
std::vector<int32_t> items_seen;
// Keyed by the running thread, to tell work done on the caller from work done on a worker.
std::map<std::thread::id, std::vector<int32_t>> items_by_thread;
std::vector<int32_t> thread_numbers_seen;

void RecordItem(int32_t index) {
    std::lock_guard<std::mutex> guard(record_lock);
    items_seen.push_back(index);
    items_by_thread[std::this_thread::get_id()].push_back(index);
}

// Slow enough that the other threads get items too.
void RecordItemSlowly(int32_t index) {
    // The sleep comes before RecordItem takes record_lock; sleeping with the lock held would make
    // the workers wait for each other.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    RecordItem(index);
}

// Each test starts and ends with the dispatcher, the thread count and the three records above
// cleared. Records declared further down, such as thread_of_number and first_indices, are not
// covered, so tests that reuse them clear them themselves.
class ThreadsTest : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    // Also called inside tests, between the cases of a loop. It empties the records without
    // record_lock, so it must be called only when no run is in progress.
    static void Clear() {
        ResetThreads();
        ResetThreadCount();
        items_seen.clear();
        items_by_thread.clear();
        thread_numbers_seen.clear();
    }
};

// The indices 0 to count - 1, as a run of that many items should hand them out; empty for 0.
std::vector<int32_t> Sequence(int32_t count) {
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < count; i++)
        indices.push_back(i);
    return indices;
}

TEST_F(ThreadsTest, OneThreadRunsEveryItemInOrderOnTheCaller) {
    for (int count : {0, 1, 5, 100}) {
        SCOPED_TRACE(count);
        Clear();
        thread_count = 1;
        RunWorkItems(count, 0, RecordItem);
        EXPECT_EQ(items_seen, Sequence(count));
        // With no items the map is empty and begin() must not be dereferenced.
        if (count > 0) {
            ASSERT_EQ(items_by_thread.size(), 1u);
            EXPECT_EQ(items_by_thread.begin()->first, std::this_thread::get_id());
        }
    }
}

TEST_F(ThreadsTest, ManyThreadsGetEachItemOnceInIncreasingOrder) {
    for (int threads : {2, 4, 16}) {
        SCOPED_TRACE(threads);
        Clear();
        thread_count = threads;
        RunWorkItems(500, 0, RecordItemSlowly);

        // Items of different threads are recorded in any order, so the whole is compared sorted;
        // equality with the sequence then rules out both lost and repeated items.
        std::vector<int32_t> sorted = items_seen;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, Sequence(500));
        // With more than one thread the caller only waits and runs no item itself.
        EXPECT_EQ(items_by_thread.count(std::this_thread::get_id()), 0u);
        // An upper bound only, since a thread that wakes late may find no items left.
        EXPECT_LE(items_by_thread.size(), static_cast<size_t>(threads));
        for (const auto& entry : items_by_thread) {
            EXPECT_TRUE(std::is_sorted(entry.second.begin(), entry.second.end()));
        }
    }
}

// A thread function for RunWorkers rather than an item function. The inner block gives record_lock
// back before WorkerLoop starts, so no worker holds it while taking items.
void RecordThreadNumber(int32_t thread_number) {
    {
        std::lock_guard<std::mutex> guard(record_lock);
        thread_numbers_seen.push_back(thread_number);
    }
    WorkerLoop(thread_number);
}

TEST_F(ThreadsTest, EachThreadGetsItsNumber) {
    struct Case {
        int thread_count;
        std::vector<int32_t> numbers;
    } cases[] = {{1, {0}}, {3, {0, 1, 2}}, {8, Sequence(8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread_count);
        Clear();
        thread_count = c.thread_count;
        RunWorkers(0, 0, RecordThreadNumber);
        // Workers start in any order; only the set of numbers is fixed.
        std::sort(thread_numbers_seen.begin(), thread_numbers_seen.end());
        EXPECT_EQ(thread_numbers_seen, c.numbers);
    }
}

// The thread behind each worker number of a run.
std::map<int32_t, std::thread::id> thread_of_number;
// Leaves out WorkerLoop, since the run has no items and only the thread's identity matters.
void RecordThreadOfNumber(int32_t thread_number) {
    std::lock_guard<std::mutex> guard(record_lock);
    thread_of_number[thread_number] = std::this_thread::get_id();
}

// Runs with 8, then 3, then 8 threads and compares thread ids. The small run must use the threads
// numbered 0 to 2 of the first one.
TEST_F(ThreadsTest, TheWorkersAreKeptFromRunToRunAndARunUsesOnlyItsCount) {
    thread_count = 8;
    RunWorkers(0, 0, RecordThreadOfNumber);
    const std::map<int32_t, std::thread::id> first = thread_of_number;
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first.count(0), 1u);
    EXPECT_EQ(first.count(7), 1u);

    thread_of_number.clear();
    thread_count = 3;
    RunWorkers(0, 0, RecordThreadOfNumber);
    ASSERT_EQ(thread_of_number.size(), 3u);
    for (const auto& [number, thread] : thread_of_number) {
        EXPECT_LT(number, 3);
        EXPECT_EQ(thread, first.at(number)) << number;
    }

    // Back at 8, the numbers 3 to 7 must belong to the same threads as at first, so they were kept
    // during the run of 3 and not ended.
    thread_of_number.clear();
    thread_count = 8;
    RunWorkers(0, 0, RecordThreadOfNumber);
    EXPECT_EQ(thread_of_number, first);
}

TEST_F(ThreadsTest, AForkedChildRunsOnWorkersOfItsOwn) {
    // The parent's workers do not exist in a child: a run there must not wait for them.
    thread_count = 4;
    // This run in the parent comes first so that workers exist before the fork; a fork copies only
    // the calling thread.
    RunWorkItems(16, 0, RecordItemSlowly);
    ASSERT_EQ(items_seen.size(), 16u);
    ToolRun child = RunInChildProcess([] {
        alarm(30);  // a run waiting for workers that do not exist fails instead of hanging
        // The child starts with a copy of the parent's 16 recorded items, which would otherwise be
        // counted again. Its own records can't be seen from the parent, so it reports by printing.
        items_seen.clear();
        thread_count = 4;
        RunWorkItems(16, 0, RecordItemSlowly);
        std::printf("%zu items\n", items_seen.size());
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.output, "16 items\n");
}

// First index each thread function got from the dispatcher.
std::vector<int32_t> first_indices;
// Takes an index directly from the dispatcher, before record_lock, so that the lock covers only
// the shared vector.
void TakeFirstIndex(int32_t /*thread_number*/) {
    int32_t index = NextWorkIndex();
    std::lock_guard<std::mutex> guard(record_lock);
    first_indices.push_back(index);
}

// A worker reads -1 as the end of the work, so each of them must get it when there is nothing to
// do.
TEST_F(ThreadsTest, NoItemsGiveEveryThreadMinusOneAtOnce) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        first_indices.clear();
        thread_count = threads;
        RunWorkers(0, 0, TakeFirstIndex);
        EXPECT_EQ(first_indices, std::vector<int32_t>(static_cast<size_t>(threads), -1));
    }
}

// Output of one run with progress; the elapsed seconds are checked to be a whole number and
// replaced by "S", since a run may cross a second boundary.
std::string ProgressOutput(int32_t count, WorkItemFunction function, int32_t show_progress = 1) {
    StdoutCapture capture;
    capture.Start();
    RunWorkItems(count, show_progress, function);
    std::string output = capture.Finish();
    size_t open = output.rfind(" (");
    // The length check also keeps the subtraction below from wrapping around. For "0... (0)\n" the
    // size is 9 and open is 4, which leaves 9 - 4 - 4 = 1 character of seconds.
    if (open == std::string::npos || output.size() < open + 4 || output.back() != '\n') {
        return output;
    }
    std::string seconds = output.substr(open + 2, output.size() - open - 4);
    bool digits = !seconds.empty() && std::all_of(seconds.begin(), seconds.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
    // Output of another shape is returned as it is, so the caller's comparison fails and shows the
    // real text.
    if (!digits || output.compare(output.size() - 2, 2, ")\n") != 0)
        return output;
    return output.substr(0, open) + " (S)\n";
}

void DoNothing(int32_t) {}

// Item i of n belongs to tenth 10 * i / n, rounded down, and a tenth is printed when its first
// item is handed out. With 7 items that gives 0, 1, 2, 4, 5, 7 and 8, so 3, 6 and 9 are skipped.
TEST_F(ThreadsTest, ProgressPrintsTheTenthsHandedOut) {
    const std::string all = "0...1...2...3...4...5...6...7...8...9... (S)\n";
    struct Case {
        int32_t count;
        std::string output;
    } cases[] = {
        {100, all},
        {25, all},
        {10, all},
        {11, all},
        {7, "0...1...2...4...5...7...8... (S)\n"},
        {3, "0...3...6... (S)\n"},
        {1, "0... (S)\n"},
        {0, " (S)\n"},
    };
    for (int threads : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << c.count << " items");
            ResetThreads();
            thread_count = threads;
            EXPECT_EQ(ProgressOutput(c.count, DoNothing), c.output);
        }
    }
}

TEST_F(ThreadsTest, WithoutProgressNothingIsPrinted) {
    thread_count = 4;
    EXPECT_EQ(ProgressOutput(100, DoNothing, 0), "");
}

void PrintItem(int32_t index) {
    ConsolePrint("[%i]", index);
}

// With 25 items, item 3 is the first with 10 * 3 / 25 = 1, so "1..." stands right before "[3]".
// The text must be the same with four threads, where items may finish in another order.
TEST_F(ThreadsTest, TenthIsPrintedBeforeTheOutputOfItsFirstItem) {
    const std::string expected =
        "0...[0][1][2]1...[3][4]2...[5][6][7]3...[8][9]4...[10][11][12]"
        "5...[13][14]6...[15][16][17]7...[18][19]8...[20][21][22]9...[23][24]"
        " (S)\n";
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ResetThreads();
        thread_count = threads;
        EXPECT_EQ(ProgressOutput(25, PrintItem), expected);
    }
}

// An item that prints in several parts, through both ways a stage prints, and takes a while in
// between, so that with several threads the items end out of order.
void PrintItemInParts(int32_t index) {
    ConsolePrint("item %i begins\n", index);
    // The factor scatters the pauses between 0 and 1200 microseconds: item 6 waits 1200 and item 7
    // only 100, so item 7 tends to end first.
    std::this_thread::sleep_for(std::chrono::microseconds((index * 7919) % 13 * 100));
    VerbosePrint("item %i report\n", index);
    ConsolePrint("item %i ends\n", index);
}

TEST_F(ThreadsTest, EachItemsOutputPrintsAsOnePieceInItemOrder) {
    // Without this the report line, printed through VerbosePrint, would be missing. The fixture
    // does not restore the flag, so the test does it at its end.
    verbose_output = 1;
    std::string expected;
    for (int i = 0; i < 40; i++) {
        expected += "item " + std::to_string(i) + " begins\nitem " + std::to_string(i) +
                    " report\nitem " + std::to_string(i) + " ends\n";
    }
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        ResetThreads();
        thread_count = threads;
        StdoutCapture capture;
        capture.Start();
        RunWorkItems(40, 0, PrintItemInParts);
        EXPECT_EQ(capture.Finish(), expected);
    }
    verbose_output = 0;
}

// Items late in the order end first, so a cap applied as the warnings occur would keep them.
void WarnFromItem(int32_t index) {
    // Item 0 waits 3000 microseconds and item 19 only 150. The 20 is the item count of the test
    // below; a larger index would make the pause negative.
    std::this_thread::sleep_for(std::chrono::microseconds((20 - index) * 150));
    RepeatedWarning("WARNING: item warning", "WARNING: item warning: item %i\n", index);
}

// All items share one warning key, so they use up one allowance together. The first
// MAX_WARNING_REPEATS items must be the ones shown, and the final count covers the rest of the 20.
TEST_F(ThreadsTest, RepeatedWarningsOfItemsAreCappedInItemOrder) {
    std::string expected;
    for (int i = 0; i < MAX_WARNING_REPEATS; i++)
        expected += "WARNING: item warning: item " + std::to_string(i) + "\n";
    expected +=
        "WARNING: item warning: " + std::to_string(20 - MAX_WARNING_REPEATS) + " more not shown\n";
    for (int threads : {1, 4, 16}) {
        SCOPED_TRACE(threads);
        ResetThreads();
        // Each pass expects the full allowance again, so the counts of the pass before must not
        // carry over.
        ResetConsole();
        thread_count = threads;
        StdoutCapture capture;
        capture.Start();
        RunWorkItems(20, 0, WarnFromItem);
        PrintRepeatedWarningCounts();
        EXPECT_EQ(capture.Finish(), expected);
    }
}

void PrintThenFailOnItemTwo(int32_t index) {
    ConsolePrint("item %i\n", index);
    if (index == 2)
        FatalError("item %i failed", index);
}

TEST_F(ThreadsTest, AFailingItemsOutputPrintsBeforeTheError) {
    // On the caller (a throwing handler can be caught there) and on workers (the process ends).
    thread_count = 1;
    StdoutCapture capture;
    capture.Start();
    // Items 3 and 4 must not run: with one thread the error leaves the run at item 2.
    std::string message = FATAL_MESSAGE_OF(RunWorkItems(5, 0, PrintThenFailOnItemTwo));
    EXPECT_EQ(capture.Finish(), "item 0\nitem 1\nitem 2\n");
    EXPECT_EQ(message, "item 2 failed");
    // SetThreadCapture returns the capture that was set before, so null shows that none was left
    // behind on this thread.
    EXPECT_EQ(SetThreadCapture(nullptr), nullptr);  // the failed run took its capture back
    // The error left the run before its normal end, so the dispatcher is put back to idle by hand.
    ResetThreads();

    // A fatal error on a worker ends the whole process, so this half needs a child process.
    ToolRun failing = RunInChildProcess([] {
        thread_count = 4;
        RunWorkItems(3, 0, PrintThenFailOnItemTwo);
    });
    EXPECT_EQ(failing.exit_status, 1);
    // The other items may still end and print until the process is gone.
    const size_t item = failing.output.find("item 2\n");
    const size_t error = failing.output.find("\n************ ERROR ************\nitem 2 failed");
    EXPECT_NE(error, std::string::npos) << failing.output;
    // If the item's text were missing, find would give npos, the largest size_t, and this check
    // would fail as well.
    EXPECT_LT(item, error) << failing.output;
}

void SleepOverASecond(int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// A run of 1.1 seconds crosses at least one second boundary, and two if it starts late in a
// second, so both 1 and 2 are accepted.
TEST_F(ThreadsTest, ElapsedSecondsAreWholeSecondsOfTheRun) {
    thread_count = 1;
    StdoutCapture capture;
    capture.Start();
    RunWorkItems(1, 1, SleepOverASecond);
    std::string output = capture.Finish();
    EXPECT_TRUE(output == "0... (1)\n" || output == "0... (2)\n") << output;
}

// The lock checks, seen from inside a run on the calling thread.
std::string recursive_message, unheld_message;
// The order matters: the refused second lock must leave the first one held, so that the first
// unlock is valid and only the second one is a fault. Running this for three items also shows that
// the lock is still usable after both faults.
void CheckLockFaults(int32_t) {
    ThreadLock();
    recursive_message = FATAL_MESSAGE_OF(ThreadLock());
    ThreadUnlock();
    unheld_message = FATAL_MESSAGE_OF(ThreadUnlock());
}

TEST_F(ThreadsTest, LockFaultsDuringARunAreFatal) {
    // One thread keeps the work on the caller, where the fatal errors can be caught.
    thread_count = 1;
    RunWorkItems(3, 0, CheckLockFaults);
    EXPECT_EQ(recursive_message, "Recursive ThreadLock\n");
    EXPECT_EQ(unheld_message, "ThreadUnlock without lock\n");
}

// "<no fatal error>" is the text to expect when the block ends without an error. The calls are
// unbalanced in both directions, two locks in a row and one unlock too many, and each of these
// would be fatal during a run.
TEST_F(ThreadsTest, LockDoesNothingOutsideARun) {
    EXPECT_FATAL(
        {
            ThreadLock();
            ThreadLock();
            ThreadUnlock();
            ThreadUnlock();
            ThreadUnlock();
        },
        "<no fatal error>");
    // And once a run has ended.
    thread_count = 2;
    RunWorkItems(4, 0, DoNothing);
    EXPECT_FATAL(
        {
            ThreadUnlock();
            ThreadLock();
            ThreadLock();
        },
        "<no fatal error>");
}

// A counter updated with a deliberate gap between read and write: only the lock keeps updates
// from being lost.
int32_t shared_counter;
// The yield invites another thread in between read and write. If two threads both read 5, both
// write 6 and one update is lost.
void IncrementUnderLock(int32_t) {
    ThreadLock();
    int32_t value = shared_counter;
    std::this_thread::yield();
    shared_counter = value + 1;
    ThreadUnlock();
}

// One lost update is enough to leave the counter below 2000.
TEST_F(ThreadsTest, LockSerialisesTheThreads) {
    shared_counter = 0;
    thread_count = 8;
    RunWorkItems(2000, 0, IncrementUnderLock);
    EXPECT_EQ(shared_counter, 2000);
}

// The second call is the fault. The lock is never given back, so other workers may be waiting for
// it when the process ends.
void LockTwice(int32_t) {
    ThreadLock();
    ThreadLock();
}

// The short sleep lets several workers reach their error at nearly the same time.
void FailEveryItem(int32_t index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FatalError("item %i failed", index);
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// In the first run the complete output is compared. In the second, eight workers fail almost
// together and it isn't known which comes first, so only the number of error headings and messages
// is checked: one of each.
TEST_F(ThreadsTest, FatalErrorOnAWorkerEndsTheProcessOnce) {
    ToolRun recursive = RunInChildProcess([] {
        thread_count = 4;
        RunWorkItems(8, 0, LockTwice);
    });
    EXPECT_EQ(recursive.exit_status, 1);
    EXPECT_EQ(recursive.output, "\n************ ERROR ************\nRecursive ThreadLock\n\n");

    ToolRun failing = RunInChildProcess([] {
        thread_count = 8;
        RunWorkItems(64, 0, FailEveryItem);
    });
    EXPECT_EQ(failing.exit_status, 1);
    EXPECT_EQ(Occurrences(failing.output, "************ ERROR ************"), 1u) << failing.output;
    EXPECT_EQ(Occurrences(failing.output, " failed\n"), 1u) << failing.output;
}

TEST_F(ThreadsTest, UndecidedThreadCountIsDecidedByTheRun) {
    // The reset in the fixture leaves the count at -1, which the run must replace with a number
    // from 1 to MAX_THREADS.
    ASSERT_EQ(thread_count, -1);
    RunWorkItems(10, 0, RecordItem);
    EXPECT_GE(thread_count, 1);
    EXPECT_LE(thread_count, MAX_THREADS);
    std::vector<int32_t> sorted = items_seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Sequence(10));
}

// Unlike -1, these values count as decided: the run uses the calling thread and leaves
// thread_count as it was.
TEST_F(ThreadsTest, CountsBelowOneRunOnTheCaller) {
    for (int count : {0, -5}) {
        SCOPED_TRACE(count);
        Clear();
        thread_count = count;
        RunWorkItems(5, 0, RecordItem);
        EXPECT_EQ(items_seen, Sequence(5));
        EXPECT_EQ(items_by_thread.count(std::this_thread::get_id()), 1u);
        EXPECT_EQ(thread_count, count);
    }
}

// The first run lowers thread_count itself to 64, so the second finds nothing to warn about. Both
// runs together record each number from 0 to 63 twice, 128 entries in all.
TEST_F(ThreadsTest, CountsAboveTheHandleStorageAreLoweredOnce) {
    thread_count = 100;
    StdoutCapture capture;
    capture.Start();
    RunWorkers(0, 0, RecordThreadNumber);
    RunWorkers(0, 0, RecordThreadNumber);
    std::string output = capture.Finish();
    EXPECT_EQ(output, "WARNING: thread_count 100 is above 64, using 64 threads\n");
    EXPECT_EQ(thread_count, 64);
    std::sort(thread_numbers_seen.begin(), thread_numbers_seen.end());
    std::vector<int32_t> expected;
    for (int run = 0; run < 2; run++) {
        for (int32_t i = 0; i < 64; i++)
            expected.push_back(i);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(thread_numbers_seen, expected);
}

// A run with progress comes first, so that there is state for the reset to clear.
TEST_F(ThreadsTest, ResetReturnsToTheIdleState) {
    thread_count = 1;
    StdoutCapture capture;
    capture.Start();
    RunWorkItems(3, 1, DoNothing);
    capture.Finish();
    ResetThreads();
    // Idle again: the lock calls do nothing and a hand-out outside a run gives nothing.
    EXPECT_FATAL(ThreadUnlock(), "<no fatal error>");
    EXPECT_EQ(NextWorkIndex(), -1);
}

}  // namespace
