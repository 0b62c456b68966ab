// The world's block grid: the world model is built as one tree per block of BLOCK_SIZE units on
// the worker threads, and the block trees are joined under fixed block planes.
#pragma once

#include <cstdint>
#include <vector>

#include "bsp/tree_build.h"
#include "common/mathlib.h"

struct BspBrush;
struct MapSource;
struct PlaneTable;
struct Tree;
struct TreeNode;

// The halves of the block table (blocks -5..4, a ring around the world's grid).
constexpr int BLOCK_TABLE_OFFSET = 5;
constexpr int BLOCK_TABLE_SIZE = 10;

// Block columns x_low..x_high and rows y_low..y_high, inclusive.
struct BlockRange {
    int32_t x_low = 0;
    int32_t y_low = 0;
    int32_t x_high = -1;
    int32_t y_high = -1;
};

// Map brushes first..end - 1 of one model.
struct BrushRange {
    int first = 0;
    int end = 0;
};

// A structural check of a freshly built tree, named after the stage it follows; the caller
// chooses it (the grid sits below the portal stage that owns the tree checks).
using TreeCheckFunction = void (*)(const Tree* tree, const char* stage);

// What the block builds read: the model's brushes and how their trees are built.
struct BlockBuildInputs {
    MapSource* source = nullptr;
    BrushRange brush_range;
    bool no_csg = false;  // leave the fragments uncarved
    TreeBuildOptions tree_options;
    TreeCheckFunction check_tree = nullptr;  // after each block's build; none when null
    // Keep each block's carved fragments for the next pass (BlockGrid::kept_carves), which then
    // builds from them instead of carving again.
    bool keep_carves = false;
};

// The state of one model's grid, owned by the caller for the length of the model.
struct BlockGrid {
    BlockRange blocks;  // the requested range fitted to the map (FitBlockRange)
    // Block tree heads, [x + BLOCK_TABLE_OFFSET][y + BLOCK_TABLE_OFFSET]; the ring stays null.
    // An entry is the grid's until the join takes it into the joined tree.
    TreeNode* nodes[BLOCK_TABLE_SIZE][BLOCK_TABLE_SIZE] = {};
    // Fragment lists of the blocks of the current pass, one per work item, built before the block
    // work items start (PrepareBlockLists); an item takes its own.
    std::vector<BspBrush*> lists;
    std::vector<char> list_ready;
    // The carved fragments of each block (none for an empty block) that the first of two passes
    // kept for the second, one per work item; empty when none are kept. The carve reads no side's
    // visibility, the one thing the passes change, so the second pass takes them with each side's
    // visibility read again from its map side (the carve prints only in verbose mode, and then
    // nothing is kept).
    std::vector<BspBrush*> kept_carves;
    std::vector<char> carve_kept;

    BlockGrid() = default;
    BlockGrid(const BlockGrid&) = delete;
    BlockGrid& operator=(const BlockGrid&) = delete;
    // Frees the block trees the join has not taken and the lists and carves no item has taken,
    // so a fatal error caught in this process (tests, fuzz targets) loses none of them.
    ~BlockGrid();
    // Frees the kept carves no pass took (the world leaked, so no second pass runs).
    void ReleaseKeptCarves();
};

// The requested range fitted to the map's bounds and clamped to LOWEST_BLOCK..HIGHEST_BLOCK.
// Fatal when nothing of it is left: the world has no brushes inside the grid.
BlockRange FitBlockRange(const BlockRange& requested, const Vec3& map_mins, const Vec3& map_maxs);

// Work items of a range: one per block, counted row by row from the lowest.
int BlockCount(const BlockRange& blocks);

// Builds the fragment list of every block of grid.blocks from the brushes on the worker threads,
// after adding on the calling thread, in work-item order, the planes each block can add (see the
// .cpp); frees the lists of an earlier pass. Returns the threads the lists were built on.
int PrepareBlockLists(BlockGrid& grid, const BlockBuildInputs& inputs);

// Work item n: the tree of one block from the carve a pass before kept for it, or else from its
// prepared list (or, unprepared, from the brushes) carved unless inputs.no_csg (a copy of the
// carve kept when inputs.keep_carves and the run sized grid.kept_carves), checked with
// inputs.check_tree, its head stored in grid.nodes. A block with no brush in it becomes a solid
// leaf.
void CompileBlock(BlockGrid& grid, int n, const BlockBuildInputs& inputs);

// One pass over the blocks of grid.blocks on the worker threads: prepares the lists, seals the
// plane table for the run (the work items then only find planes; a warning counts those they
// added all the same) and fills grid.nodes.
void BuildBlockTrees(BlockGrid& grid, const BlockBuildInputs& inputs, int show_progress,
                     PlaneTable& table);

// The node joining the blocks xl..xh, yl..yh (inclusive) under planes on the block edges; takes
// the block trees it joins out of grid.nodes, and an empty leaf for an entry that has none.
TreeNode* BuildBlockTree(BlockGrid& grid, int xl, int yl, int xh, int yh);

// A new tree over grid.blocks and a ring of one block around it, with the world's bounds (z from
// the map's bounds padded by 8); the tree owns the block trees.
Tree* JoinBlockTrees(BlockGrid& grid, const Vec3& map_mins, const Vec3& map_maxs);
// Lists in tree->block_roots the nodes below the nodes marked joins_blocks, from the head down.
void ListBlockRoots(Tree* tree);
