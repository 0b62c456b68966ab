// The global tables of map brushes, their sides and the sides' texture descriptions.
#include "mapsource/map_brush.h"

#include <cassert>
#include <cstring>

#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"

static_assert(MAX_MAPBRUSHES == MAX_MAP_BRUSHES, "every map brush can become a compiled brush");

int32_t MapBrushSideIndex(const BrushSide* side) {
    assert(side >= map_source.mapbrushsides && side < map_source.mapbrushsides + MAX_MAPBRUSHSIDES);
    return static_cast<int32_t>(side - map_source.mapbrushsides);
}

void ResetMapBrushes() {
    // Side entries of dropped brushes stay handed out, so walk the entries, not the brushes.
    for (int32_t i = 0; i < map_source.nummapbrushsides; ++i) {
        if (map_source.mapbrushsides[i].winding != nullptr) {
            FreeWinding(map_source.mapbrushsides[i].winding);
        }
    }
    std::memset(map_source.mapbrushes, 0, sizeof map_source.mapbrushes);
    std::memset(map_source.mapbrushsides, 0, sizeof map_source.mapbrushsides);
    std::memset(map_source.mapbrushtextures, 0, sizeof map_source.mapbrushtextures);
    map_source.nummapbrushes = 0;
    map_source.nummapbrushsides = 0;
}
