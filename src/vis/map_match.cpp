// Matching a portal file to the compiled map: a copy of each portal's polygon just off each face
// of it is split down the world tree, and the leaves it reaches say which clusters lie there.
#include "vis/map_match.h"

#include <algorithm>
#include <cmath>

#include "common/errors.h"
#include "mapfile/bspfile.h"

namespace {

// How far off a portal's plane the probes lie: well inside the thinnest leaf a map holds, and
// well clear of the rounding of the file's coordinates.
constexpr double PROBE_OFFSET = 0.25;
// The probe polygons are drawn in toward the portal's centre by this much of their size, so that
// near the portal's edges they do not reach into the leaves around the neighbouring portals.
constexpr double PROBE_SHRINK = 0.95;
// A piece of a probe polygon must reach this far across a node's plane to count on that side.
constexpr double PIECE_EPSILON = 0.01;

// The world leaves, by walking the tree from the world model's head node; fatal for a node or
// leaf number outside the tables.
template <typename Visit>
void VisitWorldLeaves(const CompiledMap& map, Visit visit) {
    if (map.nummodels < 1)
        FatalError("The compiled map has no world model");
    std::vector<int> stack{map.models[0].head_node};
    int steps = 0;
    while (!stack.empty()) {
        int n = stack.back();
        stack.pop_back();
        if (++steps > 2 * MAX_MAP_NODES + 2)
            FatalError("The compiled map's world tree loops");
        if (n < 0) {
            int leaf = -1 - n;
            if (leaf >= map.numleafs)
                FatalError("The compiled map's world tree names leaf %i of %i", leaf, map.numleafs);
            visit(leaf);
            continue;
        }
        if (n >= map.numnodes)
            FatalError("The compiled map's world tree names node %i of %i", n, map.numnodes);
        stack.push_back(map.nodes[n].children[1]);
        stack.push_back(map.nodes[n].children[0]);
    }
}

// Per node of the world tree: the one cluster that the non-solid leaves below it name, NO_CLUSTER
// when they name none, MANY_CLUSTERS when they name more.
constexpr int NO_CLUSTER = -1;
constexpr int MANY_CLUSTERS = -2;

int JoinClusters(int a, int b) {
    if (a == NO_CLUSTER)
        return b;
    if (b == NO_CLUSTER || a == b)
        return a;
    return MANY_CLUSTERS;
}

int SubtreeCluster(const CompiledMap& map, int n, std::vector<int>& node_cluster, int depth) {
    if (depth > MAX_MAP_NODES)
        FatalError("The compiled map's world tree loops");
    if (n < 0) {
        int leaf = -1 - n;
        if (leaf >= map.numleafs)
            FatalError("The compiled map's world tree names leaf %i of %i", leaf, map.numleafs);
        return map.leafs[leaf].cluster < 0 ? NO_CLUSTER : map.leafs[leaf].cluster;
    }
    if (n >= map.numnodes)
        FatalError("The compiled map's world tree names node %i of %i", n, map.numnodes);
    int front = SubtreeCluster(map, map.nodes[n].children[0], node_cluster, depth + 1);
    int back = SubtreeCluster(map, map.nodes[n].children[1], node_cluster, depth + 1);
    node_cluster[static_cast<size_t>(n)] = JoinClusters(front, back);
    return node_cluster[static_cast<size_t>(n)];
}

// How much of a probe polygon lies in leaves of one cluster: in its open leaves, and in solid
// leaves counted for it.
struct ClusterArea {
    int cluster = 0;
    double open = 0;
    double solid = 0;
};
using AreasUnder = std::vector<ClusterArea>;

double WindingArea(const VisWinding& w) {
    VisVec n;
    for (int i = 0; i < w.count; i++)
        n = n + Cross(w.points[i], w.points[(i + 1) % w.count]);
    return Length(n) / 2;
}

void AddArea(AreasUnder& areas, int cluster, double area, bool open) {
    auto it = std::find_if(areas.begin(), areas.end(),
                           [cluster](const ClusterArea& a) { return a.cluster == cluster; });
    if (it == areas.end()) {
        areas.push_back({cluster, 0, 0});
        it = areas.end() - 1;
    }
    (open ? it->open : it->solid) += area;
}

// The clusters that the polygon reaches, splitting it down the world tree. A solid leaf counts
// for the cluster of the nearest subtree around it that holds leaves of one cluster only: solid
// leaves keep no cluster number, yet a cluster holds solid leaves of its own (solid detail, and
// walls split off below the cluster's top node), and a portal may be covered by them on both
// faces. Pieces of no area are left out, as they lie on a leaf's boundary. SubtreeCluster has
// walked the same tree first, so its node and leaf numbers are known to be in range.
AreasUnder ClustersUnder(const CompiledMap& map, const VisWinding& polygon,
                         const std::vector<int>& node_cluster) {
    AreasUnder found;
    struct Piece {
        int node;
        int around;  // the cluster of the nearest subtree above that names any
        VisWinding winding;
    };
    std::vector<Piece> pending;
    int head = map.nummodels > 0 ? map.models[0].head_node : 0;
    int head_cluster = head >= 0 ? node_cluster[static_cast<size_t>(head)] : NO_CLUSTER;
    pending.push_back({head, head_cluster, polygon});
    while (!pending.empty()) {
        Piece piece = pending.back();
        pending.pop_back();
        if (piece.node < 0) {
            const DiskLeaf& leaf = map.leafs[-1 - piece.node];
            if (leaf.cluster >= 0)
                AddArea(found, leaf.cluster, WindingArea(piece.winding), true);
            else if (piece.around >= 0)
                AddArea(found, piece.around, WindingArea(piece.winding), false);
            continue;
        }
        const DiskNode& node = map.nodes[piece.node];
        if (node.planenum < 0 || node.planenum >= map.numdiskplanes)
            FatalError("The compiled map's node %i names plane %i of %i", piece.node, node.planenum,
                       map.numdiskplanes);
        const DiskPlane& p = map.diskplanes[node.planenum];
        VisPlane plane{{p.normal[0], p.normal[1], p.normal[2]}, p.dist};
        for (int side = 0; side < 2; side++) {
            int child = node.children[side];
            Piece next{child, piece.around, piece.winding};
            if (child >= 0 && node_cluster[static_cast<size_t>(child)] != NO_CLUSTER)
                next.around = node_cluster[static_cast<size_t>(child)];
            if (ClipToFront(next.winding, side == 0 ? plane : FlippedPlane(plane), -PIECE_EPSILON))
                pending.push_back(next);
        }
    }
    return found;
}

ClusterArea AreaOf(const AreasUnder& areas, int cluster) {
    for (const ClusterArea& a : areas) {
        if (a.cluster == cluster)
            return a;
    }
    return {cluster, 0, 0};
}

// Cluster boundaries lie on planes of the tree's nodes; a portal plane this close to one (in its
// normal, and in its distance from the origin) lies on it.
constexpr double SAME_NORMAL_EPSILON = 0.001;
constexpr double SAME_DIST_EPSILON = 0.1;

// The planes of the world tree's nodes, facing either way.
std::vector<VisPlane> NodePlanes(const CompiledMap& map) {
    std::vector<char> used(static_cast<size_t>(map.numdiskplanes), 0);
    for (int n = 0; n < map.numnodes; n++) {
        if (map.nodes[n].planenum >= 0 && map.nodes[n].planenum < map.numdiskplanes)
            used[static_cast<size_t>(map.nodes[n].planenum)] = 1;
    }
    std::vector<VisPlane> planes;
    for (int p = 0; p < map.numdiskplanes; p++) {
        if (!used[static_cast<size_t>(p)])
            continue;
        const DiskPlane& d = map.diskplanes[p];
        VisPlane plane{{d.normal[0], d.normal[1], d.normal[2]}, d.dist};
        planes.push_back(plane);
        planes.push_back(FlippedPlane(plane));
    }
    return planes;
}

bool OnANodePlane(const VisPlane& plane, const std::vector<VisPlane>& node_planes) {
    for (const VisPlane& p : node_planes) {
        if (std::fabs(p.dist - plane.dist) < SAME_DIST_EPSILON &&
            Length(p.normal - plane.normal) < SAME_NORMAL_EPSILON)
            return true;
    }
    return false;
}

// The portal's polygon drawn in a little toward its centre and moved off its plane by offset.
VisWinding ProbePolygon(const VisWinding& w, const VisPlane& plane, double offset) {
    VisWinding probe = w;
    VisVec centre = WindingCentre(w);
    for (int i = 0; i < w.count; i++) {
        VisVec in = centre + (w.points[i] - centre) * PROBE_SHRINK;
        probe.points[i] = in + plane.normal * offset;
    }
    return probe;
}

// The cluster in front of the portal, or -2 when the polygon does not lie between leaves of its
// two clusters. The side that more of the probes' area agrees with wins, open leaves before solid
// ones. A cluster of solid detail alone names no leaf: its side may show nothing at all.
int FrontClusterOf(const CompiledMap& map, const PortalRecord& portal, const VisPlane& plane,
                   const std::vector<char>& in_leaves, const std::vector<int>& node_cluster) {
    VisWinding front_probe = ProbePolygon(portal.winding, plane, PROBE_OFFSET);
    VisWinding back_probe = ProbePolygon(portal.winding, plane, -PROBE_OFFSET);
    AreasUnder front = ClustersUnder(map, front_probe, node_cluster);
    AreasUnder back = ClustersUnder(map, back_probe, node_cluster);
    double open_score[2] = {0, 0};
    double solid_score[2] = {0, 0};
    bool possible[2] = {false, false};
    for (int side = 0; side < 2; side++) {
        int a = portal.clusters[side];
        int b = portal.clusters[1 - side];
        ClusterArea in_front = AreaOf(front, a);
        ClusterArea behind = AreaOf(back, b);
        open_score[side] = in_front.open + behind.open;
        solid_score[side] = in_front.solid + behind.solid;
        bool front_found = in_front.open + in_front.solid > 0;
        bool back_found = behind.open + behind.solid > 0;
        possible[side] = (front_found && back_found) ||
                         (front_found && back.empty() && !in_leaves[static_cast<size_t>(b)]) ||
                         (back_found && front.empty() && !in_leaves[static_cast<size_t>(a)]);
    }
    if (!possible[0] && !possible[1])
        return -2;
    if (!possible[1])
        return portal.clusters[0];
    if (!possible[0])
        return portal.clusters[1];
    if (open_score[0] != open_score[1])
        return open_score[0] > open_score[1] ? portal.clusters[0] : portal.clusters[1];
    return solid_score[0] >= solid_score[1] ? portal.clusters[0] : portal.clusters[1];
}

}  // namespace

