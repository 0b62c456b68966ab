// The compile driver: one model per entity with brushes; the world is built in blocks of
// 1024 units on the worker threads, joined under fixed block planes, flooded for leaks and
// built twice; every other brush entity is built once as a single tree.
#pragma once

#include <cstdint>

struct Tree;
struct TreeNode;

// Side of a block in world units, and the halves of the block table (blocks -5..4).
constexpr int BLOCK_SIZE = 1024;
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

// Fatal "Nothing to compile: ..." when the loaded map has no entity (an empty file, or comments
// only) or a world entity without brushes: a compiled map without a world model loads nowhere.
void RefuseMapWithoutWorld();
// Compiles every model and writes the compiled map file (expects the map loaded, source_name set;
// refuses a map without a world as RefuseMapWithoutWorld does).
void CompileAllModels();
void CompileWorldModel();
void CompileSubModel();
// Fits compile_settings' block range to map_mins/map_maxs and clamps it to -4..3.
void FitBlockRange();
// One world block's tree; n counts the blocks row by row from the lowest.
void CompileBlock(int n);
// The node joining the blocks xl..xh, yl..yh (inclusive).
TreeNode* BuildBlockTree(int xl, int yl, int xh, int yh);
// A new tree over the block range and a ring of one block around it, with the world's bounds
// (z from the map's bounds padded by 8).
Tree* JoinBlockTrees();

void ResetCompileDriver();
