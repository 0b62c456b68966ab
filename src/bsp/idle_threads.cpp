// Lending idle threads: a count of busy threads shared by every tree build, and helpers started
// for one call and joined before it returns, so that nothing outlives the split choice that
// asked for them.
#include "bsp/idle_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_count.h"

namespace {

// Tree builds and lent helpers running now, together.
std::atomic<int> threads_busy{0};
std::atomic<int> builds_running{0};
// The most threads_busy has been since the last reset.
std::atomic<int> peak_busy{0};

void NotePeak(int busy) {
    int peak = peak_busy.load();
    while (busy > peak && !peak_busy.compare_exchange_weak(peak, busy)) {
    }
}

// Takes up to wanted threads from those the count leaves free; returns how many it took. The
// calling thread is busy even outside a build.
int ReserveHelpers(int wanted) {
    int busy = threads_busy.load();
    for (;;) {
        const int take = std::min(wanted, thread_count - std::max(busy, 1));
        if (take <= 0)
            return 0;
        if (threads_busy.compare_exchange_weak(busy, busy + take)) {
            NotePeak(busy + take);
            return take;
        }
    }
}

}  // namespace

TreeBuildScope::TreeBuildScope() {
    NotePeak(++threads_busy);
    builds_running++;
}

TreeBuildScope::~TreeBuildScope() {
    builds_running--;
    threads_busy--;
}

bool AnyIdleThread() {
    return threads_busy.load(std::memory_order_relaxed) < thread_count;
}

int TreeBuildsRunning() {
    return builds_running.load();
}

void ResetPeakBusyThreads() {
    peak_busy.store(threads_busy.load());
}

int PeakBusyThreads() {
    return peak_busy.load();
}

int ForEachOnIdleThreads(int32_t count, int32_t grain, int max_helpers,
                         const std::function<void(int32_t)>& item) {
    if (count <= 0)
        return 0;
    grain = std::max<int32_t>(grain, 1);
    const int32_t grains = (count + grain - 1) / grain;
    const int wanted = std::min({MAX_IDLE_HELPERS, max_helpers, static_cast<int>(grains - 1)});
    const int reserved = wanted > 0 ? ReserveHelpers(wanted) : 0;

    std::atomic<int32_t> next{0};
    std::mutex error_lock;
    std::exception_ptr first_error;
    auto run = [&]() {
        try {
            for (;;) {
                const int32_t begin = next.fetch_add(grain);
                if (begin >= count)
                    return;
                const int32_t end = std::min(count, begin + grain);
                for (int32_t i = begin; i < end; i++)
                    item(i);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(error_lock);
            if (!first_error)
                first_error = std::current_exception();
            next.store(count);
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(reserved));
    try {
        for (int i = 0; i < reserved; i++)
            helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer helpers only cost time: the calling thread does what they would have done.
    }
    run();
    for (std::thread& helper : helpers)
        helper.join();
    threads_busy -= reserved;
    if (first_error)
        std::rethrow_exception(first_error);
    return static_cast<int>(helpers.size());
}

IdleThreadTasks::~IdleThreadTasks() {
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

bool IdleThreadTasks::TryStart(std::function<void()> task) {
    if (ReserveHelpers(1) == 0)
        return false;
    try {
        threads_.emplace_back([this, task = std::move(task)] {
            try {
                task();
            } catch (...) {
                const std::lock_guard<std::mutex> hold(error_lock_);
                if (!first_error_)
                    first_error_ = std::current_exception();
            }
            threads_busy--;
        });
    } catch (const std::system_error&) {
        threads_busy--;
        return false;
    }
    return true;
}

void IdleThreadTasks::JoinAll() {
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    if (first_error_)
        std::rethrow_exception(std::exchange(first_error_, nullptr));
}
