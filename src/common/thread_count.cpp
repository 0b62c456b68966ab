// The worker-thread count setting and its default.
#include "common/thread_count.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/errors.h"

// Keeps one process-wide count that starts undecided at -1. The option parser overwrites it
// whatever it holds, while the processor default fills it only at -1, so the option wins in either
// order.
int thread_count = -1;

int ThreadCountForProcessors(long processors) {
    if (processors < 1)
        return 1;
    if (processors > MAX_THREADS)
        return MAX_THREADS;
    return static_cast<int>(processors);
}

void SetThreadCountFromProcessors(long processors) {
    if (thread_count != -1)
        return;
    thread_count = ThreadCountForProcessors(processors);
    // Tests the raw processor count, since thread_count is already lowered: 128 processors give 64
    // and the message, exactly 64 stay silent.
    if (processors > MAX_THREADS) {
        std::printf("%li processors: using %i threads, the most supported\n", processors,
                    thread_count);
    }
}

void SetDefaultThreadCount() {
    SetThreadCountFromProcessors(sysconf(_SC_NPROCESSORS_ONLN));
    VerbosePrint("%i threads\n", thread_count);
}

bool SetThreadCountOption(const char* value) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale error
    // would reject a good count.
    errno = 0;
    long count = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || count < 1) {
        std::printf("-threads needs a count of 1 or more, not \"%s\"\n", value);
        return false;
    }
    if (count > MAX_THREADS) {
        std::printf("-threads %li: using %i threads, the most supported\n", count, MAX_THREADS);
        count = MAX_THREADS;
    }
    thread_count = static_cast<int>(count);
    return true;
}

void ResetThreadCount() {
    thread_count = -1;
}
