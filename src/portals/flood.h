// The occupant flood from the point entities, the outside fill of a sealed map and the leak trace
// of a map that is open to the void.
#pragma once

#include "common/mathlib.h"

struct Tree;
struct TreeNode;
struct Entity;
struct CompiledMap;

// Counters of one FillOutside.
struct FillOutsideCounts {
    int solid_leafs = 0;   // unreached leaves that were already solid
    int filled_leafs = 0;  // unreached leaves made solid
    int inside_leafs = 0;  // leaves the flood reached
    int threads = 1;       // threads the fill ran on
};

// Floods from every point entity of the map's entity table (the occupants point into it); 1 when
// some entity was placed and the flood never entered the outside node, else 0. The tree must not
// have been flooded before. A sealed tree joined from blocks is flooded piece by piece when there
// are several threads, and every leaf reached then holds flood_depth 1; otherwise, and whenever the
// map leaks, the leaves hold the depths of the depth-first flood that the leak trace follows.
int FloodEntities(Tree* tree, CompiledMap& map);
// Drops the entity into the leaf that holds origin and floods from it; 0 when that leaf is solid.
int PlaceEntity(TreeNode* head_node, const Vec3& origin, Entity* entity);
// Makes every leaf the flood did not reach solid, and prints and returns the counts.
FillOutsideCounts FillOutside(TreeNode* head_node);
// The same for a whole tree: a tree joined from blocks is filled piece by piece on the worker
// threads.
FillOutsideCounts FillOutside(Tree* tree);
// Writes the "%s.lin" trace from the outside back to the leaking entity, when the outside was
// reached.
void LeakFile(Tree* tree);
// The entity whose flood reached the outside (where the leak trace ends), or none when the
// outside was not reached.
const Entity* LeakingEntity(Tree* tree);
