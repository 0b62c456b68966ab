// The zonebsp command: options, the map source name and the loading stage of a compile.
#pragma once

#include <string>
#include <vector>

inline constexpr char ZONEBSP_USAGE[] = "usage: zonebsp [options] mapfile";

// What the command line asks for.
struct ZonebspOptions {
    int verbose = 0;           // -v
    int expand = 0;            // -expand
    int threads = -1;          // -threads N; -1 keeps the processor count
    std::string game_dir;      // -gamedir DIR, empty when not given
    std::string map_name;      // the map source argument as given
};

// Reads the options and the map name. Unknown options, a missing value or a missing or extra map
// name print the usage message and give false; settings options take effect at once.
bool ParseZonebspArguments(const std::vector<std::string>& arguments, ZonebspOptions& options);

// Runs the command on the arguments (without the program name) and returns the exit status.
int RunZonebsp(const std::vector<std::string>& arguments);
