// Releasing the portals of a finished tree, and the whole tree: its portals, then its nodes.
#pragma once

struct Tree;
struct TreeNode;

// Releases every portal in the subtree; every portals list of the subtree ends empty. Former
// children kept by pruned leaves are then no longer referred to and are released too.
void DeleteTreePortals(TreeNode* node);
// Gives back the polygon of every portal of the tree once its faces are made (a face keeps a copy
// of its own), and marks the tree so; the links between leaves stay. A tree joined from blocks is
// done on the worker threads, a work item per piece (portals/tree_pieces). Returns the threads
// used.
int ReleasePortalWindings(Tree* tree);
// Releases the portals and nodes of the tree, then the tree record. A tree joined from blocks is
// released on the worker threads, a work item per subtree of a block below its top levels; the
// nodes above those subtrees go last, on the calling thread. Returns the threads that took part
// (1 for a tree built in one piece, released by DeleteTreePortals and DeleteTreeNodes of its
// head).
int DeleteTree(Tree* tree);
