/*
 * Defines the shared map source and empties one in place, windings first, since wiping the sides
 * loses their pointers.
 */
#include "mapsource/map_source.h"

#include <cstring>

#include "geometry/winding.h"

MapSource map_source;

void ClearMapSource(MapSource& source) {
    // Side entries of dropped brushes stay handed out, so walk the entries, not the brushes.
    for (int32_t i = 0; i < source.nummapbrushsides; ++i) {
        if (source.mapbrushsides[i].winding != nullptr) {
            FreeWinding(source.mapbrushsides[i].winding);
        }
    }
    // Cleared member by member: the hash maps in the record must not be overwritten bytewise.
    std::memset(source.mapbrushes, 0, sizeof source.mapbrushes);
    source.nummapbrushes = 0;
    std::memset(source.mapbrushsides, 0, sizeof source.mapbrushsides);
    source.nummapbrushsides = 0;
    std::memset(source.mapbrushtextures, 0, sizeof source.mapbrushtextures);
    std::memset(source.textures, 0, sizeof source.textures);
    source.numtextures = 0;
    source.map_mins = vec3_zero;
    source.map_maxs = vec3_zero;
    // Map and count are reset together, because lookups index only rows from the count on; a
    // leftover 5 could hide rows 0 to 4.
    source.texinfo_index.clear();
    source.indexed_texinfo_count = 0;
    source.texture_index.clear();
    source.indexed_texture_count = 0;
}
