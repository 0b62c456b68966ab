// The portal file of the visibility tool: the world tree (or, in the compile, a copy of its nodes
// down to the clusters, cut beside the later stages) is portalized again down to its cluster
// nodes only, the clusters are numbered depth first, the portals between them are written as
// "PRT1" text, and every leaf's cluster goes into the leafs table of the compiled map.
#include "portals/portal_file.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "portals/joined_tree_cut.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"

namespace {

// Cluster numbers of the nodes that are no cluster of their own.
constexpr int CLUSTER_ABOVE_CLUSTERS = -99;
constexpr int CLUSTER_SOLID = -1;

// A coordinate this close to a whole number is written as one.
constexpr double WHOLE_COORDINATE_EPSILON = 0.001;
// A portal whose winding faces away from its plane by more than this has its clusters swapped.
constexpr double SAME_FACING_DOT = 0.99;

// A leaf or a detail-split node ends the descent to the clusters.
bool IsClusterNode(const TreeNode* node) {
    return IsLeafNode(node) || node->detail_split;
}

bool IsSolid(const TreeNode* node) {
    return (node->contents & CONTENTS_SOLID) != 0;
}

// A cluster node is solid when every leaf below it is. An interior node keeps no contents of its
// own, and unless the tree was pruned a detail split can hold only solid leaves: such a node is
// no cluster, or its portals to solid neighbours would name cluster -1.
bool IsSolidClusterNode(const TreeNode* node) {
    return (SubtreeContents(node) & CONTENTS_SOLID) != 0;
}

int CountVisPortals(const TreeNode* cluster_node) {
    int count = 0;
    for (const Portal* p = cluster_node->portals; p; p = NextPortalInNode(p, cluster_node)) {
        if (p->adjacent[0] == cluster_node && Portal_VisPasses(p))
            count++;
    }
    return count;
}

void WritePortalLine(std::FILE* file, const Portal* p) {
    const Winding* w = p->winding;
    Vec3 normal;
    float dist;
    WindingPlane(w, normal, dist);
    int front = p->adjacent[0]->cluster;
    int back = p->adjacent[1]->cluster;
    if (static_cast<double>(Vec3Dot(p->plane.normal, normal)) < SAME_FACING_DOT) {
        std::fprintf(file, "%i %i %i ", w->numpoints, back, front);
    } else {
        std::fprintf(file, "%i %i %i ", w->numpoints, front, back);
    }
    for (int i = 0; i < w->numpoints; i++) {
        std::fprintf(file, "(");
        WritePortalCoordinate(file, w->p[i].x);
        WritePortalCoordinate(file, w->p[i].y);
        WritePortalCoordinate(file, w->p[i].z);
        std::fprintf(file, ") ");
    }
    std::fprintf(file, "\n");
}

}  // namespace

static void PortalizeToClusters(TreeNode* node, PortalizeCounts& counts) {
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsClusterNode(n))
            return false;
        CreateNodePortal(n, counts);
        SplitPortalsToChildren(n, counts);
        return true;
    });
}

static void SetClusterOfSubtree(TreeNode* node, int cluster) {
    VisitPreOrder(node, [cluster](TreeNode* n) {
        if (IsLeafNode(n)) {
            n->cluster = IsSolid(n) ? CLUSTER_SOLID : cluster;
            return false;
        }
        n->cluster = cluster;
        return true;
    });
}

// Numbers the clusters depth first; returns their count.
static int NumberClusters(TreeNode* node) {
    int clusters = 0;
    VisitPreOrder(node, [&clusters](TreeNode* n) {
        if (!IsClusterNode(n)) {
            n->cluster = CLUSTER_ABOVE_CLUSTERS;
            return true;
        }
        if (IsSolidClusterNode(n)) {
            n->cluster = CLUSTER_SOLID;
            return false;
        }
        SetClusterOfSubtree(n, clusters);
        clusters++;
        return false;
    });
    return clusters;
}

// The portal lines WritePortalRecords writes below node.
static int CountClusterPortals(TreeNode* node) {
    int portals = 0;
    VisitPreOrder(node, [&portals](TreeNode* n) {
        if (!IsClusterNode(n))
            return true;
        if (!IsSolidClusterNode(n))
            portals += CountVisPortals(n);
        return false;
    });
    return portals;
}

void WritePortalCoordinate(std::FILE* file, float value) {
    float rounded = RoundToNearest(value);
    if (std::fabs(static_cast<double>(value) - rounded) < WHOLE_COORDINATE_EPSILON) {
        std::fprintf(file, "%i ", static_cast<int>(rounded));
    } else {
        std::fprintf(file, "%f ", value);
    }
}

void WritePortalRecords(TreeNode* node, std::FILE* file) {
    VisitPreOrder(node, [file](TreeNode* n) {
        if (!IsClusterNode(n))
            return true;
        if (IsSolidClusterNode(n))
            return false;
        for (const Portal* p = n->portals; p; p = NextPortalInNode(p, n)) {
            if (p->winding && p->adjacent[0] == n && Portal_VisPasses(p))
                WritePortalLine(file, p);
        }
        return false;
    });
}

