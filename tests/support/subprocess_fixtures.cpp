// Running a piece of test code in a child process.
#include "support/subprocess_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/errors.h"

// Forks a child whose standard output and error go into a pipe, lets it run body, and has the
// parent read the pipe to its end before it collects the exit status.
ChildRun RunInChildProcess(const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        SetFatalHandler(DefaultFatalHandler);
        body();
        std::fflush(stdout);
        std::_Exit(0);
    }
    // The read loop sees the end of the pipe only when every write end is closed, the parent's own
    // included.
    close(pipe_ends[1]);
    ChildRun run{0, std::string()};
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
