// The value of a split candidate: how evenly its plane divides a node's fragments, how many
// visible sides it cuts, whether it lies on fragments' sides, and its vetoes. The same value is
// had from the fragment list itself or from a layout of it that scores many candidates faster.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"

struct Plane;

// Split-choice weights and limits.
constexpr int SPLIT_FACING_WEIGHT = 5;     // per fragment with a side on the candidate plane
constexpr int SPLIT_CUT_WEIGHT = 5;        // per visible textured side the plane cuts
constexpr int SPLIT_AXIAL_BONUS = 5;       // for an axial candidate
constexpr int SPLIT_NEAR_WEIGHT = 1000;    // per fragment reaching less than 1 unit across
constexpr int SPLIT_HINT_VETO = -9999999;  // a cut hint side forbids a non-hint candidate
constexpr int SPLIT_START_VALUE = -99999;  // candidates at or below it are never chosen

// A node of this many fragments or more lays them out for scoring instead of walking each
// fragment's sides for every candidate.
constexpr int SCORING_INDEX_MIN_FRAGMENTS = 8;

// Value of candidate plane planenum (even) against the whole list; changes nothing, so several
// threads may score candidates of one list at once.
int ScoreSplitCandidate(const BspBrush* list, int planenum, const BrushSide& candidate);

// The fragments of a node laid out for scoring its many candidates: their boxes by axis, and for
// each plane pair the fragments with a side on it, so a candidate finds the fragments facing it
// without looking at every side of every fragment. For an axial candidate the boxes are also
// sorted along each axis, so the counts in front and behind are binary searches and only the
// fragments the plane crosses are visited, each side's test reduced to its lowest and highest
// point along the axis. Score gives ScoreSplitCandidate's value. The list must stay as it is while
// the layout is used; Score may be called from several threads.
class ScoringList {
public:
    // Lays out the list when it has at least min_fragments fragments; otherwise, or with a plane
    // number out of range (fatal in the classification, in its own order), Score walks the list.
    void Prepare(const BspBrush* list, int brush_count, int min_fragments);
    // True when Prepare laid the list out.
    bool Indexed() const { return indexed_; }
    // True when axial candidates take the sorted boxes (every side point is finite).
    bool AxialIndexed() const { return axial_indexed_; }
    int Score(int planenum, const BrushSide& candidate) const;

private:
    struct Facing {
        int pair;   // plane number >> 1
        int index;  // of the fragment in the list
        int code;   // what the fragment's first side on the pair gives
    };
    using FacingIter = std::vector<Facing>::const_iterator;

    // Lowest and highest point along each axis of sides that count for splits.
    struct Reach {
        Vec3 lo;
        Vec3 hi;
    };
    // A fragment's counted sides: their reach over all of them (none when no counted side has a
    // point), and its range of cuttable sides (counted and not skip) in side_reaches_.
    struct FragmentReach {
        Reach all;
        bool any;
        int first_side;
        int side_count;
    };
    struct SideReach {
        Reach reach;
        bool hint;
    };
    // A fragment along one axis, with what a crossing plane reads of it next to each other.
    struct AxisFragment {
        float max;       // of the box
        float reach_lo;  // of the counted sides, when there is one
        float reach_hi;
        int index;       // in the list
        int first_side;  // of its cuttable sides in AxisOrder::sides
        int side_count;
        bool any_counted;  // a counted side has a point
    };
    struct AxisSide {
        float lo;
        float hi;
        bool hint;
    };
    // The fragments along one axis: their bounds sorted, and the fragments in the order of their
    // mins, in buckets of a few with a tree of the highest box maxs over each run of buckets (a
    // leaf per bucket, padded to a power of two with -infinity).
    struct AxisOrder {
        std::vector<float> sorted_mins;
        std::vector<float> sorted_maxs;
        std::vector<AxisFragment> fragments;
        std::vector<int> position;  // of each fragment of the list in fragments
        std::vector<AxisSide> sides;
        std::vector<float> max_tree;  // node k has children 2k and 2k + 1; leaves from leaves
        int leaves = 0;
    };

    struct AxialCounts {
        int front = 0;
        int back = 0;
        int facing = 0;
        int reaching_behind = 0;  // boxes reaching behind, facing ones included
    };

    // The coordinates along a candidate's axis where the crossing tests change, so that each is
    // a float comparison: above box_above a box reaches past the box epsilon in front; above
    // cut_front (at or below cut_back) a side reaches past the side epsilon in front (behind);
    // above front_zero and at or below front_one a point lies in front by less than 1; at or
    // below back_zero and above back_one, behind by less than 1.
    struct AxialLimits {
        float box_above;
        float cut_front;
        float cut_back;
        float front_zero;
        float front_one;
        float back_zero;
        float back_one;
    };
    // What a crossing fragment adds: its cut sides, 1 when it reaches less than 1 unit across,
    // and whether a cut side is a hint.
    struct CrossingCount {
        int splits = 0;
        int near = 0;
        int hint = 0;
    };

    std::pair<FacingIter, FacingIter> FacingsOf(int pair) const;
    bool AddFacings(const BspBrush* b, int index);
    bool AddReach(const BspBrush* b);
    void SortAxes();
    int BoxCode(int index, const Plane& plane, double above, double below) const;
    int ScoreIndexed(int planenum, const BrushSide& candidate) const;
    AxialCounts CountAxial(const Plane& plane, FacingIter facing_begin,
                           FacingIter facing_end) const;
    int ScoreAxial(int planenum, const BrushSide& candidate, FacingIter facing_begin,
                   FacingIter facing_end) const;
    static CrossingCount CountCrossing(const AxisOrder& order, const AxisFragment& fragment,
                                       const AxialLimits& limits);

    const BspBrush* list_ = nullptr;
    bool indexed_ = false;
    bool axial_indexed_ = false;
    std::vector<const BspBrush*> fragments_;
    std::array<std::vector<float>, 3> mins_;
    std::array<std::vector<float>, 3> maxs_;
    std::vector<Facing> facings_;
    std::vector<FragmentReach> fragment_reaches_;
    std::vector<SideReach> side_reaches_;
    std::array<AxisOrder, 3> axes_;
};
