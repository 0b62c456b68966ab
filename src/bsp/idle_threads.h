// Threads that the tree builds leave idle, lent to the split choice of a large node. The block
// builds already run one per worker thread; when fewer blocks than threads remain (a dense block
// is often the last), the others are idle, and a node of that block may use them.
#pragma once

#include <cstdint>
#include <functional>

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

// Tree builds running now (for tests: 0 when none is).
int TreeBuildsRunning();
