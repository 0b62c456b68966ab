// The compile driver: the stage order of a whole compile, the world's two passes over its block
// grid, and the single-tree build of every other brush entity.
#include "driver/compile.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "bsp/csg.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "common/world_limits.h"
#include "emit/emit.h"
#include "emit/record_lists.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/glview.h"
#include "portals/portal_file.h"
#include "portals/portals.h"
#include "portals/tree_check.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/visible_sides.h"

namespace {

// What the compile of every model reads and writes: the loaded map source, the compiled map it
// fills, the switches of the command line, and the T-junction counts, whose bad start count runs
// on over the models.
struct CompileRun {
    MapSource& source;
    CompiledMap& map;
    const CompileSettings& settings;
    FinalTree final_tree;
    TJunctionStats tjunction_stats;
};

// The block range the settings request; the world compile fits it to the map.
BlockRange RequestedBlockRange(const CompileSettings& settings) {
    return BlockRange{settings.block_x_low, settings.block_y_low, settings.block_x_high,
                      settings.block_y_high};
}

// Releases the held tree; a world tree holds the block trees joined into it, and is released on
// the worker threads.
void ReleaseModelTree(ModelBuild& build) {
    if (build.tree == nullptr) {
        return;
    }
    const bool joined = build.tree->block_root_count > 0;
    const int threads = DeleteTree(build.tree);
    build.tree = nullptr;
    if (joined) {
        NoteParallelStage("free trees", threads);
    }
}

// The world trees, and the copies the cluster portals were cut on, left to the end of the
// process: held in a list that is never destroyed, so that they stay reachable to the end, after
// the static destructors too (where leak checks look).
void LeaveTreesToProcessExit(ModelBuild& build) {
    static auto* trees_left_to_exit = new std::vector<Tree*>();
    trees_left_to_exit->push_back(build.tree);
    build.tree = nullptr;
    if (build.cluster_cut) {
        trees_left_to_exit->push_back(build.cluster_cut->TakeSkeleton());
        build.cluster_cut.reset();
    }
}

void PrintDashLine() {
    VerbosePrint("--------------------------------------------\n");
}

// One build of the world tree from the blocks, held by the build; returns the portalized tree.
// keep_carves: a second pass follows unless the world leaks, and may build from this pass's carves.
Tree* BuildWorldPass(CompileRun& run, ModelBuild& build, bool keep_carves) {
    PrintDashLine();
    const BlockBuildInputs inputs{&run.source,
                                  build.brush_range,
                                  run.settings.no_csg != 0,
                                  TreeBuildOptionsFrom(run.settings),
                                  CheckTreeAfter,
                                  keep_carves};
    BuildBlockTrees(build.grid, inputs, verbose_output ? 0 : 1, plane_table);
    PrintDashLine();

    Tree* tree = build.tree = JoinBlockTrees(build.grid, run.source.map_mins, run.source.map_maxs);
    CheckTreeAfter(tree, "the block join");
    NoteStage("block join");
    const PortalizeCounts portalized = PortalizeTree(tree);
    CheckTreeAfter(tree, "portalization");
    NoteSerialPart("portalize seams", portalized.serial_seconds);
    NoteParallelStage("portalize", portalized.threads);
    return tree;
}

// The GL view file goes beside the map source; a prefix names another place (or a name prefix),
// which is put before the map's base name, as a prefix before a whole path names nothing.
void WriteWorldGlView(const CompileRun& run, Tree* tree) {
    if (run.settings.gl_view_prefix[0] == '\0') {
        WriteGlView(tree, run.settings.gl_view_prefix, source_name);
        return;
    }
    char base_name[MAX_PATH_TEXT];
    BaseNamePart(source_name, base_name);
    WriteGlView(tree, run.settings.gl_view_prefix, base_name);
}

// Removes the output file source_name + extension when there is one, saying which and why: an
// output an earlier compile left that this compile does not write would describe other geometry.
// The removal, like every output of the compile, happens only when the whole compile succeeds.
void RemoveStaleOutput(const char* extension, const char* reason) {
    std::string path = std::string(source_name) + extension;
    std::string note = "Removed " + path + ": " + reason + "\n";
    RemoveOutputFile(path.c_str(), note.c_str());
}

// The line after "**** leaked ****" that tells the map maker where to look.
void PrintLeakingEntity(const CompileRun& run, Tree* tree) {
    if (tree->outside_node.flood_depth == 0) {
        std::printf(
            "no entity stands in open space (each is inside a brush, at the origin or "
            "without an origin), so there is no leak trace\n");
        return;
    }
    std::string trace = std::string(source_name) + ".lin";
    const Entity* entity = LeakingEntity(tree);
    if (entity == nullptr) {
        std::printf("leak trace written to %s\n", trace.c_str());
        return;
    }
    std::printf("entity %i (%s) at %s reaches the void; leak trace written to %s\n",
                static_cast<int>(entity - run.map.entities), EntityValue(entity, "classname"),
                EntityValue(entity, "origin"), trace.c_str());
}

// Reports the world's leak and removes the outputs it makes stale; false when -leaktest asks the
// compile to stop here (the trace and the removals are then committed already).
bool HandleLeak(const CompileRun& run, ModelBuild& build, Tree* tree) {
    std::printf("**** leaked ****\n");
    build.leaked = true;
    LeakFile(tree);
    PrintLeakingEntity(run, tree);
    RemoveStaleOutput(".prt", "the map leaks, so the portal file of an earlier compile is stale");
    if (tree->outside_node.flood_depth == 0) {
        RemoveStaleOutput(".lin",
                          "this compile writes no leak trace, so the one of an earlier "
                          "compile is stale");
    }
    if (!run.settings.leak_test)
        return true;
    CommitOutputGroup();  // the trace, and the removal of a stale portal file
    std::printf("--- MAP LEAKED ---\n");
    std::fflush(stdout);
    return false;
}

// The cluster portals of the portal file are cut on a copy of the final tree's skeleton, made
// here and cut when the file is written. The copy reads only the nodes' planes, contents and
// detail marks, which no stage after the outside fill changes.
void StartClusterPortalCut(const CompileRun& run, ModelBuild& build, const Tree* tree) {
    build.cluster_cut = std::make_unique<ClusterPortalCut>(tree, !run.settings.no_prune);
    const int copy_threads = build.cluster_cut->CopyThreads();
    if (copy_threads > 0) {
        NoteParallelStage("portal file copy", copy_threads);
    } else {
        NoteStage("portal file copy");
    }
}

}  // namespace

