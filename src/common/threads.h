// The work dispatcher: numbered independent work items handed out one at a time to the worker
// threads under one global re-entrant lock, with an optional progress line.
#pragma once

#include <cstdint>

#include "common/thread_count.h"

using WorkItemFunction = void (*)(int32_t index);
using WorkerThreadFunction = void (*)(int32_t thread_number);

// Take and release the work lock during a run; outside a run both do nothing. Taking it twice on
// one thread is fatal "Recursive ThreadLock\n", releasing it unheld "ThreadUnlock without lock\n".
void ThreadLock();
void ThreadUnlock();

// One run over count items: the thread function runs on thread_count threads (on the calling
// thread when the count is 1); returns when all have ended. With show_progress it prints the
// tenths handed out ("0...1...") and then " (%i)\n" with the elapsed seconds.
void RunWorkers(int32_t count, int32_t show_progress, WorkerThreadFunction thread_function);
// The next item index of the run, or -1 when all have been handed out.
int32_t NextWorkIndex();
// Calls the run's work function with every index NextWorkIndex hands out.
void WorkerLoop(int32_t thread_number);
// Decides thread_count when it is still -1, then runs function over the items 0 to count - 1.
// What an item prints through the console (common/console.h, VerbosePrint) is captured and
// printed as one piece in item order, each progress tenth before the output of its first item,
// so the console shows the same text at every thread count.
void RunWorkItems(int32_t count, int32_t show_progress, WorkItemFunction function);

// The dispatcher hands a work item only its index, so the items of a run reach the run's record
// through a file-local pointer: this sets it for the length of a scope, and a fatal error that
// unwinds the run (tests) leaves none behind.
template <typename Record>
class RunPointerScope {
public:
    RunPointerScope(Record*& pointer, Record* run) : pointer_(pointer) { pointer_ = run; }
    ~RunPointerScope() { pointer_ = nullptr; }
    RunPointerScope(const RunPointerScope&) = delete;
    RunPointerScope& operator=(const RunPointerScope&) = delete;

private:
    Record*& pointer_;
};

// Returns the dispatcher to its idle start state (no run may be in progress).
void ResetThreads();
