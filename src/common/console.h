// Console output that stays the same whatever the thread count: what a work item prints is
// captured on its thread and replayed in item order, and a warning that repeats prints a few
// times and is then only counted.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// Occurrences of one repeated warning that print; the rest are counted. A few show the pattern
// and their locations; hundreds would bury the rest of the report.
constexpr int MAX_WARNING_REPEATS = 5;

// What one thread printed while the capture was its own, in order.
struct ConsoleCapture {
    struct Piece {
        std::string warning_kind;  // the kind of a repeated warning; empty for plain text
        std::string text;
    };
    std::vector<Piece> pieces;
};

// Prints on standard output, or into the calling thread's capture while it has one.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsolePrintList(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Prints a warning that may repeat, like ConsolePrint: of each kind the first MAX_WARNING_REPEATS
// print and the rest are counted for PrintRepeatedWarningCounts. kind is the line's text before
// its location ("WARNING: huge winding"); the format gives the whole line. Captured warnings are
// counted when their capture is replayed, so the same ones print at every thread count.
void RepeatedWarning(const char* kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same, only while verbose_output is set (a warning not printed is not counted either).
void VerboseRepeatedWarning(const char* kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints "%s: %i more not shown\n" with the kind for each kind with occurrences that did not print,
// in the order the kinds first occurred, and starts every count anew.
void PrintRepeatedWarningCounts();

// Makes capture the calling thread's capture (null: print directly again); returns the one it
// had.
ConsoleCapture* SetThreadCapture(ConsoleCapture* capture);

// Gives the calling thread a capture for the scope and the previous one back at its end, also
// when a fatal handler that throws (as in tests) unwinds it.
class ThreadCaptureScope {
public:
    explicit ThreadCaptureScope(ConsoleCapture* capture) : previous_(SetThreadCapture(capture)) {}
    ~ThreadCaptureScope() { SetThreadCapture(previous_); }
    ThreadCaptureScope(const ThreadCaptureScope&) = delete;
    ThreadCaptureScope& operator=(const ThreadCaptureScope&) = delete;

private:
    ConsoleCapture* previous_;
};

// Prints what the capture holds as if it were printed now, and empties it.
void ReplayCapture(ConsoleCapture& capture);

// Replays the calling thread's capture, if it has one: a fatal error on a worker shows what its
// work item printed before it.
void FlushThreadCapture();

// Forgets the warning counts (a capture belongs to its owner).
void ResetConsole();
