// Areas: regions of open space that area-portal entities can close off, and the areas and
// areaportals tables of the compiled map built from them.
#pragma once

struct Tree;
struct TreeNode;
struct CompiledMap;

// Numbers the areas of the world's flooded tree from 1, records in each area-portal entity of
// map the areas it joins, and sets map.numareas to the count of areas plus the reserved record 0:
// the areas are numbered once per compile, and every model's EmitAreaTables reads that count.
// A tree joined from blocks is numbered piece by piece when there are several threads. Returns
// the threads used.
int FloodAreas(Tree* tree, CompiledMap& map);
// Floods area from node through passable portals, stopping at area-portal leaves, whose entities
// in map record the area.
void SpreadArea(TreeNode* node, int area, CompiledMap& map);
// Rebuilds the areas and areaportals tables and numareaportals from record 1, for the areas
// numareas counts (none when it is 0).
void EmitAreaTables(CompiledMap& map);
