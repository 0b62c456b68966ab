// The zoneinfo command: loads a compiled map and reports on it.
#pragma once

#include <string>
#include <vector>

// Runs `zoneinfo [options] file.bsp` with the arguments after the program name and returns the
// exit status (0; fatal errors end the process with status 1).
int RunZoneinfo(const std::vector<std::string>& arguments);
