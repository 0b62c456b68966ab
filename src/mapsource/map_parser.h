// Reading a map source into the entity table and the map brush tables.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

struct Entity;

// Largest magnitude of a point coordinate, a texture number and a brush entity's origin in a map
// source: far outside the ±4096 a compiled map holds, so that an editor's stray vertex still
// loads (and is reported by the brush bounds), yet small enough that differences of points stay
// exact and texture vectors finite.
constexpr double MAX_MAP_COORDINATE = 65536.0;
// Smallest magnitude of a nonzero texture scale (texels per world unit are its inverse); smaller
// ones are taken as 1.
constexpr double MIN_TEXTURE_SCALE = 1.0 / 65536.0;

// Reads the map source at path (with its "$include" files) into the entity table and the map
// brush tables, and prints the load report through VerbosePrint.
void LoadMapFile(const char* path);

// Reads one entity: 1 when one was read, 0 at the end of the text.
int ParseMapEntity();

// Returns the tables of the map source (entities, map brushes, textures, planes) and the
// loader's counters to their start state; the compiled map's tables are left alone.
void ResetMapSourceTables();
// ResetMapSourceTables, and also the compiled map's tables (texinfo among them) and the tokenizer,
// so a map can be loaded again.
void ResetMapSource();
