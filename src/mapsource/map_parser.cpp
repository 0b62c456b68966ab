// The map source loader: entities with their key/value pairs and brushes, the contents rules of
// brush sides, special brushes (clip, origin, area portal, skipped detail and liquid), group
// entities moved into the world, brush entities moved to their origin, and the load report.
#include "mapsource/map_parser.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/script.h"
#include "common/stage_times.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/box_windings.h"
#include "mapsource/brush_prep.h"
#include "mapsource/brush_read_ahead.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_numbers.h"
#include "mapsource/map_source.h"
#include "mapsource/texinfo.h"

namespace {

// Leading decimal integer of a token ("12.75" reads as 12), held to the int32 range.
int32_t IntegerOfToken(const char* token) {
    long value = std::strtol(token, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// "Entity %i, Brush %i, line %i", the place of a brush's messages: the line of the token at
// fault, of the side or of the brush's "{".
std::string BrushPlace(const MapBrush& brush, int32_t line) {
    char text[96];
    std::snprintf(text, sizeof text, "Entity %i, Brush %i, line %i", brush.entitynum,
                  brush.brushnum, line);
    return text;
}

// The next token of a side, which must stand on the same line; what names it for the message
// when the line ends first.
const char* NextSideToken(const MapBrush& brush, const char* what) {
    if (!script_token_ready && !ScriptTokenOnLine()) {
        FatalError("Entity %i, Brush %i: Line %i is incomplete: %s expected", brush.entitynum,
                   brush.brushnum, script_line, what);
    }
    ReadScriptToken(0);
    return script_token;
}

// The next token of a side read as a real number: the whole token must be one, finite and within
// ±limit, so that a typing slip never becomes a plane or a texture vector far off or not a number.
// A plain decimal token, as editors write them, takes the fast path; strtod reads the rest (with
// its error cases).
double NumberOfToken(const MapBrush& brush, const char* what, double limit) {
    const char* token = script_token;
    double value = 0.0;
    if (ReadPlainDecimal(token, static_cast<size_t>(script_token_length), value) &&
        std::fabs(value) <= limit) {
        return value;
    }
    char* end = nullptr;
    value = std::strtod(token, &end);
    // The place is formatted only for a message: this runs for every number of a map.
    if (end == token || *end != '\0') {
        FatalError("%s: %s \"%s\" is not a number", BrushPlace(brush, script_line).c_str(), what,
                   token);
    }
    if (!std::isfinite(value)) {
        FatalError("%s: %s \"%s\" is not a finite number", BrushPlace(brush, script_line).c_str(),
                   what, token);
    }
    if (std::fabs(value) > limit) {
        FatalError("%s: %s %s lies outside -%.0f to %.0f", BrushPlace(brush, script_line).c_str(),
                   what, token, limit, limit);
    }
    return value;
}

double ReadSideNumber(const MapBrush& brush, const char* what, double limit) {
    NextSideToken(brush, what);
    return NumberOfToken(brush, what, limit);
}

void ExpectPunctuation(const MapBrush& brush, const char* expected) {
    if (std::strcmp(script_token, expected) != 0) {
        FatalError("%s: parsing brush: \"%s\" expected, \"%s\" found",
                   BrushPlace(brush, script_line).c_str(), expected, script_token);
    }
}

// One point "( x y z )"; its "(" is the current token.
void ReadSidePoint(const MapBrush& brush, double point[3]) {
    ExpectPunctuation(brush, "(");
    for (int axis = 0; axis < 3; ++axis) {
        point[axis] = ReadSideNumber(brush, "coordinate", MAX_MAP_COORDINATE);
    }
    NextSideToken(brush, "\")\"");
    ExpectPunctuation(brush, ")");
}

// A side as written in the map source, before it is kept or dropped.
struct SideSource {
    int32_t line;  // line of its first "("
    double points[3][3];
    BrushTexture texture;
    int32_t contents;
    int32_t surface_flags;
};

// A texture name that does not fit a texinfo record would name another texture if cut, so it is
// refused with the place where it stands.
void CopyTextureName(const MapBrush& brush, const char* name, BrushTexture& texture) {
    size_t length = std::strlen(name);
    if (length > static_cast<size_t>(MAX_TEXTURE_NAME)) {
        FatalError("%s: texture name \"%s\" is longer than %i characters",
                   BrushPlace(brush, script_line).c_str(), name, MAX_TEXTURE_NAME);
    }
    std::memcpy(texture.name, name, length + 1);
}

// A scale of 0 means 1 (the texinfo records make it so); a nonzero one too small to divide by
// would put texture vectors near or past the float range, so it is taken as 1 as well.
float ReadTextureScale(const MapBrush& brush) {
    double scale = ReadSideNumber(brush, "texture scale", MAX_MAP_COORDINATE);
    if (scale != 0.0 && std::fabs(scale) < MIN_TEXTURE_SCALE) {
        std::printf("%s: texture scale %s is too small, 1 used\n",
                    BrushPlace(brush, script_line).c_str(), script_token);
        return 1.0f;
    }
    return static_cast<float>(scale);
}

// "[ x y z offset ] [ x y z offset ]" of a side in the 220 format, the first "[" being the
// current token: the s and t axes and their offsets.
void ReadWrittenTextureAxes(const MapBrush& brush, BrushTexture& texture) {
    texture.explicit_axes = 1;
    for (int i = 0; i < 2; ++i) {
        if (i > 0) {
            NextSideToken(brush, "\"[\"");
        }
        ExpectPunctuation(brush, "[");
        for (int axis = 0; axis < 3; ++axis) {
            texture.axes[i][axis] =
                static_cast<float>(ReadSideNumber(brush, "texture axis", MAX_MAP_COORDINATE));
        }
        texture.shift[i] =
            static_cast<float>(ReadSideNumber(brush, "texture offset", MAX_MAP_COORDINATE));
        NextSideToken(brush, "\"]\"");
        ExpectPunctuation(brush, "]");
    }
}

// The contents rules of one side, in their order.
void ApplySideContentsRules(SideSource& side, const MapLoadOptions& options) {
    if ((side.surface_flags & SURF_TRANS_MASK) != 0) {
        side.contents |= CONTENTS_DETAIL;
    }
    if ((side.contents & CONTENTS_CLIP_MASK) != 0) {
        side.contents |= CONTENTS_DETAIL;
    }
    if (options.all_structural) {
        side.contents &= ~CONTENTS_DETAIL;
    }
    if ((side.contents & CONTENTS_SOLID_TEST_MASK) == 0) {
        side.contents |= CONTENTS_SOLID;
    }
    if ((side.surface_flags & (SURF_HINT | SURF_SKIP)) != 0) {
        side.contents = 0;
    }
}

// The contents and surface bits that the texture's file gives a side.
void TakeTextureDefaults(SideSource& side, MapSource& source) {
    BrushTexture& texture = side.texture;
    const TextureEntry& entry = source.textures[FindTexture(source, texture.name)];
    side.contents = entry.contents;
    side.surface_flags = entry.flags;
    texture.flags = entry.flags;
    texture.value = entry.value;
}

// "contents flags value" written on the side's line, in place of the texture file's.
void TakeTriple(SideSource& side, const int32_t triple[3]) {
    side.contents = triple[0];
    side.surface_flags = triple[1];
    side.texture.flags = triple[1];
    side.texture.value = triple[2];
}

// Reads the rest of a side whose first "(" is the current token.
SideSource ReadSide(const MapBrush& brush, MapLoad& load) {
    SideSource side{};
    side.line = script_line;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !ReadScriptToken(1)) {
            FatalError("%s: parsing brush: the text ends inside a side",
                       BrushPlace(brush, side.line).c_str());
        }
        ReadSidePoint(brush, side.points[i]);
    }
    BrushTexture& texture = side.texture;
    CopyTextureName(brush, NextSideToken(brush, "a texture name"), texture);
    // The 220 format writes "[" where the standard one writes the first shift.
    NextSideToken(brush, "a texture shift or \"[\"");
    if (std::strcmp(script_token, "[") == 0) {
        ReadWrittenTextureAxes(brush, texture);
    } else {
        texture.shift[0] =
            static_cast<float>(NumberOfToken(brush, "texture shift", MAX_MAP_COORDINATE));
        texture.shift[1] =
            static_cast<float>(ReadSideNumber(brush, "texture shift", MAX_MAP_COORDINATE));
    }
    texture.rotate =
        static_cast<float>(ReadSideNumber(brush, "texture rotation", MAX_MAP_COORDINATE));
    texture.scale[0] = ReadTextureScale(brush);
    texture.scale[1] = ReadTextureScale(brush);

    // The texture's file gives the defaults; the optional triple on the line overrides them.
    TakeTextureDefaults(side, load.source);
    if (ScriptTokenOnLine()) {
        int32_t triple[3];
        triple[0] = IntegerOfToken(NextSideToken(brush, "contents"));
        triple[1] = IntegerOfToken(NextSideToken(brush, "surface flags"));
        triple[2] = IntegerOfToken(NextSideToken(brush, "a surface value"));
        TakeTriple(side, triple);
    }
    ApplySideContentsRules(side, load.options);
    return side;
}

// A side read ahead, finished as ReadSide finishes one.
SideSource SideFromText(const MapBrush& brush, const SideText& text, MapLoad& load) {
    SideSource side{};
    side.line = brush.line + text.line_offset;
    std::memcpy(side.points, text.points, sizeof side.points);
    side.texture = text.texture;
    TakeTextureDefaults(side, load.source);
    if (text.has_triple) {
        TakeTriple(side, text.triple);
    }
    ApplySideContentsRules(side, load.options);
    return side;
}

// A side on the plane of a side already kept, or on its opposite, adds nothing (or nothing
// sensible) to the brush and is dropped with a warning.
bool SideRepeatsPlane(const MapBrush& brush, const SideSource& side, int32_t planenum) {
    for (int i = 0; i < brush.numsides; ++i) {
        if (brush.sides[i].planenum == planenum) {
            std::printf("%s: duplicate plane\n", BrushPlace(brush, side.line).c_str());
            return true;
        }
        if (brush.sides[i].planenum == (planenum ^ 1)) {
            std::printf("%s: mirrored plane\n", BrushPlace(brush, side.line).c_str());
            return true;
        }
    }
    return false;
}

void KeepSide(MapBrush& brush, const SideSource& written, int32_t planenum, MapLoad& load) {
    MapSource& source = load.source;
    int32_t index = source.nummapbrushsides;
    assert(brush.sides + brush.numsides == source.mapbrushsides + index);
    BrushSide& side = source.mapbrushsides[index];
    side = BrushSide{};
    side.planenum = planenum;
    side.contents = written.contents;
    side.surface_flags = written.surface_flags;
    source.mapbrushtextures[index] = written.texture;
    side.texinfo = TexinfoFromSideTexture(planes[planenum], source.mapbrushtextures[index],
                                          vec3_zero, source, load.map);
    ++brush.numsides;
    ++source.nummapbrushsides;
}

void FreeSideWindings(MapBrush& brush) {
    for (int i = 0; i < brush.numsides; ++i) {
        if (brush.sides[i].winding != nullptr) {
            FreeWinding(brush.sides[i].winding);
            brush.sides[i].winding = nullptr;
        }
    }
}

bool SkippedBySettings(int32_t contents, const MapLoadOptions& options) {
    if (options.skip_detail_brushes && (contents & CONTENTS_DETAIL) != 0) {
        return true;
    }
    return options.skip_liquid_brushes && (contents & CONTENTS_LIQUID_MASK) != 0;
}

// Truncation toward zero of a bound that may lie outside the int range (a brush without windings).
int TruncatedCoordinate(float value) {
    if (!(value > static_cast<float>(INT_MIN) && value < static_cast<float>(INT_MAX))) {
        return 0;
    }
    return static_cast<int>(value);
}

// An origin brush gives its entity's "origin" key from its centre and is not kept.
void TakeOriginFromBrush(Entity& entity, const MapBrush& brush) {
    if (brush.entitynum == 0) {
        FatalError("%s: origin brushes not allowed in world",
                   BrushPlace(brush, brush.line).c_str());
    }
    Vec3 centre;
    Vec3Add(brush.mins, brush.maxs, centre);
    Vec3Scale(centre, 0.5f, centre);
    char text[64];
    std::snprintf(text, sizeof text, "%i %i %i", TruncatedCoordinate(centre.x),
                  TruncatedCoordinate(centre.y), TruncatedCoordinate(centre.z));
    SetEntityValue(&entity, "origin", text);
    entity.origin = centre;
}

// Moves the side planes of the entity's brushes by -origin, makes their texinfo records again
// with the origin's texture shift, and cuts their windings anew.
void MoveBrushesToOrigin(const Entity& entity, MapLoad& load) {
    MapSource& source = load.source;
    // Every brush is cut first on the planes it was read with (a side keeps the visible mark of
    // that cut): the waiting boxes too, before their planes move.
    if (load.waiting_boxes != nullptr) {
        CutWaitingBoxesNow(source.mapbrushes + entity.first_brush, entity.brush_count,
                           *load.waiting_boxes);
    }
    for (int32_t b = 0; b < entity.brush_count; ++b) {
        MapBrush& brush = source.mapbrushes[entity.first_brush + b];
        for (int32_t s = 0; s < brush.numsides; ++s) {
            BrushSide& side = brush.sides[s];
            const Plane& plane = planes[side.planenum];
            Vec3 normal = plane.normal;
            float dist = plane.dist - Vec3Dot(entity.origin, normal);
            side.planenum = FindFloatPlane(normal, dist);
            side.texinfo = TexinfoFromSideTexture(
                planes[side.planenum], source.mapbrushtextures[MapBrushSideIndex(source, &side)],
                entity.origin, source, load.map);
        }
        BuildMapBrushWindings(brush);
    }
}

bool EndsWithBackslash(const char* text) {
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == '\\';
}

// Editors write a double quote inside a value as \". Quoted tokens have no escapes, so the quote
// ends the value there and the rest of it reads as other pairs; nor could the compiled map's
// entity text hold it, since its reader has no escapes either. Refused here, where the place is
// known, rather than when the entity text is written at the end.
void RefuseEscapedQuote(const EntityPair& pair, int32_t entity_index) {
    if (EndsWithBackslash(pair.key)) {
        FatalError(
            "Entity %i, line %i: the key starting \"%.*s\" holds \\\" (a double quote): "
            "entity text cannot hold a double quote, remove it in the editor",
            entity_index, script_line, static_cast<int>(std::strlen(pair.key) - 1), pair.key);
    }
    if (EndsWithBackslash(pair.value)) {
        FatalError(
            "Entity %i, line %i: the value of \"%s\" holds \\\" (a double quote): "
            "entity text cannot hold a double quote, remove it in the editor",
            entity_index, script_line, pair.key);
    }
}

// The entity's "origin" (set by an editor or an origin brush) moves its brushes: one that is not
// a finite point within the source's coordinates would put not-a-number into planes and texture
// vectors. A point entity's origin moves nothing and is left to the stages that place it.
void ReadEntityOrigin(Entity& entity, int32_t entity_index, int32_t origin_line) {
    EntityVector(&entity, "origin", entity.origin);
    if (entity.brush_count == 0) {
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        float value = entity.origin[axis];
        if (!std::isfinite(value) || std::fabs(value) > MAX_MAP_COORDINATE) {
            FatalError("Entity %i, line %i: origin \"%s\" is not a point within -%.0f to %.0f",
                       entity_index, origin_line, EntityValue(&entity, "origin"),
                       MAX_MAP_COORDINATE, MAX_MAP_COORDINATE);
        }
    }
}

// Moves the entity's brushes, which must be the last ones in mapbrushes, to the end of the
// world's brush range.
void MoveBrushesToWorld(Entity& entity, MapSource& source, CompiledMap& map) {
    // The world's brushes are the world's already (a world whose class is "func_group").
    if (&entity == &map.entities[0]) {
        return;
    }
    int32_t n = entity.brush_count;
    int32_t w = map.entities[0].brush_count;
    assert(entity.first_brush + n == source.nummapbrushes);
    std::rotate(source.mapbrushes + w, source.mapbrushes + entity.first_brush,
                source.mapbrushes + entity.first_brush + n);
    map.entities[0].brush_count += n;
    for (int32_t i = 1; i < map.num_entities; ++i) {
        map.entities[i].first_brush += n;
    }
    entity.brush_count = 0;
}

void MakeAreaPortal(Entity& entity, int32_t entity_index, int32_t entity_line, MapLoad& load) {
    if (entity.brush_count != 1) {
        FatalError("Entity %i, line %i: func_areaportal can only be a single brush", entity_index,
                   entity_line);
    }
    load.source.mapbrushes[entity.first_brush + entity.brush_count - 1].contents =
        CONTENTS_AREAPORTAL;
    int32_t& count = load.statistics.area_portal_count;
    ++count;
    entity.area_portal_number = count;
    char text[16];
    std::snprintf(text, sizeof text, "%i", count);
    SetEntityValue(&entity, "style", text);
    MoveBrushesToWorld(entity, load.source, load.map);
}

void SetWorldBounds(MapSource& source, const CompiledMap& map) {
    ClearBounds(source.map_mins, source.map_maxs);
    if (map.num_entities == 0) {
        return;
    }
    for (int32_t i = 0; i < map.entities[0].brush_count; ++i) {
        const MapBrush& brush = source.mapbrushes[i];
        if (brush.mins.x > MAX_WORLD_COORD) {
            continue;  // no windings
        }
        AddPointToBounds(brush.mins, source.map_mins, source.map_maxs);
        AddPointToBounds(brush.maxs, source.map_mins, source.map_maxs);
    }
}

// Bounds on planes through 0 can be -0 (a plane pair's negated distance); the report shows 0.
float WithoutNegativeZero(float value) {
    return value + 0.0f;
}

void PrintLoadReport(const MapLoad& load) {
    const MapSource& source = load.source;
    const MapLoadStatistics& statistics = load.statistics;
    VerbosePrint("%5i brushes\n", source.nummapbrushes);
    VerbosePrint("%5i clipbrushes\n", statistics.clip_brush_count);
    VerbosePrint("%5i total sides\n", source.nummapbrushsides);
    VerbosePrint("%5i boxbevels\n", statistics.bevels.c_boxbevels);
    VerbosePrint("%5i edgebevels\n", statistics.bevels.c_edgebevels);
    VerbosePrint("%5i entities\n", load.map.num_entities);
    VerbosePrint("%5i planes\n", numplanes);
    VerbosePrint("%5i areaportals\n", statistics.area_portal_count);
    VerbosePrint("size: %5.0f,%5.0f,%5.0f to %5.0f,%5.0f,%5.0f\n",
                 WithoutNegativeZero(source.map_mins.x), WithoutNegativeZero(source.map_mins.y),
                 WithoutNegativeZero(source.map_mins.z), WithoutNegativeZero(source.map_maxs.x),
                 WithoutNegativeZero(source.map_maxs.y), WithoutNegativeZero(source.map_maxs.z));
}

}  // namespace

