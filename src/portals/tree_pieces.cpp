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

// The nodes of the blocks are counted in the subtrees below a block's top levels, one work item
// each (a block may hold nearly all of the tree), and the counts of the top levels are summed
// from theirs. Only the counts of subtrees big enough to be cut are kept, at any depth: a dense
// room's tree is far from balanced, and its big subtrees may hang from long chains of nodes.
constexpr int COUNTED_TOP_LEVELS = 4;
constexpr int32_t MIN_KEPT_COUNT = 64;

// A counted node: in the list of a block's top levels (top), whose children are given, or in
// the list of a subtree below them, in pre-order: its front child next, its back child where
// the front child's records end.
struct CountedRef {
    bool top;
    int32_t list;
    int32_t index;
};
struct CountedNode {
    TreeNode* node;
    int32_t size;            // nodes of its subtree
    int32_t end;             // in a subtree's list: past the records of its subtree
    bool open;               // its children are counted nodes too
    CountedRef children[2];  // in the top levels
};

struct NodeCounts {
    std::vector<std::vector<CountedNode>> tops;      // per block
    std::vector<std::vector<CountedNode>> subtrees;  // per subtree below the top levels
    std::vector<TreeNode*> subtree_heads;
    std::vector<CountedRef> block_heads;

    const std::vector<CountedNode>& List(const CountedRef& r) const {
        return (r.top ? tops : subtrees)[static_cast<size_t>(r.list)];
    }
    const CountedNode& At(const CountedRef& r) const {
        return List(r)[static_cast<size_t>(r.index)];
    }
    CountedRef Child(const CountedRef& r, int side) const {
        if (r.top)
            return At(r).children[side];
        const int32_t front = r.index + 1;
        const int32_t at = side == 0 ? front : List(r)[static_cast<size_t>(front)].end;
        return {false, r.list, at};
    }
};

// Counts the nodes of the subtree of head into list, keeping the counts of the subtrees big
// enough to be cut and of their children. A node's count is taken when it is left: its exit is
// stacked below its children.
void CountSubtree(TreeNode* head, std::vector<CountedNode>& list) {
    struct Step {
        TreeNode* node;
        int32_t exit_of;  // the record this step closes, or -1 for a visit
    };
    std::vector<Step> stack{{head, -1}};
    int32_t visited = 0;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (step.exit_of >= 0) {
            CountedNode& closed = list[static_cast<size_t>(step.exit_of)];
            closed.size = visited - closed.size;  // it held the nodes visited before it
            if (closed.size < MIN_KEPT_COUNT) {
                // Too small to be cut: the records of its subtree, last in the list, go.
                list.resize(static_cast<size_t>(step.exit_of) + 1);
                closed.open = false;
            }
            closed.end = static_cast<int32_t>(list.size());
            continue;
        }
        visited++;
        const auto at = static_cast<int32_t>(list.size());
        if (IsLeafNode(step.node)) {
            list.push_back({step.node, 1, at + 1, false, {}});
            continue;
        }
        list.push_back({step.node, visited - 1, at + 1, true, {}});
        stack.push_back({nullptr, at});
        stack.push_back({step.node->children[1], -1});
        stack.push_back({step.node->children[0], -1});
    }
}

// Lists node, levels below the head of block, in the block's top levels, or as the head of a
// subtree to count.
CountedRef PlaceNode(TreeNode* node, int levels, int32_t block, NodeCounts& counts) {
    if (levels == COUNTED_TOP_LEVELS || IsLeafNode(node)) {
        counts.subtree_heads.push_back(node);
        return {false, static_cast<int32_t>(counts.subtree_heads.size()) - 1, 0};
    }
    std::vector<CountedNode>& top = counts.tops[static_cast<size_t>(block)];
    const auto at = static_cast<int32_t>(top.size());
    top.push_back({node, 0, 0, true, {}});
    const CountedRef front = PlaceNode(node->children[0], levels + 1, block, counts);
    const CountedRef back = PlaceNode(node->children[1], levels + 1, block, counts);
    CountedNode& placed = counts.tops[static_cast<size_t>(block)][static_cast<size_t>(at)];
    placed.children[0] = front;
    placed.children[1] = back;
    return {true, block, at};
}

// The counts of the run in progress; each item fills its own subtree's list.
NodeCounts* running_subtree_counts = nullptr;

void CountSubtreeOfRun(int32_t n) {
    NodeCounts& counts = *running_subtree_counts;
    const auto i = static_cast<size_t>(n);
    CountSubtree(counts.subtree_heads[i], counts.subtrees[i]);
}

NodeCounts CountBlockNodes(const std::vector<TreeNode*>& heads) {
    NodeCounts counts;
    counts.tops.resize(heads.size());
    for (size_t b = 0; b < heads.size(); ++b)
        counts.block_heads.push_back(PlaceNode(heads[b], 0, static_cast<int32_t>(b), counts));
    counts.subtrees.resize(counts.subtree_heads.size());
    if (!counts.subtree_heads.empty()) {
        const RunPointerScope<NodeCounts> scope(running_subtree_counts, &counts);
        RunWorkItems(static_cast<int32_t>(counts.subtree_heads.size()), 0, CountSubtreeOfRun);
    }
    // Backwards through a block's top levels, a node's children there are summed before it.
    for (std::vector<CountedNode>& top : counts.tops) {
        for (auto n = top.rbegin(); n != top.rend(); ++n)
            n->size = 1 + counts.At(n->children[0]).size + counts.At(n->children[1]).size;
    }
    return counts;
}

