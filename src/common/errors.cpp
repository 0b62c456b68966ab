// Fatal errors, verbose console output and wall time.
#include "common/errors.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/console.h"

int verbose_output = 0;

namespace {

FatalHandler fatal_handler = DefaultFatalHandler;

// The temporary files live in fixed slots, not in a container, because the interrupt handler
// reads them: it may only test atomics, read plain bytes and call unlink. A slot is taken
// (FREE -> CHANGING) before its path is written and published (HELD) after; whoever removes a
// file takes the slot back first, so the handler never reads a path being rewritten.
constexpr int MAX_TEMPORARY_FILES = 256;  // a compile holds a handful; tests may leak a few
enum SlotState { SLOT_FREE, SLOT_CHANGING, SLOT_HELD };

struct TemporarySlot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX];
};

TemporarySlot temporary_slots[MAX_TEMPORARY_FILES];

// Takes a held slot for removal; false when another thread (or the handler) took it first.
bool TakeHeldSlot(TemporarySlot& slot) {
    int expected = SLOT_HELD;
    return slot.state.compare_exchange_strong(expected, SLOT_CHANGING);
}

// Async-signal-safe: unlinks every held file and leaves its slot taken, as the process ends.
void UnlinkHeldFilesForExit() {
    for (TemporarySlot& slot : temporary_slots) {
        if (TakeHeldSlot(slot))
            unlink(slot.path);
    }
}

// -1: interrupts end the process at once; 0: held (an output group is being committed), none
// arrived; above 0: held, and this signal arrived meanwhile.
std::atomic<int> held_interrupt{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler uses these atomics");

[[noreturn]] void EndByInterrupt(int signal_number) {
    UnlinkHeldFilesForExit();
    // Ending by the signal itself tells the parent (a shell, make) that the run was interrupted:
    // it reports status 128 + the signal number. The handler runs with SA_NODEFER, so the
    // raised signal is not blocked and ends the process here.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
}

extern "C" void HandleInterrupt(int signal_number) {
    int expected = 0;
    if (held_interrupt.compare_exchange_strong(expected, signal_number) || expected > 0)
        return;  // noted for ReleaseInterrupts
    EndByInterrupt(signal_number);
}

}  // namespace

std::string FormatText(const char* format, va_list args) {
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

void StopAtTableLimit(const char* limit_name, int limit, const char* records) {
    FatalError("%s: the map needs more than %i %s", limit_name, limit, records);
}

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
    std::string message = FormatText(format, args);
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
    // A longer name cannot be created either: the caller checks it first.
    assert(path.size() < PATH_MAX);
    for (TemporarySlot& slot : temporary_slots) {
        int expected = SLOT_FREE;
        if (!slot.state.compare_exchange_strong(expected, SLOT_CHANGING))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(SLOT_HELD);
        return;
    }
    FatalError("MAX_TEMPORARY_FILES");
}

void UnregisterTemporaryFile(const std::string& path) {
    // The path is compared only while the slot is taken, so that no thread rewrites it meanwhile.
    for (TemporarySlot& slot : temporary_slots) {
        if (!TakeHeldSlot(slot))
            continue;
        bool ours = path == slot.path;
        slot.state.store(ours ? SLOT_FREE : SLOT_HELD);
        if (ours)
            return;
    }
}

void RemoveTemporaryFiles() {
    for (TemporarySlot& slot : temporary_slots) {
        if (!TakeHeldSlot(slot))
            continue;
        unlink(slot.path);
        slot.state.store(SLOT_FREE);
    }
}

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = HandleInterrupt;
    action.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

void HoldInterrupts() {
    held_interrupt.store(0);
}

void ReleaseInterrupts() {
    int arrived = held_interrupt.exchange(-1);
    if (arrived > 0)
        EndByInterrupt(arrived);
}
