// The command line of zonec and the texture-name repair.
#pragma once

#include <string>
#include <vector>

// The options of one run, read from its command line.
struct ZonecOptions {
    int onlytextures = 0;      // "-onlytextures": without it the run does nothing after start-up
    int norenamefixedmap = 0;  // "-norenamefixedmap": the repaired file replaces the input
};

// Runs the command on the arguments (without the program name), on the process-wide compiled
// map, and returns the exit status (0); fatal errors end the process with 1.
int RunZonec(const std::vector<std::string>& arguments);
