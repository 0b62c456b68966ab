// Whether a plane cuts a node volume into two pieces, answered from the volume's points without
// cutting it: the split choice asks this of every plane that would become the best, and cutting
// the volume to learn it (the trial split) allocates two fragments and all their windings.
#pragma once

#include "bsp/bsp_brush.h"

struct Plane;

// Margins of the answer CUTS, far above the rounding of the trial split's float arithmetic (a few
// thousandths at the world's coordinates), so that the trial split could not answer otherwise.
constexpr double QUICK_CUT_VOLUME_FACTOR = 8.0;  // times MIN_PIECE_VOLUME, per piece
constexpr double QUICK_CUT_WIDTH_SLACK = 1.0;    // beyond the widest cross-section deemed tiny
// Most points the cross-section gathers; a volume that gives more is left undecided.
constexpr int QUICK_CUT_MAX_POINTS = 256;

// The farthest distances of a fragment's points in front of a plane (0 or more) and behind it
// (0 or less), as the fragment cutter measures them.
struct PlaneReach {
    float front = 0.0f;
    float back = 0.0f;
};
PlaneReach MeasurePlaneReach(const BspBrush& brush, const Plane& plane);
// Within SIDE_SPLIT_EPSILON of the plane on one side: the cutter keeps the fragment whole.
bool StaysOnOneSide(const PlaneReach& reach);

enum class VolumeCut {
    MISSES,     // the plane leaves the volume whole (one side within SIDE_SPLIT_EPSILON)
    CUTS,       // both pieces of the trial split remain
    UNDECIDED,  // only the trial split can tell
};

// MISSES and CUTS are the answers of the trial split: MISSES exactly as it decides that the
// plane misses; CUTS only where the cross-section is too wide to be tiny, the cone from each
// side's deepest point to it holds more than the smallest piece kept, and every point lies inside
// the world (no piece dropped as bogus, no huge winding warned about).
VolumeCut QuickVolumeCut(const BspBrush& volume, const Plane& plane);
