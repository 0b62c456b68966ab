// The worker-thread count setting and its default.
#pragma once

// Most threads one run starts. A larger request (a processor count, -threads) is lowered to it:
// the output does not depend on the count, so nothing is lost but speed.
constexpr int MAX_THREADS = 64;

// Number of worker threads; -1 while not decided yet.
extern int thread_count;

// When thread_count is -1, sets it from the number of processors (see ThreadCountForProcessors);
// then prints "%i threads\n" through VerbosePrint.
void SetDefaultThreadCount();

// When thread_count is -1, sets it from the processor count given; a count lowered to
// MAX_THREADS is said once, on standard output.
void SetThreadCountFromProcessors(long processors);

// The default count for a processor count the system reports: that count, at most MAX_THREADS,
// and 1 when the system reports none.
int ThreadCountForProcessors(long processors);

// Sets thread_count from the value of a -threads option: a whole count of 1 or more, a count above
// MAX_THREADS lowered to it, saying so (editors pass their processor count, which may be larger,
// and the output is the same whatever the count). Prints what is wrong and returns false for a
// value that is no such count.
bool SetThreadCountOption(const char* value);

// Back to the undecided start state (-1).
void ResetThreadCount();
