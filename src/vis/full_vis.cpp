// The full pass: a depth-first walk per portal along chains of portals, each step clipping the
// next portal to what the first portal and the last one let through, and the first portal to
// what can still reach the next one.
#include "vis/full_vis.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/thread_count.h"
#include "common/threads.h"

namespace {

// One step of a chain: what is left of the first portal and of the last portal passed, and the
// portals that may still be seen beyond.
struct ChainStep {
    VisWinding source;
    VisWinding pass;
    int pass_portal = 0;
    std::vector<uint64_t> might_see;
    // The separators of source and pass, found when the first portal beyond needs them.
    std::vector<VisPlane> separators;
    bool separators_found = false;
};

struct FullPass;

// The walk from one portal. The steps are kept between the portals of one thread, so a walk
// makes no allocation once its depth has been reached before.
struct ChainWalk {
    const FullPass* pass = nullptr;  // the run the walk belongs to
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

// Portals are seen from in waves, those with the fewest portals in their flood first. A walk uses
// the full row of a portal from an earlier wave in place of its flood row: every line through
// that portal is in it, and it is much narrower, so later walks end much sooner. Each wave reads
// only rows finished before it starts, which keeps the result the same at any thread count.
constexpr int FULL_PASS_WAVES = 32;

// One run of the pass, a local of RunFullVis.
struct FullPass {
    VisWorld* world = nullptr;
    std::vector<int> order;    // portals by wave
    std::vector<int> wave_of;  // per portal
    int wave = 0;              // the wave being seen from
    int wave_start = 0;        // its first entry of order
    int wave_items = 0;        // its number of entries
    // One walk per worker thread, kept over all waves of the run.
    std::vector<ChainWalk> thread_walks = std::vector<ChainWalk>(MAX_THREADS);
};

// The run in progress: the dispatcher hands the worker threads a plain function, so they find
// the run here. Set only while RunFullVis runs.
FullPass* full_pass = nullptr;

// The narrowest row known for the portals beyond q.
const uint64_t* BeyondRow(const FullPass& pass, const VisWorld& world, int q) {
    if (pass.wave_of[static_cast<size_t>(q)] < pass.wave)
        return world.full_portals.Row(q);
    return world.fast_portals.Row(q);
}

bool TestBit(const uint64_t* row, int bit) {
    return (row[bit >> 6] >> (bit & 63)) & 1;
}

// Narrows next.might_see to what the previous step and the portal q may see; true when some of
// it is not yet known to be visible.
bool NarrowMightSee(const ChainWalk& walk, const ChainStep& previous, ChainStep& next, int q) {
    const uint64_t* beyond_q = BeyondRow(*walk.pass, *walk.world, q);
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
// portal such a line can come from (next.source, cut to behind q only: clipping it by the
// separators of q and the pass as well tightens the result by about one per cent and takes
// three times as long); false when nothing is left of either. The
// separators of the step before q serve every portal out of its cluster: they are found once,
// from the source as it was before q clipped it, which only lets more through.
bool ClipStep(const ChainWalk& walk, ChainStep& previous, ChainStep& next, int q, size_t depth) {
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
    if (!previous.separators_found) {
        FindSeparators(previous.source, previous.pass, previous.separators);
        previous.separators_found = true;
    }
    if (!ClipToPlanes(next.pass, previous.separators))
        return false;
    return true;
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
        next.separators_found = false;
        walk.on_chain[static_cast<size_t>(q >> 1)] = 1;
        WalkFrom(walk, world.portals[static_cast<size_t>(q)].to_cluster, depth + 1);
        walk.on_chain[static_cast<size_t>(q >> 1)] = 0;
    }
}

void SeeFromPortal(const FullPass& pass, VisWorld& world, ChainWalk& walk, int32_t index) {
    walk.pass = &pass;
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

// The largest floods of a wave are handed out first, so that no long walk starts last and keeps
// one thread busy while the others wait for the next wave.
void SeeFromWaveItems(int32_t thread_number) {
    FullPass& pass = *full_pass;
    ChainWalk& walk = pass.thread_walks[static_cast<size_t>(thread_number)];
    int last = pass.wave_start + pass.wave_items - 1;
    for (int32_t item = NextWorkIndex(); item != -1; item = NextWorkIndex())
        SeeFromPortal(pass, *pass.world, walk, pass.order[static_cast<size_t>(last - item)]);
}

std::vector<int> PortalsByFloodSize(const VisWorld& world) {
    std::vector<int> order(world.portals.size());
    std::vector<int> flood(world.portals.size());
    for (size_t p = 0; p < order.size(); p++) {
        order[p] = static_cast<int>(p);
        flood[p] = world.fast_portals.CountRow(static_cast<int>(p));
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return flood[static_cast<size_t>(a)] < flood[static_cast<size_t>(b)];
    });
    return order;
}

}  // namespace

void RunFullVis(VisWorld& world, bool show_progress) {
    int count = static_cast<int>(world.portals.size());
    world.full_portals = BitRows(count, count);
    FullPass pass;
    pass.world = &world;
    pass.order = PortalsByFloodSize(world);
    pass.wave_of.assign(static_cast<size_t>(count), 0);
    int wave_size = (count + FULL_PASS_WAVES - 1) / FULL_PASS_WAVES;
    for (int i = 0; i < count; i++)
        pass.wave_of[static_cast<size_t>(pass.order[static_cast<size_t>(i)])] = i / wave_size;
    if (thread_count == -1)
        SetDefaultThreadCount();
    full_pass = &pass;
    struct EndRun {
        ~EndRun() { full_pass = nullptr; }
    } end_run;

    auto start = std::chrono::steady_clock::now();
    int tenths_shown = -1;
    for (pass.wave = 0; pass.wave * wave_size < count; pass.wave++) {
        pass.wave_start = pass.wave * wave_size;
        int items = std::min(wave_size, count - pass.wave_start);
        pass.wave_items = items;
        // The walks print nothing, so the workers take the items themselves, each with the walk
        // of its thread.
        RunWorkers(items, 0, SeeFromWaveItems);
        int tenths = 10 * (pass.wave_start + items) / count;
        for (; show_progress && tenths_shown < tenths && tenths_shown < 9; tenths_shown++) {
            std::printf("%i...", tenths_shown + 1);
            std::fflush(stdout);
        }
    }
    if (show_progress) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(" (%i)\n", static_cast<int>(seconds));
    }
}
