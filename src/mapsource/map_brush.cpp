// The global tables of map brushes, their sides and the sides' texture descriptions.
#include "mapsource/map_brush.h"

#include <cassert>
#include <cstring>

#include "geometry/winding.h"
#include "mapfile/bspfile.h"

static_assert(MAX_MAPBRUSHES == MAX_MAP_BRUSHES, "every map brush can become a compiled brush");

MapBrush mapbrushes[MAX_MAPBRUSHES];
int32_t nummapbrushes;
BrushSide mapbrushsides[MAX_MAPBRUSHSIDES];
int32_t nummapbrushsides;
BrushTexture mapbrushtextures[MAX_MAPBRUSHSIDES];

int32_t MapBrushSideIndex(const BrushSide* side) {
    assert(side >= mapbrushsides && side < mapbrushsides + MAX_MAPBRUSHSIDES);
    return static_cast<int32_t>(side - mapbrushsides);
}

void ResetMapBrushes() {
    // Side entries of dropped brushes stay handed out, so walk the entries, not the brushes.
    for (int32_t i = 0; i < nummapbrushsides; ++i) {
        if (mapbrushsides[i].winding != nullptr) {
            FreeWinding(mapbrushsides[i].winding);
        }
    }
    std::memset(mapbrushes, 0, sizeof mapbrushes);
    std::memset(mapbrushsides, 0, sizeof mapbrushsides);
    std::memset(mapbrushtextures, 0, sizeof mapbrushtextures);
    nummapbrushes = 0;
    nummapbrushsides = 0;
}
