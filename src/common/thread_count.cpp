// The worker-thread count setting and its default.
#include "common/thread_count.h"

#include <unistd.h>

#include "common/errors.h"

int thread_count = -1;

int ThreadCountForProcessors(long processors) {
    if (processors < 1 || processors > 32)
        return 1;
    return static_cast<int>(processors);
}

void SetDefaultThreadCount() {
    if (thread_count == -1)
        thread_count = ThreadCountForProcessors(sysconf(_SC_NPROCESSORS_ONLN));
    VerbosePrint("%i threads\n", thread_count);
}

void ResetThreadCount() {
    thread_count = -1;
}
