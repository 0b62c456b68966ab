// Fatal errors, verbose console output and wall time.
#include "common/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/console.h"

int verbose_output = 0;

namespace {

FatalHandler fatal_handler = DefaultFatalHandler;

std::mutex& TemporaryFileLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& TemporaryFiles() {
    static std::vector<std::string> files;
    return files;
}

__attribute__((format(printf, 1, 0))) std::string FormatMessage(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void DefaultFatalHandler(const std::string& message) {
    // Only the first fatal error of the process is reported, even when several worker threads
    // fail at once; the others wait here until the process is gone.
    static std::mutex once;
    once.lock();
    RemoveTemporaryFiles();
    std::fputs("\n************ ERROR ************\n", stdout);
    std::fputs(message.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

FatalHandler SetFatalHandler(FatalHandler handler) {
    FatalHandler previous = fatal_handler;
    fatal_handler = handler ? handler : DefaultFatalHandler;
    return previous;
}

void FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);
    // What the failing work item printed so far comes before the error, not never.
    FlushThreadCapture();
    fatal_handler(message);
    // A handler must not return; if it does, the process still ends as documented.
    DefaultFatalHandler(message);
}

void VerbosePrint(const char* format, ...) {
    if (!verbose_output)
        return;
    va_list args;
    va_start(args, format);
    ConsolePrintList(format, args);
    va_end(args);
}

double WallSeconds() {
    return static_cast<double>(std::time(nullptr));
}

void RegisterTemporaryFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(TemporaryFileLock());
    TemporaryFiles().push_back(path);
}

void UnregisterTemporaryFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(TemporaryFileLock());
    auto& files = TemporaryFiles();
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i] == path) {
            files.erase(files.begin() + static_cast<long>(i));
            return;
        }
    }
}

void RemoveTemporaryFiles() {
    std::lock_guard<std::mutex> guard(TemporaryFileLock());
    for (const std::string& path : TemporaryFiles())
        std::remove(path.c_str());
    TemporaryFiles().clear();
}
