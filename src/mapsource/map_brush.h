// Map brushes as read from the map source: their sides and the contents and surface bits every
// stage tests; a MapSource holds them from loading to the end of a compile.
#pragma once

#include <cstdint>

#include "common/mathlib.h"
#include "mapsource/texinfo.h"

struct MapSource;
struct Winding;

// Contents bits, per side and per brush. The bits 0x01 to 0x40 are the visible contents; where
// several are set, the lowest one counts.
constexpr int32_t CONTENTS_SOLID = 0x1;
constexpr int32_t CONTENTS_WINDOW = 0x2;
constexpr int32_t CONTENTS_BIT2 = 0x4;
constexpr int32_t CONTENTS_LIQUID1 = 0x8;
constexpr int32_t CONTENTS_LIQUID2 = 0x10;
constexpr int32_t CONTENTS_LIQUID3 = 0x20;
constexpr int32_t CONTENTS_BIT6 = 0x40;
constexpr int32_t CONTENTS_AREAPORTAL = 0x8000;
constexpr int32_t CONTENTS_CLIP1 = 0x10000;
constexpr int32_t CONTENTS_CLIP2 = 0x20000;
constexpr int32_t CONTENTS_ORIGIN = 0x1000000;
constexpr int32_t CONTENTS_DETAIL = 0x8000000;
constexpr int32_t CONTENTS_TRANSLUCENT = 0x10000000;

// Groups of contents bits.
constexpr int32_t CONTENTS_VISIBLE_MASK = 0x7f;
constexpr int32_t CONTENTS_LIQUID_MASK = CONTENTS_LIQUID1 | CONTENTS_LIQUID2 | CONTENTS_LIQUID3;
constexpr int32_t CONTENTS_CLIP_MASK = CONTENTS_CLIP1 | CONTENTS_CLIP2;
// A side with none of these bits is solid.
constexpr int32_t CONTENTS_SOLID_TEST_MASK = CONTENTS_VISIBLE_MASK | CONTENTS_CLIP_MASK;

// Surface bits, per side and in texinfo records; all other bits are carried through.
constexpr int32_t SURF_BIT2 = 0x004;
constexpr int32_t SURF_BIT3 = 0x008;
constexpr int32_t SURF_TRANS1 = 0x010;
constexpr int32_t SURF_TRANS2 = 0x020;
constexpr int32_t SURF_HINT = 0x100;
constexpr int32_t SURF_SKIP = 0x200;

constexpr int32_t SURF_TRANS_MASK = SURF_TRANS1 | SURF_TRANS2;

// Texinfo index of a side without texture: clip brush sides and sides cut in by the tree build.
constexpr int32_t TEXINFO_NONE = -1;

// Texture name that text maps of brushes write for a TEXINFO_NONE side, which has no texinfo
// record to take a name from. A level editor shows it as a missing texture, which is what it is.
inline constexpr char TEXINFO_NONE_TEXTURE_NAME[] = "no_texinfo";

// One side of a map brush; brush fragments of the tree build reuse the record for their sides.
struct BrushSide {
    int32_t planenum;        // plane number
    int32_t texinfo;         // texinfo index or TEXINFO_NONE
    Winding* winding;        // the side's polygon, owned by the side; none when empty
    BrushSide* source_side;  // none on map sides; on fragment sides the map side they stand for
    int32_t contents;        // contents bits of the side
    int32_t surface_flags;   // surface bits of the side
    int32_t visible;         // 1 once the side has a winding; later reset by side marking
    int32_t tested;          // scratch mark of the split choice; 0 on map sides
    int32_t bevel;           // 1 for a bevel side
};

// One convex brush of the map source.
struct MapBrush {
    int32_t
        entitynum;     // entity being parsed when the brush was read (kept when moved to the world)
    int32_t brushnum;  // index of the brush within that entity, from 0
    int32_t line;      // map source line of the brush's "{"; 0 for brushes made otherwise
    int32_t contents;  // contents bits of the whole brush
    Vec3 mins;         // bounds of the side windings
    Vec3 maxs;
    int32_t numsides;  // sides, bevels included
    BrushSide* sides;  // first of numsides consecutive entries of mapbrushsides
};

// Capacity of the map brush table (the same as the compiled map's brush limit) and of the side
// table (six sides per possible brush).
constexpr int MAX_MAPBRUSHES = 8192;
constexpr int MAX_MAPBRUSHSIDES = 49152;

// Index of a side entry in the source's mapbrushsides (and mapbrushtextures).
int32_t MapBrushSideIndex(const MapSource& source, const BrushSide* side);
