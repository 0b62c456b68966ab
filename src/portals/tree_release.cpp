// Releasing the portals of a finished tree, and the whole tree.
#include "portals/tree_release.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_walk.h"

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

namespace {

// Levels of each block tree below its head that are released with the join nodes, so that a
// block that holds most of a map is still spread over several work items.
constexpr int SPLIT_LEVELS_PER_BLOCK = 3;

// A tree joined from blocks, cut into work subtrees that the work items release, one per item,
// and the upper nodes above them (the join nodes and the top levels of each block) that the
// calling thread releases afterwards.
//
// No two threads ever touch one portal or one node's list. A node below a work root lies in
// exactly one work subtree, and only that item reads or writes its list; the upper nodes and the
// outside node are touched by the calling thread alone, after the runs. A portal whose owner (the
// node whose split made it) lies in a work subtree has both sides in that subtree, so only that
// item detaches and frees it. Every other portal (owner an upper node, or none: the outside
// portals) is a seam, only read during the first run: one item lists it, and a second run frees
// it once every reader is done (the calling thread, which walks the outside and upper nodes'
// lists between the runs, among them). That item is the one holding the seam's side 0, or the
// one holding its only side in a work subtree; a seam with no side in a work subtree (between
// upper nodes and the outside node) is freed by the calling thread.
struct JoinedTreeRelease {
    const TreeNode* outside_node;
    std::vector<TreeNode*> work_roots;  // pre-order, front first
    std::vector<TreeNode*> upper_nodes;
    std::vector<const TreeNode*> upper_sorted;      // for the look-ups of the work items
    std::vector<std::vector<Portal*>> owned_seams;  // per work root, written by its item only

    bool InWorkSubtree(const TreeNode* node) const {
        return node != outside_node && !std::binary_search(upper_sorted.begin(), upper_sorted.end(),
                                                           node, std::less<const TreeNode*>());
    }
};

// The release in progress, set for the length of its runs only: the dispatcher hands an item only
// its index.
JoinedTreeRelease* running_release = nullptr;

bool HasNodesBelow(const TreeNode* node) {
    return node->children[0] || node->children[1] || node->pruned_children[0] ||
           node->pruned_children[1];
}

// Marks the node as joining blocks, so that the portals it made count as seams, and lists it with
// the upper nodes, which are released with the tree.
void MakeUpper(TreeNode* node, JoinedTreeRelease& release) {
    node->joins_blocks = true;
    release.upper_nodes.push_back(node);
}

// Pushes the children and former children of node, the front child to come off first.
void PushBelow(TreeNode* node, std::vector<TreeNode*>& stack) {
    TreeNode* const below[4] = {node->pruned_children[1], node->pruned_children[0],
                                node->children[1], node->children[0]};
    for (TreeNode* child : below) {
        if (child)
            stack.push_back(child);
    }
}

// The top levels of a block are upper nodes, the subtrees below them work roots.
void CutBlockByLevels(TreeNode* head, JoinedTreeRelease& release) {
    struct Pending {
        TreeNode* node;
        int levels_left;
    };
    std::vector<Pending> stack{{head, SPLIT_LEVELS_PER_BLOCK}};
    while (!stack.empty()) {
        const auto [node, levels_left] = stack.back();
        stack.pop_back();
        if (levels_left == 0 || !HasNodesBelow(node)) {
            release.work_roots.push_back(node);
            continue;
        }
        MakeUpper(node, release);
        std::vector<TreeNode*> below;
        PushBelow(node, below);
        for (TreeNode* child : below)
            stack.push_back({child, levels_left - 1});
    }
}

// The work roots and upper nodes, found from the head rather than taken from block_roots:
// pruning may merge a join node's children into it, and may already have released a block head
// that no portal touched. Each block's top levels are upper nodes too; with several threads and
// few blocks that hold nodes (a dense room), the blocks are cut by their node counts as the
// stages' pieces are, since a block's subtrees a few levels down differ widely in size.
JoinedTreeRelease CutIntoWorkSubtrees(Tree* tree) {
    JoinedTreeRelease release;
    release.outside_node = &tree->outside_node;
    std::vector<TreeNode*> heads;  // of the blocks, in pre-order
    std::vector<TreeNode*> stack{tree->head_node};
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        if (!node->joins_blocks) {
            heads.push_back(node);
            continue;
        }
        release.upper_nodes.push_back(node);
        PushBelow(node, stack);
    }
    const auto with_nodes = std::count_if(heads.begin(), heads.end(), HasNodesBelow);
    if (thread_count > 1 && with_nodes < TREE_PIECES_PER_THREAD * thread_count) {
        const TreePieces pieces = CutIntoEvenPieces(heads, thread_count);
        release.work_roots = pieces.roots;
        for (const TreeNode* node : pieces.upper_in_blocks)
            MakeUpper(const_cast<TreeNode*>(node), release);
    } else {
        for (TreeNode* head : heads)
            CutBlockByLevels(head, release);
    }
    release.upper_sorted.assign(release.upper_nodes.begin(), release.upper_nodes.end());
    std::sort(release.upper_sorted.begin(), release.upper_sorted.end(),
              std::less<const TreeNode*>());
    release.owned_seams.resize(release.work_roots.size());
    return release;
}

// Both sides of the portal lie in the work subtree that holds one of them.
bool InsideOneWorkSubtree(const Portal* p) {
    return p->owner_node != nullptr && !p->owner_node->joins_blocks;
}

