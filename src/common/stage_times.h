// The wall time of each stage of a compile and how many threads it ran on, noted by the driver
// as the stages end, so that the part spent on one thread (the serial share) is seen at a glance.
#pragma once

#include <string>
#include <vector>

struct StageTime {
    std::string name;
    double seconds = 0.0;   // wall time, summed over the stage's runs (the world's two passes)
    int threads = 1;        // most threads a run of the stage used
    bool parallel = false;  // the stage spreads its work over the threads it is given
    int runs = 0;
};

// The stages in the order they first ended. Stages noted under one name are summed.
struct StageTimes {
    std::vector<StageTime> stages;
    double lap_start = 0.0;  // steady-clock seconds of the last mark

    double TotalSeconds() const;
    // Seconds of the stages that run on one thread whatever the thread count.
    double SerialSeconds() const;
    // SerialSeconds over TotalSeconds; 0 when nothing was noted.
    double SerialShare() const;
};

// The record of the compile running in this process.
extern StageTimes stage_times;

// Monotonic seconds for the laps.
double StageClockSeconds();
// Forgets every stage and starts the first lap now.
void BeginStageTimes();
// Notes the wall time since the last mark (BeginStageTimes or the previous note) under name, a
// stage that runs on one thread, and starts the next lap. Called by the driver's thread only.
void NoteStage(const char* name);
// The same for a stage whose work items ran on threads threads.
void NoteParallelStage(const char* name, int threads);
// Notes seconds of the lap in progress, which a parallel stage spent on the calling thread alone
// and measured itself, as the serial stage name; the rest of the lap goes to the next note.
// Nothing when seconds is not positive.
void NoteSerialPart(const char* name, double seconds);
// One line per stage (seconds, share of the whole, threads) and the serial share, on standard
// output.
void PrintStageTimes(const StageTimes& times);
