// Texture descriptions of brush sides, the table of textures with the flags read from their
// files, and the texinfo records made from them.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

struct CompiledMap;
struct MapSource;
struct Plane;

// Longest texture name a brush side may carry, in characters; the name fields hold it and a
// terminator.
constexpr int MAX_TEXTURE_NAME = 31;

// Texture description of one brush side, as written in the map source. A side in the standard
// format gets its axes from the axial plane nearest to it, turned by the rotation; a side in the
// 220 format writes them out, and its rotation only tells how the editor got them.
struct BrushTexture {
    float shift[2];                   // offset along s and t, in texels
    float rotate;                     // degrees
    float scale[2];                   // world units per texel along s and t; 0 means 1
    char name[MAX_TEXTURE_NAME + 1];  // texture name, zero-terminated
    int32_t flags;                    // surface flags
    int32_t value;                    // surface value
    int32_t explicit_axes;            // 1 when the side wrote its axes (the 220 format)
    Vec3 axes[2];                     // the written s and t axes, when explicit_axes
};

// One row of the texture table: what the texture's own file says about it.
struct TextureEntry {
    char name[64];      // as used in the map source
    int32_t flags;      // surface flags from the file
    int32_t value;      // value from the file
    int32_t contents;   // contents bits from the file
    char animname[64];  // next frame of an animated texture, or empty
};

constexpr int MAX_MAP_TEXTURES = 1024;

// Byte offsets of the fields read from a texture file's header.
constexpr int TEXTURE_FILE_ANIMNAME_OFFSET = 56;
constexpr int TEXTURE_FILE_ANIMNAME_SIZE = 32;
constexpr int TEXTURE_FILE_FLAGS_OFFSET = 88;
constexpr int TEXTURE_FILE_CONTENTS_OFFSET = 92;
constexpr int TEXTURE_FILE_VALUE_OFFSET = 96;
constexpr int TEXTURE_FILE_HEADER_SIZE = 100;

// Index of the named texture (case-sensitive) in the source's texture table; a new name is added
// and its file "%stextures/%s.wal" under gamedir read, and the frames of its animation after it.
// With an empty gamedir no file is read. "MAX_MAP_TEXTURES" when a 1025th name is needed.
int FindTexture(MapSource& source, const char* name);

// Base texture axes for a plane normal: the floor, ceiling or wall row that the normal is closest
// to (ties go to the earlier row).
void TextureAxesForPlane(const Vec3& normal, Vec3& s_axis, Vec3& t_axis);

// Texinfo index for a side in map's texinfo table: an equal record is shared, a new one is
// appended (with the records of its animation frames chained into a cycle); the source holds the
// texture table and the index of the records. Zero scales of bt are set to 1. The texture vectors
// are the axes divided by the scales; origin (a brush entity's, whose brushes are moved by
// -origin) shifts the offsets so that with written axes every point keeps its texture
// coordinate. An empty name gives texinfo 0. "MAX_MAP_TEXINFO" when the texinfo table is full.
int TexinfoFromSideTexture(const Plane& plane, BrushTexture& bt, const Vec3& origin,
                           MapSource& source, CompiledMap& map);
