// Brushes of a map source's text read ahead on the worker threads: their sides' tokens and
// numbers, found and read in parallel before the load walks the text in order. The load takes a
// brush read ahead only where its own reading stands at that brush's "{"; it reads any other
// brush, and every brush that holds anything but the plain spelling, itself as before, so what a
// load makes and prints does not depend on what was read ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapsource/texinfo.h"

struct MapSource;

// One side as written: points, texture name and numbers, and its optional triple.
struct SideText {
    int32_t line_offset;  // newlines between the brush's "{" and the side's first "("
    double points[3][3];
    BrushTexture texture;  // name, shifts, rotation, scales and written axes; flags unset
    int32_t has_triple;    // 1 when "contents flags value" follow on the side's line
    int32_t triple[3];
};

// One brush read ahead, from its "{" through its "}".
struct BrushText {
    const char* open;       // its "{" in the text
    const char* end;        // just past its "}"
    int32_t newline_count;  // newlines from "{" to "}"
    int32_t first_side;     // in its chunk's sides
    int32_t side_count;
};

// The brushes whose "{" lies in one stretch of the text, in text order.
struct BrushTextChunk {
    std::vector<BrushText> brushes;
    std::vector<SideText> sides;
};

// Every brush read ahead in a text, in text order, and where the load's lookups have got to.
struct BrushesReadAhead {
    std::vector<BrushTextChunk> chunks;
    size_t chunk = 0;  // the lookups' cursor: no later lookup asks for a brush before it
    size_t brush = 0;
};

// Reads ahead every brush of the length bytes of text that is written plainly: a "{" standing
// alone and followed by sides, each of which is three points, a texture name, its shifts (or the
// written axes), rotation and scales and an optional triple, on the lines and with the numbers
// that the load would accept without a message; a brush that holds anything else (a comment, a
// quoted token, an include, a malformed or doubtful number) is left out. Returns the threads the
// reading ran on. The text must outlive ahead.
int ReadBrushesAhead(const char* text, size_t length, BrushesReadAhead& ahead);

// The brush read ahead whose "{" is open, with its chunk's sides, or null when there is none;
// open must not lie before the open of an earlier lookup.
const BrushText* TakeBrushReadAhead(BrushesReadAhead& ahead, const char* open,
                                    const SideText** sides);

// Sides read ahead, in all.
int32_t SideCountReadAhead(const BrushesReadAhead& ahead);

// Touches the memory of the source's first count side entries and their textures on the worker
// threads, so that the load, which fills them in order, does not take the first touch of each page
// on its own thread. The entries must be in their start state (zero), which they keep. Returns
// the threads used.
int TouchSideEntries(MapSource& source, int32_t count);
