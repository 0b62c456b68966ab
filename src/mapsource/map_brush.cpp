// Side entries of map brushes.
#include "mapsource/map_brush.h"

#include <cassert>

#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"

static_assert(MAX_MAPBRUSHES == MAX_MAP_BRUSHES, "every map brush can become a compiled brush");

// The side must lie in this source's own table, because subtracting pointers into different arrays
// is undefined; &mapbrushsides[3] gives 3, counted in entries, not bytes.
int32_t MapBrushSideIndex(const MapSource& source, const BrushSide* side) {
    assert(side >= source.mapbrushsides && side < source.mapbrushsides + MAX_MAPBRUSHSIDES);
    return static_cast<int32_t>(side - source.mapbrushsides);
}
