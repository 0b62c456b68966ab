// Cutting a joined tree into pieces for the worker threads.
#include "portals/tree_pieces.h"

#include <algorithm>

#include "bsp/bsp_brush.h"
#include "portals/tree_walk.h"

bool TreePieces::IsUpper(const TreeNode* node) const {
    if (node->joins_blocks)
        return true;
    return !upper_in_blocks.empty() &&
           std::binary_search(upper_in_blocks.begin(), upper_in_blocks.end(), node);
}

namespace {

// The pieces of the subtree of node: the nodes levels below it (or leaves above that), in
// pre-order, the nodes above them upper.
void CutSubtree(TreeNode* node, int levels, TreePieces& pieces) {
    if (levels == 0 || IsLeafNode(node)) {
        pieces.roots.push_back(node);
        return;
    }
    pieces.upper_in_blocks.push_back(node);
    CutSubtree(node->children[0], levels - 1, pieces);
    CutSubtree(node->children[1], levels - 1, pieces);
}

// Levels below a block head that give at least wanted pieces when the block is big enough.
int LevelsFor(int wanted) {
    int levels = 0;
    while ((1 << levels) < wanted)
        levels++;
    return levels;
}

}  // namespace

TreePieces CutIntoPieces(const Tree* tree, int threads) {
    TreePieces pieces;
    const int wanted = TREE_PIECES_PER_THREAD * std::max(1, threads);
    // Enough blocks: each is a piece. Otherwise every block is cut as if it were the only one
    // with work (a block of a dense room holds nearly all of it).
    const int levels = tree->block_root_count >= wanted ? 0 : LevelsFor(wanted);
    for (int i = 0; i < tree->block_root_count; ++i)
        CutSubtree(tree->block_roots[i], levels, pieces);
    std::sort(pieces.upper_in_blocks.begin(), pieces.upper_in_blocks.end());
    return pieces;
}
