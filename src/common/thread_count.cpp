// The worker-thread count setting and its default.
#include "common/thread_count.h"

#include <unistd.h>

#include <cstdio>

#include "common/errors.h"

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
    if (processors > MAX_THREADS) {
        std::printf("%li processors: using %i threads, the most supported\n", processors,
                    thread_count);
    }
}

void SetDefaultThreadCount() {
    SetThreadCountFromProcessors(sysconf(_SC_NPROCESSORS_ONLN));
    VerbosePrint("%i threads\n", thread_count);
}

void ResetThreadCount() {
    thread_count = -1;
}
