// What every fuzz target shares: a scratch folder as the working folder, fatal errors that end
// one input instead of the process, and the reset of what an input reached before the next one.
// The full reset, for the targets that run a compile, is in fuzz_compile_support.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by the fuzz fatal handler; caught by RunOneInput.
struct FuzzFatalError {};

// Once per process: standard output to /dev/null (the stages print a lot), the throwing fatal
// handler, and a fresh scratch folder (on /dev/shm when there is one), removed at exit. The
// working folder stays as it is, since libFuzzer reads the inputs named on its command line
// after this.
void FuzzSetUp();

// Absolute path of a file in the scratch folder.
std::string ScratchPath(const std::string& name);

// Writes the bytes as a scratch file and returns its absolute path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// One worker thread for the input: a fatal error thrown on a worker thread could not be caught.
void BeginInput();

// Runs body as one input; a fatal error ends body early. Afterwards reset_modules returns the
// modules the input reached to their start state, so that no input sees what an earlier one left
// (or half-updated: a fatal error may stop a module in the middle of a change). A target whose
// inputs reach only a few modules resets those alone, since the full reset (FinishInput) zeroes
// tens of megabytes of tables, far more than such an input costs. Returns true when body ran to
// its end.
template <typename Body, typename Reset>
bool RunOneInput(Body body, Reset reset_modules) {
    BeginInput();
    bool finished = true;
    try {
        body();
    } catch (const FuzzFatalError&) {
        finished = false;
    }
    reset_modules();
    return finished;
}
