// Threads that the tree builds leave idle, lent to the split choice of a large node. The block
// builds already run one per worker thread; when fewer blocks than threads remain (a dense block
// is often the last), the others are idle, and a node of that block may use them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Most helper threads one call starts, beside the calling thread.
constexpr int MAX_IDLE_HELPERS = 15;

// Counts a tree build running on the calling thread for the life of the scope: the threads it
// occupies are not lent.
class TreeBuildScope {
public:
    TreeBuildScope();
    ~TreeBuildScope();
    TreeBuildScope(const TreeBuildScope&) = delete;
    TreeBuildScope& operator=(const TreeBuildScope&) = delete;
};

// Calls item(i) for every i from 0 to count - 1, on the calling thread and on up to max_helpers
// idle threads, as many as the thread count leaves free (none with one thread), in grains of
// grain indices.
// The items must be independent and print nothing; the order they run in is unknown. An error
// thrown by an item (a throwing fatal handler) is thrown again on the calling thread once every
// helper has ended. Returns the number of helper threads used.
int ForEachOnIdleThreads(int32_t count, int32_t grain, int max_helpers,
                         const std::function<void(int32_t)>& item);

// Tasks one tree build starts on idle threads (whole subtrees of a large node), each on a thread of
// its own, joined before the build returns. A task may print nothing that must come in order.
class IdleThreadTasks {
public:
    IdleThreadTasks() = default;
    IdleThreadTasks(const IdleThreadTasks&) = delete;
    IdleThreadTasks& operator=(const IdleThreadTasks&) = delete;
    // Waits for the tasks still running; their errors are dropped, as a destructor that runs
    // during another error's unwinding may not throw.
    ~IdleThreadTasks();

    // Starts task on a thread the thread count leaves idle and returns true; false, with nothing
    // started, when none is idle (the caller then does the work itself).
    bool TryStart(std::function<void()> task);
    // Waits for every task started, then throws again the first error a task threw.
    void JoinAll();

private:
    std::vector<std::thread> threads_;
    std::mutex error_lock_;
    std::exception_ptr first_error_;
};

// True when the thread count leaves a thread idle now (a hint: another build may take it first).
bool AnyIdleThread();
// Tree builds running now (for tests: 0 when none is).
int TreeBuildsRunning();
// The most threads that tree builds and their lent helpers held at once since the last reset
// (which starts it from those held now): the threads a stage of tree builds used.
void ResetPeakBusyThreads();
int PeakBusyThreads();
