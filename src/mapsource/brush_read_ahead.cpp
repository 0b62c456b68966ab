// Reading plainly written brushes ahead of the load, per stretch of text on the worker threads.
#include "mapsource/brush_read_ahead.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/script.h"
#include "common/threads.h"
#include "mapsource/map_numbers.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"

namespace {

// Stretches per thread, so that a stretch of many small brushes does not hold up the rest.
constexpr int32_t CHUNKS_PER_THREAD = 4;
// Fewer bytes than this are not worth a stretch of their own.
constexpr size_t MIN_CHUNK_BYTES = 64;

// Bytes of text per side and per brush at the least as editors write them, for the room made in
// the lists: a stretch of smaller ones only makes its lists grow by copying.
constexpr size_t FEWEST_SIDE_BYTES = 40;
constexpr size_t FEWEST_BRUSH_BYTES = 160;

// The tokenizer's blanks: bytes of signed value 32 or less.
bool IsBlank(char c) {
    return static_cast<signed char>(c) <= 32;
}

// The reading of one brush: where it stands, and the newlines passed since its "{".
struct BrushCursor {
    const char* position;
    const char* end;  // of the whole text
    int32_t newlines;
};

// One unquoted token as the tokenizer would read it.
struct Token {
    const char* start;
    size_t length;