// The side limit stands before every side is read.
static void CheckSideLimit(const MapSource& source) {
    if (source.nummapbrushsides == MAX_MAPBRUSHSIDES) {
        StopAtTableLimit("MAX_MAP_BRUSHSIDES", MAX_MAPBRUSHSIDES, "brush sides");
    }
}

// Keeps a side read, unless it has no plane or repeats one.
static void AddSide(MapBrush& brush, const SideSource& side, MapLoad& load) {
    // Editors now and then write three points that lie on one line; such a side has no plane
    // and is left out rather than ending the compile.
    int32_t planenum = PlaneFromRealPointsOrNone(side.points[0], side.points[1], side.points[2]);
    if (planenum < 0) {
        std::printf("%s: plane with no normal\n", BrushPlace(brush, side.line).c_str());
        return;
    }
    if (SideRepeatsPlane(brush, side, planenum)) {
        return;
    }
    KeepSide(brush, side, planenum, load);
}

// Reads the sides of a brush through its "}".
static void ReadBrushSides(MapBrush& brush, MapLoad& load) {
    int32_t first_side_axes = -1;  // explicit_axes of the brush's first side
    for (;;) {
        if (!ReadScriptToken(1)) {
            FatalError("%s: ParseEntity: EOF without closing brace",
                       BrushPlace(brush, brush.line).c_str());
        }
        if (std::strcmp(script_token, "}") == 0) {
            return;
        }
        CheckSideLimit(load.source);
        SideSource side = ReadSide(brush, load);
        if (first_side_axes < 0) {
            first_side_axes = side.texture.explicit_axes;
        } else if (side.texture.explicit_axes != first_side_axes) {
            FatalError("%s: the brush mixes sides of the standard format and the 220 format",
                       BrushPlace(brush, side.line).c_str());
        }
        AddSide(brush, side, load);
    }
}

