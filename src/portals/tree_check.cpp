// The structural tree check: a walk over every node and the portals in its list.
#include "portals/tree_check.h"

#include <unordered_set>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "geometry/planes.h"
#include "portals/portals.h"

namespace {

// Walks a tree depth first from its head node and ends in a fatal error at the first broken rule,
// naming the stage that ran before. One TreeWalk carries the stage name and the set of visited
// nodes through the recursion. Each node has its portal list checked before its plane and
// children, as leaves hold portals too.
struct TreeWalk {
    const char* stage;
    bool windings_released;  // the portals gave their polygons back after the faces
    std::unordered_set<const TreeNode*> seen;
};

[[noreturn]] void TreeFault(const TreeWalk& walk, const char* fault) {
    FatalError("CheckTree after %s: %s", walk.stage, fault);
}

void CheckPortalsOf(const TreeWalk& walk, const TreeNode* node) {
    for (const Portal* p = node->portals; p != nullptr;) {
        if (p->adjacent[0] == nullptr || p->adjacent[1] == nullptr) {
            TreeFault(walk, "a portal is linked on one side only");
        }
        // The side that node is on also picks the link to follow: a node at adjacent[1] continues
        // through next_in[1].
        bool front = p->adjacent[0] == node;
        if (!front && p->adjacent[1] != node) {
            TreeFault(walk, "a portal in a node's list does not touch the node");
        }
        if (p->winding == nullptr && !walk.windings_released) {
            TreeFault(walk, "a portal has no winding");
        }
        p = p->next_in[front ? 0 : 1];
    }
}

void CheckNode(TreeWalk& walk, const TreeNode* node) {
    // Inserting before the descent makes a cycle end here instead of recursing forever.
    if (!walk.seen.insert(node).second) {
        TreeFault(walk, "a node is reached twice");
    }
    CheckPortalsOf(walk, node);
    if (node->planenum == -1) {
        if (node->children[0] != nullptr || node->children[1] != nullptr) {
            TreeFault(walk, "a leaf has a child");
        }
        return;
    }
    // Leaves (-1) have already returned; with numplanes 10, plane 8 passes while 9 and 10 fail.
    if (node->planenum < 0 || node->planenum >= numplanes || (node->planenum & 1) != 0) {
        TreeFault(walk, "a split plane is odd or outside the plane table");
    }
    if (node->children[0] == nullptr || node->children[1] == nullptr) {
        TreeFault(walk, "a node lacks a child");
    }
    CheckNode(walk, node->children[0]);
    CheckNode(walk, node->children[1]);
}

}  // namespace

void CheckTree(const Tree* tree, const char* stage) {
    TreeWalk walk{stage, tree->portal_windings_released, {}};
    if (tree->head_node == nullptr) {
        TreeFault(walk, "the tree has no root");
    }
    CheckNode(walk, tree->head_node);
    // The walk follows children only, so the outside node's list is checked separately.
    CheckPortalsOf(walk, &tree->outside_node);
}