    bool Is(const char* text) const {
        return length == std::strlen(text) && std::memcmp(start, text, length) == 0;
    }
};

bool StartsComment(const BrushCursor& cursor) {
    const char c = *cursor.position;
    if (c == ';' || c == '#') {
        return true;
    }
    return c == '/' && cursor.position + 1 < cursor.end &&
           (cursor.position[1] == '/' || cursor.position[1] == '*');
}

// The unquoted token at the position, which must not start a comment or a quoted token, nor end
// at a comment, nor be too long for the tokenizer, nor be an include: false for any of these,
// which the load's own reading handles.
bool ReadPlainToken(BrushCursor& cursor, Token& token) {
    if (StartsComment(cursor) || *cursor.position == '"') {
        return false;
    }
    const char* start = cursor.position;
    const char* p = start;
    while (p < cursor.end && !IsBlank(*p) && *p != ';') {
        ++p;
    }
    if (p < cursor.end && *p == ';') {
        return false;
    }
    token = Token{start, static_cast<size_t>(p - start)};
    if (token.length > static_cast<size_t>(MAX_SCRIPT_TOKEN - 1) || token.Is("$include")) {
        return false;
    }
    cursor.position = p;
    return true;
}

// The next token, on this line or a later one.
bool ReadTokenAcrossLines(BrushCursor& cursor, Token& token) {
    while (cursor.position < cursor.end && IsBlank(*cursor.position)) {
        cursor.newlines += *cursor.position == '\n' ? 1 : 0;
        ++cursor.position;
    }
    return cursor.position < cursor.end && ReadPlainToken(cursor, token);
}

// True when a token follows on the current line; false at a newline, a ';' or the text's end.
bool TokenOnLine(const BrushCursor& cursor) {
    for (const char* p = cursor.position; p < cursor.end; ++p) {
        if (*p == '\n') {
            return false;
        }
        if (!IsBlank(*p)) {
            return *p != ';';
        }
    }
    return false;
}

// The next token, which must stand on the current line.
bool ReadTokenOnLine(BrushCursor& cursor, Token& token) {
    if (!TokenOnLine(cursor)) {
        return false;
    }
    while (IsBlank(*cursor.position)) {
        ++cursor.position;
    }
    return ReadPlainToken(cursor, token);
}

bool ReadPunctuation(BrushCursor& cursor, const char* expected) {
    Token token{};
    return ReadTokenOnLine(cursor, token) && token.Is(expected);
}

// A number the load reads without the general parse and accepts without a message.
bool ReadNumber(BrushCursor& cursor, double& value) {
    Token token{};
    return ReadTokenOnLine(cursor, token) && ReadPlainDecimal(token.start, token.length, value) &&
           std::fabs(value) <= MAX_MAP_COORDINATE;
}

bool ReadFloat(BrushCursor& cursor, float& value) {
    double number = 0.0;
    if (!ReadNumber(cursor, number)) {
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

// A scale too small to divide by is reported by the load, so it is left to it.
bool ReadScale(BrushCursor& cursor, float& value) {
    double scale = 0.0;
    if (!ReadNumber(cursor, scale) || (scale != 0.0 && std::fabs(scale) < MIN_TEXTURE_SCALE)) {
        return false;
    }
    value = static_cast<float>(scale);
    return true;
}

// "x y z )" after a point's "(".
bool ReadPointRest(BrushCursor& cursor, double point[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!ReadNumber(cursor, point[axis])) {
            return false;
        }
    }
    return ReadPunctuation(cursor, ")");
}

// The leading decimal integer of a token, held to the int32 range, as the load reads a triple.
bool ReadInteger(BrushCursor& cursor, int32_t& value) {
    Token token{};
    if (!ReadTokenOnLine(cursor, token)) {
        return false;
    }
    char text[MAX_SCRIPT_TOKEN];
    std::memcpy(text, token.start, token.length);
    text[token.length] = '\0';
    const long number = std::strtol(text, nullptr, 10);
    value = static_cast<int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
    return true;
}

// "[ x y z offset ] [ x y z offset ]" after the first "[".
bool ReadWrittenAxes(BrushCursor& cursor, BrushTexture& texture) {
    texture.explicit_axes = 1;
    for (int i = 0; i < 2; ++i) {
        if (i > 0 && !ReadPunctuation(cursor, "[")) {
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (!ReadFloat(cursor, texture.axes[i][axis])) {
                return false;
            }
        }
        if (!ReadFloat(cursor, texture.shift[i]) || !ReadPunctuation(cursor, "]")) {
            return false;
        }
    }
    return true;
}

// The rest of a side whose first "(" has been read.
bool ReadSideRest(BrushCursor& cursor, SideText& side) {
    if (!ReadPointRest(cursor, side.points[0])) {
        return false;
    }
    Token token{};
    for (int i = 1; i < 3; ++i) {
        if (!ReadTokenAcrossLines(cursor, token) || !token.Is("(") ||
            !ReadPointRest(cursor, side.points[i])) {
            return false;
        }
    }
    BrushTexture& texture = side.texture;
    if (!ReadTokenOnLine(cursor, token) || token.length > static_cast<size_t>(MAX_TEXTURE_NAME)) {
        return false;
    }
    std::memcpy(texture.name, token.start, token.length);
    texture.name[token.length] = '\0';
    if (!ReadTokenOnLine(cursor, token)) {
        return false;
    }
    if (token.Is("[")) {
        if (!ReadWrittenAxes(cursor, texture)) {
            return false;
        }
    } else {
        double shift = 0.0;
        if (!ReadPlainDecimal(token.start, token.length, shift) ||
            std::fabs(shift) > MAX_MAP_COORDINATE || !ReadFloat(cursor, texture.shift[1])) {
            return false;
        }
        texture.shift[0] = static_cast<float>(shift);
    }
    if (!ReadFloat(cursor, texture.rotate) || !ReadScale(cursor, texture.scale[0]) ||
        !ReadScale(cursor, texture.scale[1])) {
        return false;
    }
    if (!TokenOnLine(cursor)) {
        return true;
    }
    side.has_triple = 1;
    for (int32_t& value : side.triple) {
        if (!ReadInteger(cursor, value)) {
            return false;
        }
    }
    return true;
}

// Reads the brush whose "{" is open into chunk; false, with chunk unchanged, when it is not
// written plainly.
bool ReadBrushText(const char* open, const char* end, BrushTextChunk& chunk) {
    BrushCursor cursor{open + 1, end, 0};
    const size_t first_side = chunk.sides.size();
    Token token{};
    for (;;) {
        if (!ReadTokenAcrossLines(cursor, token)) {
            break;
        }
        if (token.Is("}")) {
            const int32_t side_count = static_cast<int32_t>(chunk.sides.size() - first_side);
            chunk.brushes.push_back(BrushText{open, cursor.position, cursor.newlines,
                                              static_cast<int32_t>(first_side), side_count});
            return true;
        }
        SideText side{};
        side.line_offset = cursor.newlines;
        if (!token.Is("(") || !ReadSideRest(cursor, side)) {
            break;
        }
        // A brush that mixes the two formats is refused by the load.
        if (chunk.sides.size() > first_side &&
            chunk.sides[first_side].texture.explicit_axes != side.texture.explicit_axes) {
            break;
        }
        chunk.sides.push_back(side);
    }
    chunk.sides.resize(first_side);
    return false;
}

struct ReadAheadRun {
    const char* text;
    size_t length;
    BrushesReadAhead* ahead;
};
const ReadAheadRun* read_ahead_run = nullptr;

// Reads the brushes whose "{" lies in stretch index of the text.
void ReadChunkItem(int32_t index) {
    const ReadAheadRun& run = *read_ahead_run;
    BrushesReadAhead& ahead = *run.ahead;
    const size_t count = ahead.chunks.size();
    const size_t item = static_cast<size_t>(index);
    const char* const text_end = run.text + run.length;
    const char* p = run.text + run.length * item / count;
    const char* const stretch_end = run.text + run.length * (item + 1) / count;
    BrushTextChunk& chunk = ahead.chunks[item];
    // Room for the sides and brushes the stretch holds, so that the lists do not grow by copying;
    // the pages of the room left unused are never touched.
    const size_t stretch_bytes = static_cast<size_t>(stretch_end - p);
    chunk.sides.reserve(stretch_bytes / FEWEST_SIDE_BYTES);
    chunk.brushes.reserve(stretch_bytes / FEWEST_BRUSH_BYTES);
    while (p < stretch_end) {
        const void* found = std::memchr(p, '{', static_cast<size_t>(stretch_end - p));
        if (found == nullptr) {
            return;
        }
        const char* open = static_cast<const char*>(found);
        p = open + 1;
        // A brush's "{" stands alone: the cheap test that skips braces inside names and values.
        const bool alone =
            (open == run.text || IsBlank(open[-1])) && (p == text_end || IsBlank(*p));
        if (alone && ReadBrushText(open, text_end, chunk)) {
            p = chunk.brushes.back().end;
        }
    }
}

// Bytes between two touches: no page is larger than the smallest page size is small.
constexpr size_t TOUCH_STRIDE = 4096;
// Bytes of memory that one touching item covers.
constexpr size_t TOUCH_ITEM_BYTES = 64 * TOUCH_STRIDE;

struct TouchRun {
    unsigned char* ranges[2];  // the side entries and their textures
    size_t sizes[2];
    size_t items_per_range;
};
const TouchRun* touch_run = nullptr;

void TouchItem(int32_t index) {
    const TouchRun& run = *touch_run;
    const size_t range = static_cast<size_t>(index) / run.items_per_range;
    const size_t part = static_cast<size_t>(index) % run.items_per_range;
    const size_t size = run.sizes[range];
    const size_t begin = size * part / run.items_per_range;
    const size_t end = size * (part + 1) / run.items_per_range;
    volatile unsigned char* bytes = run.ranges[range];
    for (size_t at = begin; at < end; at += TOUCH_STRIDE) {
        bytes[at] = 0;  // the value every entry in its start state holds
    }
}

}  // namespace

int32_t SideCountReadAhead(const BrushesReadAhead& ahead) {
    size_t count = 0;
    for (const BrushTextChunk& chunk : ahead.chunks) {
        count += chunk.sides.size();
    }
    return static_cast<int32_t>(std::min<size_t>(count, MAX_MAPBRUSHSIDES));
}

int TouchSideEntries(MapSource& source, int32_t count) {
    const size_t entries = static_cast<size_t>(std::clamp(count, 0, MAX_MAPBRUSHSIDES));
    TouchRun run{};
    run.ranges[0] = reinterpret_cast<unsigned char*>(source.mapbrushsides);
    run.ranges[1] = reinterpret_cast<unsigned char*>(source.mapbrushtextures);
    run.sizes[0] = entries * sizeof(BrushSide);
    run.sizes[1] = entries * sizeof(BrushTexture);
    run.items_per_range = std::max<size_t>(1, run.sizes[1] / TOUCH_ITEM_BYTES);
    if (entries == 0 || thread_count <= 1) {
        return 1;  // one thread gains nothing by touching first
    }
    RunPointerScope<const TouchRun> scope(touch_run, &run);
    const int32_t items = static_cast<int32_t>(2 * run.items_per_range);
    RunWorkItems(items, 0, TouchItem);
    return std::clamp(std::min(thread_count, items), 1, MAX_THREADS);
}

int ReadBrushesAhead(const char* text, size_t length, BrushesReadAhead& ahead) {
    const int32_t threads = thread_count > 0 ? thread_count : 1;
    const size_t most = static_cast<size_t>(threads) * CHUNKS_PER_THREAD;
    const size_t count = std::clamp<size_t>(length / MIN_CHUNK_BYTES, 1, most);
    ahead = BrushesReadAhead{};
    ahead.chunks.resize(count);
    const ReadAheadRun run{text, length, &ahead};
    RunPointerScope<const ReadAheadRun> scope(read_ahead_run, &run);
    const int32_t items = static_cast<int32_t>(count);
    if (thread_count == -1) {
        // Deciding the count would print it here, before the load report: the compile decides
        // it later, as it always has.
        for (int32_t item = 0; item < items; ++item) {
            ReadChunkItem(item);
        }
        return 1;
    }
    RunWorkItems(items, 0, ReadChunkItem);
    return std::clamp(std::min(thread_count, items), 1, MAX_THREADS);
}

const BrushText* TakeBrushReadAhead(BrushesReadAhead& ahead, const char* open,
                                    const SideText** sides) {
    while (ahead.chunk < ahead.chunks.size()) {
        const BrushTextChunk& chunk = ahead.chunks[ahead.chunk];
        if (ahead.brush == chunk.brushes.size()) {
            ++ahead.chunk;
            ahead.brush = 0;
            continue;
        }
        const BrushText& brush = chunk.brushes[ahead.brush];
        if (brush.open < open) {
            ++ahead.brush;
            continue;
        }
        if (brush.open != open) {
            return nullptr;
        }
        ++ahead.brush;
        *sides = chunk.sides.data() + brush.first_side;
        return &brush;
    }
    return nullptr;
}
