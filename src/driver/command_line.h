// The zonebsp command: options, the map source name and the stages of a compile it runs.
#pragma once

#include <string>
#include <vector>

#include "driver/compile.h"

inline constexpr char ZONEBSP_USAGE[] = "usage: zonebsp [options] mapfile";

// "-subdiv" sizes must lie above this: faces are cut 16 units inside the allowed width.
constexpr int MIN_SUBDIVIDE_SIZE = 16;

// What the command line asks for beyond the global settings, which the options set directly
// (verbose_output, thread_count, compile_settings).
struct ZonebspOptions {
    int expand = 0;        // -expand: write the expanded-brush map and stop
    std::string game_dir;  // -gamedir DIR, empty when not given
    std::string map_name;  // the map source argument as given
};

// Reads the options and the map name into options and the global settings. An unknown option,
// a missing or bad option value, or not exactly one map name after the options prints what is
// wrong and the usage text, and gives false.
bool ParseZonebspArguments(const std::vector<std::string>& arguments, ZonebspOptions& options);

// Prints the usage line and one line per option.
void PrintZonebspUsage();

// Runs the command on the arguments (without the program name); returns the exit status. Fatal
// errors end the process with status 1. The program, which exits next, leaves the world's final
// tree to its exit (final_tree).
int RunZonebsp(const std::vector<std::string>& arguments,
               FinalTree final_tree = FinalTree::RELEASE);
