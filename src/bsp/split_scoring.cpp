// Scoring split candidates: from the fragment list, or from its layout by boxes and facing sides.
#include "bsp/split_scoring.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/errors.h"
#include "geometry/planes.h"
#include "geometry/winding.h"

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

// A normal of exactly one along an axis and zero elsewhere: the distance of a point to such a
// plane is the point's coordinate minus the distance, exactly, in PlaneDistance's double sums.
bool IsExactAxisNormal(const Plane& plane) {
    if (plane.type >= 3)
        return false;
    for (int axis = 0; axis < 3; axis++) {
        if (plane.normal[axis] != (axis == plane.type ? 1.0f : 0.0f))
            return false;
    }
    return true;
}

// PlaneDistance of a point whose coordinate along an exact axis normal is x: the products with
// the zero components add only zeros. Rounding the difference to float never reverses an order,
// so the distance of the highest (lowest) point is the highest (lowest) distance.
float AxialDistance(float x, float dist) {
    return static_cast<float>(static_cast<double>(x) - static_cast<double>(dist));
}

// Floats in their order as integers (-0 and +0 both 0), to search the floats by halves.
int32_t FloatKey(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const auto magnitude = static_cast<int32_t>(bits & 0x7fffffffu);
    return (bits & 0x80000000u) ? -magnitude : magnitude;
}

float KeyFloat(int64_t key) {
    const uint32_t bits =
        key >= 0 ? static_cast<uint32_t>(key) : (static_cast<uint32_t>(-key) | 0x80000000u);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The highest finite float where holds is true, for a holds that is true below every float where
// it is true; -infinity where it holds nowhere. The search gallops from start, so a threshold
// near it costs a few tests.
template <typename Holds>
float LastWhere(float start, Holds holds) {
    // One past each end of the finite floats: the keys of the infinities.
    const int64_t past_top = int64_t{FloatKey(std::numeric_limits<float>::max())} + 1;
    const int64_t past_bottom = -past_top;
    int64_t lo = FloatKey(start);  // holds (or past_bottom)
    int64_t hi = lo;               // does not hold (or past_top)
    int64_t step = 1;
    if (holds(KeyFloat(lo))) {
        hi = std::min(lo + step, past_top);
        while (hi < past_top && holds(KeyFloat(hi))) {
            lo = hi;
            step *= 2;
            hi = std::min(lo + step, past_top);
        }
    } else {
        lo = std::max(hi - step, past_bottom);
        while (lo > past_bottom && !holds(KeyFloat(lo))) {
            hi = lo;
            step *= 2;
            lo = std::max(hi - step, past_bottom);
        }
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (holds(KeyFloat(mid)))
            lo = mid;
        else
            hi = mid;
    }
    return KeyFloat(lo);
}

// The highest float whose AxialDistance is at most limit: a float lies beyond limit exactly when
// it is above this one, as the distance never falls while the coordinate rises.
float LastAtMost(float dist, double limit) {
    return LastWhere(static_cast<float>(static_cast<double>(dist) + limit),
                     [dist, limit](float x) { return AxialDistance(x, dist) <= limit; });
}

// The highest float whose AxialDistance is below limit: a float lies short of limit exactly when
// it is at most this one.
float LastBelow(float dist, double limit) {
    return LastWhere(static_cast<float>(static_cast<double>(dist) + limit),
                     [dist, limit](float x) { return AxialDistance(x, dist) < limit; });
}

// The highest float at most v: a float is above v exactly when it is above this one.
float FloatAtMost(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v)
        f = std::nextafter(f, -HUGE_VALF);
    return f;
}

void ExtendReach(const Vec3& p, Vec3& lo, Vec3& hi) {
    for (int axis = 0; axis < 3; axis++) {
        lo[axis] = std::min(lo[axis], p[axis]);
        hi[axis] = std::max(hi[axis], p[axis]);
    }
}

