// The zonevis command line and the order of its passes: match the portal file to the compiled
// map, flood, see (unless -fast), gather the cluster rows and write the table.
#include "vis/vis_command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "common/command_args.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "vis/cluster_sets.h"
#include "vis/fast_flood.h"
#include "vis/full_vis.h"
#include "vis/map_match.h"
#include "vis/portal_reader.h"
#include "vis/vis_table.h"
#include "vis/vis_world.h"

namespace {

// Directed portals from which on the full pass prints its progress.
constexpr int PROGRESS_PORTALS = 2000;

// One row serves both parsing and the usage text. apply gets a null value for a switch, and its
// false makes ParseZonevisArguments print the usage and give up.
struct OptionRule {
    const char* name;
    const char* value_name;  // null for a switch
    const char* help;
    bool (*apply)(ZonevisOptions& options, const char* value);
};

bool ApplyThreads(ZonevisOptions&, const char* value) {
    return SetThreadCountOption(value);
}

const OptionRule kOptions[] = {
    {"-v", nullptr, "verbose output: portals, clusters, visible clusters and times of each pass",
     [](ZonevisOptions&, const char*) {
         verbose_output = 1;
         return true;
     }},
    {"-fast", nullptr, "the flood through the portals alone (quick, coarser)",
     [](ZonevisOptions& options, const char*) {
         options.fast = 1;
         return true;
     }},
    {"-threads", "N", "number of worker threads (default: the processor count; at most 64)",
     ApplyThreads},
};

// The whole name must match: "-f" does not find "-fast".
const OptionRule* FindOption(const std::string& name) {
    for (const OptionRule& rule : kOptions) {
        if (name == rule.name)
            return &rule;
    }
    return nullptr;
}

// Gives false so that the parser can print the usage and fail in one return statement.
bool UsageError() {
    PrintZonevisUsage();
    return false;
}

// The steady clock is not moved by changes to the system time, so a pass cannot appear to take
// negative time.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

void PrintZonevisUsage() {
    std::printf("%s\n", ZONEVIS_USAGE);
    for (const OptionRule& rule : kOptions)
        PrintOptionHelp(rule.name, rule.value_name, rule.help);
}

// Options come first; the first argument that is empty or does not start with '-' ends them, and i
// is left there for the map name. With "-threads 4 -fast maps/a", the first round consumes indices
// 0 and 1, the second index 2, and the loop stops at 3. Options take effect as they are read, so
// those before a bad one stay applied.
bool ParseZonevisArguments(const std::vector<std::string>& arguments, ZonevisOptions& options) {
    size_t i = 0;
    for (; i < arguments.size() && !arguments[i].empty() && arguments[i][0] == '-'; ++i) {
        const OptionRule* rule = FindOption(arguments[i]);
        if (!rule) {
            std::printf("Unknown option \"%s\"\n", arguments[i].c_str());
            return UsageError();
        }
        const char* value = nullptr;
        if (rule->value_name) {
            if (i + 1 >= arguments.size()) {
                std::printf("%s needs a value %s\n", rule->name, rule->value_name);
                return UsageError();
            }
            // Stepping i here keeps the loop from reading the value as an option. Whatever follows
            // is taken, even if it starts with '-'.
            value = arguments[++i].c_str();
        }
        if (!rule->apply(options, value))
            return UsageError();
    }
    if (!TakeMapNameArgument(arguments, i, options.map_name))
        return UsageError();
    return true;
}

// A compile that leaked writes the leak trace instead of the portal file: say so, so that the map
// maker closes the hole instead of looking for a missing file.
static void RefuseLeakedMap(const std::string& portal_path, const std::string& trace_path) {
    struct stat info;
    // An existing portal file wins even if a trace lies beside it. With neither file present this
    // returns too, and the missing portal file is left to ReadPortalFile.
    if (stat(portal_path.c_str(), &info) == 0 || stat(trace_path.c_str(), &info) != 0)
        return;
    FatalError(
        "Error opening %s: %s; the map leaks (its leak trace is %s): seal it and compile "
        "again",
        portal_path.c_str(), std::strerror(ENOENT), trace_path.c_str());
}

// source_name must already hold the path without its extension. The map is both input and output:
// its world tree checks the portals, then its visdata is replaced before the file is written.
VisSummary ComputeVisibility(const ZonevisOptions& options, CompiledMap& map) {
    std::string map_path = std::string(source_name) + ".bsp";
    std::string portal_path = std::string(source_name) + ".prt";
    LoadBSPFile(map_path.c_str(), map);
    // Has to come before ReadPortalFile, so that a leak is reported as such and not as a portal
    // file that cannot be read.
    RefuseLeakedMap(portal_path, std::string(source_name) + ".lin");
    PortalFile file = ReadPortalFile(portal_path.c_str());
    std::vector<int> fronts = MatchPortalsToMap(map, file, portal_path.c_str(), map_path.c_str());
    VisWorld world = MakeVisWorld(file, fronts);

    VisSummary summary;
    summary.clusters = world.cluster_count;
    summary.portals = static_cast<int>(file.portals.size());
    VerbosePrint("%5i clusters\n", summary.clusters);
    VerbosePrint("%5i portals\n", summary.portals);

    auto start = std::chrono::steady_clock::now();
    RunFastFlood(world);
    BitRows visible = VisibleClusters(world, world.fast_portals);
    summary.fast_seconds = Seconds(start);
    summary.fast_average = AverageRowCount(visible);
    // Stands as the result with -fast; otherwise the full pass overwrites it below.
    summary.full_average = summary.fast_average;
    VerbosePrint("fast: %.1f visible clusters on average (%.2f seconds)\n", summary.fast_average,
                 summary.fast_seconds);
    if (!options.fast) {
        // Restarted so that the full pass's time leaves out the flood.
        start = std::chrono::steady_clock::now();
        int directed = static_cast<int>(world.portals.size());
        RunFullVis(world, directed >= PROGRESS_PORTALS);
        // Replaces the flood's rows, so the hearable sets and the table below are built from the
        // finer result.
        visible = VisibleClusters(world, world.full_portals);
        summary.full_seconds = Seconds(start);
        summary.full_average = AverageRowCount(visible);
        VerbosePrint("full: %.1f visible clusters on average (%.2f seconds)\n",
                     summary.full_average, summary.full_seconds);
    }

    BitRows hearable = HearableClusters(visible);
    // False is no failure: the visible rows are kept and the table is still written. Visible rows
    // that do not fit even then are fatal inside BuildVisTable.
    if (!BuildVisTable(visible, hearable, map)) {
        std::printf(
            "WARNING: the hearable sets of %i clusters do not fit in the visibility table "
            "beside the visible ones; every cluster hears every other\n",
            world.cluster_count);
    }
    VerbosePrint("visibility table: %i bytes\n", map.visdata_size);
    std::printf("writing %s\n", map_path.c_str());
    // Reads the file at map_path again and replaces only its visibility lump, so the other lumps
    // keep their bytes from disk, whatever map holds.
    WriteVisTableIntoMap(map, map_path.c_str());
    return summary;
}

// Status 1 stands for bad arguments only; later errors go through FatalError.
int RunZonevis(const std::vector<std::string>& arguments) {
    std::printf("---- zonevis ----\n");
    ZonevisOptions options;
    if (!ParseZonevisArguments(arguments, options))
        return 1;
    SetDefaultThreadCount();

    // A name of exactly the buffer's size is refused as well, since the terminating null needs a
    // place.
    if (options.map_name.size() >= sizeof source_name)
        FatalError("Path too long: %s", options.map_name.c_str());
    std::snprintf(source_name, sizeof source_name, "%s",
                  AbsoluteFromWorkingDir(options.map_name.c_str()));
    // ComputeVisibility appends ".bsp", ".prt" and ".lin" itself; without this, "a.bsp" would
    // become "a.bsp.bsp".
    CutExtension(source_name);
    ComputeVisibility(options, compiled_map);
    return 0;
}
