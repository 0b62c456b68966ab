// Releasing the portals of a finished tree, and the whole tree: its portals, then its nodes.
#pragma once

struct Tree;
struct TreeNode;

// Releases every portal in the subtree; every portals list of the subtree ends empty. Former
// children kept by pruned leaves are then no longer referred to and are released too.
void DeleteTreePortals(TreeNode* node);
// Releases the portals and nodes of the tree, then the tree record. A tree joined from blocks is
// released on the worker threads, a work item per block, the portals between blocks and the
// join nodes on the calling thread; returns the threads that took part (1 for a tree built in
// one piece, which is released by DeleteTreePortals and DeleteTreeNodes of its head).
int DeleteTree(Tree* tree);
