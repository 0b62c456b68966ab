// Helpers shared by the test programs.
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/errors.h"

namespace {

// Gives the test programs a fatal handler that throws, scratch folders, whole-file reading and
// writing, captured output and child processes. FatalErrorsThrow puts the former handler back in
// its destructor, so nested objects unwind in order. RunTool and RunInChildProcess share
// RunForked, which owns the pipe, the fork and the exit status; they supply only what the child
// does. A tool replaces the child through execv, while a body runs in the child itself.
[[noreturn]] void ThrowingFatalHandler(const std::string& message) {
    throw FatalErrorThrown(message);
}

}  // namespace

FatalErrorsThrow::FatalErrorsThrow() : previous_(SetFatalHandler(ThrowingFatalHandler)) {}
FatalErrorsThrow::~FatalErrorsThrow() {
    SetFatalHandler(previous_);
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zone_test_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends with
    // a zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor,
    // which would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ExampleMapText(const std::string& name) {
    return ReadTextFile(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map");
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    // On an error this constructor gives the end iterator, so the loop does not run and the set
    // stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

void StdoutCapture::Start() {
    // Text buffered before the capture would otherwise be written out later and land in the
    // captured output.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

namespace {

// Forks and runs child_body in the child with standard output and error sent into a pipe; the
// child ends with status 0 when child_body returns. The result holds the child's exit status
// (128 + signal number when a signal ended it) and everything it printed.
ToolRun RunForked(const std::function<void()>& child_body) {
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
        child_body();
        // _Exit runs no exit handlers or static destructors, which belong to the parent's test
        // program. It need not flush stdio either, hence this flush.
        std::fflush(stdout);
        std::_Exit(0);
    }
    close(pipe_ends[1]);
    ToolRun run{0, std::string()};
    char buffer[4096];
    ssize_t got;
    // The pipe is emptied before waitpid. A child that prints more than the pipe holds blocks
    // until someone reads, so waiting first could hang both processes.
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by SIGABRT (6) gives 128 + 6 = 134, while a plain exit status of 3 stays 3.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                const std::string& working_dir, int time_limit_seconds) {
    std::string program = std::string(ZONE_TOOL_DIR) + "/" + tool;
    return RunForked([&] {
        if (chdir(working_dir.c_str()) != 0)
            _exit(126);
        // execv takes pointers to non-const characters and a null pointer as the end mark. The
        // strings themselves stay in program and arguments.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (time_limit_seconds > 0)
            alarm(static_cast<unsigned>(time_limit_seconds));  // pending alarms survive exec
        execv(program.c_str(), argv.data());
        // execv returns only when it fails; shells also report 127 for a command they cannot find.
        _exit(127);
    });
}

ToolRun RunInChildProcess(const std::function<void()>& body) {
    return RunForked([&] {
        // The fork copies whatever handler the test has installed, perhaps the throwing one, so
        // the default is set again before body runs.
        SetFatalHandler(DefaultFatalHandler);
        body();
    });
}
