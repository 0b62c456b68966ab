// The pieces of a joined tree on hand-made trees: their shapes, not their planes, decide the cut.
#include "portals/tree_pieces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "portals/tree_walk.h"
#include "support/bsp_tree_fixtures.h"
#include "support/portal_fixtures.h"

namespace {

TreeNode* Leaf() {
    TreeNode* leaf = NewTreeNode();
    leaf->planenum = -1;
    return leaf;
}

// The cut reads no plane: every node has plane 0.
TreeNode* Node(TreeNode* front, TreeNode* back) {
    TreeNode* node = NewTreeNode();
    node->planenum = 0;
    node->children[0] = front;
    node->children[1] = back;
    front->parent = node;
    back->parent = node;
    return node;
}

TreeNode* Balanced(int depth) {
    return depth == 0 ? Leaf() : Node(Balanced(depth - 1), Balanced(depth - 1));
}

// length nodes, each with a leaf in front, over bottom.
TreeNode* Chain(int length, TreeNode* bottom) {
    TreeNode* node = bottom;
    for (int i = 0; i < length; ++i)
        node = Node(Leaf(), node);
    return node;
}

int NodeCount(const TreeNode* head) {
    int count = 0;
    VisitPreOrder(head, [&count](const TreeNode*) { return ++count > 0; });
    return count;
}

// Joins the blocks under nodes that join blocks, as the block join does.
TreeNode* JoinBlocks(const std::vector<TreeNode*>& blocks, size_t first, size_t end) {
    if (end - first == 1)
        return blocks[first];
    const size_t mid = first + (end - first) / 2;
    TreeNode* join = NewTreeNode();
    join->planenum = 0;
    join->joins_blocks = true;
    join->children[0] = JoinBlocks(blocks, first, mid);
    join->children[1] = JoinBlocks(blocks, mid, end);
    return join;
}

// A joined tree of blocks: the block heads are linked to no parent.
Tree* JoinedTree(const std::vector<TreeNode*>& blocks) {
    Tree* tree = NewTree();
    tree->head_node = JoinBlocks(blocks, 0, blocks.size());
    ListBlockRoots(tree);
    return tree;
}

// One block holds the nodes, 15 are empty. Deep chains (a dense room's tree is far from
// balanced) are cut down to a thread's share as balanced subtrees are, however deep the big
// subtrees lie.
TEST(TreePiecesTest, ABlockHoldingTheNodesIsCutDownToAThreadsShare) {
    const struct Case {
        const char* what;
        int chain;  // nodes above the balanced subtree
        int depth;  // of the balanced subtree
        int threads;
    } cases[] = {
        {"balanced", 0, 12, 4},
        {"balanced, more threads", 0, 12, 15},
        {"a chain of 30 over a balanced subtree", 30, 11, 8},
        {"a chain of 60 over a balanced subtree", 60, 11, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TreeNode*> blocks;
        for (int i = 0; i < 16; ++i)
            blocks.push_back(i == 5 ? Chain(c.chain, Balanced(c.depth)) : Leaf());
        Tree* tree = JoinedTree(blocks);
        const int total = NodeCount(blocks[5]);
        const TreePieces pieces = CutIntoPieces(tree, c.threads);
        ExpectPiecesCoverTheTree(tree, pieces);
        EXPECT_GT(pieces.roots.size(), blocks.size());
        for (const TreeNode* root : pieces.roots) {
            if (!IsLeafNode(root)) {
                EXPECT_LE(NodeCount(root), total / c.threads);
            }
        }
        DeleteTreeNodes(tree->head_node);
        std::free(tree);
    }
}

// One thread and fewer blocks than the pieces it wants: each block is cut the same levels down,
// without a count.
TEST(TreePiecesTest, OneThreadCutsFewBlocksTheSameLevelsDown) {
    Tree* tree = JoinedTree({Balanced(6), Chain(3, Leaf())});
    const TreePieces pieces = CutIntoPieces(tree, 1);
    ExpectPiecesCoverTheTree(tree, pieces);
    // Two levels give the four pieces wanted: four subtrees of the balanced block, and of the
    // chain its first two front leaves and the rest.
    EXPECT_EQ(pieces.roots.size(), 7u);
    DeleteTreeNodes(tree->head_node);
    std::free(tree);
}

}  // namespace
