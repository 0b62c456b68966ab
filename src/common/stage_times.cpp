// Per-stage wall times of a compile.
#include "common/stage_times.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

// Splits the wall time of a compile among named stages, all kept in one global record.
// BeginStageTimes sets the first mark; each lap note then charges the time since the mark to a
// name and moves the mark to now. Both lap notes and serial parts end in AddToStage, which merges
// entries of equal name. Nothing here locks the record.
StageTimes stage_times;

double StageTimes::TotalSeconds() const {
    double total = 0.0;
    for (const StageTime& stage : stages)
        total += stage.seconds;
    return total;
}

double StageTimes::SerialSeconds() const {
    double serial = 0.0;
    for (const StageTime& stage : stages) {
        if (!stage.parallel)
            serial += stage.seconds;
    }
    return serial;
}

double StageTimes::SerialShare() const {
    const double total = TotalSeconds();
    return total > 0.0 ? SerialSeconds() / total : 0.0;
}

double StageClockSeconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

void BeginStageTimes() {
    stage_times.stages.clear();
    // Without this mark the first lap would be measured from 0.0, the clock's own origin.
    stage_times.lap_start = StageClockSeconds();
}

namespace {

void AddToStage(const char* name, bool parallel, int threads, double seconds) {
    auto found = std::find_if(stage_times.stages.begin(), stage_times.stages.end(),
                              [name](const StageTime& stage) { return stage.name == name; });
    // A new entry takes the parallel flag of its first note; later notes under that name leave the
    // flag alone. The push may move the vector's storage, so found is taken again.
    if (found == stage_times.stages.end()) {
        stage_times.stages.push_back(StageTime{name, 0.0, 1, parallel, 0});
        found = stage_times.stages.end() - 1;
    }
    found->seconds += seconds;
    found->threads = std::max(found->threads, threads);
    found->runs++;
}

void NoteLap(const char* name, bool parallel, int threads) {
    // One reading ends this lap and starts the next, so no time falls between them.
    const double now = StageClockSeconds();
    const double seconds = now - stage_times.lap_start;
    stage_times.lap_start = now;
    AddToStage(name, parallel, threads, seconds);
}

}  // namespace

void NoteStage(const char* name) {
    NoteLap(name, false, 1);
}

void NoteParallelStage(const char* name, int threads) {
    NoteLap(name, true, threads);
}

void NoteSerialPart(const char* name, double seconds) {
    if (!(seconds > 0.0))
        return;
    AddToStage(name, false, 1, seconds);
    // Moving the mark forward keeps these seconds from being counted twice: with the mark at 10, a
    // serial part of 2 and the lap ending at 15, the next note gets 3.
    stage_times.lap_start += seconds;
}

void PrintStageTimes(const StageTimes& times) {
    const double total = times.TotalSeconds();
    std::printf("stage                 seconds   share  threads\n");
    for (const StageTime& stage : times.stages) {
        const double share = total > 0.0 ? 100.0 * stage.seconds / total : 0.0;
        std::printf("%-20s %8.3f %6.1f %%  %7i\n", stage.name.c_str(), stage.seconds, share,
                    stage.threads);
    }
    std::printf("%-20s %8.3f, %.1f %% of it in stages that run on one thread\n", "all stages",
                total, 100.0 * times.SerialShare());
}
