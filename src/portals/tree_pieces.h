// The pieces that the per-subtree stages (visible sides, faces) share out to the worker threads:
// the block trees of a joined tree, and, when too few blocks hold nodes to keep the threads busy,
// subtrees of them. A portal owned by a node inside a piece has both sides in that piece; a
// portal owned by a node above the pieces (an upper node) joins two pieces, or a piece and the
// outside.
#pragma once

#include <vector>

struct Tree;
struct TreeNode;

struct TreePieces {
    std::vector<TreeNode*> roots;  // in pre-order, front first: the order of the tree's leaves
    // The upper nodes inside blocks, sorted by address (for lookups only); the join nodes above
    // the blocks are marked in the tree itself.
    std::vector<const TreeNode*> upper_in_blocks;

    bool IsUpper(const TreeNode* node) const;
};

// Pieces wanted per thread: the subtrees differ in size, so a thread that ends early takes
// another.
constexpr int TREE_PIECES_PER_THREAD = 4;

// The pieces of a tree joined from blocks (block_root_count above 0) for a run on threads
// threads. With more than one thread and fewer blocks with nodes than the pieces wanted (a dense
// room in a ring of empty blocks, or a small map), the biggest subtree is cut first until no piece
// holds more than a threads'th of the nodes unless it is a leaf or holds fewer than 64 nodes (the
// nodes are counted on the worker threads, so no run may be in progress); on one thread, with
// fewer blocks than the pieces wanted, each block is cut the same levels down; otherwise each
// block is a piece. Which pieces a tree is cut into changes no result: the stages give the same
// output for any cut.
TreePieces CutIntoPieces(const Tree* tree, int threads);
// The subtrees of heads (the blocks of a tree, in pre-order, front first) cut by their counts as
// above, for a run on threads threads; the heads and their subtrees only are read.
TreePieces CutIntoEvenPieces(const std::vector<TreeNode*>& heads, int threads);
