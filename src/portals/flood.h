// The occupant flood from the point entities, the outside fill of a sealed map and the leak trace
// of a map that is open to the void.
#pragma once

#include "common/mathlib.h"

struct Tree;
struct TreeNode;
struct Entity;

// Counters of the last FillOutside.
extern int c_solid_leafs;   // unreached leaves that were already solid
extern int c_filled_leafs;  // unreached leaves made solid
extern int c_inside_leafs;  // leaves the flood reached
void ResetFloodCounters();

// 1 when some entity was placed and the flood never entered the outside node, else 0.
int FloodEntities(Tree* tree);
// Drops the entity into the leaf that holds origin and floods from it; 0 when that leaf is solid.
int PlaceEntity(TreeNode* head_node, const Vec3& origin, Entity* entity);
// Makes every leaf the flood did not reach solid and reports the counts.
void FillOutside(TreeNode* head_node);
// Writes the "%s.lin" trace from the outside back to the leaking entity, when the outside was
// reached.
void LeakFile(Tree* tree);
// The entity whose flood reached the outside (where the leak trace ends), or none when the
// outside was not reached.
const Entity* LeakingEntity(Tree* tree);
