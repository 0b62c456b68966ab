// Scoring split candidates: from the fragment list, or from its layout by boxes and facing sides.
#include "bsp/split_scoring.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "common/errors.h"
#include "geometry/planes.h"

namespace {

int SplitValue(int front, int back, int facing, int splits, int near_plane_count, int hint_split,
               int planenum, const BrushSide& candidate) {
    int value = SPLIT_FACING_WEIGHT * facing - SPLIT_CUT_WEIGHT * splits - std::abs(front - back);
    if (planes[planenum].type < 3)
        value += SPLIT_AXIAL_BONUS;
    value -= SPLIT_NEAR_WEIGHT * near_plane_count;
    // hint_split is what the last fragment's test left: each test resets it.
    if (hint_split && !(candidate.surface_flags & SURF_HINT))
        value = SPLIT_HINT_VETO;
    return value;
}

}  // namespace

int ScoreSplitCandidate(const BspBrush* list, int planenum, const BrushSide& candidate) {
    int front = 0;
    int back = 0;
    int facing = 0;
    int splits = 0;
    int near_plane_count = 0;
    int hint_split = 0;
    for (const BspBrush* t = list; t; t = t->next) {
        int split_count = 0;
        const int code =
            ClassifyBrushToPlane(t, planenum, &split_count, &hint_split, &near_plane_count);
        splits += split_count;
        if (split_count && (code & PSIDE_FACING))
            FatalError("PSIDE_FACING with splits");
        if (code & PSIDE_FACING)
            facing++;
        if (code & PSIDE_IN_FRONT)
            front++;
        if (code & PSIDE_BEHIND)
            back++;
    }
    return SplitValue(front, back, facing, splits, near_plane_count, hint_split, planenum,
                      candidate);
}

void ScoringList::Prepare(const BspBrush* list, int brush_count, int min_fragments) {
    list_ = list;
    indexed_ = false;
    fragments_.clear();
    facings_.clear();
    if (brush_count < min_fragments)
        return;
    for (int axis = 0; axis < 3; axis++) {
        mins_[axis].clear();
        maxs_[axis].clear();
    }
    for (const BspBrush* b = list; b; b = b->next) {
        const int index = static_cast<int>(fragments_.size());
        fragments_.push_back(b);
        for (int axis = 0; axis < 3; axis++) {
            mins_[axis].push_back(b->mins[axis]);
            maxs_[axis].push_back(b->maxs[axis]);
        }
        if (!AddFacings(b, index))
            return;
    }
    std::sort(facings_.begin(), facings_.end(), [](const Facing& a, const Facing& b) {
        return a.pair != b.pair ? a.pair < b.pair : a.index < b.index;
    });
    indexed_ = true;
}

int ScoringList::Score(int planenum, const BrushSide& candidate) const {
    if (!indexed_)
        return ScoreSplitCandidate(list_, planenum, candidate);
    return ScoreIndexed(planenum, candidate);
}

// The fragment's first side on each plane pair decides its code, as in the classification.
bool ScoringList::AddFacings(const BspBrush* b, int index) {
    const size_t first = facings_.size();
    for (int i = 0; i < b->numsides; i++) {
        const int num = b->sides[i].planenum;
        if (num < 0 || num >= BSP_MAX_PLANENUM)
            return false;
        const int pair = num >> 1;
        bool seen = false;
        for (size_t k = first; k < facings_.size() && !seen; k++)
            seen = facings_[k].pair == pair;
        if (seen)
            continue;
        const int code =
            (num & 1) ? (PSIDE_IN_FRONT | PSIDE_FACING) : (PSIDE_BEHIND | PSIDE_FACING);
        facings_.push_back({pair, index, code});
    }
    return true;
}

int ScoringList::BoxCode(int index, const Plane& plane, double above, double below) const {
    if (plane.type >= 3) {
        const BspBrush* b = fragments_[static_cast<size_t>(index)];
        return ClassifyBoxToPlane(b->mins, b->maxs, plane);
    }
    const size_t i = static_cast<size_t>(index);
    int code = 0;
    if (maxs_[plane.type][i] > above)
        code = PSIDE_IN_FRONT;
    if (mins_[plane.type][i] < below)
        code |= PSIDE_BEHIND;
    return code;
}

int ScoringList::ScoreIndexed(int planenum, const BrushSide& candidate) const {
    // Candidates are even plane numbers: a side on the plane itself faces behind.
    assert((planenum & 1) == 0);
    const Plane& plane = planes[planenum];
    const int pair = planenum >> 1;
    auto facing_begin =
        std::lower_bound(facings_.begin(), facings_.end(), pair,
                         [](const Facing& f, int wanted) { return f.pair < wanted; });
    auto facing_end = facing_begin;
    int front = 0;
    int back = 0;
    int facing = 0;
    for (; facing_end != facings_.end() && facing_end->pair == pair; ++facing_end) {
        facing++;
        if (facing_end->code & PSIDE_IN_FRONT)
            front++;
        if (facing_end->code & PSIDE_BEHIND)
            back++;
    }

    // The same sums as the axial box test, in double.
    const double above = plane.dist + BOX_PLANE_EPSILON;
    const double below = plane.dist - BOX_PLANE_EPSILON;
    const int count = static_cast<int>(fragments_.size());
    int next_facing = facing_begin != facing_end ? facing_begin->index : count;
    int splits = 0;
    int near_plane_count = 0;
    int hint_split = 0;
    for (int i = 0; i < count; i++) {
        hint_split = 0;
        if (i == next_facing) {
            ++facing_begin;
            next_facing = facing_begin != facing_end ? facing_begin->index : count;
            continue;
        }
        const int code = BoxCode(i, plane, above, below);
        if (code == PSIDE_CROSSES) {
            int split_count = 0;
            ClassifyCrossingBrushToPlane(fragments_[static_cast<size_t>(i)], plane, &split_count,
                                         &hint_split, &near_plane_count);
            splits += split_count;
        }
        if (code & PSIDE_IN_FRONT)
            front++;
        if (code & PSIDE_BEHIND)
            back++;
    }
    return SplitValue(front, back, facing, splits, near_plane_count, hint_split, planenum,
                      candidate);
}
