// Whole compiles, load and every model, of generated room grids of growing size, of the dense
// room of random boxes at two sizes and, when ZONE_BENCH_MAPS names a folder, of every map
// source in it; each with 1, 2, 4 and 8 threads (those the machine has) and every processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_fixtures.h"
#include "common/stage_times.h"
#include "driver/reset_all.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"

namespace {

// Targets, not exact counts: 500 at 9.4 brushes a room asks for about 53 rooms and gives a grid of
// 8 by 7, while 8000 is first cut to the generator's limit of 7800.
constexpr int kGeneratedSizes[] = {500, 2000, 8000};
constexpr int kDenseRoomBoxes[] = {500, 2000};

// The stage times of the last compile of every benchmark run, printed after the report.
std::vector<std::pair<std::string, StageTimes>> compile_stage_times;

// Serial share and stage times of the last compile of the run.
void ReportStageTimes(benchmark::State& state, const std::string& what, int threads) {
    // stage_times is restarted before each compile, so it describes the last one alone; the copy
    // stored below outlives the next restart.
    state.counters["serial_share"] = stage_times.SerialShare();
    compile_stage_times.emplace_back(what + ", " + std::to_string(threads) + " threads",
                                     stage_times);
}

void PrintCompileStageTimes() {
    for (const auto& [name, times] : compile_stage_times) {
        std::printf("\n%s, its last compile:\n", name.c_str());
        PrintStageTimes(times);
    }
}

std::vector<int> ThreadCounts() {
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // With 6 processors the list starts as 1, 2, 4, 8, 6, loses the 8 and ends as 1, 2, 4, 6. With
    // 64 processors the last entry is 32, the cap.
    std::vector<int> counts = {1, 2, 4, 8, std::min(processors, 32)};
    counts.erase(std::remove_if(counts.begin(), counts.end(),
                                [processors](int n) { return n > processors; }),
                 counts.end());
    // unique drops only neighbouring equals, so the sort must come first; 8 processors put 8 in
    // the list twice.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

void CompileRepeatedly(benchmark::State& state, const std::string& what, const std::string& path,
                       int threads, int expected_brushes) {
    for (auto _ : state) {
        // The reset and the restart of the stage times stay off the clock, so an iteration
        // measures load and compile, plus the small cost of switching the output.
        state.PauseTiming();
        ResetAllState();
        BeginStageTimes();
        state.ResumeTiming();
        // Lives for one iteration, so the console is back before the library prints the result.
        QuietOutput quiet;
        if (!CompileMapSource(path, threads)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the world leaked");
            break;
        }
        // An expected count of 0 turns the check off. A loader that dropped brushes would be timed
        // on less work than the label says.
        if (expected_brushes > 0 && map_source.nummapbrushes != expected_brushes) {
            state.SkipWithError("the loader kept another number of brushes than generated");
            break;
        }
    }
    state.counters["brushes"] = map_source.nummapbrushes;
    // Gives brushes per second. The loaded map can still be read here because the reset runs at
    // the start of an iteration, not at its end.
    state.SetItemsProcessed(state.iterations() * map_source.nummapbrushes);
    ReportStageTimes(state, what, threads);
}

void BM_CompileGenerated(benchmark::State& state) {
    int brushes = 0;
    // Done before the timed loop. The library may call this function several times, and the cached
    // file then spares generating the map again.
    const std::string path = GeneratedMapFile(static_cast<int>(state.range(0)), &brushes);
    CompileRepeatedly(state, "generated rooms of " + std::to_string(brushes) + " brushes", path,
                      static_cast<int>(state.range(1)), brushes);
}

void BM_CompileDenseRoom(benchmark::State& state) {
    int brushes = 0;
    const std::string path = DenseRoomMapFile(static_cast<int>(state.range(0)), &brushes);
    CompileRepeatedly(state, "dense room of " + std::to_string(state.range(0)) + " boxes", path,
                      static_cast<int>(state.range(1)), brushes);
}

void BM_CompileMapFile(benchmark::State& state, const std::string& path) {
    // The outputs go beside the map, so compiling a copy keeps them out of the folder the source
    // came from.
    const std::string copy =
        ScratchFolder() + "/" + std::filesystem::path(path).filename().string();
    // Overwriting is needed because the same source is copied again for each thread count.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    // A map that leaks is still compiled to the end; only the generated ones must not leak.
    for (auto _ : state) {
        state.PauseTiming();
        ResetAllState();
        BeginStageTimes();
        state.ResumeTiming();
        QuietOutput quiet;
        CompileMapSource(copy, static_cast<int>(state.range(0)));
    }
    state.counters["brushes"] = map_source.nummapbrushes;
    state.SetItemsProcessed(state.iterations() * map_source.nummapbrushes);
    ReportStageTimes(state, std::filesystem::path(path).stem().string(),
                     static_cast<int>(state.range(0)));
}

void RegisterCompileBenchmarks() {
    for (int size : kGeneratedSizes) {
        for (int threads : ThreadCounts()) {
            // Wall time is used because the default, CPU time of the main thread, would miss work
            // done on worker threads.
            benchmark::RegisterBenchmark("BM_CompileGenerated", BM_CompileGenerated)
                ->Args({size, threads})
                ->ArgNames({"brushes", "threads"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (int boxes : kDenseRoomBoxes) {
        for (int threads : ThreadCounts()) {
            benchmark::RegisterBenchmark("BM_CompileDenseRoom", BM_CompileDenseRoom)
                ->Args({boxes, threads})
                ->ArgNames({"boxes", "threads"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    const char* folder = std::getenv("ZONE_BENCH_MAPS");
    if (folder == nullptr || !std::filesystem::is_directory(folder)) {
        return;
    }
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".map") {
            maps.push_back(entry.path().string());
        }
    }
    // The directory iterator promises no order; sorting keeps the benchmarks in the same order
    // from run to run.
    std::sort(maps.begin(), maps.end());
    for (const std::string& path : maps) {
        const std::string name = "BM_CompileMapFile/" + std::filesystem::path(path).stem().string();
        for (int threads : ThreadCounts()) {
            benchmark::RegisterBenchmark(name.c_str(), BM_CompileMapFile, path)
                ->Arg(threads)
                ->ArgName("threads")
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterCompileBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is reported and ends the
    // program before any compile starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintCompileStageTimes();
    benchmark::Shutdown();
    return 0;
}
