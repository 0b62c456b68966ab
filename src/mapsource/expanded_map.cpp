// The map of brushes grown by a box: each side plane moved outward by the box's extent along the
// plane normal, written as a map source that a level editor loads.
#include "mapsource/expanded_map.h"

#include <cmath>
#include <cstdio>

#include "common/errors.h"
#include "common/files.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"

namespace {

// Half the width of the box that sweeps the brushes.
constexpr float EXPAND_HALF_SIZE = 16.0f;

const char* SideTextureName(const BrushSide& side, const CompiledMap& map) {
    if (side.texinfo < 0 || side.texinfo >= map.numtexinfo) {
        return TEXINFO_NONE_TEXTURE_NAME;
    }
    return map.texinfo[side.texinfo].texture_name;
}

// Distance of the plane moved outward by the box: the three terms are added in order, each sum
// rounded to float.
float ExpandedDistance(const Plane& plane) {
    float dist = plane.dist;
    for (int axis = 0; axis < 3; ++axis) {
        dist += std::fabs(EXPAND_HALF_SIZE * plane.normal[axis]);
    }
    return dist;
}

// Three points of the moved plane in the base winding's order, so that reading them back gives
// the side's own normal direction.
void WriteExpandedSide(std::FILE* stream, const BrushSide& side, const CompiledMap& map) {
    const Plane& plane = planes[side.planenum];
    Winding* w = BaseWindingForPlane(plane.normal, ExpandedDistance(plane));
    for (int i = 0; i < 3; ++i) {
        std::fprintf(stream, "( %i %i %i ) ", static_cast<int>(w->p[i].x),
                     static_cast<int>(w->p[i].y), static_cast<int>(w->p[i].z));
    }
    std::fprintf(stream, "%.*s 0 0 0 1 1\n", TEXTURE_NAME_SIZE, SideTextureName(side, map));
    FreeWinding(w);
}

}  // namespace

void WriteExpandedBrushMap(const MapSource& source, const CompiledMap& map) {
    std::printf("writing %s\n", EXPANDED_MAP_NAME);
    AtomicOutput output;
    BeginAtomicOutput(output, EXPANDED_MAP_NAME);
    std::fprintf(output.stream, "{\n\"classname\" \"worldspawn\"\n");
    for (int32_t b = 0; b < source.nummapbrushes; ++b) {
        const MapBrush& brush = source.mapbrushes[b];
        std::fprintf(output.stream, "{\n");
        for (int32_t s = 0; s < brush.numsides; ++s) {
            WriteExpandedSide(output.stream, brush.sides[s], map);
        }
        std::fprintf(output.stream, "}\n");
    }
    std::fprintf(output.stream, "}\n");
    FinishAtomicOutput(output);
    FatalError("can't proceed after expanding brushes");
}
