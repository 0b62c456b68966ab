// Releasing the portals of a finished tree, and the whole tree: its portals, then its nodes.
#pragma once

struct Tree;
struct TreeNode;

// Releases every portal in the subtree; every portals list of the subtree ends empty. Former
// children kept by pruned leaves are then no longer referred to and are released too.
void DeleteTreePortals(TreeNode* node);
// DeleteTreePortals and DeleteTreeNodes of the head node, then the tree record.
void DeleteTree(Tree* tree);