// The brush read ahead whose "{" is the token just read, if any.
static const BrushText* FindBrushReadAhead(MapLoad& load, const SideText*& sides) {
    if (load.read_ahead == nullptr) {
        return nullptr;
    }
    const char* position = OutermostScriptPosition();
    if (position == nullptr) {
        return nullptr;  // in an included file, whose text was not read ahead
    }
    if (position[-1] != '{') {
        return nullptr;  // a quoted "{", which the read ahead does not take for a brush
    }
    return TakeBrushReadAhead(*load.read_ahead, position - 1, &sides);
}

// The sides of a brush read ahead, taken in order as ReadBrushSides takes them; the script's
// reading then goes on after the brush's "}".
static void AddSidesReadAhead(MapBrush& brush, const BrushText& text, const SideText* sides,
                              MapLoad& load) {
    for (int32_t i = 0; i < text.side_count; ++i) {
        CheckSideLimit(load.source);
        AddSide(brush, SideFromText(brush, sides[i], load), load);
    }
    SkipScriptTo(text.end, text.newline_count, "}");
}

// Reads one brush of the entity after its "{".
static void ParseMapBrush(Entity& entity, MapLoad& load) {
    MapSource& source = load.source;
    if (source.nummapbrushes == MAX_MAPBRUSHES) {
        StopAtTableLimit("nummapbrushes == MAX_MAP_BRUSHES", MAX_MAPBRUSHES, "brushes");
    }
    MapBrush& brush = source.mapbrushes[source.nummapbrushes];
    brush = MapBrush{};
    brush.sides = source.mapbrushsides + source.nummapbrushsides;
    brush.entitynum = load.map.num_entities - 1;
    brush.brushnum = source.nummapbrushes - entity.first_brush;
    brush.line = script_line;

    const SideText* sides = nullptr;
    const BrushText* text = FindBrushReadAhead(load, sides);
    if (text != nullptr) {
        AddSidesReadAhead(brush, *text, sides, load);
    } else {
        ReadBrushSides(brush, load);
    }

    brush.contents = MapBrushContents(brush, load.map);
    if (SkippedBySettings(brush.contents, load.options)) {
        brush.numsides = 0;  // the entry is reused by the next brush; its sides stay used
        return;
    }
    if (load.waiting_boxes != nullptr && IsWaitingBox(brush)) {
        AddWaitingBox(brush, *load.waiting_boxes);  // its bevels need no winding
    } else {
        BuildMapBrushWindings(brush);
    }
    if ((brush.contents & CONTENTS_CLIP_MASK) != 0) {
        ++load.statistics.clip_brush_count;
        for (int i = 0; i < brush.numsides; ++i) {
            brush.sides[i].texinfo = TEXINFO_NONE;
        }
    }
    if ((brush.contents & CONTENTS_ORIGIN) != 0) {
        TakeOriginFromBrush(entity, brush);
        FreeSideWindings(brush);
        brush.numsides = 0;
        return;
    }
    AddBrushBevels(brush, source, load.statistics.bevels);
    ++source.nummapbrushes;
    ++entity.brush_count;
}

