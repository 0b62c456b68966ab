// Captured console output and the counts of repeated warnings.
#include "common/console.h"

#include <cstdio>
#include <mutex>

#include "common/errors.h"

namespace {

thread_local ConsoleCapture* thread_capture = nullptr;

// Occurrences of one warning kind since the counts last started.
struct WarningCount {
    std::string kind;
    int occurrences = 0;
};

// Kinds in the order they first occurred; a handful per compile, so a list is enough. Replays
// come from worker threads (one at a time, under the work lock) and direct warnings from the
// caller, so the counts have a lock of their own.
std::vector<WarningCount> warning_counts;
std::mutex warning_lock;

// Counts one occurrence; true when it is among the first MAX_WARNING_REPEATS of its kind.
bool CountWarning(const std::string& kind) {
    std::lock_guard<std::mutex> guard(warning_lock);
    for (WarningCount& count : warning_counts) {
        if (count.kind == kind)
            return ++count.occurrences <= MAX_WARNING_REPEATS;
    }
    warning_counts.push_back(WarningCount{kind, 1});
    return true;
}

void PrintWarning(const std::string& kind, const std::string& text) {
    if (CountWarning(kind))
        std::fputs(text.c_str(), stdout);
}

// Plain text joins the piece before it when that is plain text too.
void CaptureText(ConsoleCapture& capture, std::string text) {
    if (!capture.pieces.empty() && capture.pieces.back().warning_kind.empty()) {
        capture.pieces.back().text += text;
        return;
    }
    capture.pieces.push_back(ConsoleCapture::Piece{std::string(), std::move(text)});
}

__attribute__((format(printf, 2, 0))) void WarningList(const char* kind, const char* format,
                                                       va_list args) {
    std::string text = FormatText(format, args);
    if (thread_capture != nullptr) {
        thread_capture->pieces.push_back(ConsoleCapture::Piece{kind, std::move(text)});
        return;
    }
    PrintWarning(kind, text);
}

}  // namespace

void ConsolePrintList(const char* format, va_list args) {
    if (thread_capture != nullptr) {
        CaptureText(*thread_capture, FormatText(format, args));
        return;
    }
    std::vprintf(format, args);
}

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ConsolePrintList(format, args);
    va_end(args);
}

void RepeatedWarning(const char* kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WarningList(kind, format, args);
    va_end(args);
}

void VerboseRepeatedWarning(const char* kind, const char* format, ...) {
    if (!verbose_output)
        return;
    va_list args;
    va_start(args, format);
    WarningList(kind, format, args);
    va_end(args);
}

void PrintRepeatedWarningCounts() {
    std::lock_guard<std::mutex> guard(warning_lock);
    for (const WarningCount& count : warning_counts) {
        if (count.occurrences > MAX_WARNING_REPEATS) {
            std::printf("%s: %i more not shown\n", count.kind.c_str(),
                        count.occurrences - MAX_WARNING_REPEATS);
        }
    }
    warning_counts.clear();
}

ConsoleCapture* SetThreadCapture(ConsoleCapture* capture) {
    ConsoleCapture* previous = thread_capture;
    thread_capture = capture;
    return previous;
}

void ReplayCapture(ConsoleCapture& capture) {
    for (const ConsoleCapture::Piece& piece : capture.pieces) {
        if (piece.warning_kind.empty()) {
            std::fputs(piece.text.c_str(), stdout);
        } else {
            PrintWarning(piece.warning_kind, piece.text);
        }
    }
    capture.pieces.clear();
}

void FlushThreadCapture() {
    if (thread_capture != nullptr)
        ReplayCapture(*thread_capture);
}

void ResetConsole() {
    std::lock_guard<std::mutex> guard(warning_lock);
    warning_counts.clear();
}
