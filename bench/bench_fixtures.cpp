// What the benchmarks share: scratch folder, quiet console, and the compile stages in order.
#include "bench_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "driver/reset_all.h"
#include "emit/emit.h"
#include "emit/entity_keys.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "generated_map.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/visible_sides.h"

namespace {

// Kept at file scope because FatalWithLog receives only the message and has no QuietOutput object
// to ask for the log or the console descriptor.
std::string quiet_log_path;
int quiet_saved_stdout = -1;

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

// A fatal error while standard output goes to the log: show where it stopped, then end as the
// default handler does.
void FatalWithLog(const std::string& message) {
    // Flushed while descriptor 1 still points at the log, so buffered compile text ends up there
    // and not on the console.
    std::fflush(stdout);
    if (quiet_saved_stdout >= 0) {
        dup2(quiet_saved_stdout, STDOUT_FILENO);
    }
    std::fprintf(stderr, "fatal error in a benchmark (log: %s): %s\n", quiet_log_path.c_str(),
                 message.c_str());
    DefaultFatalHandler(message);
}

}  // namespace

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zone_bench_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // afterwards holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a scratch folder from %s\n", pattern.c_str());
            std::exit(1);
        }
        std::atexit(RemoveScratchFolder);
        return pattern;
    }();
    return folder;
}

std::string GeneratedMapFile(int target_brushes, int* brushes_written) {
    // Keyed by the requested size, not by the count written, so a repeated request returns the
    // same file without generating it again.
    static std::map<int, std::pair<std::string, int>> written;
    auto found = written.find(target_brushes);
    if (found == written.end()) {
        const GeneratedMap map = GenerateRoomGridMap(target_brushes);
        std::string path = ScratchFolder() + "/rooms" + std::to_string(target_brushes) + ".map";
        std::ofstream(path, std::ios::binary) << map.text;
        found = written.emplace(target_brushes, std::make_pair(path, map.brushes)).first;
    }
    if (brushes_written) {
        *brushes_written = found->second.second;
    }
    return found->second.first;
}

std::string DenseRoomMapFile(int boxes, int* brushes_written) {
    static std::map<int, std::pair<std::string, int>> written;
    auto found = written.find(boxes);
    if (found == written.end()) {
        // The fixed seed gives the same boxes on each run. Six shell brushes come on top of them,
        // so 500 boxes give a count of 506.
        const GeneratedMap map = GenerateDenseRoomMap(boxes, DENSE_ROOM_SEED);
        std::string path = ScratchFolder() + "/dense" + std::to_string(boxes) + ".map";
        std::ofstream(path, std::ios::binary) << map.text;
        found = written.emplace(boxes, std::make_pair(path, map.brushes)).first;
    }
    if (brushes_written) {
        *brushes_written = found->second.second;
    }
    return found->second.first;
}

QuietOutput::QuietOutput() {
    // Text already buffered belongs to the console; without this flush it would come out in the
    // log after the switch.
    std::fflush(stdout);
    quiet_log_path = ScratchFolder() + "/compile.log";
    saved_stdout_ = dup(STDOUT_FILENO);
    // Opened for appending, because each QuietOutput reopens the same file and would otherwise
    // write over the text of earlier compiles.
    int log = open(quiet_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // If either call failed, standard output stays where it was and the compile prints to the
    // console.
    if (saved_stdout_ >= 0 && log >= 0) {
        dup2(log, STDOUT_FILENO);
    }
    if (log >= 0) {
        close(log);
    }
    // Only one object may live at a time: the destructor sets this to -1 and puts the default
    // handler back without regard to another object.
    quiet_saved_stdout = saved_stdout_;
    SetFatalHandler(FatalWithLog);
}

QuietOutput::~QuietOutput() {
    // Flush first here too, so the compile's last lines reach the log before descriptor 1 goes
    // back to the console.
    std::fflush(stdout);
    if (saved_stdout_ >= 0) {
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
    }
    quiet_saved_stdout = -1;
    SetFatalHandler(DefaultFatalHandler);
}

void LoadMapSource(const std::string& path, int threads) {
    thread_count = threads;
    std::snprintf(source_name, sizeof source_name, "%s", path.c_str());
    CutExtension(source_name);
    LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    AssignModelNumbers(compiled_map);
    AssignLightStyles(compiled_map);
    NoteStage("load");
}

// Leaves the reset to the caller, so that a benchmark can do it with the clock stopped; CompileMap
// includes it.
bool CompileMapSource(const std::string& path, int threads) {
    LoadMapSource(path, threads);
    return CompileAllModels(map_source, compiled_map, compile_settings) == CompileOutcome::COMPILED;
}

void LoadMap(const std::string& path, int threads) {
    ResetAllState();
    LoadMapSource(path, threads);
}

bool CompileMap(const std::string& path, int threads) {
    ResetAllState();
    return CompileMapSource(path, threads);
}

// The world's brushes.
static BrushRange WorldBrushes() {
    // Entity 0 is the world. The second value is one past the last brush: first 0 and count 506
    // give 0 and 506.
    return BrushRange{compiled_map.entities[0].first_brush,
                      compiled_map.entities[0].first_brush + compiled_map.entities[0].brush_count};
}

Tree* BuildWorldBlocks() {
    BeginCompiledMap(compiled_map);
    StartModel(compiled_map, map_source, 0);
    BlockGrid grid;
    grid.blocks =
        FitBlockRange(BlockRange{compile_settings.block_x_low, compile_settings.block_y_low,
                                 compile_settings.block_x_high, compile_settings.block_y_high},
                      map_source.map_mins, map_source.map_maxs);
    const BlockBuildInputs inputs{&map_source, WorldBrushes(), compile_settings.no_csg != 0,
                                  TreeBuildOptionsFrom(compile_settings), nullptr};
    const int count = BlockCount(grid.blocks);
    // Each block's result is collected in grid, so the join must wait until the loop has covered
    // every index.
    for (int n = 0; n < count; ++n) {
        CompileBlock(grid, n, inputs);
    }
    return JoinBlockTrees(grid, map_source.map_mins, map_source.map_maxs);
}

bool FinishWorldForPortalFile(Tree* tree) {
    PortalizeTree(tree);
    // On a leak the function stops here, before any faces are made and before WriteBSP runs.
    if (!FloodEntities(tree, compiled_map)) {
        return false;
    }
    FillOutside(tree->head_node);
    MarkVisibleSides(tree, map_source, WorldBrushes().first, WorldBrushes().end);
    FloodAreas(tree, compiled_map);
    MakeFaces(tree->head_node, compiled_map, map_source, FaceOptionsFrom(compile_settings));
    TJunctionStats tjunction_stats;
    RepairTJunctions(tree->head_node, compiled_map, TJunctionOptionsFrom(compile_settings),
                     tjunction_stats);
    PruneNodes(tree->head_node);
    // Comes last, since face making, T-junction repair and pruning all work on the same head node
    // that is written here.
    WriteBSP(tree->head_node, compiled_map, map_source, compile_settings.no_edge_sharing != 0);
    return true;
}
