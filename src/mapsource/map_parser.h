// Reading a map source into a MapSource and the compiled map's entity table.
#pragma once

#include <cstdint>

#include "common/mathlib.h"
#include "mapsource/brush_prep.h"

struct CompiledMap;
struct CompileSettings;
struct BrushesReadAhead;
struct MapSource;
struct WaitingBoxes;

// Largest magnitude of a point coordinate, a texture number and a brush entity's origin in a map
// source: far outside the ±4096 a compiled map holds, so that an editor's stray vertex still
// loads (and is reported by the brush bounds), yet small enough that differences of points stay
// exact and texture vectors finite.
constexpr double MAX_MAP_COORDINATE = 65536.0;
// Smallest magnitude of a nonzero texture scale (texels per world unit are its inverse); smaller
// ones are taken as 1.
constexpr double MIN_TEXTURE_SCALE = 1.0 / 65536.0;

// The switches that loading reads.
struct MapLoadOptions {
    int32_t all_structural;       // clear CONTENTS_DETAIL from every side as it is read
    int32_t skip_detail_brushes;  // drop brushes with CONTENTS_DETAIL
    int32_t skip_liquid_brushes;  // drop brushes with any liquid contents bit
};

MapLoadOptions MapLoadOptionsFrom(const CompileSettings& settings);

// Counts of one load, printed in its report.
struct MapLoadStatistics {
    int32_t clip_brush_count;   // clip brushes kept
    int32_t area_portal_count;  // func_areaportal entities read, the number of the last one
    BevelCounts bevels;
};

// What one load reads and writes, handed down to the parser's steps.
struct MapLoad {
    MapSource& source;  // brushes, sides, textures, bounds
    CompiledMap& map;   // its entity table and texinfo records
    const MapLoadOptions& options;
    MapLoadStatistics& statistics;
    // Where axial boxes wait for their windings to be cut after the load; none: cut at once.
    WaitingBoxes* waiting_boxes = nullptr;
    // The brushes of the outermost file read ahead; none: every brush is read here.
    BrushesReadAhead* read_ahead = nullptr;
};

// Reads the map source at path (with its "$include" files) into source, which must be in its
// start state, and into map's entity table (from entity 0) and texinfo records, with planes
// from the plane table; prints the load report through VerbosePrint. Texture files are read
// under gamedir. Notes the stages "load" (the reading in text order), "load read" (the brushes read
// ahead on the worker threads) and "load windings" (the boxes' windings, on the worker threads);
// what follows the last note is left to the caller's.
MapLoadStatistics LoadMapFile(const char* path, MapSource& source, CompiledMap& map,
                              const MapLoadOptions& options);

// Reads one entity: 1 when one was read, 0 at the end of the text.
int ParseMapEntity(MapLoad& load);

// Clears source, and returns the other tables loading fills to their start state: the entity
// table of map and the plane table; the compiled map's other tables are left alone.
void ResetMapSourceTables(MapSource& source, CompiledMap& map);
// ResetMapSourceTables, and also every table of map (texinfo among them) and the tokenizer, so a
// map can be loaded again.
void ResetMapSource(MapSource& source, CompiledMap& map);