// Returns the number of leaf records that received a cluster.
static int StoreLeafClusters(TreeNode* node, CompiledMap& map) {
    int record = 1;
    VisitPreOrder(node, [&record, &map](TreeNode* n) {
        if (!IsLeafNode(n))
            return true;
        // The emitter wrote the leaves of this tree from record 1 in this order; a tree with more
        // leaves than records would be a fault of ours, and must not write past the table.
        if (record >= map.numleafs) {
            FatalError("StoreLeafClusters_r: leaf %i was never emitted", record);
        }
        map.leafs[record].cluster = static_cast<int16_t>(n->cluster);
        record++;
        return false;
    });
    return record - 1;
}

// Portalize the inside of every cluster (not part of the compile).
static void PortalizeSubtree(TreeNode* node, PortalizeCounts& counts) {
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsLeafNode(n))
            return false;
        CreateNodePortal(n, counts);
        SplitPortalsToChildren(n, counts);
        return true;
    });
}

void PortalizeInsideClusters(TreeNode* node) {
    PortalizeCounts counts;
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsLeafNode(n))
            return false;
        if (!n->detail_split)
            return true;
        PortalizeSubtree(n, counts);
        return false;
    });
}

// Writes the file of the clusters numbered below cut_head, with its portals; then numbers the
// clusters of tree, whose leaves the emitter wrote, and stores them into the leaf records.
static PortalFileCounts WriteClusterPortals(TreeNode* cut_head, Tree* tree, CompiledMap& map) {
    PortalFileCounts counts;
    counts.clusters = NumberClusters(cut_head);
    counts.portals = CountClusterPortals(cut_head);

    std::string path = std::string(source_name) + ".prt";
    std::printf("writing %s\n", path.c_str());
    AtomicOutput output;
    if (!TryBeginAtomicOutput(output, path.c_str()))
        FatalError("Error opening %s: %s", path.c_str(), std::strerror(errno));

    std::fprintf(output.stream, "%s\n", "PRT1");
    std::fprintf(output.stream, "%i\n", counts.clusters);
    std::fprintf(output.stream, "%i\n", counts.portals);
    VerbosePrint("%5i visclusters\n", counts.clusters);
    VerbosePrint("%5i visportals\n", counts.portals);
    WritePortalRecords(cut_head, output.stream);
    FinishAtomicOutput(output);

    if (tree->head_node != cut_head) {
        [[maybe_unused]] const int tree_clusters = NumberClusters(tree->head_node);
        assert(tree_clusters == counts.clusters && "the cut's skeleton differs from the tree");
    }
    counts.leaf_clusters = StoreLeafClusters(tree->head_node, map);
    return counts;
}

PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- WritePortalFile ---\n");
    PortalizeCounts cut_counts;  // the tiny pieces dropped here are not reported

    DeleteTreePortals(tree->head_node);
    MakeOutsidePortals(tree);
    PortalizeToClusters(tree->head_node, cut_counts);
    return WriteClusterPortals(tree->head_node, tree, map);
}

