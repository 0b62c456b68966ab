// Turning the planes of a map brush into a usable convex solid: the brush's contents, the side
// windings with the bounds, and the bevel planes.
#pragma once

#include <cstdint>

#include "mapsource/map_brush.h"

struct CompiledMap;
struct MapSource;

// Bevel sides added, counted for the load report.
struct BevelCounts {
    int32_t c_boxbevels;   // axial planes of the bounds that the brush lacked
    int32_t c_edgebevels;  // planes through sharp non-axial edges
};

// Contents of the whole brush: side 0 decides; a side with other contents is reported
// ("Entity %i, Brush %i, line %i: mixed face contents\n"). Translucent faces make it translucent
// and turn solid into window (their surface flags are those of the sides' texinfo records in map).
int32_t MapBrushContents(const MapBrush& brush, const CompiledMap& map);

// Cuts every side's winding out of its plane by the other (non-bevel) sides, marks sides that keep
// a winding visible and sets the brush bounds; warns about bounds past ±4096 and about a brush
// without any winding.
void BuildMapBrushWindings(MapBrush& brush);

// Puts the six axial planes first (appending box bevels where the brush has none), then appends
// bevels through its sharp non-axial edges, adding them to counts. The brush's sides must be the
// last entries of the source's mapbrushsides; "MAX_MAP_BRUSHSIDES" when the table is full.
void AddBrushBevels(MapBrush& brush, MapSource& source, BevelCounts& counts);
