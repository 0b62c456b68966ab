// Releasing nodes of finished trees, printing them and pruning solid sibling leaves.
#include "bsp/tree_maintenance.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "bsp/face.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/planes.h"
#include "geometry/winding.h"

void ReleaseNode(TreeNode* node) {
    DeleteBspBrushList(node->brushlist);
    for (Face* f = node->faces; f;) {
        Face* next = f->next;
        DeleteFace(f);
        f = next;
    }
    if (node->volume)
        DeleteBspBrush(node->volume);
    FreeTreeNode(node);
}

namespace {

bool SubtreeHasPortals(TreeNode* node) {
    bool found = false;
    ForEachNodeBottomUp(node, [&](TreeNode* n) { found = found || n->portals != nullptr; });
    return found;
}

// Merges the node's two children when both are solid; true when it did.
bool PruneNode(TreeNode* node) {
    TreeNode* front = node->children[0];
    TreeNode* back = node->children[1];
    if (!(front->contents & CONTENTS_SOLID) || !(back->contents & CONTENTS_SOLID))
        return false;

    // All three checks come before the node is touched, so a tree stays whole.
    if (node->faces)
        FatalError("node->faces seperating CONTENTS_SOLID");
    if (front->faces || back->faces)
        FatalError("!node->faces with children");
    if (node->brushlist)
        FatalError("PruneNodes: node->brushlist");

    node->planenum = -1;
    node->contents = CONTENTS_SOLID;
    node->detail_split = 0;

    // The fragments move to the merged leaf: the back child's list, then the front child's
    // fragments pushed at its head one by one.
    node->brushlist = back->brushlist;
    for (BspBrush* b = front->brushlist; b;) {
        BspBrush* next = b->next;
        b->next = node->brushlist;
        node->brushlist = b;
        b = next;
    }
    front->brushlist = nullptr;
    back->brushlist = nullptr;

    // Portals of neighbouring leaves may still name the former children: keep them until the
    // portals are released, unless none touch them.
    node->children[0] = nullptr;
    node->children[1] = nullptr;
    node->pruned_children[0] = front;
    node->pruned_children[1] = back;
    if (!SubtreeHasPortals(front) && !SubtreeHasPortals(back))
        ReleasePrunedChildren(node);
    return true;
}

}  // namespace

void DeleteTreeNodes(TreeNode* node) {
    if (!node)
        return;
    ForEachNodeBottomUp(node, ReleaseNode);
}

void ReleasePrunedChildren(TreeNode* node) {
    for (TreeNode*& child : node->pruned_children) {
        if (!child)
            continue;
        DeleteTreeNodes(child);
        child = nullptr;
    }
}

void PrintTree(const TreeNode* node, int depth) {
    std::vector<std::pair<const TreeNode*, int>> stack{{node, depth}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        for (int i = 0; i < d; i++)
            std::printf("  ");
        if (n->planenum == -1) {
            if (!n->brushlist) {
                std::printf("NULL\n");
                continue;
            }
            for (const BspBrush* b = n->brushlist; b; b = b->next) {
                std::printf("%i ", b->map_brush->brushnum);
            }
            std::printf("\n");
            continue;
        }
        const Plane& plane = planes[n->planenum];
        std::printf("#%i (%5.2f %5.2f %5.2f):%5.2f\n", n->planenum, plane.normal.x, plane.normal.y,
                    plane.normal.z, plane.dist);
        stack.push_back({n->children[1], d + 1});
        stack.push_back({n->children[0], d + 1});
    }
}

namespace {

// The merges of the subtree, bottom-up, so that they cascade.
int PruneSubtree(TreeNode* root) {
    int pruned = 0;
    ForEachNodeBottomUp(root, [&pruned](TreeNode* n) {
        if (n->planenum != -1 && PruneNode(n))
            pruned++;
    });
    return pruned;
}

// The merges of the nodes above the pieces (sorted), bottom-up; the pieces are pruned already.
int PruneAbovePieces(TreeNode* head, const std::vector<TreeNode*>& sorted_pieces) {
    auto is_piece = [&sorted_pieces](TreeNode* node) {
        return std::binary_search(sorted_pieces.begin(), sorted_pieces.end(), node,
                                  std::less<TreeNode*>());
    };
    int pruned = 0;
    if (is_piece(head))
        return pruned;
    // Nodes above the pieces have not been merged yet: they have children and no former ones.
    std::vector<std::pair<TreeNode*, bool>> stack{{head, false}};
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            if (PruneNode(node))
                pruned++;
            continue;
        }
        stack.push_back({node, true});
        for (TreeNode* child : {node->children[1], node->children[0]}) {
            assert(child != nullptr && "a node above the pieces is an inner node");
            if (!is_piece(child))
                stack.push_back({child, false});
        }
    }
    return pruned;
}

// The pieces of one run, each pruned by its own work item.
struct PieceRun {
    const std::vector<TreeNode*>* pieces;
    std::vector<int>* pruned;  // per piece, written by its item only
};

PieceRun* running_prune = nullptr;

void PrunePieceOfRun(int32_t n) {
    const auto item = static_cast<size_t>(n);
    (*running_prune->pruned)[item] = PruneSubtree((*running_prune->pieces)[item]);
}

}  // namespace

int PruneNodes(TreeNode* node) {
    VerbosePrint("--- PruneNodes ---\n");
    const int pruned = PruneSubtree(node);
    VerbosePrint("%5i pruned nodes\n", pruned);
    return pruned;
}

PruneCounts PruneNodesInPieces(TreeNode* head, const std::vector<TreeNode*>& pieces) {
    if (pieces.empty())
        return PruneCounts{PruneNodes(head), 1};
    VerbosePrint("--- PruneNodes ---\n");
    std::vector<int> pruned(pieces.size(), 0);
    PieceRun run{&pieces, &pruned};
    {
        const RunPointerScope<PieceRun> scope(running_prune, &run);
        RunWorkItems(static_cast<int32_t>(pieces.size()), 0, PrunePieceOfRun);
    }
    std::vector<TreeNode*> sorted_pieces = pieces;
    std::sort(sorted_pieces.begin(), sorted_pieces.end(), std::less<TreeNode*>());
    PruneCounts counts;
    counts.pruned = PruneAbovePieces(head, sorted_pieces);
    for (int n : pruned)
        counts.pruned += n;
    counts.threads = std::max(1, std::min(thread_count, static_cast<int>(pieces.size())));
    VerbosePrint("%5i pruned nodes\n", counts.pruned);
    return counts;
}
