// The work dispatcher: one run hands out item indices under one re-entrant lock.
#include "common/threads.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/block_pool.h"
#include "common/console.h"
#include "common/errors.h"

namespace {

// The state of the current run.
struct WorkState {
    int32_t work_next = 0;         // the next index to hand out
    int32_t work_count = 0;        // items of the current run
    int32_t work_last_tenth = -1;  // the last progress tenth printed in this run
    int32_t show_progress = 0;     // the run prints progress and elapsed time
    int32_t threads_active = 0;    // 1 from the start to the end of a run
    int32_t lock_held = 0;         // 1 while some thread holds the work lock
    int32_t ordered_output = 0;    // 1 in RunWorkItems: each item's output is captured
    int32_t next_flush = 0;        // the first item whose output is not printed yet
    WorkItemFunction work_function = nullptr;
};

WorkState work;

// The captured output of each item of an ordered run, and which items have ended. Sized before
// the run starts, so the workers never move them.
std::vector<ConsoleCapture> item_output;
std::vector<char> item_done;

// One lock for the whole process rather than one per run: a run only needs it unlocked at its
// start and end, and a lock that outlives the run cannot be destroyed while a straggler holds it.
std::recursive_mutex work_lock;

// The number of threads this run starts. A count above MAX_THREADS is lowered to it (once, with
// a warning) so the handle storage is never overrun; a count below 1 runs on the caller.
int ThreadsForRun() {
    if (thread_count > MAX_THREADS) {
        std::printf("WARNING: thread_count %i is above %i, using %i threads\n", thread_count,
                    MAX_THREADS, MAX_THREADS);
        thread_count = MAX_THREADS;
    }
    return thread_count < 1 ? 1 : thread_count;
}

// Runs the thread function on the calling thread. A fatal handler that throws (as in tests)
// still leaves the dispatcher idle.
void RunOnCaller(WorkerThreadFunction thread_function) {
    struct EndRun {
        ~EndRun() { work.threads_active = 0; }
    } end_run;
    thread_function(0);
}

// The worker threads, kept from run to run: a compile makes dozens of short runs, and starting
// the threads anew for each cost more than the whole work of a small map. Between runs a worker
// waits for the next one, its pooled blocks handed to the shared reserve (as a thread's end
// would), so that they serve the threads that run meanwhile.
class WorkerPool {
public:
    explicit WorkerPool(pid_t owner) : owner_(owner) {}

    // The process this pool's threads run in (a forked child has none of them).
    pid_t Owner() const { return owner_; }

    // Runs thread_function with the numbers 0 to threads - 1, one on each worker, and returns
    // when all have returned.
    void Run(int threads, WorkerThreadFunction thread_function) {
        Grow(threads);
        {
            std::lock_guard<std::mutex> guard(lock_);
            function_ = thread_function;
            run_threads_ = threads;
            running_ = threads;
            ++generation_;
        }
        start_.notify_all();
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return running_ == 0; });
    }

private:
    void Grow(int threads) {
        while (static_cast<int>(workers_.size()) < threads) {
            const int number = static_cast<int>(workers_.size());
            uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                generation = generation_;
            }
            try {
                workers_.emplace_back([this, number, generation] { Serve(number, generation); });
            } catch (const std::system_error& error) {
                FatalError("Couldn't start worker thread %i of %i: %s", number + 1, threads,
                           error.what());
            }
        }
    }

    // A worker's life: every run after the one it has seen that counts it in.
    void Serve(int number, uint64_t seen) {
        for (;;) {
            WorkerThreadFunction function = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock_);
                start_.wait(hold, [this, seen] { return generation_ != seen; });
                seen = generation_;
                if (number >= run_threads_)
                    continue;
                function = function_;
            }
            function(number);
            HandOverThreadBlocks();
            std::lock_guard<std::mutex> guard(lock_);
            if (--running_ == 0)
                done_.notify_one();
        }
    }

    const pid_t owner_;
    std::mutex lock_;
    std::condition_variable start_;  // a run was handed out
    std::condition_variable done_;   // the last worker of the run has returned
    std::vector<std::thread> workers_;
    uint64_t generation_ = 0;  // counts the runs handed out
    int run_threads_ = 0;      // workers the current run uses: numbers 0 to run_threads_ - 1
    int running_ = 0;          // of them, those that have not returned
    WorkerThreadFunction function_ = nullptr;
};

