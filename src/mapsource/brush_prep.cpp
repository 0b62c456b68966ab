// Contents, side windings, bounds and bevel planes of map brushes.
#include "mapsource/brush_prep.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "common/errors.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"

namespace {

// Points of the brush farther than this in front of a candidate edge bevel reject it.
constexpr double EDGE_BEVEL_EPSILON = 0.1;

int32_t TexinfoSurfaceFlags(const CompiledMap& map, int32_t index) {
    if (index < 0 || index >= map.numtexinfo) {
        return 0;
    }
    return map.texinfo[index].surface_flags;
}

// Appends a bevel side with the texture and contents of side 0; the brush's sides must end the
// side table so the new entry joins them.
void AppendBevelSide(MapBrush& brush, MapSource& source, const Vec3& normal, float dist) {
    if (source.nummapbrushsides == MAX_MAPBRUSHSIDES) {
        StopAtTableLimit("MAX_MAP_BRUSHSIDES", MAX_MAPBRUSHSIDES, "brush sides");
    }
    assert(brush.sides + brush.numsides == source.mapbrushsides + source.nummapbrushsides);
    int32_t index = source.nummapbrushsides;
    BrushSide& side = source.mapbrushsides[index];
    side = BrushSide{};
    source.mapbrushtextures[index] = BrushTexture{};
    side.planenum = FindFloatPlane(normal, dist);
    side.texinfo = brush.sides[0].texinfo;
    side.contents = brush.sides[0].contents;
    side.bevel = 1;
    ++brush.numsides;
    ++source.nummapbrushsides;
}

void SwapSides(MapBrush& brush, MapSource& source, int a, int b) {
    std::swap(brush.sides[a], brush.sides[b]);
    std::swap(source.mapbrushtextures[MapBrushSideIndex(source, &brush.sides[a])],
              source.mapbrushtextures[MapBrushSideIndex(source, &brush.sides[b])]);
}

// The first side whose normal is exactly dir on the axis, or numsides.
int FindAxialSide(const MapBrush& brush, int axis, float dir) {
    for (int i = 0; i < brush.numsides; ++i) {
        if (planes[brush.sides[i].planenum].normal[axis] == dir) {
            return i;
        }
    }
    return brush.numsides;
}

void AddBoxBevels(MapBrush& brush, MapSource& source, BevelCounts& counts) {
    int order = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = -1; dir <= 1; dir += 2) {
            int found = FindAxialSide(brush, axis, static_cast<float>(dir));
            if (found == brush.numsides) {
                Vec3 normal = vec3_zero;
                normal[axis] = static_cast<float>(dir);
                float dist = dir == 1 ? brush.maxs[axis] : -brush.mins[axis];
                AppendBevelSide(brush, source, normal, dist);
                ++counts.c_boxbevels;
            }
            if (found != order) {
                SwapSides(brush, source, found, order);
            }
            ++order;
        }
    }
}

// A candidate plane is redundant when a side already lies on it, and wrong when the brush pokes
// out in front of it.
bool EdgeBevelRejected(const MapBrush& brush, const Vec3& normal, float dist) {
    for (int s = 0; s < brush.numsides; ++s) {
        const BrushSide& side = brush.sides[s];
        if (PlaneEqual(planes[side.planenum], normal, dist)) {
            return true;
        }
        const Winding* w = side.winding;
        if (w == nullptr) {
            continue;
        }
        for (int k = 0; k < w->numpoints; ++k) {
            if (PlaneDistance(w->p[k], normal, dist) > EDGE_BEVEL_EPSILON) {
                return true;
            }
        }
    }
    return false;
}

bool HasAxialComponent(const Vec3& v) {
    for (int axis = 0; axis < 3; ++axis) {
        if (v[axis] == 1.0f || v[axis] == -1.0f) {
            return true;
        }
    }
    return false;
}

// Bevels through the edges of one winding, each new plane tested against every side, the ones
// added on the way included.
void AddEdgeBevelsOfWinding(MapBrush& brush, const Winding* w, MapSource& source,
                            BevelCounts& counts) {
    for (int j = 0; j < w->numpoints; ++j) {
        Vec3 edge;
        Vec3Subtract(w->p[j], w->p[(j + 1) % w->numpoints], edge);
        if (Vec3Normalize(edge, edge) < 0.5f) {
            continue;
        }
        SnapNormal(edge);
        if (HasAxialComponent(edge)) {
            continue;  // the box bevels already bound axial edges
        }
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = -1; dir <= 1; dir += 2) {
                Vec3 axis_vector = vec3_zero;
                axis_vector[axis] = static_cast<float>(dir);
                Vec3 normal;
                Vec3Cross(edge, axis_vector, normal);
                if (Vec3Normalize(normal, normal) < 0.5f) {
                    continue;
                }
                float dist = Vec3Dot(w->p[j], normal);
                if (EdgeBevelRejected(brush, normal, dist)) {
                    continue;
                }
                AppendBevelSide(brush, source, normal, dist);
                ++counts.c_edgebevels;
            }
        }
    }
}

