// Running a piece of test code in a child process, for paths that end the process (fatal errors
// on worker threads, where a throwing fatal handler cannot be used).
#pragma once

#include <functional>
#include <string>

struct ChildRun {
    int exit_status;     // the child's exit status, or 128 + signal number
    std::string output;  // what the child printed on standard output and standard error
};

// Forks, runs body in the child with the default fatal handler and standard output and error
// sent into a pipe, and ends the child with status 0 when body returns. Call it only while the
// test process runs no other threads.
ChildRun RunInChildProcess(const std::function<void()>& body);
