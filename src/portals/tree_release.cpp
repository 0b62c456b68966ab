// Releasing the portals of a finished tree, and the whole tree.
#include "portals/tree_release.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "portals/portals.h"

static int SideInNode(const Portal* p, const TreeNode* node) {
    return p->adjacent[1] == node ? 1 : 0;
}

// Releases the portals of a node outside a subtree whose other side the subtree's walk has
// detached (in a whole tree only such a walk leaves a portal with one side), keeping the order
// of the others.
static void ReleaseDetachedPortals(TreeNode* node) {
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

void DeleteTree(Tree* tree) {
    DeleteTreePortals(tree->head_node);
    DeleteTreeNodes(tree->head_node);
    std::free(tree);
}
