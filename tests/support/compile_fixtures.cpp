// Whole compiles for the driver and command tests.
#include "support/compile_fixtures.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "bsp/bsp_brush.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "emit/emit.h"
#include "emit/entity_keys.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "support/test_support.h"

// Compiles map text inside the test process and captures what the compile prints. The text helpers
// build rooms, pillars and point entities; CompileMapText writes such a text to disk, loads it
// into the global map_source and compiled_map, and compiles every model from there. It does not
// reset those globals itself, so a test calls ResetWholeCompile before a compile that must not see
// leftovers of an earlier one.
void ResetWholeCompile() {
    ResetMapSource(map_source, compiled_map);
    ResetPortalCounters();
    ResetCompileSettings();
    ResetPaths();
    ResetWindingCounters();
    live_face_count = 0;  // faces a stopped run left allocated
    AbandonOutputGroup();
    thread_count = 1;
    verbose_output = 0;
}

// extra_pairs is appended as it stands, so it brings its own quotes and newline, as the light in
// ManyBlocksMapText does.
std::string PointEntityText(const std::string& classname, IntPoint origin,
                            const std::string& extra_pairs) {
    return EntityText("\"classname\" \"" + classname + "\"\n\"origin\" \"" +
                      std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
                      std::to_string(origin.z) + "\"\n" + extra_pairs);
}

std::string ManyBlocksMapText() {
    std::string text = RoomShellBrushes({-2900, -2900, 0}, {2900, 2900, 256});
    // Indices -3 to 2 on both axes give 6 * 6 = 36 blocks of 1024 units.
    for (int bx = -3; bx <= 2; ++bx) {
        for (int by = -3; by <= 2; ++by) {
            // A pillar off the block's centre, at a different spot in every block.
            int x = bx * 1024 + 300 + 37 * (bx + 3);
            int y = by * 1024 + 200 + 53 * (by + 3);
            // Width, depth position and height vary with the block, and the extremes stay inside
            // the room: the first pillar starts at (-2772 -2872), the last ends at (2637 2561)
            // with its top at 208, under the ceiling at 256.
            text += BoxBrush({x, y, 0}, {x + 64 + 8 * (by + 3), y + 48, 128 + 16 * (bx + 3)});
        }
    }
    return WorldText(text) + PointEntityText("info_player_start", {-2000, -2000, 24}) +
           PointEntityText("light", {100, 100, 200}, "\"light\" \"300\"\n");
}

std::string CompileMapText(const std::string& dir, const std::string& name, const std::string& text,
                           CompileOutcome* outcome) {
    std::string path = dir + "/" + name + ".map";
    WriteTextFile(path, text);
    // source_name goes without the .map extension, and snprintf cuts it to the size of its buffer.
    std::snprintf(source_name, sizeof(source_name), "%s/%s", dir.c_str(), name.c_str());
    StdoutCapture capture;
    capture.Start();
    try {
        LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
        // Model numbers and light styles are assigned to the entities the load has just filled in,
        // before the compile runs over them.
        AssignModelNumbers(compiled_map);
        AssignLightStyles(compiled_map);
        CompileOutcome ended = CompileAllModels(map_source, compiled_map, compile_settings);
        // Written only once the compile has returned; after a fatal error the caller's value is
        // unchanged.
        if (outcome != nullptr) {
            *outcome = ended;
        }
    } catch (...) {
        capture.Finish();  // a fatal error caught by the test must not leave stdout captured
        throw;
    }
    std::fflush(stdout);
    return capture.Finish();
}

std::string ReadFileBytes(const std::string& path) {
    // A stream that failed to open reads as ended at once, so a missing file and an empty one give
    // the same result. Binary mode keeps every byte as stored.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
