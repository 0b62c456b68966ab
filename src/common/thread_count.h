// The worker-thread count setting and its default.
#pragma once

// Number of worker threads; -1 while not decided yet.
extern int thread_count;

// When thread_count is -1, sets it from the number of processors (1 when that is below 1 or
// above 32); then prints "%i threads\n" through VerbosePrint.
void SetDefaultThreadCount();

// The default count for a processor count the system reports.
int ThreadCountForProcessors(long processors);

// Back to the undecided start state (-1).
void ResetThreadCount();
