// Structural check of the compiled map tables in memory: indices in range, finite numbers, tree
// shape, face loops and shapes, edge use, brush sides, and the clusters of a portal file. Used by
// zoneinfo -check on any file a map maker has.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CompiledMap;
struct PortalFileContents;

struct MapCheckResult {
    std::vector<std::string> problems;  // one line each, without newline (the first 1000)
    int problem_count = 0;              // all problems found, listed or not
    int models_checked = 0;
    int faces_checked = 0;
    int brushes_checked = 0;
};

// Checks the tables of map (as LoadBSPFile leaves them) and, when given, the portal file read
// beside them; returns every problem found.
MapCheckResult CheckCompiledMap(const CompiledMap& map,
                                const PortalFileContents* portals = nullptr);
// Prints one line per problem and a summary; returns 0 when nothing is wrong, else 1.
int ReportCompiledMapCheck(const MapCheckResult& result, FILE* out);
