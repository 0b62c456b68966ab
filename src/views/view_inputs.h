// The text files the views draw beside a compiled map: the leak trace ("%s.lin": one point
// "%f %f %f" a line) and the portal file ("PRT1", cluster count, portal count, one portal a
// line). Broken or hostile files are refused with a message naming the file and line.
#pragma once

#include <vector>

#include "common/mathlib.h"

struct LeakTrace {
    std::vector<Vec3> points;  // from the outside to the leaking entity
};

struct ViewPortal {
    int clusters[2] = {0, 0};
    std::vector<Vec3> points;
};

struct PortalFileContents {
    int cluster_count = 0;
    std::vector<ViewPortal> portals;
};

// Most points a portal line may hold: the most a winding can have.
constexpr int MAX_VIEW_PORTAL_POINTS = 64;

// Reads a leak trace. Blank lines are skipped; every other line holds exactly three finite
// numbers. Fatal "%s line %i: ..." for anything else, "%s holds no points" for an empty trace.
LeakTrace ReadLeakTrace(const char* path);

// Reads a portal file. Fatal "%s line %i: ..." for a wrong first line, bad counts, a portal line
// with a bad point count, cluster number, point or text after its points, and for a number of
// portal lines that differs from the header's.
PortalFileContents ReadPortalFileForView(const char* path);
