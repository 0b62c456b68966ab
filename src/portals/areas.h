// Areas: regions of open space that area-portal entities can close off, and the areas and
// areaportals tables of the compiled map built from them.
#pragma once

struct Tree;
struct TreeNode;

// Number of areas found; numbered once per compile, for the world model.
extern int area_count;
void ResetAreas();  // area_count back to 0 (tests)

void FloodAreas(Tree* tree);
// Floods area_count from node through passable portals, stopping at area-portal leaves.
void SpreadArea(TreeNode* node);
// Rebuilds the areas and areaportals tables and numareas, numareaportals from record 1.
void EmitAreaTables();
