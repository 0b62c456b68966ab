// Visible sides: for each portal between leaves of visibly different contents, the map brush side
// that lies on the portal's plane is found, kept in the portal and marked visible. Face making
// uses the side found; the second build of the world prefers visible sides as splits.
#include "portals/visible_sides.h"

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/mathlib.h"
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

void MarkVisibleSides(Tree* tree, MapSource& source, int first_brush, int end_brush) {
    VerbosePrint("--- MarkVisibleSides ---\n");
    for (int i = first_brush; i < end_brush; i++) {
        MapBrush* brush = &source.mapbrushes[i];
        for (int s = 0; s < brush->numsides; s++)
            brush->sides[s].visible = 0;
    }
    MarkLeafVisibleSides(tree->head_node);
}
