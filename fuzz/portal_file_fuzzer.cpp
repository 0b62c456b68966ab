// Fuzz target: a portal file read by zonevis against the compiled map it claims to belong to.
// The map is compiled once, in process, from two rooms joined by a doorway; every input is taken
// as the text of its portal file: parsed, matched to the map, and, when it belongs to it, run
// through both visibility passes and coded into the visibility table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/paths.h"
#include "driver/compile.h"
#include "emit/entity_keys.h"
#include "fuzz_compile_support.h"
#include "fuzz_maps.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "vis/cluster_sets.h"
#include "vis/fast_flood.h"
#include "vis/full_vis.h"
#include "vis/map_match.h"
#include "vis/portal_reader.h"
#include "vis/vis_table.h"
#include "vis/vis_world.h"

namespace {

// Two rooms side by side with a doorway in the wall between them, and a player start.
std::string TwoRoomsText() {
    const std::string wall = BoxBrushText({0, -256, 0}, {16, -32, 128}) +
                             BoxBrushText({0, 32, 0}, {16, 256, 128}) +
                             BoxBrushText({0, -32, 96}, {16, 32, 128});
    return EntityBlock("\"classname\" \"worldspawn\"\n",
                       RoomShellText({-256, -256, 0}, {256, 256, 128}) + wall) +
           EntityBlock("\"classname\" \"info_player_start\"\n\"origin\" \"-128 0 24\"\n");
}

// Compiles the rooms into the scratch folder and leaves their compiled map loaded.
void CompileTheMap() {
    std::string map_path = ScratchPath("rooms.map");
    std::string text = TwoRoomsText();
    WriteScratchFile("rooms.map", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    bool compiled = RunOneInput(
        [&] {
            SetMapInputFolders();
            LoadMapFile(map_path.c_str(), map_source, compiled_map,
                        MapLoadOptionsFrom(compile_settings));
            std::snprintf(source_name, sizeof source_name, "%s", ScratchPath("rooms").c_str());
            AssignModelNumbers(compiled_map);
            AssignLightStyles(compiled_map);
            CompileAllModels(map_source, compiled_map, compile_settings);
        },
        [] { FinishInput(); });
    if (!compiled) {
        std::abort();  // the fixed map must compile
    }
    LoadBSPFile(ScratchPath("rooms.bsp").c_str(), compiled_map);
}

void ComputeVisibilityOf(const std::string& text) {
    PortalFile file = ParsePortalFile(text, "fuzz.prt");
    std::vector<int> fronts = MatchPortalsToMap(compiled_map, file, "fuzz.prt", "rooms.bsp");
    VisWorld world = MakeVisWorld(file, fronts);
    RunFastFlood(world);
    RunFullVis(world, false);
    BitRows visible = VisibleClusters(world, world.full_portals);
    BitRows hearable = HearableClusters(visible);
    BuildVisTable(visible, hearable, compiled_map);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    WriteMapInputFiles();
    CompileTheMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Only the visibility table changes; the rest of the loaded map is what every input reads.
    RunOneInput([&] { ComputeVisibilityOf(text); }, [] { compiled_map.visdata_size = 0; });
    return 0;
}