// Never destroyed: a fatal error may end the process from a worker, and the exit must not wait
// for the others. A forked child (tests run tools that way) makes a pool of its own.
WorkerPool* worker_pool = nullptr;

void RunOnThreads(int threads, WorkerThreadFunction thread_function) {
    const pid_t process = getpid();
    if (worker_pool == nullptr || worker_pool->Owner() != process)
        worker_pool = new WorkerPool(process);
    worker_pool->Run(threads, thread_function);
}

// Prints the tenth an item starts when it is the first item of that tenth.
void PrintProgressTenth(int32_t index) {
    int32_t tenth = static_cast<int32_t>(10LL * index / static_cast<long long>(work.work_count));
    if (tenth == work.work_last_tenth)
        return;
    work.work_last_tenth = tenth;
    if (work.show_progress) {
        std::printf("%i...", tenth);
        std::fflush(stdout);
    }
}

// Prints, under the work lock, the output of the ended items that follow the last one printed,
// each with its progress tenth first: the console shows what one thread would have printed.
void FlushEndedItems() {
    while (work.next_flush < work.work_count && item_done[static_cast<size_t>(work.next_flush)]) {
        PrintProgressTenth(work.next_flush);
        ReplayCapture(item_output[static_cast<size_t>(work.next_flush)]);
        work.next_flush++;
    }
    std::fflush(stdout);
}

// Runs one item with its output captured, then prints what is now printable.
void RunCapturedItem(int32_t index) {
    {
        ThreadCaptureScope scope(&item_output[static_cast<size_t>(index)]);
        work.work_function(index);
    }
    ThreadLock();
    item_done[static_cast<size_t>(index)] = 1;
    FlushEndedItems();
    ThreadUnlock();
}

}  // namespace

void ThreadLock() {
    if (!work.threads_active)
        return;
    work_lock.lock();
    if (work.lock_held) {
        // Give back the second hold so the thread still owns the lock exactly once.
        work_lock.unlock();
        FatalError("Recursive ThreadLock\n");
    }
    work.lock_held = 1;
}

void ThreadUnlock() {
    if (!work.threads_active)
        return;
    if (!work.lock_held)
        FatalError("ThreadUnlock without lock\n");
    work.lock_held = 0;
    work_lock.unlock();
}

int32_t NextWorkIndex() {
    ThreadLock();
    if (work.work_next >= work.work_count) {
        ThreadUnlock();
        return -1;
    }
    // An ordered run prints the tenths with the items' output instead.
    if (!work.ordered_output)
        PrintProgressTenth(work.work_next);
    int32_t index = work.work_next++;
    ThreadUnlock();
    return index;
}

void WorkerLoop(int32_t /*thread_number*/) {
    for (;;) {
        int32_t index = NextWorkIndex();
        if (index == -1)
            return;
        if (work.ordered_output) {
            RunCapturedItem(index);
        } else {
            work.work_function(index);
        }
    }
}

void RunWorkers(int32_t count, int32_t show_progress, WorkerThreadFunction thread_function) {
    int start = static_cast<int>(WallSeconds());
    int threads = ThreadsForRun();
    // The item loop only takes items: a thread beyond their count would find none.
    if (thread_function == WorkerLoop)
        threads = std::min(threads, std::max(count, 1));
    work.work_next = 0;
    work.work_count = count;
    work.work_last_tenth = -1;
    work.show_progress = show_progress;
    work.lock_held = 0;
    work.threads_active = 1;

    if (threads == 1) {
        RunOnCaller(thread_function);
    } else {
        RunOnThreads(threads, thread_function);
    }

    work.threads_active = 0;
    if (work.show_progress) {
        int end = static_cast<int>(WallSeconds());
        std::printf(" (%i)\n", end - start);
        std::fflush(stdout);
    }
}

void RunWorkItems(int32_t count, int32_t show_progress, WorkItemFunction function) {
    if (thread_count == -1)
        SetDefaultThreadCount();
    work.work_function = function;
    item_output.assign(static_cast<size_t>(count > 0 ? count : 0), ConsoleCapture{});
    item_done.assign(item_output.size(), 0);
    work.next_flush = 0;
    work.ordered_output = 1;
    struct EndOrderedRun {
        ~EndOrderedRun() { work.ordered_output = 0; }
    } end_run;
    RunWorkers(count, show_progress, WorkerLoop);
    item_output.clear();
    item_done.clear();
}

void ResetThreads() {
    work = WorkState{};
    item_output.clear();
    item_done.clear();
}
