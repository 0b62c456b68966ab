// The zoneinfo command: loads a compiled map and reports on it.
#pragma once

// Runs `zoneinfo [options] file.bsp` with the arguments after the program name and returns the
// exit status (0; fatal errors end the process with status 1).
int RunZoneinfo(int argument_count, const char* const* arguments);