bool IsFinitePoint(const Vec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Fragments per leaf of an axis's tree of maxs: a short scan of a bucket costs less than the
// levels of tree it saves.
constexpr int SCORING_BUCKET_SIZE = 8;

// A layout keeps its room while the lists it lays out need at least a quarter of it (a factor,
// plus a count so that small lists keep theirs).
constexpr size_t SCORING_KEEP_FACTOR = 4;
constexpr size_t SCORING_KEEP_FRAGMENTS = 64;

// Fewest leaves, a power of two, that hold count.
int TreeLeavesFor(int count) {
    int leaves = 1;
    while (leaves < count)
        leaves *= 2;
    return leaves;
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
    // A layout lives as long as its thread: the room a large node took is given back once the
    // nodes are much smaller, so that it is not held through the stages after the tree build.
    if (fragments_.capacity() >
        SCORING_KEEP_FACTOR * static_cast<size_t>(brush_count) + SCORING_KEEP_FRAGMENTS)
        *this = ScoringList();
    list_ = list;
    indexed_ = false;
    axial_indexed_ = false;
    fragments_.clear();
    facings_.clear();
    fragment_reaches_.clear();
    side_reaches_.clear();
    if (brush_count < min_fragments)
        return;
    for (int axis = 0; axis < 3; axis++) {
        mins_[axis].clear();
        maxs_[axis].clear();
    }
    bool finite = true;
    for (const BspBrush* b = list; b; b = b->next) {
        const int index = static_cast<int>(fragments_.size());
        fragments_.push_back(b);
        for (int axis = 0; axis < 3; axis++) {
            mins_[axis].push_back(b->mins[axis]);
            maxs_[axis].push_back(b->maxs[axis]);
        }
        if (!AddFacings(b, index))
            return;
        finite = AddReach(b) && finite;
    }
    std::sort(facings_.begin(), facings_.end(), [](const Facing& a, const Facing& b) {
        return a.pair != b.pair ? a.pair < b.pair : a.index < b.index;
    });
    indexed_ = true;
    // A point at infinity or NaN would make the walk's distances NaN, which no reach can stand
    // for: such a list scores axial candidates by the walk too.
    if (!finite)
        return;
    SortAxes();
    axial_indexed_ = true;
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

// The reach of the fragment's counted sides; false when a point is not finite.
bool ScoringList::AddReach(const BspBrush* b) {
    FragmentReach fragment{};
    fragment.first_side = static_cast<int>(side_reaches_.size());
    bool finite = true;
    for (int i = 0; i < b->numsides; i++) {
        const BrushSide& s = b->sides[i];
        if (!CountsForSplits(s) || s.winding->numpoints <= 0)
            continue;
        const Winding* w = s.winding;
        Reach side{w->p[0], w->p[0]};
        for (int j = 0; j < w->numpoints; j++) {
            finite = finite && IsFinitePoint(w->p[j]);
            ExtendReach(w->p[j], side.lo, side.hi);
        }
        if (!fragment.any) {
            fragment.all = side;
            fragment.any = true;
        } else {
            ExtendReach(side.lo, fragment.all.lo, fragment.all.hi);
            ExtendReach(side.hi, fragment.all.lo, fragment.all.hi);
        }
        // A skip side reaches as far as any, but is never counted as cut.
        if (!(s.surface_flags & SURF_SKIP))
            side_reaches_.push_back({side, (s.surface_flags & SURF_HINT) != 0});
    }
    fragment.side_count = static_cast<int>(side_reaches_.size()) - fragment.first_side;
    fragment_reaches_.push_back(fragment);
    return finite;
}

void ScoringList::SortAxes() {
    const int count = static_cast<int>(fragments_.size());
    std::vector<int> by_min(static_cast<size_t>(count));
    for (int axis = 0; axis < 3; axis++) {
        AxisOrder& order = axes_[axis];
        const std::vector<float>& mins = mins_[axis];
        const std::vector<float>& maxs = maxs_[axis];
        order.sorted_maxs = maxs;
        std::sort(order.sorted_maxs.begin(), order.sorted_maxs.end());
        for (int i = 0; i < count; i++)
            by_min[static_cast<size_t>(i)] = i;
        // Stable, so equal mins keep list order and the layout is the same on every run.
        std::stable_sort(by_min.begin(), by_min.end(), [&mins](int a, int b) {
            return mins[static_cast<size_t>(a)] < mins[static_cast<size_t>(b)];
        });

        order.sorted_mins.clear();
        order.fragments.clear();
        order.sides.clear();
        order.position.resize(static_cast<size_t>(count));
        for (int index : by_min) {
            order.sorted_mins.push_back(mins[static_cast<size_t>(index)]);
            order.position[static_cast<size_t>(index)] = static_cast<int>(order.fragments.size());
            const FragmentReach& reach = fragment_reaches_[static_cast<size_t>(index)];
            order.fragments.push_back(
                {maxs[static_cast<size_t>(index)], reach.all.lo[axis], reach.all.hi[axis], index,
                 static_cast<int>(order.sides.size()), reach.side_count, reach.any});
            for (int i = 0; i < reach.side_count; i++) {
                const SideReach& side =
                    side_reaches_[static_cast<size_t>(reach.first_side) + static_cast<size_t>(i)];
                order.sides.push_back({side.reach.lo[axis], side.reach.hi[axis], side.hint});
            }
        }

        const int buckets = (count + SCORING_BUCKET_SIZE - 1) / SCORING_BUCKET_SIZE;
        order.leaves = TreeLeavesFor(buckets);
        const size_t leaves = static_cast<size_t>(order.leaves);
        order.max_tree.assign(2 * leaves, -std::numeric_limits<float>::infinity());
        for (size_t k = 0; k < static_cast<size_t>(count); k++) {
            float& leaf = order.max_tree[leaves + k / SCORING_BUCKET_SIZE];
            leaf = std::max(leaf, order.fragments[k].max);
        }
        for (size_t k = leaves - 1; k >= 1; k--)
            order.max_tree[k] = std::max(order.max_tree[2 * k], order.max_tree[2 * k + 1]);
    }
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

std::pair<ScoringList::FacingIter, ScoringList::FacingIter> ScoringList::FacingsOf(int pair) const {
    const FacingIter begin =
        std::lower_bound(facings_.begin(), facings_.end(), pair,
                         [](const Facing& f, int wanted) { return f.pair < wanted; });
    FacingIter end = begin;
    while (end != facings_.end() && end->pair == pair)
        ++end;
    return {begin, end};
}

int ScoringList::ScoreIndexed(int planenum, const BrushSide& candidate) const {
    // Candidates are even plane numbers: a side on the plane itself faces behind.
    assert((planenum & 1) == 0);
    const Plane& plane = planes[planenum];
    const int pair = planenum >> 1;
    const std::pair<FacingIter, FacingIter> facings = FacingsOf(pair);
    const FacingIter facing_begin = facings.first;
    const FacingIter facing_end = facings.second;
    if (axial_indexed_ && IsExactAxisNormal(plane))
        return ScoreAxial(planenum, candidate, facing_begin, facing_end);

    int front = 0;
    int back = 0;
    int facing = 0;
    for (FacingIter f = facing_begin; f != facing_end; ++f) {
        facing++;
        if (f->code & PSIDE_IN_FRONT)
            front++;
        if (f->code & PSIDE_BEHIND)
            back++;
    }

    // The same sums as the axial box test, in double.
    const double above = plane.dist + BOX_PLANE_EPSILON;
    const double below = plane.dist - BOX_PLANE_EPSILON;
    const int count = static_cast<int>(fragments_.size());
    FacingIter next = facing_begin;
    int next_facing = next != facing_end ? next->index : count;
    int splits = 0;
    int near_plane_count = 0;
    int hint_split = 0;
    for (int i = 0; i < count; i++) {
        hint_split = 0;
        if (i == next_facing) {
            ++next;
            next_facing = next != facing_end ? next->index : count;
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

// The fronts, backs and facings of an axial candidate: the boxes in front and behind by binary
// search, the facing fragments moved from their box's count to their facing code's.
ScoringList::AxialCounts ScoringList::CountAxial(const Plane& plane, FacingIter facing_begin,
                                                 FacingIter facing_end) const {
    const AxisOrder& order = axes_[plane.type];
    const double above = plane.dist + BOX_PLANE_EPSILON;
    const double below = plane.dist - BOX_PLANE_EPSILON;
    AxialCounts counts;
    const auto first_in_front =
        std::partition_point(order.sorted_maxs.begin(), order.sorted_maxs.end(),
                             [above](float x) { return !(x > above); });
    counts.front = static_cast<int>(order.sorted_maxs.end() - first_in_front);
    counts.reaching_behind =
        static_cast<int>(std::partition_point(order.sorted_mins.begin(), order.sorted_mins.end(),
                                              [below](float x) { return x < below; }) -
                         order.sorted_mins.begin());
    counts.back = counts.reaching_behind;
    for (FacingIter f = facing_begin; f != facing_end; ++f) {
        const int box = BoxCode(f->index, plane, above, below);
        counts.front -= (box & PSIDE_IN_FRONT) ? 1 : 0;
        counts.back -= (box & PSIDE_BEHIND) ? 1 : 0;
        counts.facing++;
        counts.front += (f->code & PSIDE_IN_FRONT) ? 1 : 0;
        counts.back += (f->code & PSIDE_BEHIND) ? 1 : 0;
    }
    return counts;
}

// The walk's counts without the walk: only the fragments whose box crosses the plane are
// visited. The sums do not depend on the order of the visits, and hint_split is the last
// fragment's, as each test of the walk resets it.
int ScoringList::ScoreAxial(int planenum, const BrushSide& candidate, FacingIter facing_begin,
                            FacingIter facing_end) const {
    const Plane& plane = planes[planenum];
    const AxisOrder& order = axes_[plane.type];
    const int count = static_cast<int>(fragments_.size());
    const AxialCounts counts = CountAxial(plane, facing_begin, facing_end);

    // Each test of a coordinate against a distance becomes one against a coordinate.
    const float dist = plane.dist;
    AxialLimits limits;
    limits.box_above = FloatAtMost(static_cast<double>(dist) + BOX_PLANE_EPSILON);
    limits.cut_front = LastAtMost(dist, SIDE_SPLIT_EPSILON);
    limits.cut_back = LastBelow(dist, -SIDE_SPLIT_EPSILON);
    limits.front_zero = LastAtMost(dist, 0.0);
    limits.front_one = LastBelow(dist, 1.0);
    limits.back_zero = LastBelow(dist, 0.0);
    limits.back_one = LastAtMost(dist, -1.0);

    // The crossing fragments are those among the first reaching_behind in mins order whose maxs
    // are above: descend the tree of maxs into the buckets that hold one. The facing ones among
    // them are taken off after.
    const int reaching_behind = counts.reaching_behind;
    CrossingCount total;
    struct Run {
        int node;
        int first;  // the run's first bucket
        int width;  // buckets
    };
    Run stack[64];
    int top = 0;
    stack[top++] = {1, 0, order.leaves};
    while (top > 0) {
        const Run run = stack[--top];
        const int first_fragment = run.first * SCORING_BUCKET_SIZE;
        if (first_fragment >= reaching_behind ||
            !(order.max_tree[static_cast<size_t>(run.node)] > limits.box_above))
            continue;
        if (run.width > 1) {
            const int half = run.width / 2;
            stack[top++] = {2 * run.node + 1, run.first + half, half};
            stack[top++] = {2 * run.node, run.first, half};
            continue;
        }
        const int end = std::min(first_fragment + SCORING_BUCKET_SIZE, reaching_behind);
        for (int k = first_fragment; k < end; k++) {
            const AxisFragment& fragment = order.fragments[static_cast<size_t>(k)];
            if (!(fragment.max > limits.box_above))
                continue;
            const CrossingCount one = CountCrossing(order, fragment, limits);
            total.splits += one.splits;
            total.near += one.near;
            if (fragment.index == count - 1)
                total.hint = one.hint;
        }
    }
    for (FacingIter f = facing_begin; f != facing_end; ++f) {
        const int k = order.position[static_cast<size_t>(f->index)];
        const AxisFragment& fragment = order.fragments[static_cast<size_t>(k)];
        if (k >= reaching_behind || !(fragment.max > limits.box_above))
            continue;
        const CrossingCount one = CountCrossing(order, fragment, limits);
        total.splits -= one.splits;
        total.near -= one.near;
        if (f->index == count - 1)
            total.hint = 0;
    }
    return SplitValue(counts.front, counts.back, counts.facing, total.splits, total.near,
                      total.hint, planenum, candidate);
}

// ClassifyCrossingBrushToPlane's counts for an exact axial plane, from the reaches of the sides.
ScoringList::CrossingCount ScoringList::CountCrossing(const AxisOrder& order,
                                                      const AxisFragment& fragment,
                                                      const AxialLimits& limits) {
    CrossingCount count;
    if (!fragment.any_counted)
        return count;
    // The farthest distances in front and behind, less than 1 unit across.
    if ((fragment.reach_hi > limits.front_zero && fragment.reach_hi <= limits.front_one) ||
        (fragment.reach_lo <= limits.back_zero && fragment.reach_lo > limits.back_one))
        count.near = 1;
    const int end = fragment.first_side + fragment.side_count;
    for (int i = fragment.first_side; i < end; i++) {
        const AxisSide& side = order.sides[static_cast<size_t>(i)];
        if (side.hi > limits.cut_front && side.lo <= limits.cut_back) {
            count.splits++;
            if (side.hint)
                count.hint = 1;
        }
    }
    return count;
}