// False when the compile stops at the world's leak (-leaktest).
static bool CompileWorldModel(CompileRun& run, ModelBuild& build) {
    build.grid.blocks =
        FitBlockRange(RequestedBlockRange(run.settings), run.source.map_mins, run.source.map_maxs);

    Tree* tree = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        // The carve prints what it does in verbose mode, so there each pass carves.
        const bool keep_carves = pass == 0 && !run.settings.one_world_pass &&
                                 run.settings.no_csg == 0 && !verbose_output;
        tree = BuildWorldPass(run, build, keep_carves);
        // A leak's trace needs the depth-first flood, which runs on this thread.
        int flood_threads = 0;
        if (FloodEntities(tree, run.map)) {
            const int fill_threads = FillOutside(tree).threads;
            flood_threads = tree->block_root_count > 0 ? fill_threads : 0;
        } else if (!HandleLeak(run, build, tree)) {
            return false;
        }
        CheckTreeAfter(tree, "the entity flood");
        if (flood_threads == 0) {
            NoteStage("flood");
        } else {
            NoteParallelStage("flood", flood_threads);
        }
        const bool final_pass = run.settings.one_world_pass || build.leaked || pass == 1;
        if (final_pass && !build.leaked) {
            StartClusterPortalCut(run, build, tree);
        }
        NoteParallelStage(
            "visible sides",
            MarkVisibleSides(tree, run.source, build.brush_range.first, build.brush_range.end));
        if (final_pass) {
            break;
        }
        ReleaseModelTree(build);
        NoteStage("free trees");
        tree = nullptr;
    }
    build.grid.ReleaseKeptCarves();  // a world that leaked in its first pass builds no second
    if (!build.leaked) {
        RemoveStaleOutput(".lin",
                          "the map is sealed, so the leak trace of an earlier compile is "
                          "stale");
    }

    const int area_threads = FloodAreas(tree, run.map);
    CheckTreeAfter(tree, "the area flood");
    NoteParallelStage("areas", area_threads);
    if (run.settings.write_gl_view) {
        WriteWorldGlView(run, tree);
        NoteStage("gl view");
    }
    const int face_threads =
        MakeFaces(tree, run.map, run.source, FaceOptionsFrom(run.settings)).threads;
    CheckTreeAfter(tree, "the faces");
    NoteParallelStage("faces", face_threads);
    NoteParallelStage("free portal polygons", ReleasePortalWindings(tree));
    const TJunctionRun repaired = RepairTJunctions(
        tree->head_node, run.map, TJunctionOptionsFrom(run.settings), run.tjunction_stats);
    NoteSerialPart("t-junction weld", repaired.serial_seconds);
    CheckTreeAfter(tree, "the T-junction repair");
    NoteParallelStage("t-junctions", repaired.threads);
    if (!run.settings.no_prune) {
        const PruneCounts pruning =
            PruneNodesInPieces(tree->head_node, CutIntoPieces(tree, thread_count).roots);
        CheckTreeAfter(tree, "pruning");
        NoteParallelStage("prune", pruning.threads);
    }
    {  // the gathered records go before the portal file takes its memory
        const RecordLists records = GatherRecordLists(tree, run.source);
        NoteParallelStage("emit lists", records.threads);
        const EmitStats emitted = WriteBSP(records, run.map, run.settings.no_edge_sharing != 0);
        if (emitted.parallel) {
            NoteSerialPart("emit numbering", emitted.serial_seconds);
            NoteParallelStage("emit", emitted.threads);
        } else {
            NoteStage("emit");
        }
    }
    if (build.cluster_cut) {
        const PortalFileCounts counts = WritePortalFile(tree, run.map, *build.cluster_cut);
        if (counts.parallel) {
            NoteSerialPart("portal file seams", counts.serial_seconds);
            NoteParallelStage("portal file", counts.threads);
        } else {
            NoteStage("portal file");
        }
    }
    if (run.final_tree == FinalTree::LEAVE_TO_PROCESS_EXIT) {
        LeaveTreesToProcessExit(build);
    } else {
        ReleaseModelTree(build);
        build.cluster_cut.reset();
    }
    NoteStage("free trees");
    return true;
}