// A bound as a message shows it: a plane's negated distance can make it -0, shown as 0.
double Shown(float bound) {
    return bound + 0.0f;
}

// The winding being cut, freed should a clip stop with a fatal error that a caller catches.
struct WindingBeingCut {
    Winding* w;
    ~WindingBeingCut() { FreeWinding(w); }
    Winding* Release() { return std::exchange(w, nullptr); }
};

// The polygon of side i: its plane's base winding cut by the other sides that are no bevels;
// none when they cut it away.
Winding* CutSideWinding(const MapBrush& brush, int i) {
    const Plane& plane = planes[brush.sides[i].planenum];
    WindingBeingCut cut{BaseWindingForPlane(plane.normal, plane.dist)};
    for (int j = 0; j < brush.numsides && cut.w != nullptr; ++j) {
        if (j == i || brush.sides[j].bevel) {
            continue;
        }
        const Plane& back = planes[brush.sides[j].planenum ^ 1];
        ClipWindingInPlace(&cut.w, back.normal, back.dist, 0.0f);
    }
    return cut.Release();
}

}  // namespace

int32_t MapBrushContents(const MapBrush& brush, const CompiledMap& map) {
    if (brush.numsides == 0) {
        return 0;
    }
    const BrushSide* sides = brush.sides;
    int32_t contents = sides[0].contents;
    int32_t trans = TexinfoSurfaceFlags(map, sides[0].texinfo);
    for (int i = 1; i < brush.numsides; ++i) {
        trans |= TexinfoSurfaceFlags(map, sides[i].texinfo);
        if (sides[i].contents != contents) {
            std::printf("Entity %i, Brush %i, line %i: mixed face contents\n", brush.entitynum,
                        brush.brushnum, brush.line);
            break;
        }
    }
    if ((trans & SURF_TRANS_MASK) != 0) {
        contents |= CONTENTS_TRANSLUCENT;
        if ((contents & CONTENTS_SOLID) != 0) {
            contents = (contents & ~CONTENTS_SOLID) | CONTENTS_WINDOW;
        }
    }
    return contents;
}

void BuildMapBrushWindings(MapBrush& brush) {
    int written_sides = 0;
    for (int i = 0; i < brush.numsides; ++i) {
        written_sides += brush.sides[i].bevel ? 0 : 1;
    }
    char place[96];
    std::snprintf(place, sizeof place, "Entity %i, Brush %i, line %i, a brush of %i sides",
                  brush.entitynum, brush.brushnum, brush.line, written_sides);
    WindingClipPlace clip_place(place);
    ClearBounds(brush.mins, brush.maxs);
    for (int i = 0; i < brush.numsides; ++i) {
        BrushSide& side = brush.sides[i];
        Winding* w = CutSideWinding(brush, i);
        if (side.winding != nullptr) {
            FreeWinding(side.winding);
        }
        side.winding = w;
        if (w == nullptr) {
            continue;  // cut away by the others; visible keeps its value
        }
        side.visible = 1;
        for (int k = 0; k < w->numpoints; ++k) {
            AddPointToBounds(w->p[k], brush.mins, brush.maxs);
        }
    }

    // Each warning once per brush, however many axes show it.
    bool out_of_range = false;
    bool no_windings = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (brush.mins[axis] < -MAX_WORLD_COORD || brush.maxs[axis] > MAX_WORLD_COORD) {
            out_of_range = true;
        }
        if (brush.mins[axis] > MAX_WORLD_COORD || brush.maxs[axis] < -MAX_WORLD_COORD) {
            no_windings = true;
        }
    }
    if (out_of_range) {
        std::printf(
            "entity %i, brush %i, line %i: bounds out of range (the brush spans %g %g %g to "
            "%g %g %g; a compiled map holds only -%g to %g)\n",
            brush.entitynum, brush.brushnum, brush.line, Shown(brush.mins.x), Shown(brush.mins.y),
            Shown(brush.mins.z), Shown(brush.maxs.x), Shown(brush.maxs.y), Shown(brush.maxs.z),
            MAX_WORLD_COORD, MAX_WORLD_COORD);
    }
    if (no_windings) {
        std::printf("entity %i, brush %i, line %i: no visible sides on brush\n", brush.entitynum,
                    brush.brushnum, brush.line);
    }
}

void AddBrushBevels(MapBrush& brush, MapSource& source, BevelCounts& counts) {
    AddBoxBevels(brush, source, counts);
    if (brush.numsides <= 6) {
        return;
    }
    for (int i = 6; i < brush.numsides; ++i) {
        const Winding* w = brush.sides[i].winding;
        if (w != nullptr) {
            AddEdgeBevelsOfWinding(brush, w, source, counts);
        }
    }
}
