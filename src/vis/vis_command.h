// The zonevis command: options, the map name, and the visibility passes it runs on NAME.prt to
// fill the visibility table of NAME.bsp.
#pragma once

#include <string>
#include <vector>

struct CompiledMap;

inline constexpr char ZONEVIS_USAGE[] = "usage: zonevis [options] mapfile";

struct ZonevisOptions {
    int fast = 0;          // -fast: the flood alone, without the full pass
    std::string map_name;  // the map argument as given
};

// Reads the options into options and the global settings (verbose_output, thread_count). An
// unknown option, a bad value, or not exactly one map name prints what is wrong and the usage
// text, and gives false.
bool ParseZonevisArguments(const std::vector<std::string>& arguments, ZonevisOptions& options);

void PrintZonevisUsage();

// What one run found, for the report and the tests.
struct VisSummary {
    int clusters = 0;
    int portals = 0;          // lines of the portal file
    double fast_average = 0;  // visible clusters per cluster after the flood
    double full_average = 0;  // the same after the full pass (the flood's with -fast)
    double fast_seconds = 0;
    double full_seconds = 0;
};

// Reads source_name + ".bsp" into map and source_name + ".prt", computes the visible and hearable
// clusters and writes the compiled map again with its visibility table filled.
VisSummary ComputeVisibility(const ZonevisOptions& options, CompiledMap& map);

// Runs the command on the arguments (without the program name) with the process-wide compiled
// map; returns the exit status.
int RunZonevis(const std::vector<std::string>& arguments);