int PointCluster(const CompiledMap& map, VisVec point) {
    int n = map.nummodels > 0 ? map.models[0].head_node : 0;
    for (int steps = 0; n >= 0; steps++) {
        if (n >= map.numnodes || steps > MAX_MAP_NODES)
            FatalError("The compiled map's world tree names node %i of %i", n, map.numnodes);
        const DiskNode& node = map.nodes[n];
        if (node.planenum < 0 || node.planenum >= map.numdiskplanes)
            FatalError("The compiled map's node %i names plane %i of %i", n, node.planenum,
                       map.numdiskplanes);
        const DiskPlane& p = map.diskplanes[node.planenum];
        double d = point.x * p.normal[0] + point.y * p.normal[1] + point.z * p.normal[2] - p.dist;
        n = d >= 0 ? node.children[0] : node.children[1];
    }
    int leaf = -1 - n;
    if (leaf >= map.numleafs)
        FatalError("The compiled map's world tree names leaf %i of %i", leaf, map.numleafs);
    return map.leafs[leaf].cluster < 0 ? -1 : map.leafs[leaf].cluster;
}

int MapClusterCount(const CompiledMap& map) {
    int count = 0;
    VisitWorldLeaves(map, [&](int leaf) {
        if (map.leafs[leaf].cluster + 1 > count)
            count = map.leafs[leaf].cluster + 1;
    });
    return count;
}

