// Cutting a joined tree into pieces for the worker threads.
#include "portals/tree_pieces.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/threads.h"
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

// The nodes of a block in pre-order with where each one's subtree ends in that order, so that
// a node's subtree holds subtree_end[i] - i nodes, its front child is at i + 1 and its back child
// where the front child's subtree ends.
struct BlockNodes {
    std::vector<TreeNode*> nodes;
    std::vector<int32_t> subtree_end;
    std::vector<char> upper;  // the node is cut into its children

    int32_t Size(int32_t i) const { return subtree_end[static_cast<size_t>(i)] - i; }
    int32_t Back(int32_t i) const { return subtree_end[static_cast<size_t>(i) + 1]; }
};

BlockNodes ListBlockNodes(TreeNode* head) {
    BlockNodes b;
    VisitPreOrder(head, [&b](TreeNode* n) {
        b.nodes.push_back(n);
        return true;
    });
    const auto count = static_cast<int32_t>(b.nodes.size());
    b.subtree_end.resize(b.nodes.size());
    b.upper.resize(b.nodes.size(), 0);
    // Backwards, a node's children come before it.
    for (int32_t i = count - 1; i >= 0; i--) {
        const auto at = static_cast<size_t>(i);
        b.subtree_end[at] = IsLeafNode(b.nodes[at]) ? i + 1 : b.subtree_end[b.Back(i)];
    }
    return b;
}

struct BlockListing {
    const Tree* tree;
    std::vector<BlockNodes>* blocks;
};
const BlockListing* running_block_listing = nullptr;

void ListBlockNodesOfRun(int32_t n) {
    const BlockListing& run = *running_block_listing;
    (*run.blocks)[static_cast<size_t>(n)] = ListBlockNodes(run.tree->block_roots[n]);
}

// A subtree that is a piece for now: its node count, and where it is.
struct Candidate {
    int32_t size;
    int32_t block;
    int32_t index;
    // The biggest first; of equal ones the first in the tree, so the cut is the same every time.
    bool operator<(const Candidate& other) const {
        if (size != other.size)
            return size < other.size;
        if (block != other.block)
            return block > other.block;
        return index > other.index;
    }
};

// Cuts the biggest subtree into its two children while it holds more than a thread's share of
// the nodes: the work of the stages grows with the nodes, and a block may hold nearly all of them
// (a dense room) or none. Each cut adds to the portals that the joined cut hands down on one
// thread, so pieces are cut no smaller than that.
void CutBiggestSubtrees(std::vector<BlockNodes>& blocks, int threads) {
    std::priority_queue<Candidate> candidates;
    int64_t total = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        total += blocks[b].Size(0);
        candidates.push({blocks[b].Size(0), static_cast<int32_t>(b), 0});
    }
    const int64_t most = std::max<int64_t>(1, total / threads);
    while (!candidates.empty() && candidates.top().size > most) {
        const Candidate c = candidates.top();
        candidates.pop();
        BlockNodes& block = blocks[static_cast<size_t>(c.block)];
        if (IsLeafNode(block.nodes[static_cast<size_t>(c.index)]))
            continue;  // one leaf cannot be cut
        block.upper[static_cast<size_t>(c.index)] = 1;
        const int32_t front = c.index + 1;
        const int32_t back = block.Back(c.index);
        candidates.push({block.Size(front), c.block, front});
        candidates.push({block.Size(back), c.block, back});
    }
}

// The pieces of a block below its upper nodes, in pre-order.
void CollectPieces(const BlockNodes& block, int32_t i, TreePieces& pieces) {
    std::vector<int32_t> stack{i};
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        TreeNode* node = block.nodes[static_cast<size_t>(n)];
        if (!block.upper[static_cast<size_t>(n)]) {
            pieces.roots.push_back(node);
            continue;
        }
        pieces.upper_in_blocks.push_back(node);
        stack.push_back(block.Back(n));
        stack.push_back(n + 1);
    }
}

// The blocks, cut until no piece holds more than a thread's share of the nodes; the nodes are
// listed on the worker threads.
TreePieces CutIntoEvenPieces(const Tree* tree, int threads) {
    std::vector<BlockNodes> blocks(static_cast<size_t>(tree->block_root_count));
    {
        const BlockListing run{tree, &blocks};
        const RunPointerScope<const BlockListing> scope(running_block_listing, &run);
        RunWorkItems(tree->block_root_count, 0, ListBlockNodesOfRun);
    }
    CutBiggestSubtrees(blocks, threads);
    TreePieces pieces;
    for (const BlockNodes& block : blocks)
        CollectPieces(block, 0, pieces);
    return pieces;
}

}  // namespace

TreePieces CutIntoPieces(const Tree* tree, int threads) {
    TreePieces pieces;
    if (threads > 1) {
        pieces = CutIntoEvenPieces(tree, threads);
    } else {
        // One thread takes the pieces in turn: how they are cut matters little.
        const int wanted = TREE_PIECES_PER_THREAD;
        const int levels = tree->block_root_count >= wanted ? 0 : LevelsFor(wanted);
        for (int i = 0; i < tree->block_root_count; ++i)
            CutSubtree(tree->block_roots[i], levels, pieces);
    }
    std::sort(pieces.upper_in_blocks.begin(), pieces.upper_in_blocks.end());
    return pieces;
}
