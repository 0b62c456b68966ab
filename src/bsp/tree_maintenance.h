// Operations on finished trees: releasing portals and nodes, a debug print of the structure,
// and pruning of solid sibling leaves before emission.
#pragma once

#include "bsp/bsp_brush.h"

// Inner nodes turned into leaves by the last PruneNodes.
extern int c_pruned_nodes;

// Releases every portal in the subtree; every portals list of the subtree ends empty. Former
// children kept by pruned leaves are then no longer referred to and are released too.
void DeleteTreePortals(TreeNode* node);
// Releases the subtree with its fragments, faces and volumes (and the former children that
// pruned leaves still keep).
void DeleteTreeNodes(TreeNode* node);
// DeleteTreePortals and DeleteTreeNodes of the head node, then the tree record.
void DeleteTree(Tree* tree);
// Console dump of the subtree, indented by depth.
void PrintTree(const TreeNode* node, int depth);
// Merges sibling leaves that are both solid into one solid leaf, bottom-up; reports the count.
void PruneNodes(TreeNode* node);

// Returns the module's counter to its start state.
void ResetTreeMaintenance();
