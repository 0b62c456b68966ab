// A map source in memory: the brushes with their sides and side textures, the textures and the
// world's bounds. The entities it was read with go into the compiled map's entity table, which
// zonevis and zoneinfo also read without a map source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/mathlib.h"
#include "mapsource/map_brush.h"
#include "mapsource/texinfo.h"

// Hashes a texture name held or only viewed alike.
struct TextureNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct MapSource {
    MapBrush mapbrushes[MAX_MAPBRUSHES];
    int32_t nummapbrushes;  // kept brushes
    BrushSide mapbrushsides[MAX_MAPBRUSHSIDES];
    int32_t nummapbrushsides;  // side entries handed out; never given back
    // Entry k describes side entry k, so texinfo records can be made again when a brush entity
    // is moved to its origin.
    BrushTexture mapbrushtextures[MAX_MAPBRUSHSIDES];
    TextureEntry textures[MAX_MAP_TEXTURES];
    int32_t numtextures;
    // Bounds of the world's brushes that have windings, set at the end of loading.
    Vec3 map_mins;
    Vec3 map_maxs;
    // The texinfo records of the compiled map it is loaded with, by hash, each list in increasing
    // record number, so that the first match of a lookup is the one a scan of the whole table
    // finds; a detailed map has thousands of records, and every side looks its record up. Records
    // added to the table by other code are indexed at the next lookup, and a table that shrank (a
    // reset) is indexed anew.
    std::unordered_map<uint64_t, std::vector<int32_t>> texinfo_index;
    int32_t indexed_texinfo_count;
    // The rows of textures by name (a name has one row), kept as texinfo_index is: every side
    // looks its texture up, and a map may use hundreds. Looked up by a view of the name.
    std::unordered_map<std::string, int32_t, TextureNameHash, std::equal_to<>> texture_index;
    int32_t indexed_texture_count;
};

// The map source of zonebsp's compile, which the command hands to the stages; a
// std::make_unique<MapSource>() is another in its start state.
extern MapSource map_source;

// Frees the side windings and returns the record to its start state.
void ClearMapSource(MapSource& source);
