// Matching a portal file to the compiled map: each portal is probed just off both faces of its
// polygon at a few points, and the world tree says which cluster holds each probe.
#include "vis/map_match.h"

#include "common/errors.h"
#include "mapfile/bspfile.h"

namespace {

// How far off a portal's plane the probes lie: well inside the thinnest leaf a map holds, and
// well clear of the rounding of the file's coordinates.
constexpr double PROBE_OFFSET = 0.25;
// Probes lie this far from the polygon's centre toward each corner.
constexpr double PROBE_TOWARD_CORNER = 0.5;

// The world leaves, by walking the tree from the world model's head node; fatal for a node or
// leaf number outside the tables.
template <typename Visit>
void VisitWorldLeaves(Visit visit) {
    if (nummodels < 1)
        FatalError("The compiled map has no world model");
    std::vector<int> stack{models[0].head_node};
    int steps = 0;
    while (!stack.empty()) {
        int n = stack.back();
        stack.pop_back();
        if (++steps > 2 * MAX_MAP_NODES + 2)
            FatalError("The compiled map's world tree loops");
        if (n < 0) {
            int leaf = -1 - n;
            if (leaf >= numleafs)
                FatalError("The compiled map's world tree names leaf %i of %i", leaf, numleafs);
            visit(leaf);
            continue;
        }
        if (n >= numnodes)
            FatalError("The compiled map's world tree names node %i of %i", n, numnodes);
        stack.push_back(nodes[n].children[1]);
        stack.push_back(nodes[n].children[0]);
    }
}

// Which way one probe pair says the portal faces: the cluster in front, or -2 for no answer.
struct ProbeAnswer {
    int front = -2;
    bool exact = false;  // both probes found the two named clusters
};

ProbeAnswer Probe(VisVec point, const VisPlane& plane, const PortalRecord& portal,
                  const std::vector<char>& in_leaves) {
    int a = portal.clusters[0];
    int b = portal.clusters[1];
    int front = PointCluster(point + plane.normal * PROBE_OFFSET);
    int back = PointCluster(point - plane.normal * PROBE_OFFSET);
    if (front == a && back == b)
        return {a, true};
    if (front == b && back == a)
        return {b, true};
    // A cluster of solid detail alone names no leaf; its side of the portal shows solid.
    if (front == a && back == -1 && !in_leaves[b])
        return {a, false};
    if (front == b && back == -1 && !in_leaves[a])
        return {b, false};
    if (front == -1 && back == a && !in_leaves[b])
        return {b, false};
    if (front == -1 && back == b && !in_leaves[a])
        return {a, false};
    return {};
}

// The cluster in front of the portal, or -2 when no probe places it on its clusters' boundary.
int FrontClusterOf(const PortalRecord& portal, const VisPlane& plane,
                   const std::vector<char>& in_leaves) {
    VisVec centre = WindingCentre(portal.winding);
    ProbeAnswer answer = Probe(centre, plane, portal, in_leaves);
    for (int i = 0; i < portal.winding.count && !answer.exact; i++) {
        VisVec toward = centre + (portal.winding.points[i] - centre) * PROBE_TOWARD_CORNER;
        ProbeAnswer more = Probe(toward, plane, portal, in_leaves);
        if (more.exact || answer.front == -2)
            answer = more;
    }
    return answer.front;
}

}  // namespace

int PointCluster(VisVec point) {
    int n = nummodels > 0 ? models[0].head_node : 0;
    for (int steps = 0; n >= 0; steps++) {
        if (n >= numnodes || steps > MAX_MAP_NODES)
            FatalError("The compiled map's world tree names node %i of %i", n, numnodes);
        const DiskNode& node = nodes[n];
        if (node.planenum < 0 || node.planenum >= numdiskplanes)
            FatalError("The compiled map's node %i names plane %i of %i", n, node.planenum,
                       numdiskplanes);
        const DiskPlane& p = diskplanes[node.planenum];
        double d = point.x * p.normal[0] + point.y * p.normal[1] + point.z * p.normal[2] - p.dist;
        n = d >= 0 ? node.children[0] : node.children[1];
    }
    int leaf = -1 - n;
    if (leaf >= numleafs)
        FatalError("The compiled map's world tree names leaf %i of %i", leaf, numleafs);
    return leafs[leaf].cluster < 0 ? -1 : leafs[leaf].cluster;
}

int MapClusterCount() {
    int count = 0;
    VisitWorldLeaves([&](int leaf) {
        if (leafs[leaf].cluster + 1 > count)
            count = leafs[leaf].cluster + 1;
    });
    return count;
}

std::vector<int> MatchPortalsToMap(const PortalFile& file, const char* portal_name,
                                   const char* map_name) {
    int map_clusters = MapClusterCount();
    if (map_clusters > file.cluster_count) {
        FatalError("%s has %i clusters, but the leaves of %s name %i: it belongs to another map",
                   portal_name, file.cluster_count, map_name, map_clusters);
    }
    std::vector<char> in_leaves(static_cast<size_t>(file.cluster_count), 0);
    VisitWorldLeaves([&](int leaf) {
        if (leafs[leaf].cluster >= 0)
            in_leaves[static_cast<size_t>(leafs[leaf].cluster)] = 1;
    });

    std::vector<int> front(file.portals.size(), -1);
    std::vector<char> touched(in_leaves);
    for (size_t i = 0; i < file.portals.size(); i++) {
        const PortalRecord& portal = file.portals[i];
        VisPlane plane;
        if (!WindingPlane(portal.winding, plane))
            continue;
        front[i] = FrontClusterOf(portal, plane, in_leaves);
        if (front[i] == -2) {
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
