// Helpers shared by the test programs: fatal errors caught in-process, scratch folders, and
// running the command-line tools as a map maker would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

// Thrown by the test fatal handler instead of ending the process.
struct FatalErrorThrown : std::runtime_error {
    explicit FatalErrorThrown(const std::string& message) : std::runtime_error(message) {}
};

// Installs the throwing fatal handler for the lifetime of the object.
class FatalErrorsThrow {
public:
    FatalErrorsThrow();
    ~FatalErrorsThrow();
    FatalErrorsThrow(const FatalErrorsThrow&) = delete;
    FatalErrorsThrow& operator=(const FatalErrorsThrow&) = delete;

private:
    void (*previous_)(const std::string&);
};

// Runs the statement with the throwing handler installed and returns the fatal message, or
// "<no fatal error>" when the statement finished normally.
#define FATAL_MESSAGE_OF(statement)                \
    ([&]() -> std::string {                        \
        FatalErrorsThrow fatal_errors_throw_;      \
        try {                                      \
            statement;                             \
        } catch (const FatalErrorThrown& fatal_) { \
            return fatal_.what();                  \
        }                                          \
        return std::string("<no fatal error>");    \
    }())

#define EXPECT_FATAL(statement, message) \
    EXPECT_EQ(FATAL_MESSAGE_OF(statement), std::string(message))

// A fresh, empty folder under the system's temporary folder, removed with its contents when the
// object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);  // empty when the file does not exist
// The text of the bundled example map examples/NAME.map (empty when there is none).
std::string ExampleMapText(const std::string& name);
bool FileExists(const std::string& path);
// Names of the entries of a folder, without "." and ".."; empty when the folder cannot be read.
std::set<std::string> FolderEntries(const std::string& folder);

// Captures what the code prints on standard output between Start and Finish.
class StdoutCapture {
public:
    void Start();
    std::string Finish();
};

// Result of running one of the built commands.
struct ToolRun {
    int exit_status;
    std::string output;  // standard output and standard error, in the order printed
};

// Runs a built command (zonec, zonebsp, zoneinfo) with the given arguments in the given working
// folder. The arguments are passed as they are, without a shell. With a time limit, the command is
// ended by SIGALRM (exit status 128 + 14) when it runs longer, so a hang fails the test.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                const std::string& working_dir, int time_limit_seconds = 0);

// Runs body in a forked child with the default fatal handler, for paths that end the process
// (fatal errors on worker threads, where a throwing fatal handler cannot be used). The child ends
// with status 0 when body returns; the result is as RunTool's. Call it only while the test
// process runs no other threads than the dispatcher's idle workers (a child makes its own).
ToolRun RunInChildProcess(const std::function<void()>& body);