std::vector<int> MatchPortalsToMap(const CompiledMap& map, const PortalFile& file,
                                   const char* portal_name, const char* map_name) {
    int map_clusters = MapClusterCount(map);
    if (map_clusters > file.cluster_count) {
        FatalError("%s has %i clusters, but the leaves of %s name %i: it belongs to another map",
                   portal_name, file.cluster_count, map_name, map_clusters);
    }
    std::vector<char> in_leaves(static_cast<size_t>(file.cluster_count), 0);
    VisitWorldLeaves(map, [&](int leaf) {
        if (map.leafs[leaf].cluster >= 0)
            in_leaves[static_cast<size_t>(map.leafs[leaf].cluster)] = 1;
    });

    std::vector<int> node_cluster(static_cast<size_t>(map.numnodes), NO_CLUSTER);
    SubtreeCluster(map, map.models[0].head_node, node_cluster, 0);
    std::vector<VisPlane> node_planes = NodePlanes(map);
    std::vector<int> front(file.portals.size(), -1);
    std::vector<char> touched(in_leaves);
    for (size_t i = 0; i < file.portals.size(); i++) {
        const PortalRecord& portal = file.portals[i];
        VisPlane plane;
        if (!WindingPlane(portal.winding, plane))
            continue;
        front[i] = FrontClusterOf(map, portal, plane, in_leaves, node_cluster);
        if (front[i] == -2 || !OnANodePlane(plane, node_planes)) {
            FatalError(
                "%s line %i: portal %zu between clusters %i and %i does not lie between "
                "leaves of those clusters in %s: it belongs to another map",
                portal_name, portal.line, i, portal.clusters[0], portal.clusters[1], map_name);
        }
        touched[static_cast<size_t>(portal.clusters[0])] = 1;
        touched[static_cast<size_t>(portal.clusters[1])] = 1;
    }
    // Every cluster of the file is a cluster of the map: named by a leaf, or a cluster of solid
    // detail that a portal of the map leads to.
    for (int c = 0; c < file.cluster_count; c++) {
        if (!touched[static_cast<size_t>(c)]) {
            FatalError(
                "%s has %i clusters, but cluster %i is in no leaf of %s and no portal "
                "leads to it: it belongs to another map",
                portal_name, file.cluster_count, c, map_name);
        }
    }
    return front;
}
