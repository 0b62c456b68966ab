// The visibility passes on compiled generated room grids and, when ZONE_BENCH_MAPS names a folder,
// on every map source in it that compiles sealed: the flood alone and the flood with the full
// pass, each with one thread and every processor. The counters give the clusters and portals,
// the average number of clusters visible from one, and the time per portal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixtures.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "vis/cluster_sets.h"
#include "vis/fast_flood.h"
#include "vis/full_vis.h"
#include "vis/map_match.h"
#include "vis/portal_reader.h"

namespace {

// Each size becomes the second benchmark argument. A size's runs in both modes and at each thread
// count share one compile through CompiledOnce.
constexpr int kGeneratedSizes[] = {500, 2000, 8000};

// One thread, then the processor count held between 1 and 32; hardware_concurrency may return 0
// when the count is unknown. unique drops a repeat: one processor gives {1, 1} and then {1}, while
// 64 processors give {1, 32}. The last entry is the largest, which CompiledOnce relies on.
std::vector<int> ThreadCounts() {
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<int> counts = {1, std::min(processors, 32)};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

// The compiled map beside the source, made once per source with every processor; empty when the
// map leaked and has no portal file.
std::string CompiledOnce(const std::string& source) {
    // Kept for the whole process, because the library may call a benchmark function several times
    // while it settles the iteration count.
    static std::map<std::string, std::string> compiled;
    auto found = compiled.find(source);
    if (found != compiled.end())
        return found->second;
    // Cuts four characters, the length of ".map", so room.map gives the base room for room.bsp and
    // room.prt.
    std::string base = source.substr(0, source.size() - 4);
    {
        QuietOutput quiet;
        CompileMap(source, ThreadCounts().back());
    }
    if (!std::filesystem::exists(base + ".prt"))
        base.clear();
    // An empty base is stored too, so a leaked map is not compiled again for the next mode or
    // thread count.
    return compiled.emplace(source, base).first->second;
}

void SeeRepeatedly(benchmark::State& state, const std::string& source, bool full) {
    const std::string base = CompiledOnce(source);
    if (base.empty()) {
        state.SkipWithError("the map leaked: no portal file");
        return;
    }
    LoadBSPFile((base + ".bsp").c_str(), compiled_map);
    const std::string portal_path = base + ".prt";
    const PortalFile file = ReadPortalFile(portal_path.c_str());
    // Set after CompiledOnce, whose compile is given a thread count of its own. Both registrations
    // put the threads in argument 0.
    thread_count = static_cast<int>(state.range(0));
    double average = 0;
    int clusters = 0;
    for (auto _ : state) {
        // A new world per iteration keeps one iteration's results out of the next. Matching,
        // building the world and gathering the visible rows are inside the timing along with the
        // flood; reading the two files is not.
        VisWorld world = MakeVisWorld(file, MatchPortalsToMap(compiled_map, file, "prt", "bsp"));
        RunFastFlood(world);
        if (full)
            RunFullVis(world, false);
        BitRows visible = VisibleClusters(world, full ? world.full_portals : world.fast_portals);
        average = AverageRowCount(visible);
        clusters = world.cluster_count;
    }
    const double portals = static_cast<double>(file.portals.size());
    state.counters["clusters"] = clusters;
    state.counters["portals"] = portals;
    state.counters["visible"] = average;
    // The rate is portals times iterations over the elapsed time, and kInvert turns it round. With
    // 1000 portals, 10 iterations and 2 seconds, 5000 per second becomes 0.0002 seconds per
    // portal.
    state.counters["per_portal"] = benchmark::Counter(
        portals, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VisGenerated(benchmark::State& state, bool full) {
    SeeRepeatedly(state, GeneratedMapFile(static_cast<int>(state.range(1))), full);
}

void BM_VisMapFile(benchmark::State& state, const std::string& path, bool full) {
    // The compiler writes its output beside the source, so working on a copy keeps the user's
    // folder unchanged. Repeated calls copy again but give the same path, which CompiledOnce finds
    // in its cache.
    const std::string copy =
        ScratchFolder() + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    SeeRepeatedly(state, copy, full);
}

const char* ModeName(bool full) {
    return full ? "full" : "fast";
}

// Registers at run time because the thread counts and the map files are not known when the program
// is built.
int RegisterVisBenchmarks() {
    for (bool full : {false, true}) {
        for (int size : kGeneratedSizes) {
            for (int threads : ThreadCounts()) {
                std::string name = std::string("BM_VisGenerated/") + ModeName(full);
                // The library appends the arguments to the name, as in threads:1/brushes:500, so
                // one name serves every combination. Real time is used because the default CPU
                // time covers only the main thread.
                benchmark::RegisterBenchmark(name.c_str(), BM_VisGenerated, full)
                    ->Args({threads, size})
                    ->ArgNames({"threads", "brushes"})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    const char* folder = std::getenv("ZONE_BENCH_MAPS");
    if (folder == nullptr || !std::filesystem::is_directory(folder))
        return 0;
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The match is exact, so room.MAP is passed over.
        if (entry.path().extension() == ".map")
            maps.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the order of the results the same between
    // runs.
    std::sort(maps.begin(), maps.end());
    for (bool full : {false, true}) {
        for (const std::string& path : maps) {
            std::string name = std::string("BM_VisMapFile/") + ModeName(full) + "/" +
                               std::filesystem::path(path).stem().string();
            for (int threads : ThreadCounts()) {
                benchmark::RegisterBenchmark(name.c_str(), BM_VisMapFile, path, full)
                    ->Arg(threads)
                    ->ArgName("threads")
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    return 0;
}

// Initializing this constant runs the registration before main; the int result exists only for
// that.
const int registered = RegisterVisBenchmarks();

}  // namespace
