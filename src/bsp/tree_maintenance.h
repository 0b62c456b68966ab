// Operations on finished trees: releasing nodes, a debug print of the structure, and pruning
// of solid sibling leaves before emission.
#pragma once

#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"

// Releases the subtree with its fragments, faces and volumes (and the former children that
// pruned leaves still keep). Its portals must be released first (portals/tree_release.h).
void DeleteTreeNodes(TreeNode* node);
// Releases the node's fragments, faces and volume, then the node; its children and former
// children are left alone.
void ReleaseNode(TreeNode* node);
// Releases the former children a pruned leaf keeps (with everything below them).
void ReleasePrunedChildren(TreeNode* node);
// Console dump of the subtree, indented by depth.
void PrintTree(const TreeNode* node, int depth);
// Merges sibling leaves that are both solid into one solid leaf, bottom-up; reports and returns
// the number of inner nodes turned into leaves.
int PruneNodes(TreeNode* node);

struct PruneCounts {
    int pruned = 0;   // inner nodes turned into leaves
    int threads = 1;  // threads the pieces were pruned on
};

// PruneNodes over the tree of head cut into pieces, disjoint subtrees with every other node above
// them (a cut such as portals/tree_pieces.h makes): the pieces on the worker threads, then the
// nodes above them on the calling thread. A merge reads only the subtree it merges, so the tree,
// the released records, the count and the report are those of PruneNodes; with no pieces it is
// PruneNodes.
PruneCounts PruneNodesInPieces(TreeNode* head, const std::vector<TreeNode*>& pieces);

// Visits every node of the subtree after all nodes below it, without recursion: trees of real
// maps can be deep. Below a node come the children of an inner node (children[0] first) and the
// former children that a pruned leaf keeps until nothing refers to them; a leaf has neither.
template <typename Visit>
void ForEachNodeBottomUp(TreeNode* root, Visit visit) {
    std::vector<std::pair<TreeNode*, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            visit(node);
            continue;
        }
        stack.push_back({node, true});
        // Pushed in reverse, so that children[0] comes off the stack first.
        TreeNode* const below[4] = {node->pruned_children[1], node->pruned_children[0],
                                    node->children[1], node->children[0]};
        for (TreeNode* child : below) {
            if (child)
                stack.push_back({child, false});
        }
    }
}