int ParseMapEntity(MapLoad& load) {
    CompiledMap& map = load.map;
    if (!ReadScriptToken(1)) {
        return 0;
    }
    if (std::strcmp(script_token, "{") != 0) {
        FatalError("Entity %i, line %i: ParseEntity: { not found", map.num_entities, script_line);
    }
    if (map.num_entities == MAX_MAP_ENTITIES) {
        StopAtTableLimit("num_entities == MAX_MAP_ENTITIES", MAX_MAP_ENTITIES, "entities");
    }
    Entity& entity = map.entities[map.num_entities++];
    entity.origin = vec3_zero;
    entity.pairs = nullptr;
    entity.area_portal_number = 0;
    entity.portal_areas[0] = 0;
    entity.portal_areas[1] = 0;
    entity.first_brush = load.source.nummapbrushes;
    entity.brush_count = 0;
    const int32_t entity_index = map.num_entities - 1;
    const int32_t entity_line = script_line;  // of its "{"

    int32_t origin_line = 0;  // where the last "origin" pair was read
    for (;;) {
        if (!ReadScriptToken(1)) {
            FatalError("Entity %i, line %i: ParseEntity: EOF without closing brace", entity_index,
                       entity_line);
        }
        if (std::strcmp(script_token, "}") == 0) {
            break;
        }
        if (std::strcmp(script_token, "{") == 0) {
            ParseMapBrush(entity, load);
            continue;
        }
        EntityPair* pair = ParseEpar(entity_index);
        pair->next = entity.pairs;
        entity.pairs = pair;  // owned by the entity before any refusal, so a reset frees it
        RefuseEscapedQuote(*pair, entity_index);
        if (std::strcmp(pair->key, "origin") == 0) {
            origin_line = script_line;
        }
    }

    ReadEntityOrigin(entity, entity_index, origin_line);
    if (entity.origin != vec3_zero) {
        MoveBrushesToOrigin(entity, load);
    }
    const char* classname = EntityValue(&entity, "classname");
    if (std::strcmp(classname, "func_group") == 0) {
        MoveBrushesToWorld(entity, load.source, map);
        return 1;
    }
    if (std::strcmp(classname, "func_areaportal") == 0) {
        MakeAreaPortal(entity, entity_index, entity_line, load);
        return 1;
    }
    return 1;
}

