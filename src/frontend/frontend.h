// The command line of zonec and the texture-name repair.
#pragma once

#include <string>
#include <vector>

// Set by "-onlytextures": without it the entry point does nothing after start-up.
extern int onlytextures;
// Set by "-norenamefixedmap": the repaired file replaces the input instead of "_fix".
extern int norenamefixedmap;
// Runs the command on the arguments (without the program name) and returns the exit status (0);
// fatal errors end the process with 1.
int RunZonec(const std::vector<std::string>& arguments);

// Clears the flags and the count of repaired texture names.
void ResetFrontend();
