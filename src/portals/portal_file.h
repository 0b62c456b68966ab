// The portal file for the visibility tool: the world tree portalized down to its clusters, the
// clusters numbered, their portals written as "PRT1" text, and each leaf's cluster stored into the
// leafs table.
#pragma once

#include <cstdio>

struct Tree;
struct TreeNode;
struct CompiledMap;

// Counters of one WritePortalFile.
struct PortalFileCounts {
    int clusters = 0;       // clusters numbered
    int portals = 0;        // portal lines counted
    int leaf_clusters = 0;  // leaf records, from record 1, that received a cluster number
};

// Writes "%s.prt" of the world tree and stores each leaf's cluster into the leaf records of map
// that emission wrote for this tree.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map);
void WritePortalRecords(TreeNode* node, std::FILE* file);
// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void WritePortalCoordinate(std::FILE* file, float value);
void PortalizeInsideClusters(TreeNode* node);
