// Cutting the windings of axial boxes after the load, on the worker threads.
#include "mapsource/box_windings.h"

#include <algorithm>
#include <cassert>

#include "common/threads.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "mapsource/brush_prep.h"
#include "mapsource/map_source.h"

namespace {

constexpr int BOX_SIDES = 6;

// Enough boxes that handing out an item costs little beside cutting them.
constexpr int32_t BOXES_PER_ITEM = 64;

// The box that six sides on the six axial directions enclose; false when the sides are other
// ones. Which side bounds which direction does not depend on the side order.
bool AxialBoxOf(const MapBrush& brush, Vec3& low, Vec3& high) {
    if (brush.numsides != BOX_SIDES) {
        return false;
    }
    bool seen[BOX_SIDES] = {};
    for (int i = 0; i < BOX_SIDES; ++i) {
        const Plane& plane = planes[brush.sides[i].planenum];
        if (plane.type > PLANE_Z || brush.sides[i].bevel) {
            return false;
        }
        const int axis = plane.type;
        Vec3 unit = vec3_zero;
        unit[axis] = plane.normal[axis];
        if (plane.normal != unit) {
            return false;
        }
        const bool positive = plane.normal[axis] > 0.0f;
        const int direction = 2 * axis + (positive ? 1 : 0);
        if (seen[direction]) {
            return false;
        }
        seen[direction] = true;
        if (positive) {
            high[axis] = plane.dist;
        } else {
            low[axis] = -plane.dist;
        }
    }
    return true;  // six sides on six distinct directions: every one was seen
}

// The side of the brush on the plane, one of its planes.
BrushSide& SideOnPlane(MapBrush& brush, int32_t planenum) {
    for (int i = 0; i < brush.numsides; ++i) {
        if (brush.sides[i].planenum == planenum) {
            return brush.sides[i];
        }
    }
    assert(false && "a waiting box lost a side");
    return brush.sides[0];
}

// Cuts the box's sides in the order written, as loading would have cut them before the bevels
// reordered them, and hands each winding to its side.
void CutBox(const WaitingBox& box, MapBrush& brush) {
    assert(brush.sides == box.sides && brush.numsides == BOX_SIDES);
    BrushSide written[BOX_SIDES] = {};
    for (int i = 0; i < BOX_SIDES; ++i) {
        written[i].planenum = box.planenums[i];
    }
    MapBrush cut = brush;
    cut.sides = written;
    BuildMapBrushWindings(cut);
    brush.mins = cut.mins;
    brush.maxs = cut.maxs;
    for (const BrushSide& side : written) {
        BrushSide& kept = SideOnPlane(brush, side.planenum);
        assert(kept.winding == nullptr);
        kept.winding = side.winding;
        kept.visible = side.visible;
    }
#ifndef NDEBUG
    Vec3 low;
    Vec3 high;
    assert(AxialBoxOf(brush, low, high) && brush.mins == low && brush.maxs == high);
#endif
}

// The first waiting box whose sides start at or after first.
std::vector<WaitingBox>::iterator FirstBoxFrom(std::vector<WaitingBox>& boxes,
                                               const BrushSide* first) {
    return std::lower_bound(
        boxes.begin(), boxes.end(), first,
        [](const WaitingBox& box, const BrushSide* sides) { return box.sides < sides; });
}

struct BoxRun {
    const std::vector<WaitingBox>* boxes;
    const std::vector<int32_t>* brush_of_box;  // index in mapbrushes of each box's brush
    MapSource* source;
};

const BoxRun* box_run = nullptr;

void CutBoxesOfItem(int32_t item) {
    const BoxRun& run = *box_run;
    const size_t first = static_cast<size_t>(item) * BOXES_PER_ITEM;
    const size_t end = std::min(first + BOXES_PER_ITEM, run.boxes->size());
    for (size_t k = first; k < end; ++k) {
        CutBox((*run.boxes)[k], run.source->mapbrushes[(*run.brush_of_box)[k]]);
    }
}

}  // namespace

bool IsWaitingBox(const MapBrush& brush) {
    // An origin brush gives its entity's origin from its bounds at once.
    if ((brush.contents & CONTENTS_ORIGIN) != 0) {
        return false;
    }
    Vec3 low;
    Vec3 high;
    if (!AxialBoxOf(brush, low, high)) {
        return false;
    }
    // Within the world and not empty on any axis, the box keeps a winding on every side and its
    // bounds are the box, so its cut raises none of the bounds warnings.
    for (int axis = 0; axis < 3; ++axis) {
        if (!(low[axis] >= -MAX_WORLD_COORD && low[axis] < high[axis] &&
              high[axis] <= MAX_WORLD_COORD)) {
            return false;
        }
    }
    return true;
}

void AddWaitingBox(const MapBrush& brush, WaitingBoxes& waiting) {
    assert(brush.numsides == BOX_SIDES);
    assert(waiting.boxes.empty() || waiting.boxes.back().sides < brush.sides);
    WaitingBox box{};
    box.sides = brush.sides;
    for (int i = 0; i < BOX_SIDES; ++i) {
        box.planenums[i] = brush.sides[i].planenum;
    }
    waiting.boxes.push_back(box);
}

void CutWaitingBoxesNow(MapBrush* brushes, int32_t count, WaitingBoxes& waiting) {
    if (count == 0 || waiting.boxes.empty()) {
        return;
    }
    auto first = FirstBoxFrom(waiting.boxes, brushes[0].sides);
    int32_t b = 0;
    for (auto box = first; box != waiting.boxes.end(); ++box) {
        while (b < count && !(brushes[b].sides == box->sides && brushes[b].numsides == BOX_SIDES)) {
            ++b;
        }
        assert(b < count && "a waiting box lies outside the brushes");
        CutBox(*box, brushes[b]);
    }
    waiting.boxes.erase(first, waiting.boxes.end());
}

int CutWaitingBoxes(MapSource& source, WaitingBoxes& waiting) {
    std::vector<WaitingBox>& boxes = waiting.boxes;
    // Brush records move (entities join the world) but their sides stay, in the order read.
    std::vector<int32_t> brush_of_box(boxes.size(), -1);
    for (int32_t b = 0; b < source.nummapbrushes; ++b) {
        const MapBrush& brush = source.mapbrushes[b];
        if (brush.numsides != BOX_SIDES) {
            continue;  // an empty brush shares its sides' start with the next one
        }
        auto found = FirstBoxFrom(boxes, brush.sides);
        if (found != boxes.end() && found->sides == brush.sides) {
            brush_of_box[static_cast<size_t>(found - boxes.begin())] = b;
        }
    }
    assert(std::find(brush_of_box.begin(), brush_of_box.end(), -1) == brush_of_box.end());

    const int32_t items =
        static_cast<int32_t>((boxes.size() + BOXES_PER_ITEM - 1) / BOXES_PER_ITEM);
    {
        const BoxRun run{&boxes, &brush_of_box, &source};
        RunPointerScope<const BoxRun> scope(box_run, &run);
        if (thread_count == -1) {
            // Deciding the count would print it here, before the load report: the compile
            // decides it later, as it always has.
            for (int32_t item = 0; item < items; ++item) {
                CutBoxesOfItem(item);
            }
        } else {
            RunWorkItems(items, 0, CutBoxesOfItem);
        }
    }
    boxes.clear();
    return std::clamp(std::min(thread_count, items), 1, MAX_THREADS);
}
