// The directed portals of the visibility passes, made from the portal file's lines.
#include "vis/vis_world.h"

#include <bit>

#include "vis/portal_reader.h"

// Adds up whole 64-bit words, so bits past the row's own bit count are counted too. The result is
// right only while callers of Set keep to the row's range.
int BitRows::CountRow(int row) const {
    int count = 0;
    const uint64_t* words = Row(row);
    for (int w = 0; w < row_words_; w++)
        count += std::popcount(words[w]);
    return count;
}

VisWorld MakeVisWorld(const PortalFile& file, const std::vector<int>& front_cluster) {
    VisWorld world;
    world.cluster_count = file.cluster_count;
    world.cluster_portals.resize(static_cast<size_t>(file.cluster_count));
    world.portals.reserve(2 * file.portals.size());
    for (size_t i = 0; i < file.portals.size(); i++) {
        const PortalRecord& record = file.portals[i];
        int front = front_cluster[i];
        // A skipped line takes no portal numbers, so half a portal's number is its place among the
        // kept lines, not its line in the file.
        if (front < 0)
            continue;  // no area: no line passes it
        int back = record.clusters[0] == front ? record.clusters[1] : record.clusters[0];
        VisPortal into_front;
        WindingPlane(record.winding, into_front.plane);
        into_front.winding = record.winding;
        into_front.from_cluster = back;
        into_front.to_cluster = front;
        VisPortal into_back = into_front;
        into_back.plane = FlippedPlane(into_front.plane);
        into_back.from_cluster = front;
        into_back.to_cluster = back;
        // Both directions are added together, into_front at the even number, so portal ^ 1 still
        // finds the opposite side after skipped lines.
        world.portals.push_back(into_front);
        world.portals.push_back(into_back);
    }
    for (size_t p = 0; p < world.portals.size(); p++) {
        world.cluster_portals[static_cast<size_t>(world.portals[p].from_cluster)].push_back(
            static_cast<int>(p));
    }
    return world;
}
