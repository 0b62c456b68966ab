// Loaded map sources as text, and the loads that tests compare.
#include "support/source_dump.h"

#include <cstdarg>
#include <cstdio>

#include "common/compile_settings.h"
#include "common/script.h"
#include "common/thread_count.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Turns the loaded global tables into one text, so that two loads can be compared as plain
// strings. Both load functions reset the loader first, run under a StdoutCapture and dump the
// tables once the capture has ended. They fill the same globals, map_source and compiled_map, so a
// result has to be taken as text before the next load replaces it.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...) {
    // A piece is cut at 255 characters plus the terminating zero. Texts of open length, such as
    // entity keys and values, are therefore appended to the string directly instead of passing
    // through here.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
}

// Floats as hexadecimal, so that a change of one bit (or of the sign of a zero) shows.
void AppendVec3(std::string& out, const Vec3& v) {
    // Widening a float to double is exact, so -0.0f prints as -0x0p+0 and stays apart from 0x0p+0.
    AppendFormat(out, "(%a %a %a)", static_cast<double>(v.x), static_cast<double>(v.y),
                 static_cast<double>(v.z));
}

}  // namespace

std::string DumpMapSource() {
    std::string out;
    for (int32_t e = 0; e < compiled_map.num_entities; ++e) {
        const Entity& entity = compiled_map.entities[e];
        AppendFormat(out, "entity %d brushes %d+%d portal %d origin ", e, entity.first_brush,
                     entity.brush_count, entity.area_portal_number);
        AppendVec3(out, entity.origin);
        out += "\n";
        // The pairs print in list order, so two loads holding the same pairs in another order give
        // different texts.
        for (const EntityPair* pair = entity.pairs; pair != nullptr; pair = pair->next) {
            out += std::string("  \"") + pair->key + "\" \"" + pair->value + "\"\n";
        }
    }
    AppendFormat(out, "brushes %d sides %d\n", map_source.nummapbrushes,
                 map_source.nummapbrushsides);
    for (int32_t b = 0; b < map_source.nummapbrushes; ++b) {
        const MapBrush& brush = map_source.mapbrushes[b];
        // brush.sides is a pointer. Its index in the side table is printed instead, since an
        // address could differ between two equal loads.
        AppendFormat(out, "brush %d: entity %d brush %d line %d contents %#x side %d+%d ", b,
                     brush.entitynum, brush.brushnum, brush.line, brush.contents,
                     MapBrushSideIndex(map_source, brush.sides), brush.numsides);
        AppendVec3(out, brush.mins);
        AppendVec3(out, brush.maxs);
        out += "\n";
        for (int s = 0; s < brush.numsides; ++s) {
            const BrushSide& side = brush.sides[s];
            AppendFormat(out, "  plane %d texinfo %d contents %#x flags %#x visible %d bevel %d",
                         side.planenum, side.texinfo, side.contents, side.surface_flags,
                         side.visible, side.bevel);
            // A side can be without a winding; its line then ends after the bevel value.
            if (side.winding != nullptr) {
                for (int k = 0; k < side.winding->numpoints; ++k) {
                    out += " ";
                    AppendVec3(out, side.winding->p[k]);
                }
            }
            out += "\n";
        }
    }
    AppendFormat(out, "planes %d\n", numplanes);
    // Planes print in table order without their number. The sides above name planes by number, so
    // a load that finds the same planes in another order shows up in both places.
    for (int32_t p = 0; p < numplanes; ++p) {
        AppendVec3(out, planes[p].normal);
        AppendFormat(out, " %a type %d\n", static_cast<double>(planes[p].dist), planes[p].type);
    }
    AppendFormat(out, "texinfo %d\n", compiled_map.numtexinfo);
    for (int32_t t = 0; t < compiled_map.numtexinfo; ++t) {
        const DiskTexinfo& info = compiled_map.texinfo[t];
        // The precision limits the read to 32 characters, so a name without a terminating zero
        // among them still prints.
        AppendFormat(out, "%.32s flags %#x value %d next %d", info.texture_name, info.surface_flags,
                     info.surface_value, info.next_texinfo);
        for (const float* axis : info.texture_axes) {
            AppendFormat(out, " (%a %a %a %a)", static_cast<double>(axis[0]),
                         static_cast<double>(axis[1]), static_cast<double>(axis[2]),
                         static_cast<double>(axis[3]));
        }
        out += "\n";
    }
    return out;
}

SourceLoad LoadSourceWith(const std::string& path, int threads, const std::string& game_dir) {
    ResetMapLoading();
    SetGamedirForTest(game_dir);  // no note about a missing game folder
    // This is a global that keeps its value after the call returns.
    thread_count = threads;
    SourceLoad result;
    StdoutCapture capture;
    capture.Start();
    // The capture has to end on the way out too. Otherwise standard output would stay redirected
    // and the next Start would meet a capture that is still running.
    try {
        LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    } catch (...) {
        capture.Finish();
        throw;
    }
    result.printed = capture.Finish();
    result.source = DumpMapSource();
    result.world_mins = map_source.map_mins;
    result.world_maxs = map_source.map_maxs;
    return result;
}

SourceLoad LoadSourceInTextOrder(const std::string& path, const std::string& game_dir) {
    ResetMapLoading();
    SetGamedirForTest(game_dir);
    SourceLoad result;
    StdoutCapture capture;
    capture.Start();
    try {
        OpenScriptFile(path.c_str());
        map_source.nummapbrushsides = 0;
        compiled_map.num_entities = 0;
        MapLoadOptions options = MapLoadOptionsFrom(compile_settings);
        MapLoadStatistics statistics{};
        MapLoad load{map_source, compiled_map, options, statistics, nullptr, nullptr};
        // The condition does all the work: the parser is called until it returns false, so the
        // body stays empty.
        while (ParseMapEntity(load)) {
        }
    } catch (...) {
        capture.Finish();
        throw;
    }
    result.printed = capture.Finish();
    result.source = DumpMapSource();
    return result;
}
