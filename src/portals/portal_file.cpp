// The portal file of the visibility tool: the world tree is portalized again down to its cluster
// nodes only, the clusters are numbered depth first, the portals between them are written as
// "PRT1" text, and every leaf's cluster goes into the leafs table of the compiled map.
#include "portals/portal_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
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

static void NumberClusters(TreeNode* node, PortalFileCounts& counts) {
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (!IsClusterNode(n)) {
            n->cluster = CLUSTER_ABOVE_CLUSTERS;
            return true;
        }
        if (IsSolidClusterNode(n)) {
            n->cluster = CLUSTER_SOLID;
            return false;
        }
        SetClusterOfSubtree(n, counts.clusters);
        counts.clusters++;
        counts.portals += CountVisPortals(n);
        return false;
    });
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

PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- WritePortalFile ---\n");
    PortalFileCounts counts;
    PortalizeCounts cut_counts;  // the tiny pieces dropped here are not reported

    DeleteTreePortals(tree->head_node);
    MakeOutsidePortals(tree);
    PortalizeToClusters(tree->head_node, cut_counts);
    NumberClusters(tree->head_node, counts);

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
    WritePortalRecords(tree->head_node, output.stream);
    FinishAtomicOutput(output);

    counts.leaf_clusters = StoreLeafClusters(tree->head_node, map);
    return counts;
}
