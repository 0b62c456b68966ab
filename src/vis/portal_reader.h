// Reading the "PRT1" portal file that the map compiler writes beside a compiled map: the
// cluster count and, per portal, its polygon and the two clusters it joins.
#pragma once

#include <string>
#include <vector>

#include "vis/vis_geometry.h"

// Most portal lines a file may hold: two directed portals each, and the bit rows of the
// visibility work grow with the square of this.
constexpr int MAX_VIS_PORTALS = 131072;
// Clusters never outnumber the leaves of the compiled map.
constexpr int MAX_VIS_CLUSTERS = 65536;
// Corners a portal line may give (the compiler's polygons hold no more).
constexpr int MAX_PORTAL_FILE_POINTS = 64;
// Coordinates beyond this lie far outside any map.
constexpr double MAX_PORTAL_COORDINATE = 65536.0;

struct PortalRecord {
    int clusters[2] = {0, 0};  // as written: 0 .. cluster_count - 1
    VisWinding winding;        // the corners in file order
    int line = 0;              // line of the file, for messages
};

struct PortalFile {
    int cluster_count = 0;
    std::vector<PortalRecord> portals;
};

// Parses the text of a portal file; name is used in messages. Anything that is not a well-formed
// portal file (wrong first line, counts out of range, a short or malformed portal line, a cluster
// outside 0 .. count - 1, more or fewer portal lines than the header says) is fatal, with the
// name and line.
PortalFile ParsePortalFile(const std::string& text, const char* name);

// Loads and parses the file at path.
PortalFile ReadPortalFile(const char* path);