// A subtree that is a piece for now.
struct Candidate {
    int32_t size;
    CountedRef where;
    // The biggest first; of equal ones the first listed, so the cut is the same every time.
    bool operator<(const Candidate& other) const {
        if (size != other.size)
            return size < other.size;
        if (where.top != other.where.top)
            return !where.top;
        if (where.list != other.where.list)
            return where.list > other.where.list;
        return where.index > other.where.index;
    }
};

// The nodes cut into their children, per list.
struct CutNodes {
    std::vector<std::vector<char>> tops;
    std::vector<std::vector<char>> subtrees;

    explicit CutNodes(const NodeCounts& counts) {
        for (const auto& list : counts.tops)
            tops.emplace_back(list.size(), 0);
        for (const auto& list : counts.subtrees)
            subtrees.emplace_back(list.size(), 0);
    }
    char& At(const CountedRef& r) {
        return (r.top ? tops : subtrees)[static_cast<size_t>(r.list)][static_cast<size_t>(r.index)];
    }
    bool IsCut(const CountedRef& r) const {
        return (r.top ? tops
                      : subtrees)[static_cast<size_t>(r.list)][static_cast<size_t>(r.index)] != 0;
    }
};

// Cuts the biggest subtree into its two children while it holds more than a thread's share of
// the nodes: the work of the stages grows with the nodes, and a block may hold nearly all of them
// (a dense room) or none. Each cut adds to the portals that the joined cut hands down on one
// thread, so pieces are cut no smaller than that.
CutNodes CutBiggestSubtrees(const NodeCounts& counts, int threads) {
    CutNodes cut(counts);
    std::priority_queue<Candidate> candidates;
    int64_t total = 0;
    for (const CountedRef& head : counts.block_heads) {
        total += counts.At(head).size;
        candidates.push({counts.At(head).size, head});
    }
    const int64_t most = std::max<int64_t>(1, total / threads);
    while (!candidates.empty() && candidates.top().size > most) {
        const CountedRef r = candidates.top().where;
        candidates.pop();
        if (!counts.At(r).open)
            continue;  // a leaf, or a node too deep to cut
        cut.At(r) = 1;
        for (int side = 0; side < 2; side++) {
            const CountedRef child = counts.Child(r, side);
            candidates.push({counts.At(child).size, child});
        }
    }
    return cut;
}

// The pieces of a block below its cut nodes, in pre-order.
void CollectPieces(const NodeCounts& counts, const CutNodes& cut, CountedRef head,
                   TreePieces& pieces) {
    std::vector<CountedRef> stack{head};
    while (!stack.empty()) {
        const CountedRef r = stack.back();
        stack.pop_back();
        TreeNode* node = counts.At(r).node;
        if (!cut.IsCut(r)) {
            pieces.roots.push_back(node);
            continue;
        }
        pieces.upper_in_blocks.push_back(node);
        stack.push_back(counts.Child(r, 1));
        stack.push_back(counts.Child(r, 0));
    }
}

// Blocks whose head is not a leaf: the blocks with work.
int BlocksWithNodes(const Tree* tree) {
    int count = 0;
    for (int i = 0; i < tree->block_root_count; ++i)
        count += IsLeafNode(tree->block_roots[i]) ? 0 : 1;
    return count;
}

}  // namespace

TreePieces CutIntoEvenPieces(const std::vector<TreeNode*>& heads, int threads) {
    const NodeCounts counts = CountBlockNodes(heads);
    const CutNodes cut = CutBiggestSubtrees(counts, threads);
    TreePieces pieces;
    for (const CountedRef& head : counts.block_heads)
        CollectPieces(counts, cut, head, pieces);
    std::sort(pieces.upper_in_blocks.begin(), pieces.upper_in_blocks.end());
    return pieces;
}

TreePieces CutIntoPieces(const Tree* tree, int threads) {
    const int wanted = TREE_PIECES_PER_THREAD * std::max(1, threads);
    TreePieces pieces;
    if (threads > 1 && BlocksWithNodes(tree) < wanted) {
        // Too few blocks with work (a dense room, or a small map): the blocks that hold the nodes
        // are cut by their counts, since a tree's subtrees at one depth differ widely in size.
        pieces = CutIntoEvenPieces(
            std::vector<TreeNode*>(tree->block_roots, tree->block_roots + tree->block_root_count),
            threads);
    } else if (tree->block_root_count < wanted) {
        // Too few blocks for one thread: each is cut the same levels down, which needs no count.
        const int levels = LevelsFor(wanted);
        for (int i = 0; i < tree->block_root_count; ++i)
            CutSubtree(tree->block_roots[i], levels, pieces);
        std::sort(pieces.upper_in_blocks.begin(), pieces.upper_in_blocks.end());
    } else {
        // Enough blocks with work: each is a piece, and their nodes need no count (a walk over
        // every node costs more than the stages win from it).
        for (int i = 0; i < tree->block_root_count; ++i)
            pieces.roots.push_back(tree->block_roots[i]);
    }
    return pieces;
}
