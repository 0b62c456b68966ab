// The compile driver: one model per entity with brushes; the world is built in blocks of
// 1024 units on the worker threads, joined under fixed block planes, flooded for leaks and
// built twice; every other brush entity is built once as a single tree.
#pragma once

#include <cstdint>

struct Tree;
struct TreeNode;

// The halves of the block table (blocks -5..4, a ring around the world's grid).
constexpr int BLOCK_TABLE_OFFSET = 5;
constexpr int BLOCK_TABLE_SIZE = 10;

// Entity being compiled (read by StartModel).
extern int current_entity;
// Brush range of the current model: first index and end index (exclusive).
extern int model_first_brush;
extern int model_end_brush;
// Block tree heads of the world model, indexed [x + 5][y + 5]; the ring stays null.
extern TreeNode* block_nodes[BLOCK_TABLE_SIZE][BLOCK_TABLE_SIZE];
// Set when the world model leaked.
extern int world_leaked;

// Block columns x_low..x_high and rows y_low..y_high, inclusive.
struct BlockRange {
    int32_t x_low = 0;
    int32_t y_low = 0;
    int32_t x_high = -1;
    int32_t y_high = -1;
};
// The world's blocks: the range the settings request, fitted to the map by FitBlockRange.
extern BlockRange world_blocks;

// Fatal "Nothing to compile: ..." when the loaded map has no entity (an empty file, or comments
// only) or a world entity without brushes: a compiled map without a world model loads nowhere.
void RefuseMapWithoutWorld();
// How a compile ended: every model compiled and the compiled map written, or stopped at the
// world's leak because leak_test is set (the leak trace written, no compiled map).
enum class CompileOutcome { COMPILED, STOPPED_AT_LEAK };
// Compiles every model and writes the compiled map file (expects the map loaded, source_name set;
// refuses a map without a world as RefuseMapWithoutWorld does).
CompileOutcome CompileAllModels();
// Sets world_blocks to compile_settings' block range fitted to map_mins/map_maxs and clamped to
// -4..3.
void FitBlockRange();
// One world block's tree; n counts the blocks row by row from the lowest.
void CompileBlock(int n);
// The node joining the blocks xl..xh, yl..yh (inclusive).
TreeNode* BuildBlockTree(int xl, int yl, int xh, int yh);
// A new tree over the block range and a ring of one block around it, with the world's bounds
// (z from the map's bounds padded by 8).
Tree* JoinBlockTrees();

void ResetCompileDriver();
