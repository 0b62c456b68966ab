// Releasing portals and nodes of finished trees, printing them, pruning solid sibling leaves and
// locating points.
#include "bsp/tree_maintenance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/thread_count.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "portals/portals.h"

int c_pruned_nodes = 0;

void ResetTreeMaintenance() {
    c_pruned_nodes = 0;
}

namespace {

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

void ReleaseNode(TreeNode* node) {
    DeleteBspBrushList(node->brushlist);
    for (Face* f = node->faces; f;) {
        Face* next = f->next;
        DeleteFace(f);
        f = next;
    }
    if (node->volume)
        DeleteBspBrush(node->volume);
    if (thread_count == 1)
        c_nodes--;
    std::free(node);
}

int SideInNode(const Portal* p, const TreeNode* node) {
    return p->adjacent[1] == node ? 1 : 0;
}

// Releases the portals of a node outside a subtree whose other side the subtree's walk has
// detached (in a whole tree only such a walk leaves a portal with one side), keeping the order
// of the others.
void ReleaseDetachedPortals(TreeNode* node) {
    Portal** link = &node->portals;
    while (Portal* p = *link) {
        const int side = SideInNode(p, node);
        if (p->adjacent[side ^ 1]) {
            link = &p->next_in[side];
            continue;
        }
        *link = p->next_in[side];
        DeletePortal(p);
    }
}

bool SubtreeHasPortals(TreeNode* node) {
    bool found = false;
    ForEachNodeBottomUp(node, [&](TreeNode* n) { found = found || n->portals != nullptr; });
    return found;
}

// Releases the former children a pruned leaf keeps (with everything below them).
void ReleasePrunedChildren(TreeNode* node) {
    for (TreeNode*& child : node->pruned_children) {
        if (!child)
            continue;
        DeleteTreeNodes(child);
        child = nullptr;
    }
}

void PruneNode(TreeNode* node) {
    TreeNode* front = node->children[0];
    TreeNode* back = node->children[1];
    if (!(front->contents & CONTENTS_SOLID) || !(back->contents & CONTENTS_SOLID))
        return;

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

    c_pruned_nodes++;
}

}  // namespace

void DeleteTreePortals(TreeNode* node) {
    if (!node)
        return;
    // Each portal is detached from a node of the subtree when the walk meets it there, and
    // released when it is met on its second side. Those left lead to nodes outside the subtree
    // (the outside node, or the rest of a tree), whose lists are filtered once at the end:
    // unlinking each portal from the far node's list when it is met walks a long list again for
    // every portal, which grows with the square of the portals on big maps. Former children of
    // pruned leaves are released last, as portals met early may still name them.
    std::vector<TreeNode*> far_nodes;
    std::vector<TreeNode*> pruned;
    ForEachNodeBottomUp(node, [&](TreeNode* n) {
        for (Portal* p = n->portals; p;) {
            const int s = SideInNode(p, n);
            Portal* next = p->next_in[s];
            p->adjacent[s] = nullptr;
            TreeNode* far = p->adjacent[s ^ 1];
            if (!far) {
                DeletePortal(p);
            } else if (far_nodes.empty() || far_nodes.back() != far) {
                far_nodes.push_back(far);
            }
            p = next;
        }
        n->portals = nullptr;
        if (n->pruned_children[0] || n->pruned_children[1])
            pruned.push_back(n);
    });
    // A far node met inside the subtree has an empty list by now.
    std::sort(far_nodes.begin(), far_nodes.end(), std::less<TreeNode*>());
    far_nodes.erase(std::unique(far_nodes.begin(), far_nodes.end()), far_nodes.end());
    for (TreeNode* far : far_nodes)
        ReleaseDetachedPortals(far);
    for (TreeNode* n : pruned)
        ReleasePrunedChildren(n);
}

void DeleteTreeNodes(TreeNode* node) {
    if (!node)
        return;
    ForEachNodeBottomUp(node, ReleaseNode);
}

void DeleteTree(Tree* tree) {
    DeleteTreePortals(tree->head_node);
    DeleteTreeNodes(tree->head_node);
    std::free(tree);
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

void PruneNodes(TreeNode* node) {
    VerbosePrint("--- PruneNodes ---\n");
    c_pruned_nodes = 0;
    // Bottom-up, so that merges cascade.
    ForEachNodeBottomUp(node, [](TreeNode* n) {
        if (n->planenum != -1)
            PruneNode(n);
    });
    VerbosePrint("%5i pruned nodes\n", c_pruned_nodes);
}