MapLoadOptions MapLoadOptionsFrom(const CompileSettings& settings) {
    MapLoadOptions options{};
    options.all_structural = settings.all_structural;
    options.skip_detail_brushes = settings.skip_detail_brushes;
    options.skip_liquid_brushes = settings.skip_liquid_brushes;
    return options;
}

MapLoadStatistics LoadMapFile(const char* path, MapSource& source, CompiledMap& map,
                              const MapLoadOptions& options) {
    VerbosePrint("--- LoadMapFile ---\n");
    if (gamedir[0] == '\0') {
        std::printf(
            "No game directory: texture files are not read, so liquids and other special "
            "surfaces that texture files give are lost (name the game folder with "
            "-gamedir DIR)\n");
    }
    OpenScriptFile(path);
    NoteStage("load");
    size_t text_length = 0;
    const char* text = OutermostScriptText(text_length);
    BrushesReadAhead read_ahead;
    const int read_threads = ReadBrushesAhead(text, text_length, read_ahead);
    const int touch_threads = TouchSideEntries(source, SideCountReadAhead(read_ahead));
    NoteParallelStage("load read", std::max(read_threads, touch_threads));
    // The source is in its start state; the entity table is filled from its start.
    source.nummapbrushsides = 0;
    map.num_entities = 0;
    MapLoadStatistics statistics{};
    WaitingBoxes waiting_boxes;
    MapLoad load{source, map, options, statistics, &waiting_boxes, &read_ahead};
    while (ParseMapEntity(load)) {
    }
    NoteStage("load");
    NoteParallelStage("load windings", CutWaitingBoxes(source, waiting_boxes));
    SetWorldBounds(source, map);
    PrintLoadReport(load);
    return statistics;
}

void ResetMapSourceTables(MapSource& source, CompiledMap& map) {
    ClearMapSource(source);  // frees the brush windings
    ResetEntities(map);      // frees the pairs
    ResetPlaneTable();
}

void ResetMapSource(MapSource& source, CompiledMap& map) {
    ResetMapSourceTables(source, map);
    ResetBspTables(map);
    ResetScript();  // frees the texts of open script files
}