namespace {

// What a node of the tree is to the cluster cut once pruning has run, if it will: pruning merges
// every node whose leaves are all solid into one solid leaf, bottom up.
struct SkeletonNodeFacts {
    int contents = 0;     // SubtreeContents of the node as pruning leaves it
    bool merged = false;  // pruning makes the node a leaf
};

// Every node of the tree in pre-order (children[0]'s subtree before children[1]'s), with where
// its subtree ends in that order and its facts. A node's front child follows it; its back child
// starts where the front child's subtree ends.
struct SkeletonFacts {
    std::vector<const TreeNode*> nodes;
    std::vector<int> subtree_end;
    std::vector<SkeletonNodeFacts> facts;
};

// One walk lists the nodes; the subtree ends and the facts are then filled walking the list
// backwards, which meets a node's children before it.
SkeletonFacts GatherSkeletonFacts(const TreeNode* head, bool pruned) {
    SkeletonFacts s;
    VisitPreOrder(head, [&s](const TreeNode* n) {
        s.nodes.push_back(n);
        return true;
    });
    const int count = static_cast<int>(s.nodes.size());
    s.subtree_end.resize(count);
    s.facts.resize(count);
    for (int i = count - 1; i >= 0; i--) {
        const TreeNode* n = s.nodes[i];
        SkeletonNodeFacts& f = s.facts[i];
        if (IsLeafNode(n)) {
            s.subtree_end[i] = i + 1;
            f.contents = n->contents;
            continue;
        }
        const int front_index = i + 1;
        const int back_index = s.subtree_end[front_index];
        s.subtree_end[i] = s.subtree_end[back_index];
        const SkeletonNodeFacts& front = s.facts[front_index];
        const SkeletonNodeFacts& back = s.facts[back_index];
        // Pruning tests the children's own contents: a leaf's, or the solid of a merged node
        // (other interior nodes keep none).
        const bool front_solid = (IsLeafNode(s.nodes[front_index]) || front.merged) &&
                                 (front.contents & CONTENTS_SOLID) != 0;
        const bool back_solid = (IsLeafNode(s.nodes[back_index]) || back.merged) &&
                                (back.contents & CONTENTS_SOLID) != 0;
        if (pruned && front_solid && back_solid) {
            f.merged = true;
            f.contents = CONTENTS_SOLID;
            continue;
        }
        // As SubtreeContents: the union of the leaves' bits, solid only when all are.
        f.contents = (front.contents | back.contents) & ~CONTENTS_SOLID;
        if (front.contents & back.contents & CONTENTS_SOLID)
            f.contents |= CONTENTS_SOLID;
    }
    return s;
}

// Copies the tree's nodes down to its cluster nodes, each cluster node as a leaf holding the
// contents SubtreeContents gives it, so the cut sees the clusters as it would on the tree.
Tree* CopyClusterSkeleton(const Tree* tree, bool pruned) {
    const SkeletonFacts s = GatherSkeletonFacts(tree->head_node, pruned);
    Tree* copy = NewTree();
    copy->mins = tree->mins;
    copy->maxs = tree->maxs;
    struct Step {
        int index;         // into s.nodes
        TreeNode* parent;  // the copy of s.nodes[parent_index], none for the head
        int parent_index;
        int side;
    };
    std::vector<Step> stack{{0, nullptr, -1, 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const TreeNode* n = s.nodes[step.index];
        const SkeletonNodeFacts& f = s.facts[step.index];
        TreeNode* c = NewTreeNode();
        // The nodes that join the blocks link no parents (a block's head has none), and a
        // node's winding is clipped by its linked ancestors only: the copy links as the tree.
        if (n->parent) {
            assert(step.parent && n->parent == s.nodes[step.parent_index]);
            c->parent = step.parent;
        }
        if (step.parent) {
            step.parent->children[step.side] = c;
        } else {
            copy->head_node = c;
        }
        if (IsLeafNode(n) || n->detail_split || f.merged) {
            c->planenum = -1;
            c->contents = f.contents;
            continue;
        }
        c->planenum = n->planenum;
        c->joins_blocks = n->joins_blocks;
        const int front_index = step.index + 1;
        stack.push_back({s.subtree_end[front_index], c, step.index, 1});
        stack.push_back({front_index, c, step.index, 0});
    }
    // The copy of a joined tree is cut piece by piece as the tree was (a join node that pruning
    // merges is a leaf of the copy, and so a piece of its own).
    if (tree->block_root_count > 0)
        ListBlockRoots(copy);
    return copy;
}

}  // namespace

ClusterPortalCut::ClusterPortalCut(const Tree* tree, bool pruned)
    : skeleton_(CopyClusterSkeleton(tree, pruned)) {}

void ClusterPortalCut::StartInBackground() {
    // One thread keeps the winding and portal counts, which are not made for two: the cut then
    // runs when the file is written.
    if (thread_count == 1 || state_ != CutState::NOT_STARTED)
        return;
    Tree* skeleton = skeleton_;
    task_.Start([skeleton] { CutClusterPortals(skeleton, false); });
    state_ = CutState::RUNNING;
}

ClusterPortalCut::~ClusterPortalCut() {
    // An error of the cut is dropped here: the destructor may run while another unwinds.
    try {
        task_.Join();
    } catch (...) {
    }
    Release();
}

int ClusterPortalCut::CutClusterPortals(Tree* skeleton, bool on_workers) {
    PortalizeCounts cut_counts;  // the tiny pieces dropped here are not reported
    MakeOutsidePortals(skeleton);
    // Every cluster node of the copy is a leaf, so the cut of the whole copy is the cut down to
    // the clusters.
    if (on_workers && thread_count > 1 && skeleton->block_root_count > 0)
        return CutJoinedTreePortals(skeleton, cut_counts);
    PortalizeToClusters(skeleton->head_node, cut_counts);
    return 1;
}

Tree* ClusterPortalCut::Finish() {
    assert(skeleton_ != nullptr && "the copy was released or taken");
    if (state_ == CutState::RUNNING) {
        state_ = CutState::DONE;
        task_.Join();
    } else if (state_ == CutState::NOT_STARTED) {
        state_ = CutState::DONE;
        cut_threads_ = CutClusterPortals(skeleton_, true);
    }
    return skeleton_;
}

void ClusterPortalCut::Release() {
    task_.Join();
    if (skeleton_ != nullptr)
        DeleteTree(skeleton_);
    skeleton_ = nullptr;
}

Tree* ClusterPortalCut::TakeSkeleton() {
    task_.Join();
    return std::exchange(skeleton_, nullptr);
}

PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map, ClusterPortalCut& cut) {
    VerbosePrint("--- WritePortalFile ---\n");
    Tree* skeleton = cut.Finish();
    PortalFileCounts counts = WriteClusterPortals(skeleton->head_node, tree, map);
    counts.cut_threads = cut.CutThreads();
    return counts;
}
