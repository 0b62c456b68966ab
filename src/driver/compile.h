// The compile driver: one model per entity with brushes; the world is built in blocks of
// 1024 units on the worker threads, joined under fixed block planes, flooded for leaks and
// built twice; every other brush entity is built once as a single tree.
#pragma once

#include <memory>

#include "bsp/block_grid.h"
#include "portals/portal_file.h"

struct CompiledMap;
struct CompileSettings;
struct MapSource;
struct Tree;

// The state of one model's compile, created per model by CompileAllModels and released with it,
// so a fatal error caught in this process (tests, fuzz targets) leaves nothing behind.
struct ModelBuild {
    int entity = 0;          // the entity being compiled
    BrushRange brush_range;  // its map brushes
    bool leaked = false;     // the world model leaked
    BlockGrid grid;          // the world's blocks; unused by other models
    Tree* tree = nullptr;    // the finished build, from its build to its release
    // The world's cluster portals, copied after the floods and cut at the portal file; none when
    // it leaked.
    std::unique_ptr<ClusterPortalCut> cluster_cut;

    ModelBuild(const CompiledMap& map, int entity_number);
    ModelBuild(const ModelBuild&) = delete;
    ModelBuild& operator=(const ModelBuild&) = delete;
    ~ModelBuild();
};

// Fatal "Nothing to compile: ..." when the loaded map has no entity (an empty file, or comments
// only) or a world entity without brushes: a compiled map without a world model loads nowhere.
void RefuseMapWithoutWorld(const CompiledMap& map);
// How a compile ended: every model compiled and the compiled map written (with a leak trace
// instead of a portal file when the world leaked), or stopped at the world's leak because
// leak_test is set (the leak trace written, no compiled map).
enum class CompileOutcome { COMPILED, COMPILED_WITH_LEAK, STOPPED_AT_LEAK };
// What becomes of the world's finished tree: released piece by piece, or, in a process that ends
// when the compile does, left to the end of the process, which takes all its memory back at once.
// A left tree stays reachable, so leak checks do not report it; a caught fatal error releases it
// either way.
enum class FinalTree { RELEASE, LEAVE_TO_PROCESS_EXIT };
// Compiles every model of the loaded source into map, with the switches of settings, and writes
// the compiled map file (expects source_name set; refuses a map without a world as
// RefuseMapWithoutWorld does).
CompileOutcome CompileAllModels(MapSource& source, CompiledMap& map,
                                const CompileSettings& settings,
                                FinalTree final_tree = FinalTree::RELEASE);
