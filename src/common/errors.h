// The one way the system stops on an error, and console output that depends on the verbose switch.
#pragma once

#include <cstdarg>
#include <string>

// When nonzero, VerbosePrint prints; otherwise it prints nothing.
extern int verbose_output;

// Prints the error banner and the formatted message on standard output and ends the process with
// status 1, from any thread. Tests install a handler that throws instead (SetFatalHandler). On a
// work item's thread, what the item printed so far is printed first (common/console.h).
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A table of the compiled map (or of the map source) is full: fatal "LIMIT_NAME: the map needs
// more than LIMIT RECORDS", so a map maker sees the limit's name and how far the map reaches.
[[noreturn]] void StopAtTableLimit(const char* limit_name, int limit, const char* records);

// Prints the formatted text on standard output only when verbose_output is nonzero (on a work
// item's thread, into its capture: see common/console.h).
void VerbosePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text that printf would write for the format and its arguments.
std::string FormatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The current calendar time in whole seconds.
double WallSeconds();

// A fatal handler receives the formatted message (without banner) and must not return: the
// default one prints the banner and ends the process. A handler that returns ends the process too.
using FatalHandler = void (*)(const std::string& message);
FatalHandler SetFatalHandler(FatalHandler handler);  // returns the previous handler
[[noreturn]] void DefaultFatalHandler(const std::string& message);

// Files being written under a temporary name are removed when a fatal error or an interrupt ends
// the process, so a failed run never leaves a half-written output behind. Register a name before
// the file is created, and unregister it after it is renamed or removed, so that no moment
// leaves a file of ours unlisted.
void RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(const std::string& path);
void RemoveTemporaryFiles();

// For the commands' mains: SIGINT, SIGTERM and SIGHUP remove the registered files and end the
// process by the same signal (the shell reports status 128 + its number).
void RemoveTemporaryFilesOnInterrupt();
// Between the two calls an interrupt only is noted; ReleaseInterrupts then acts on it. Renames
// that must land together (an output group's commit) run between them.
void HoldInterrupts();
void ReleaseInterrupts();