// Releases a work subtree: the portals with both sides in it, then the former children of its
// pruned leaves, then its nodes. Of the seams it meets it lists those it is to free.
void ReleaseWorkSubtree(TreeNode* root, const JoinedTreeRelease& release,
                        std::vector<Portal*>& owned_seams) {
    std::vector<TreeNode*> pruned;
    ForEachNodeBottomUp(root, [&](TreeNode* n) {
        for (Portal* p = n->portals; p;) {
            const int s = SideInNode(p, n);
            Portal* next = p->next_in[s];
            if (!InsideOneWorkSubtree(p)) {
                if (s == 0 || !release.InWorkSubtree(p->adjacent[0]))
                    owned_seams.push_back(p);
            } else {
                p->adjacent[s] = nullptr;
                if (!p->adjacent[s ^ 1])
                    DeletePortal(p);
            }
            p = next;
        }
        n->portals = nullptr;
        if (n->pruned_children[0] || n->pruned_children[1])
            pruned.push_back(n);
    });
    for (TreeNode* n : pruned)
        ReleasePrunedChildren(n);
    DeleteTreeNodes(root);
}

void ReleaseWorkSubtreeOfRun(int32_t n) {
    JoinedTreeRelease& release = *running_release;
    const auto item = static_cast<size_t>(n);
    ReleaseWorkSubtree(release.work_roots[item], release, release.owned_seams[item]);
}

void ReleaseOwnedSeamsOfRun(int32_t n) {
    for (Portal* p : running_release->owned_seams[static_cast<size_t>(n)])
        DeletePortal(p);
}

// The seams with no side in a work subtree, from the lists of the outside and upper nodes, once
// each; the lists end empty.
std::vector<Portal*> TakeUnownedSeams(JoinedTreeRelease& release, TreeNode* outside_node) {
    std::vector<Portal*> seams;
    auto take = [&](TreeNode* node) {
        for (Portal* p = node->portals; p;) {
            const int s = SideInNode(p, node);
            if (!release.InWorkSubtree(p->adjacent[s ^ 1]))
                seams.push_back(p);
            p = p->next_in[s];
        }
        node->portals = nullptr;
    };
    take(outside_node);
    for (TreeNode* node : release.upper_nodes)
        take(node);
    // A seam between two of these nodes is in both lists.
    std::sort(seams.begin(), seams.end(), std::less<Portal*>());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    return seams;
}

// Returns the threads the work items ran on.
int DeleteJoinedTree(Tree* tree) {
    JoinedTreeRelease release = CutIntoWorkSubtrees(tree);
    const auto item_count = static_cast<int32_t>(release.work_roots.size());
    std::vector<Portal*> unowned_seams;
    {
        const RunPointerScope<JoinedTreeRelease> scope(running_release, &release);
        RunWorkItems(item_count, 0, ReleaseWorkSubtreeOfRun);
        // Before the second run: the outside and upper nodes' lists link the seams it frees.
        unowned_seams = TakeUnownedSeams(release, &tree->outside_node);
        RunWorkItems(item_count, 0, ReleaseOwnedSeamsOfRun);
    }
    for (Portal* p : unowned_seams)
        DeletePortal(p);
    // Their children and former children are work roots or upper nodes, all released by now.
    for (TreeNode* node : release.upper_nodes)
        ReleaseNode(node);
    return std::min(thread_count, item_count);
}

}  // namespace

int DeleteTree(Tree* tree) {
    int threads = 1;
    if (tree->block_root_count > 0 && tree->head_node) {
        threads = DeleteJoinedTree(tree);
    } else {
        DeleteTreePortals(tree->head_node);
        DeleteTreeNodes(tree->head_node);
    }
    std::free(tree);
    return threads;
}

namespace {

void ReleaseWinding(Portal* p) {
    FreeWinding(p->winding);
    p->winding = nullptr;
}

// The polygon release of one piece of a joined tree: the portals owned inside the piece go on its
// thread; those that join pieces (or face the outside) are read only, and listed by the piece
// that holds their side 0, for the calling thread.
struct PieceWindingRelease {
    const TreePieces* pieces;
    std::vector<std::vector<Portal*>>* joining;  // per piece, written by its item only
};
const PieceWindingRelease* running_winding_release = nullptr;

void ReleasePieceWindings(int32_t n) {
    const TreePieces& pieces = *running_winding_release->pieces;
    std::vector<Portal*>& joining = (*running_winding_release->joining)[static_cast<size_t>(n)];
    ForEachLeaf(pieces.roots[static_cast<size_t>(n)], [&pieces, &joining](TreeNode* leaf) {
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            if (p->owner_node != nullptr && !pieces.IsUpper(p->owner_node)) {
                ReleaseWinding(p);
            } else if (p->adjacent[0] == leaf) {
                joining.push_back(p);
            }
        }
    });
}

}  // namespace

int ReleasePortalWindings(Tree* tree) {
    tree->portal_windings_released = true;
    if (thread_count == -1)
        SetDefaultThreadCount();
    if (tree->block_root_count == 0 || thread_count == 1) {
        // Every portal has a side in a leaf of the tree: the outside portals' other side is the
        // outside node.
        ForEachLeaf(tree->head_node, [](TreeNode* leaf) {
            for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf))
                ReleaseWinding(p);
        });
        return 1;
    }
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    std::vector<std::vector<Portal*>> joining(pieces.roots.size());
    const PieceWindingRelease run{&pieces, &joining};
    {
        const RunPointerScope<const PieceWindingRelease> scope(running_winding_release, &run);
        RunWorkItems(static_cast<int32_t>(pieces.roots.size()), 0, ReleasePieceWindings);
    }
    // Every portal has its side 0 in a leaf, so each joining portal is listed exactly once.
    for (const std::vector<Portal*>& list : joining) {
        for (Portal* p : list)
            ReleaseWinding(p);
    }
    return std::max(1, std::min(thread_count, static_cast<int>(pieces.roots.size())));
}
