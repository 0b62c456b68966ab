// The windings of the map's axial boxes, cut on the worker threads once every brush is read.
//
// A brush's windings feed its bevels, and its bevels add planes that the next brush may find, so
// loading cuts windings brush by brush. An axial box inside the world is the exception: its six
// sides are the six axial directions, so its bevels only reorder the sides and read no winding,
// and its windings are the rectangles of its faces, which raise no warning. Its cut can wait.
#pragma once

#include <cstdint>
#include <vector>

#include "mapsource/map_brush.h"

struct MapSource;

// One box waiting for its windings.
struct WaitingBox {
    const BrushSide* sides;  // the brush's sides: they stay in place while brush records move
    int32_t planenums[6];    // its side planes in the order written, the order a cut takes them
};

// The boxes of one load, in the order they were read.
struct WaitingBoxes {
    std::vector<WaitingBox> boxes;
};

// True when the brush, its sides read and not yet bevelled, is an axial box within the world
// whose every side keeps a winding.
bool IsWaitingBox(const MapBrush& brush);

// Notes the brush (IsWaitingBox) for a later cut; the bevels may reorder its sides afterwards.
void AddWaitingBox(const MapBrush& brush, WaitingBoxes& waiting);

// Cuts now, in the order read, the windings of the waiting boxes among brushes[0, count), which
// must be the last ones read (an entity about to move its brushes), and forgets them.
void CutWaitingBoxesNow(MapBrush* brushes, int32_t count, WaitingBoxes& waiting);

// Cuts the windings of every waiting box of the source's brushes on the worker threads, sets the
// brushes' bounds and forgets the boxes; the threads used.
int CutWaitingBoxes(MapSource& source, WaitingBoxes& waiting);
