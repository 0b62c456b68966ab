// Structural check of the compiled map tables in memory: indices in range, tree shape, face
// loops, edge use and brush sides. Used by zoneinfo -check on any file a map maker has.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct MapCheckResult {
    std::vector<std::string> problems;  // one line each, without newline (the first 1000)
    int problem_count = 0;              // all problems found, listed or not
    int models_checked = 0;
    int faces_checked = 0;
    int brushes_checked = 0;
};

// Checks the loaded tables (after LoadBSPFile) and returns every problem found.
MapCheckResult CheckCompiledMap();
// Prints one line per problem and a summary; returns 0 when nothing is wrong, else 1.
int ReportCompiledMapCheck(const MapCheckResult& result, FILE* out);
