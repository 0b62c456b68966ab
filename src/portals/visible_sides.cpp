// Visible sides: for each portal between leaves of visibly different contents, the map brush side
// that lies on the portal's plane is found, kept in the portal and marked visible. Face making
// uses the side found; the second build of the world prefers visible sides as splits.
#include "portals/visible_sides.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/mathlib.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

namespace {

// A side that can hold a face: not a bevel, and textured.
bool IsCandidateSide(const BrushSide* side) {
    return !side->bevel && side->texinfo != TEXINFO_NONE;
}

struct SideSearch {
    int target;  // even plane number of the portal's owner
    BrushSide* best = nullptr;
    float best_dot = 0.0f;
    bool exact = false;
};

// Looks through the sides of one map brush; true once an exact plane match ends the search.
bool SearchBrushSides(const MapBrush* brush, SideSearch& search) {
    const Vec3& target_normal = planes[search.target].normal;
    for (int i = 0; i < brush->numsides; i++) {
        BrushSide* side = &brush->sides[i];
        if (!IsCandidateSide(side))
            continue;
        int even = side->planenum & ~1;
        if (even == search.target) {
            search.best = side;
            search.exact = true;
            return true;
        }
        float dot = Vec3Dot(planes[even].normal, target_normal);
        if (dot > search.best_dot) {
            search.best_dot = dot;
            search.best = side;
        }
    }
    return false;
}

void WarnSideNotFound(const Portal* p) {
    if (p->winding == nullptr) {
        VerboseRepeatedWarning("WARNING: side not found for portal",
                               "WARNING: side not found for portal\n");
        return;
    }
    Vec3 center;
    WindingCenter(p->winding, center);
    VerboseRepeatedWarning("WARNING: side not found for portal",
                           "WARNING: side not found for portal: at (%.0f %.0f %.0f)\n", center.x,
                           center.y, center.z);
}

}  // namespace

void FindPortalBrushSide(Portal* p) {
    int vis = LowestVisibleContent(p->adjacent[0]->contents ^ p->adjacent[1]->contents);
    if (!vis)
        return;

    SideSearch search;
    search.target = p->owner_node->planenum;
    for (int j = 0; j < 2 && !search.exact; j++) {
        for (const BspBrush* b = p->adjacent[j]->brushlist; b; b = b->next) {
            const MapBrush* brush = b->map_brush;
            if (!(brush->contents & vis))
                continue;
            if (SearchBrushSides(brush, search))
                break;
        }
    }
    if (!search.best)
        WarnSideNotFound(p);
    p->side_searched = 1;
    p->brush_side = search.best;
}

void MarkLeafVisibleSides(TreeNode* node) {
    ForEachLeaf(node, [](TreeNode* leaf) {
        if (leaf->contents == 0)
            return;
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            if (!p->owner_node)
                continue;
            if (!p->side_searched)
                FindPortalBrushSide(p);
            if (p->brush_side)
                p->brush_side->visible = 1;
        }
    });
}

namespace {

// What the walk of one block leaves for the calling thread. A portal owned inside the block is
// searched on the block's thread; a portal that joins blocks is only noted, in the order met, as
// the block on its other side may meet it at the same time. What the walk prints is cut into
// pieces at those notes, so the searches of the joining portals can print in between.
struct BlockSideWalk {
    struct Segment {
        std::vector<Portal*> joins_before;  // joining portals met before the output
        ConsoleCapture output;
    };
    std::vector<Segment> segments;
};

// A map brush cut into several blocks has sides that the portals of more than one block lie on,
// so the blocks mark them with atomic stores.
void MarkSideVisible(BrushSide* side) {
    std::atomic_ref<int32_t>(side->visible).store(1, std::memory_order_relaxed);
}

// The block walks of the run in progress, one per block head: the dispatcher hands an item only
// its index.
std::vector<BlockSideWalk>* running_walks = nullptr;
const Tree* running_tree = nullptr;

void NoteJoiningPortal(BlockSideWalk& walk, Portal* p) {
    if (!walk.segments.back().output.pieces.empty()) {
        walk.segments.emplace_back();
        SetThreadCapture(&walk.segments.back().output);
    }
    walk.segments.back().joins_before.push_back(p);
}

void WalkBlockSides(TreeNode* block_root, BlockSideWalk& walk) {
    walk.segments.emplace_back();
    ConsoleCapture* item_capture = SetThreadCapture(&walk.segments.back().output);
    ForEachLeaf(block_root, [&walk](TreeNode* leaf) {
        if (leaf->contents == 0)
            return;
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            if (!p->owner_node)
                continue;
            if (p->owner_node->joins_blocks) {
                NoteJoiningPortal(walk, p);
                continue;
            }
            if (!p->side_searched)
                FindPortalBrushSide(p);
            if (p->brush_side)
                MarkSideVisible(p->brush_side);
        }
    });
    SetThreadCapture(item_capture);
}

void WalkBlockSidesOfRun(int32_t n) {
    WalkBlockSides(running_tree->block_roots[n], (*running_walks)[static_cast<size_t>(n)]);
}

// Sets the run in progress for its length only; a fatal error that unwinds it (tests) leaves
// none behind.
class SideWalkScope {
public:
    SideWalkScope(const Tree* tree, std::vector<BlockSideWalk>* walks) {
        running_tree = tree;
        running_walks = walks;
    }
    ~SideWalkScope() {
        running_tree = nullptr;
        running_walks = nullptr;
    }
    SideWalkScope(const SideWalkScope&) = delete;
    SideWalkScope& operator=(const SideWalkScope&) = delete;
};

// The walk of one piece prints as the walk of the whole tree would. That walk meets the leaves of
// a block one after another, the blocks in the pre-order of their heads (the order of the walks),
// and searches a joining portal where it first meets it, which is where the block walk that
// meets it first noted it: so the notes are replayed in their place, and a portal already
// searched from the block before is only marked again.
void FinishBlockSideWalk(BlockSideWalk& walk) {
    for (BlockSideWalk::Segment& segment : walk.segments) {
        for (Portal* p : segment.joins_before) {
            if (!p->side_searched)
                FindPortalBrushSide(p);
            if (p->brush_side)
                p->brush_side->visible = 1;
        }
        ReplayCapture(segment.output);
    }
}

// The threads a run over the blocks of the tree used (thread_count is decided by then).
int BlockWorkThreads(const Tree* tree) {
    return std::max(1, std::min(thread_count, tree->block_root_count));
}

// Marks the sides of a tree joined from blocks: the interior of each block on the worker threads,
// then the portals between blocks on the calling thread.
int MarkBlockVisibleSides(const Tree* tree) {
    std::vector<BlockSideWalk> walks(static_cast<size_t>(tree->block_root_count));
    {
        SideWalkScope scope(tree, &walks);
        RunWorkItems(tree->block_root_count, 0, WalkBlockSidesOfRun);
    }
    for (BlockSideWalk& walk : walks)
        FinishBlockSideWalk(walk);
    return BlockWorkThreads(tree);
}

}  // namespace

int MarkVisibleSides(Tree* tree, MapSource& source, int first_brush, int end_brush) {
    VerbosePrint("--- MarkVisibleSides ---\n");
    for (int i = first_brush; i < end_brush; i++) {
        MapBrush* brush = &source.mapbrushes[i];
        for (int s = 0; s < brush->numsides; s++)
            brush->sides[s].visible = 0;
    }
    if (tree->block_root_count == 0) {
        MarkLeafVisibleSides(tree->head_node);
        return 1;
    }
    return MarkBlockVisibleSides(tree);
}
