// The portal file for the visibility tool: the world tree portalized down to its clusters, the
// clusters numbered, their portals written as "PRT1" text, and each leaf's cluster stored into the
// leafs table.
#pragma once

#include <cstdio>

struct Tree;
struct TreeNode;

extern int vis_cluster_count;   // clusters numbered by the last WritePortalFile
extern int vis_portal_count;    // portal lines counted by the last WritePortalFile
extern int leaf_record_cursor;  // next leafs-table record to receive a cluster number
void ResetPortalFile();         // the three counters back to their start values

void WritePortalFile(Tree* tree);
void WritePortalRecords(TreeNode* node, std::FILE* file);
// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void WritePortalCoordinate(std::FILE* file, float value);
void PortalizeInsideClusters(TreeNode* node);