static void CompileSubModel(CompileRun& run, ModelBuild& build) {
    Vec3 mins{-MAX_WORLD_COORD, -MAX_WORLD_COORD, -MAX_WORLD_COORD};
    Vec3 maxs{MAX_WORLD_COORD, MAX_WORLD_COORD, MAX_WORLD_COORD};
    BspBrush* list =
        BuildBspBrushList(run.source, build.brush_range.first, build.brush_range.end, mins, maxs);
    if (!run.settings.no_csg) {
        list = ChopBrushes(list);
    }
    Tree* tree = build.tree = BrushBSP(list, mins, maxs, TreeBuildOptionsFrom(run.settings));
    CheckTreeAfter(tree, "the tree build");
    PortalizeTree(tree);
    CheckTreeAfter(tree, "portalization");
    MarkVisibleSides(tree, run.source, build.brush_range.first, build.brush_range.end);
    MakeFaces(tree->head_node, run.map, run.source, FaceOptionsFrom(run.settings));
    CheckTreeAfter(tree, "the faces");
    RepairTJunctions(tree->head_node, run.map, TJunctionOptionsFrom(run.settings),
                     run.tjunction_stats);
    CheckTreeAfter(tree, "the T-junction repair");
    WriteBSP(tree->head_node, run.map, run.source, run.settings.no_edge_sharing != 0);
    ReleaseModelTree(build);
    NoteStage("submodels");
}

ModelBuild::ModelBuild(const CompiledMap& map, int entity_number)
    : entity(entity_number),
      brush_range{
          map.entities[entity_number].first_brush,
          map.entities[entity_number].first_brush + map.entities[entity_number].brush_count} {}

ModelBuild::~ModelBuild() {
    ReleaseModelTree(*this);
}

void RefuseMapWithoutWorld(const CompiledMap& map) {
    if (map.num_entities == 0) {
        FatalError("Nothing to compile: the map has no entities");
    }
    if (map.entities[0].brush_count == 0) {
        FatalError("Nothing to compile: the world entity has no brushes");
    }
}

CompileOutcome CompileAllModels(MapSource& source, CompiledMap& map,
                                const CompileSettings& settings, FinalTree final_tree) {
    RefuseMapWithoutWorld(map);
    CompileRun run{source, map, settings, final_tree, TJunctionStats{}};
    // The compiled map, the portal file or leak trace, and the removal of the one of an earlier
    // compile that no longer holds land together at the end: a compile that stops with a fatal
    // error leaves the outputs of the earlier compile as they were.
    BeginOutputGroup();
    BeginCompiledMap(run.map);
    bool world_leaked = false;
    for (int entity = 0; entity < run.map.num_entities; ++entity) {
        if (run.map.entities[entity].brush_count == 0) {
            continue;
        }
        VerbosePrint("############### model %i ###############\n", run.map.nummodels);
        StartModel(run.map, run.source, entity);
        ModelBuild build(run.map, entity);
        if (entity == 0) {
            if (!CompileWorldModel(run, build))
                return CompileOutcome::STOPPED_AT_LEAK;
            world_leaked = build.leaked;
        } else {
            CompileSubModel(run, build);
        }
        FinishModel(run.map);
        // Warnings of one model that repeat are counted until here, so the count line follows
        // the model's report, whatever order the threads built its blocks in.
        PrintRepeatedWarningCounts();
        if (!run.settings.verbose_all_models) {
            verbose_output = 0;
        }
    }
    FinishCompiledMap(run.map, run.source);
    CommitOutputGroup();
    NoteStage("write files");
    return world_leaked ? CompileOutcome::COMPILED_WITH_LEAK : CompileOutcome::COMPILED;
}
