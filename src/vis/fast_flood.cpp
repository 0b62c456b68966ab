// The fast pass: a flood per portal over the front/back test alone.
#include "vis/fast_flood.h"

#include <vector>

#include "common/threads.h"

namespace {

// A corner must lie this far on its side to count: portals in one plane see nothing of each
// other, whatever the rounding of the file's coordinates.
constexpr double SIDE_EPSILON = 0.01;

// The world of the run in progress: the dispatcher hands each item to a plain function, which
// finds the world here. Set only while RunFastFlood runs.
VisWorld* flood_world = nullptr;

// The flood from one portal into its row of fast_portals.
void FloodFromPortal(int32_t index) {
    VisWorld& world = *flood_world;
    const VisPortal& source = world.portals[static_cast<size_t>(index)];
    std::vector<int> clusters{source.to_cluster};
    while (!clusters.empty()) {
        int cluster = clusters.back();
        clusters.pop_back();
        for (int q : world.cluster_portals[static_cast<size_t>(cluster)]) {
            if (world.fast_portals.Test(index, q))
                continue;
            if (!CanSeeThrough(source, world.portals[static_cast<size_t>(q)]))
                continue;
            world.fast_portals.Set(index, q);
            clusters.push_back(world.portals[static_cast<size_t>(q)].to_cluster);
        }
    }
}

bool SomeCornerBeyond(const VisWinding& w, const VisPlane& plane, double sign) {
    for (int i = 0; i < w.count; i++) {
        if (sign * PlaneDistance(plane, w.points[i]) > SIDE_EPSILON)
            return true;
    }
    return false;
}

}  // namespace

bool CanSeeThrough(const VisPortal& through, const VisPortal& seen) {
    return SomeCornerBeyond(seen.winding, through.plane, 1.0) &&
           SomeCornerBeyond(through.winding, seen.plane, -1.0);
}

void RunFastFlood(VisWorld& world) {
    int count = static_cast<int>(world.portals.size());
    world.fast_portals = BitRows(count, count);
    flood_world = &world;
    RunWorkItems(count, 0, FloodFromPortal);
    flood_world = nullptr;
}
