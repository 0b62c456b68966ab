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
#include "portals/tree_pieces.h"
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

// What the walk of one piece of the tree leaves for the calling thread. A portal owned inside the
// piece is searched on the piece's thread; a portal that joins pieces is only noted, in the order
// met, as the piece on its other side may meet it at the same time. What the walk prints is cut
// at those notes, so the searches of the joining portals can print in between.
struct PieceSideWalk {
    struct Segment {
        std::vector<Portal*> joins_before;  // joining portals met before the output
        ConsoleCapture output;
    };
    std::vector<Segment> segments;
};

// A map brush cut into several pieces has sides that the portals of more than one piece lie on,
// so the pieces mark them with atomic stores.
void MarkSideVisible(BrushSide* side) {
    std::atomic_ref<int32_t>(side->visible).store(1, std::memory_order_relaxed);
}

// The piece walks of the run in progress, one per piece: the dispatcher hands an item only its
// index.
std::vector<PieceSideWalk>* running_walks = nullptr;
const TreePieces* running_pieces = nullptr;

void NoteJoiningPortal(PieceSideWalk& walk, Portal* p) {
    if (!walk.segments.back().output.pieces.empty()) {
        walk.segments.emplace_back();
        SetThreadCapture(&walk.segments.back().output);
    }
    walk.segments.back().joins_before.push_back(p);
}

void WalkPieceSides(TreeNode* piece_root, const TreePieces& pieces, PieceSideWalk& walk) {
    walk.segments.emplace_back();
    ConsoleCapture* item_capture = SetThreadCapture(&walk.segments.back().output);
    ForEachLeaf(piece_root, [&walk, &pieces](TreeNode* leaf) {
        if (leaf->contents == 0)
            return;
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            if (!p->owner_node)
                continue;
            if (pieces.IsUpper(p->owner_node)) {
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

void WalkPieceSidesOfRun(int32_t n) {
    const TreePieces& pieces = *running_pieces;
    WalkPieceSides(pieces.roots[static_cast<size_t>(n)], pieces,
                   (*running_walks)[static_cast<size_t>(n)]);
}

// The walks of the pieces print as the walk of the whole tree would. That walk meets the leaves of
// a piece one after another, the pieces in the pre-order of their roots (the order of the walks),
// and searches a joining portal where it first meets it, which is where the piece walk that
// meets it first noted it: so the notes are replayed in their place, and a portal already
// searched from the piece before is only marked again.
void FinishPieceSideWalk(PieceSideWalk& walk) {
    for (PieceSideWalk::Segment& segment : walk.segments) {
        for (Portal* p : segment.joins_before) {
            if (!p->side_searched)
                FindPortalBrushSide(p);
            if (p->brush_side)
                p->brush_side->visible = 1;
        }
        ReplayCapture(segment.output);
    }
}

// Marks the sides of a tree joined from blocks: the interior of each piece on the worker threads,
// then the portals between pieces on the calling thread. Returns the threads used.
int MarkPieceVisibleSides(const Tree* tree) {
    if (thread_count == -1)
        SetDefaultThreadCount();
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    const int count = static_cast<int>(pieces.roots.size());
    std::vector<PieceSideWalk> walks(pieces.roots.size());
    {
        const RunPointerScope<const TreePieces> pieces_scope(running_pieces, &pieces);
        const RunPointerScope<std::vector<PieceSideWalk>> walks_scope(running_walks, &walks);
        RunWorkItems(count, 0, WalkPieceSidesOfRun);
    }
    for (PieceSideWalk& walk : walks)
        FinishPieceSideWalk(walk);
    return std::max(1, std::min(thread_count, count));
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
    return MarkPieceVisibleSides(tree);
}
