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

namespace {

// A tree joined from blocks, split into what the work items release, one per block, and what
// the calling thread releases around them.
//
// No two threads ever touch one portal or one node's list: a node below a block head lies in
// exactly one block subtree, and only that block's item reads or writes its list. A portal made
// inside a block (owner below the block head) has both sides in that block, so only that item
// detaches and frees it. Every other portal (owner a join node, or none: the outside portals) is
// only read by the items, never written: each item lists the ones it meets in its own seams
// entry, and the calling thread frees them once after the run has ended. The join nodes and the
// outside node are not touched until then either.
struct JoinedTreeRelease {
    std::vector<TreeNode*> block_heads;  // pre-order, front first
    std::vector<TreeNode*> join_nodes;
    std::vector<std::vector<Portal*>> seams;  // per block head; written by its item only
};

// The release in progress, set for the length of its run only: the dispatcher hands an item only
// its index.
JoinedTreeRelease* running_release = nullptr;

class ReleaseRunScope {
public:
    explicit ReleaseRunScope(JoinedTreeRelease* release) { running_release = release; }
    ~ReleaseRunScope() { running_release = nullptr; }
    ReleaseRunScope(const ReleaseRunScope&) = delete;
    ReleaseRunScope& operator=(const ReleaseRunScope&) = delete;
};

// Both sides of the portal lie in one block.
bool InsideOneBlock(const Portal* p) {
    return p->owner_node != nullptr && !p->owner_node->joins_blocks;
}

// The block heads and the join nodes above them, found from the head rather than taken from
// block_roots: pruning may merge a join node's children into it, and may already have released
// a block head that no portal touched.
JoinedTreeRelease SplitIntoBlocks(TreeNode* head) {
    JoinedTreeRelease release;
    std::vector<TreeNode*> stack{head};
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        if (!node->joins_blocks) {
            release.block_heads.push_back(node);
            continue;
        }
        release.join_nodes.push_back(node);
        // Pushed in reverse, so that the front child comes off the stack first.
        TreeNode* const below[4] = {node->pruned_children[1], node->pruned_children[0],
                                    node->children[1], node->children[0]};
        for (TreeNode* child : below) {
            if (child)
                stack.push_back(child);
        }
    }
    release.seams.resize(release.block_heads.size());
    return release;
}

// Releases a block subtree: the portals with both sides in it, then the former children of its
// pruned leaves, then its nodes. The portals it shares with another block or the outside are
// only listed in seams.
void ReleaseBlock(TreeNode* block_head, std::vector<Portal*>& seams) {
    std::vector<TreeNode*> pruned;
    ForEachNodeBottomUp(block_head, [&](TreeNode* n) {
        for (Portal* p = n->portals; p;) {
            const int s = SideInNode(p, n);
            Portal* next = p->next_in[s];
            if (!InsideOneBlock(p)) {
                seams.push_back(p);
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
    DeleteTreeNodes(block_head);
}

void ReleaseBlockOfRun(int32_t n) {
    JoinedTreeRelease& release = *running_release;
    const auto block = static_cast<size_t>(n);
    ReleaseBlock(release.block_heads[block], release.seams[block]);
}

// Lists the portals of a node outside every block and empties its list.
void TakeSeamPortals(TreeNode* node, std::vector<Portal*>& seams) {
    for (Portal* p = node->portals; p;) {
        seams.push_back(p);
        p = p->next_in[SideInNode(p, node)];
    }
    node->portals = nullptr;
}

// Returns the threads the block items ran on.
int DeleteJoinedTree(Tree* tree) {
    JoinedTreeRelease release = SplitIntoBlocks(tree->head_node);
    const auto block_count = static_cast<int32_t>(release.block_heads.size());
    {
        ReleaseRunScope scope(&release);
        RunWorkItems(block_count, 0, ReleaseBlockOfRun);
    }
    // A portal between two blocks was listed by both, one facing the outside or a join node
    // by its block and by that node.
    std::vector<Portal*> seams;
    for (const std::vector<Portal*>& listed : release.seams)
        seams.insert(seams.end(), listed.begin(), listed.end());
    TakeSeamPortals(&tree->outside_node, seams);
    for (TreeNode* node : release.join_nodes)
        TakeSeamPortals(node, seams);
    std::sort(seams.begin(), seams.end(), std::less<Portal*>());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    for (Portal* p : seams)
        DeletePortal(p);
    // Their children and former children were block heads or join nodes, all released here.
    for (TreeNode* node : release.join_nodes)
        ReleaseNode(node);
    return std::min(thread_count, block_count);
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
