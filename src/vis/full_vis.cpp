// The full pass: a depth-first walk per portal along chains of portals, each step clipping the
// next portal to what the first portal and the last one let through, and the first portal to
// what can still reach the next one.
#include "vis/full_vis.h"

#include <memory>
#include <vector>

#include "common/threads.h"

namespace {

// One step of a chain: what is left of the first portal and of the last portal passed, and the
// portals that may still be seen beyond.
struct ChainStep {
    VisWinding source;
    VisWinding pass;
    int pass_portal = 0;
    std::vector<uint64_t> might_see;
};

// The walk from one portal. The steps are kept between portals of one thread, so a walk makes
// no allocation once its depth has been reached before.
struct ChainWalk {
    const VisWorld* world = nullptr;
    int source_portal = 0;
    uint64_t* visible = nullptr;  // the source portal's row of full_portals
    std::vector<std::unique_ptr<ChainStep>> steps;
    std::vector<char> on_chain;  // per portal line: passed by the current chain

    ChainStep& Step(size_t depth) {
        while (steps.size() <= depth)
            steps.push_back(std::make_unique<ChainStep>());
        return *steps[depth];
    }
};

VisWorld* full_world = nullptr;
thread_local ChainWalk thread_walk;

bool TestBit(const uint64_t* row, int bit) {
    return (row[bit >> 6] >> (bit & 63)) & 1;
}

// Narrows next.might_see to what the previous step and the portal q may see; true when some of
// it is not yet known to be visible.
bool NarrowMightSee(const ChainWalk& walk, const ChainStep& previous, ChainStep& next, int q) {
    const uint64_t* beyond_q = walk.world->fast_portals.Row(q);
    int words = walk.world->fast_portals.RowWords();
    next.might_see.resize(static_cast<size_t>(words));
    uint64_t unknown = 0;
    for (int w = 0; w < words; w++) {
        next.might_see[static_cast<size_t>(w)] =
            previous.might_see[static_cast<size_t>(w)] & beyond_q[w];
        unknown |= next.might_see[static_cast<size_t>(w)] & ~walk.visible[w];
    }
    return unknown != 0;
}

// What of q the chain up to previous lets a line reach (next.pass), and what of the first
// portal such a line can come from (next.source); false when nothing is left of either.
bool ClipStep(const ChainWalk& walk, const ChainStep& previous, ChainStep& next, int q,
              size_t depth) {
    const VisWorld& world = *walk.world;
    const VisPortal& portal = world.portals[static_cast<size_t>(q)];
    const VisPortal& source = world.portals[static_cast<size_t>(walk.source_portal)];
    next.pass = portal.winding;
    if (!ClipToFront(next.pass, source.plane))
        return false;
    next.source = previous.source;
    if (!ClipToFront(next.source, FlippedPlane(portal.plane)))
        return false;
    if (depth == 0)
        return true;  // q is seen straight through the first portal
    const VisPortal& last = world.portals[static_cast<size_t>(previous.pass_portal)];
    if (!ClipToFront(next.pass, last.plane))
        return false;
    if (!ClipToSeparators(next.source, previous.pass, next.pass))
        return false;
    return ClipToSeparators(next.pass, previous.pass, next.source);
}

void WalkFrom(ChainWalk& walk, int cluster, size_t depth) {
    const VisWorld& world = *walk.world;
    for (int q : world.cluster_portals[static_cast<size_t>(cluster)]) {
        ChainStep& previous = walk.Step(depth);
        if (!TestBit(previous.might_see.data(), q) || walk.on_chain[static_cast<size_t>(q >> 1)])
            continue;
        ChainStep& next = walk.Step(depth + 1);
        bool more = NarrowMightSee(walk, previous, next, q);
        if (!more && TestBit(walk.visible, q))
            continue;
        if (!ClipStep(walk, previous, next, q, depth))
            continue;
        walk.visible[q >> 6] |= uint64_t{1} << (q & 63);
        if (!more)
            continue;
        next.pass_portal = q;
        walk.on_chain[static_cast<size_t>(q >> 1)] = 1;
        WalkFrom(walk, world.portals[static_cast<size_t>(q)].to_cluster, depth + 1);
        walk.on_chain[static_cast<size_t>(q >> 1)] = 0;
    }
}

void SeeFromPortal(int32_t index) {
    VisWorld& world = *full_world;
    ChainWalk& walk = thread_walk;
    walk.world = &world;
    walk.source_portal = index;
    walk.visible = world.full_portals.Row(index);
    // Every walk leaves on_chain clear again, so it is only made anew for another world.
    if (walk.on_chain.size() != world.portals.size() / 2 + 1)
        walk.on_chain.assign(world.portals.size() / 2 + 1, 0);
    ChainStep& first = walk.Step(0);
    const VisPortal& source = world.portals[static_cast<size_t>(index)];
    first.source = source.winding;
    first.pass = source.winding;
    first.pass_portal = index;
    const uint64_t* fast = world.fast_portals.Row(index);
    first.might_see.assign(fast, fast + world.fast_portals.RowWords());
    walk.on_chain[static_cast<size_t>(index >> 1)] = 1;
    WalkFrom(walk, source.to_cluster, 0);
    walk.on_chain[static_cast<size_t>(index >> 1)] = 0;
}

}  // namespace

void RunFullVis(VisWorld& world, bool show_progress) {
    int count = static_cast<int>(world.portals.size());
    world.full_portals = BitRows(count, count);
    full_world = &world;
    RunWorkItems(count, show_progress ? 1 : 0, SeeFromPortal);
    full_world = nullptr;
}
