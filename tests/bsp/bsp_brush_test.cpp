// Fragments, nodes and trees: box and fragment classification, volume, tiny and huge polygons,
// point lookup, leaf contents, copies and the debug outputs.
#include "bsp/bsp_brush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "support/bsp_tree_fixtures.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, so the records' name fields are written that way. Case needs a member called
// name.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

// The plane is built by hand and stays out of the global plane table. Its type has to agree with
// its normal, because the box cases expect axial planes to be judged more finely than slanted
// ones.
Plane MakePlane(Vec3 normal, float dist) {
    Plane p{};
    p.normal = normal;
    p.dist = dist;
    p.type = ClassifyPlaneNormal(normal);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Box against plane

struct BoxCase {
    const char* name;
    Vec3 normal;
    float dist;
    Vec3 mins;
    Vec3 maxs;
    // The PSIDE_ code. The cases give 0 only for a flat box lying on an axial plane.
    int expected;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no BspTestState, since the planes are local and nothing is added to the plane table.
class ClassifyBoxToPlaneTest : public testing::TestWithParam<BoxCase> {};

TEST_P(ClassifyBoxToPlaneTest, GivesTheSideCode) {
    const BoxCase& c = GetParam();
    EXPECT_EQ(ClassifyBoxToPlane(c.mins, c.maxs, MakePlane(c.normal, c.dist)), c.expected);
}

// The slanted plane (0.6, 0.8, 0) passes 0.0005 below the near corner (10, 10, 0) of the box
// (10, 10, 0)-(20, 20, 10): 0.6 * 10 + 0.8 * 10 = 14.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ClassifyBoxToPlaneTest,
    testing::Values(
        BoxCase{"flat_inside_axial_band", {1, 0, 0}, 64, {63.9995f, 0, 0}, {64.0005f, 8, 8}, 0},
        BoxCase{"flat_box_on_axial_plane", {0, 0, 1}, 16, {0, 0, 16}, {8, 8, 16}, 0},
        BoxCase{"axial_behind", {1, 0, 0}, 64, {0, 0, 0}, {64, 8, 8}, PSIDE_BEHIND},
        BoxCase{"axial_in_front", {1, 0, 0}, 64, {64, 0, 0}, {128, 8, 8}, PSIDE_IN_FRONT},
        BoxCase{"axial_crossing", {0, 1, 0}, 4, {0, 0, 0}, {8, 8, 8}, PSIDE_CROSSES},
        BoxCase{
            "axial_0_0005_in_front", {1, 0, 0}, 9.9995f, {10, 10, 0}, {20, 20, 10}, PSIDE_IN_FRONT},
        BoxCase{"slanted_0_0005_in_front_still_crosses",
                {0.6f, 0.8f, 0},
                13.9995f,
                {10, 10, 0},
                {20, 20, 10},
                PSIDE_CROSSES},
        BoxCase{"slanted_clearly_in_front",
                {0.6f, 0.8f, 0},
                13.0f,
                {10, 10, 0},
                {20, 20, 10},
                PSIDE_IN_FRONT},
        BoxCase{"slanted_behind", {0.6f, 0.8f, 0}, 100.0f, {10, 10, 0}, {20, 20, 10}, PSIDE_BEHIND},
        BoxCase{"slanted_negative_normal_crossing",
                {-0.6f, -0.8f, 0},
                -20.0f,
                {10, 10, 0},
                {20, 20, 10},
                PSIDE_CROSSES},
        BoxCase{"slanted_touching_from_the_front_counts_as_behind_too",
                {-0.6f, -0.8f, 0},
                -28.0f,
                {10, 10, 0},
                {20, 20, 10},
                PSIDE_CROSSES},
        BoxCase{"slanted_flat_box_is_never_0",
                {0.6f, 0.8f, 0},
                14.0f,
                {10, 10, 0},
                {10, 10, 0},
                PSIDE_BEHIND}),
    CaseName<BoxCase>);

// ---------------------------------------------------------------------------------------------
// Fragment against plane

class FragmentTest : public testing::Test {
protected:
    // Members are destroyed in reverse order, so pool_ goes first and state_ last. Fragments keep
    // pointers to the pool's map brushes, so each test frees its fragments before it ends.
    BspTestState state_;
    MapBrushPool pool_;
};

// Side 0 faces +x, so the box lies behind that plane and the answer is behind plus facing, 6.
// Plane number ^ 1 is the same plane turned round, which puts the box in front and gives 5.
TEST_F(FragmentTest, FacingSidesGiveCodes6And5BeforeAnyGeometry) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    const int on_plane = b->sides[0].planenum;  // +x at 64
    // Bounds that would cross the plane: the facing test must answer first.
    b->mins = {-100, -100, -100};
    // A plain bounds test against x = 64 would now report a crossing with an estimate of 3, so
    // codes 6 and 5 with no splits can only come from comparing plane numbers.
    b->maxs = {100, 100, 100};
    // The outputs start at -1 to show that the calls write 0 themselves. near_count starts at 0
    // because the full test only adds to it.
    int estimate = -1;
    int splits = -1;
    int hint = -1;
    int near_count = 0;
    EXPECT_EQ(QuickClassifyBrushToPlane(b, on_plane, &estimate), PSIDE_BEHIND | PSIDE_FACING);
    EXPECT_EQ(estimate, 0);
    EXPECT_EQ(QuickClassifyBrushToPlane(b, on_plane ^ 1, &estimate), PSIDE_IN_FRONT | PSIDE_FACING);
    EXPECT_EQ(ClassifyBrushToPlane(b, on_plane, &splits, &hint, &near_count), 6);
    EXPECT_EQ(ClassifyBrushToPlane(b, on_plane ^ 1, &splits, &hint, &near_count), 5);
    EXPECT_EQ(splits, 0);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(near_count, 0);
    DeleteBspBrush(b);
}

// The estimate is a fixed 3 for a crossing box; the full test would count 4 cut sides here. The
// second call must write 0 over the 3 left by the first.
TEST_F(FragmentTest, QuickTestEstimatesThreeSplitsOnlyWhenTheBoxCrosses) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    int estimate = -1;
    EXPECT_EQ(QuickClassifyBrushToPlane(b, AxialPlane(0, 32), &estimate), PSIDE_CROSSES);
    EXPECT_EQ(estimate, 3);
    EXPECT_EQ(QuickClassifyBrushToPlane(b, AxialPlane(0, 100), &estimate), PSIDE_BEHIND);
    EXPECT_EQ(estimate, 0);
    DeleteBspBrush(b);
}

// The plane x = 32 is not one of the box's own planes, so the facing test cannot answer early and
// the search over the sides has to reach side 3.
TEST_F(FragmentTest, BadPlaneNumberIsFatalInBothTests) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    // The limit itself is already out of range, so this is the smallest number that must be
    // refused.
    b->sides[3].planenum = BSP_MAX_PLANENUM;
    int estimate = 0;
    int splits = 0;
    int hint = 0;
    int near_count = 0;
    // Made before the fatal checks, so that only the classification runs inside them.
    const int p = AxialPlane(0, 32);
    EXPECT_FATAL(QuickClassifyBrushToPlane(b, p, &estimate), "bad planenum");
    EXPECT_FATAL(ClassifyBrushToPlane(b, p, &splits, &hint, &near_count), "bad planenum");
    b->sides[3].planenum = 0;
    DeleteBspBrush(b);
}

// One box from the origin, cut by a plane across x, with the same marks on all six sides. Each
// case expects PSIDE_CROSSES; what differs is how many sides the full test counts.
struct FullTestCase {
    const char* name;
    Vec3 maxs;        // of a box from the origin
    float plane_x;    // the plane x = plane_x
    int side_flags;   // surface flags put on every side
    bool hide_sides;  // all sides not visible
    bool untextured;  // all sides TEXINFO_NONE
    int expected_splits;
    int expected_hint;
    // How much near_count grows, not its final value.
    int expected_near_increase;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const FullTestCase& c, std::ostream* os) {
    *os << c.name;
}

class FullClassifyTest : public testing::TestWithParam<FullTestCase> {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

// The bounds decide the side code and the polygons decide the counts. With the box ending at 64
// and the plane at 63.95, the bounds cross but the polygons reach only 0.05 in front: no split,
// one near plane. With the end at 20.5 and the plane at 20, the 0.5 in front is enough for four
// splits and still counts as near.
TEST_P(FullClassifyTest, CountsCutSidesAndNearPlanes) {
    const FullTestCase& c = GetParam();
    BspBrush* b = BoxFragment({0, 0, 0}, c.maxs, pool_.Add(CONTENTS_SOLID));
    for (int i = 0; i < b->numsides; i++) {
        b->sides[i].surface_flags = c.side_flags;
        if (c.hide_sides)
            b->sides[i].visible = 0;
        // A side without a texinfo is passed over just as an invisible one is, so either mark
        // alone brings the counts to zero.
        if (c.untextured)
            b->sides[i].texinfo = TEXINFO_NONE;
    }
    // Unlike near_count, splits and hint are set afresh by each call, so the -1 must not survive.
    int splits = -1;
    int hint = -1;
    int near_count = 7;  // accumulates: never reset by the test
    EXPECT_EQ(ClassifyBrushToPlane(b, AxialPlane(0, c.plane_x), &splits, &hint, &near_count),
              PSIDE_CROSSES);
    EXPECT_EQ(splits, c.expected_splits);
    EXPECT_EQ(hint, c.expected_hint);
    EXPECT_EQ(near_count, 7 + c.expected_near_increase);
    DeleteBspBrush(b);
}

// A box cut by x = const has four side polygons (the y and z faces) reaching both ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullClassifyTest,
    testing::Values(
        FullTestCase{"deep_cut", {64, 64, 64}, 32, 0, false, false, 4, 0, 0},
        FullTestCase{"reaches_0_05_across", {64, 64, 64}, 63.95f, 0, false, false, 0, 0, 1},
        FullTestCase{
            "reaches_0_5_in_front_and_20_behind", {20.5f, 64, 64}, 20, 0, false, false, 4, 0, 1},
        FullTestCase{
            "skip_sides_count_no_split", {64, 64, 64}, 32, SURF_SKIP, false, false, 0, 0, 0},
        FullTestCase{"hint_sides_split_and_set_the_flag",
                     {64, 64, 64},
                     32,
                     SURF_HINT,
                     false,
                     false,
                     4,
                     1,
                     0},
        FullTestCase{"hint_and_skip_sides_count_nothing",
                     {64, 64, 64},
                     32,
                     SURF_HINT | SURF_SKIP,
                     false,
                     false,
                     0,
                     0,
                     0},
        FullTestCase{
            "invisible_sides_are_not_looked_at", {64, 64, 64}, 63.95f, 0, true, false, 0, 0, 0},
        FullTestCase{
            "untextured_sides_are_not_looked_at", {64, 64, 64}, 32, 0, false, true, 0, 0, 0}),
    CaseName<FullTestCase>);

// The bounds stay as they were when the windings go, so the fragment still crosses the plane, but
// there is no polygon left to count or to take a volume from.
TEST_F(FragmentTest, FullTestWithoutWindingsReportsNoSplits) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    for (int i = 0; i < b->numsides; i++) {
        // The pointer is cleared along with the winding, because the classification, the volume
        // and the final delete all look at it again.
        FreeWinding(b->sides[i].winding);
        b->sides[i].winding = nullptr;
    }
    int splits = -1;
    int hint = -1;
    int near_count = 0;
    EXPECT_EQ(ClassifyBrushToPlane(b, AxialPlane(0, 32), &splits, &hint, &near_count),
              PSIDE_CROSSES);
    EXPECT_EQ(splits, 0);
    EXPECT_EQ(near_count, 0);
    EXPECT_EQ(ComputeBspBrushVolume(b), 0.0f);
    DeleteBspBrush(b);
}

// ---------------------------------------------------------------------------------------------
// Tiny and huge polygons

struct PolygonCase {
    const char* name;
    std::vector<Vec3> points;
    bool tiny;
    bool huge;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const PolygonCase& c, std::ostream* os) {
    *os << c.name;
}

class PolygonSizeTest : public testing::TestWithParam<PolygonCase> {};

TEST_P(PolygonSizeTest, TinyAndHuge) {
    const PolygonCase& c = GetParam();
    Winding* w = MakeWinding(c.points);
    EXPECT_EQ(IsWindingTiny(w), c.tiny);
    EXPECT_EQ(IsWindingHuge(w), c.huge);
    FreeWinding(w);
}

// The thin triangle has edges of 10, 0.1 and about 10, so only two are long and it is tiny. In
// closing_edge_counts the edges are 0.1, about 7, 5 and 5; the last runs from (0, 5, 0) back to
// the first point, and without it only two would be long.
INSTANTIATE_TEST_SUITE_P(
    Polygons, PolygonSizeTest,
    testing::Values(
        PolygonCase{"square_of_side_0_1",
                    {{0, 0, 0}, {0.1f, 0, 0}, {0.1f, 0.1f, 0}, {0, 0.1f, 0}},
                    true,
                    false},
        PolygonCase{"long_thin_triangle", {{0, 0, 0}, {10, 0, 0}, {10, 0.1f, 0}}, true, false},
        PolygonCase{"three_long_edges", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false, false},
        PolygonCase{
            "closing_edge_counts", {{0, 0, 0}, {0.1f, 0, 0}, {5, 5, 0}, {0, 5, 0}}, false, false},
        PolygonCase{"exactly_8000_is_not_huge",
                    {{8000, 0, 0}, {-8000, 0, 0}, {0, 8000, -8000}},
                    false,
                    false},
        PolygonCase{"beyond_8000_is_huge", {{8000.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, true},
        PolygonCase{
            "below_minus_8000_is_huge", {{0, 0, 0}, {0, -8001, 0}, {0, 0, 1}}, false, true}),
    CaseName<PolygonCase>);

// An edge is long when its length, rounded to float, exceeds TINY_EDGE_LENGTH: edges of lengths
// a few floats either side of it, along an axis and on a diagonal, against the rounded root.
TEST(TinyEdgeTest, LengthsAroundTheLimitAreJudgedByTheRoundedRoot) {
    // Restates the rule on its own: the squares are summed in double and only the root is rounded
    // to float before the comparison. Rounding earlier could change the answer for lengths next to
    // the limit.
    const auto edge_is_long = [](const Vec3& delta) {
        const double x = delta.x;
        const double y = delta.y;
        const double z = delta.z;
        return static_cast<float>(std::sqrt(x * x + y * y + z * z)) > TINY_EDGE_LENGTH;
    };
    // Each has length 1, for example 0.48 * 0.48 + 0.6 * 0.6 + 0.64 * 0.64 = 1, so scaling by
    // length gives an edge of about that length.
    const Vec3 directions[] = {{1, 0, 0}, {0.6f, 0.8f, 0}, {0.48f, 0.6f, 0.64f}};
    int long_count = 0;
    int short_count = 0;
    for (const Vec3& direction : directions) {
        // Every float length from 300 below the limit to 300 above it.
        float length = static_cast<float>(TINY_EDGE_LENGTH);
        // Steps from one representable float to the next, so no length in the range is skipped.
        // The sweep below then meets the limit itself at step 300.
        for (int step = 0; step < 300; ++step)
            length = std::nextafter(length, 0.0f);
        for (int step = 0; step < 600; ++step) {
            const Vec3 delta{direction.x * length, direction.y * length, direction.z * length};
            // Two edges of the tested length and two long closing ones: tiny exactly when the
            // tested edges are short.
            Winding* w = MakeWinding({{0, 0, 0},
                                      delta,
                                      {delta.x * 2, delta.y * 2, delta.z * 2},
                                      {delta.x * 3, delta.y * 3, delta.z * 3 + 10}});
            // Judged from delta and not from length, because rounding the scaled components can
            // move the edge across the limit. The two closing edges are about 10 long, so the
            // polygon has two long edges or four, and the threshold of three separates them.
            const bool is_long = edge_is_long(delta);
            EXPECT_EQ(IsWindingTiny(w), !is_long) << "length " << length;
            FreeWinding(w);
            (is_long ? long_count : short_count)++;
            // Moves upward only while length is below 1, which holds for a limit under 1: the
            // triangle with edges of 1 above is not tiny.
            length = std::nextafter(length, 1.0f);
        }
    }
    // The comparison would prove little if all the lengths fell on one side of the limit, so both
    // kinds must have occurred.
    EXPECT_GT(long_count, 0);
    EXPECT_GT(short_count, 0);
}

// ---------------------------------------------------------------------------------------------
// Windings, bounds, volume, copies

struct VolumeCase {
    const char* name;
    Vec3 mins;
    Vec3 maxs;
    float volume;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

// Here the state is needed, because BspBrushFromBox enters the box's planes in the global table.
class BoxVolumeTest : public testing::TestWithParam<VolumeCase> {
protected:
    BspTestState state_;
};

// The volumes are compared exactly, which works because they are small whole numbers: offset_slab
// is 64 by 10 by 3, or 1920. It also lies away from the origin, so a volume that depended on
// position would show.
TEST_P(BoxVolumeTest, VolumeOfTheBoxFragment) {
    const VolumeCase& c = GetParam();
    BspBrush* b = BspBrushFromBox(c.mins, c.maxs);
    EXPECT_EQ(ComputeBspBrushVolume(b), c.volume);
    EXPECT_EQ(b->mins, c.mins);
    EXPECT_EQ(b->maxs, c.maxs);
    DeleteBspBrush(b);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxVolumeTest,
                         testing::Values(VolumeCase{"cube_64", {0, 0, 0}, {64, 64, 64}, 262144.0f},
                                         VolumeCase{
                                             "offset_slab", {-32, 16, 100}, {32, 26, 103}, 1920.0f},
                                         VolumeCase{"unit_cube", {5, 5, 5}, {6, 6, 6}, 1.0f}),
                         CaseName<VolumeCase>);

// A null fragment is a valid argument and counts as empty.
TEST_F(FragmentTest, VolumeOfNoFragmentIsZero) {
    EXPECT_EQ(ComputeBspBrushVolume(nullptr), 0.0f);
}

// Sides 0 to 2 are the high faces on x, y and z, sides 3 to 5 the low ones in the same order.
// Other tests here rely on this order when they pick a side by its index.
TEST_F(FragmentTest, BoxFragmentSidesAreAxialTexturedZeroAndFourCornered) {
    BspBrush* b = BspBrushFromBox({0, 0, 0}, {64, 32, 16});
    ASSERT_EQ(b->numsides, 6);
    for (int axis = 0; axis < 3; axis++) {
        const Plane& high = planes[b->sides[axis].planenum];
        const Plane& low = planes[b->sides[3 + axis].planenum];
        EXPECT_EQ(high.normal[axis], 1.0f);
        EXPECT_EQ(low.normal[axis], -1.0f);
        EXPECT_EQ(high.dist, b->maxs[axis]);
        // A low face looks along the negative axis, so its distance is the negated coordinate: a
        // face at x = -32 would have distance 32.
        EXPECT_EQ(low.dist, -b->mins[axis]);
    }
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(b->sides[i].texinfo, 0);
        // Sides made straight from a box start invisible, unlike those of BoxFragment, which the
        // full test counts as they come.
        EXPECT_EQ(b->sides[i].visible, 0);
        ASSERT_NE(b->sides[i].winding, nullptr);
        EXPECT_EQ(b->sides[i].winding->numpoints, 4);
    }
    DeleteBspBrush(b);
}

// The seventh plane would cut the corner off if it clipped: its distance is 80, while the corner
// at x = y = 64 lies at about 90.5. The +x face would then end near y = 49 instead of 64, so equal
// areas show that the bevel left the other sides alone.
TEST_F(FragmentTest, BevelSidesGetAWindingButNeverClipOthers) {
    // A box with a seventh side through a corner, marked as a bevel.
    BspBrush* box = BspBrushFromBox({0, 0, 0}, {64, 64, 64});
    BspBrush* b = NewBspBrush(7);
    b->numsides = 7;
    // Only the plane numbers are taken over. The windings are built anew for b, so the two
    // fragments share none and each can be freed by itself.
    for (int i = 0; i < 6; i++)
        b->sides[i].planenum = box->sides[i].planenum;
    const float r = 0.70710678f;
    b->sides[6].planenum = FindFloatPlane({r, r, 0}, 80.0f);
    b->sides[6].bevel = 1;
    BuildBspBrushWindings(b);
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(b->sides[i].winding, nullptr);
        EXPECT_EQ(WindingArea(b->sides[i].winding), WindingArea(box->sides[i].winding)) << i;
    }
    ASSERT_NE(b->sides[6].winding, nullptr);
    EXPECT_EQ(b->mins, box->mins);
    EXPECT_EQ(b->maxs, box->maxs);
    DeleteBspBrush(b);
    DeleteBspBrush(box);
}

// The clone is a deep copy for the windings and a plain copy for the rest, including the link to
// the next fragment and the pointer to the map brush.
TEST_F(FragmentTest, CloneCopiesEveryFieldAndOwnsItsWindings) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    BspBrush* other = BoxFragment({0, 0, 0}, {8, 8, 8}, pool_.Add(CONTENTS_SOLID));
    b->next = other;
    b->plane_side = PSIDE_BEHIND;
    b->sides[2].surface_flags = SURF_HINT;
    // Taken with both boxes alive, so it already includes their 12 windings. The clone adds 6, and
    // once everything is freed the counter must stand 12 below this value.
    const int active = winding_counters.active;
    BspBrush* c = CloneBspBrush(b);
    EXPECT_EQ(winding_counters.active, active + 6);
    EXPECT_EQ(c->next, other);
    EXPECT_EQ(c->plane_side, PSIDE_BEHIND);
    EXPECT_EQ(c->map_brush, b->map_brush);
    EXPECT_EQ(c->mins, b->mins);
    ASSERT_EQ(c->numsides, 6);
    EXPECT_EQ(c->sides[2].surface_flags, SURF_HINT);
    for (int i = 0; i < 6; i++) {
        // Different pointers with equal points: freeing or clipping one fragment's winding must
        // not touch the other's.
        EXPECT_NE(c->sides[i].winding, b->sides[i].winding);
        EXPECT_EQ(WindingPoints(c->sides[i].winding), WindingPoints(b->sides[i].winding));
    }
    // The copied link leads to other, which still belongs to b's list, so the clone is detached
    // before it is freed.
    c->next = nullptr;
    DeleteBspBrush(c);
    EXPECT_EQ(CountBspBrushes(b), 2);
    DeleteBspBrushList(b);
    EXPECT_EQ(winding_counters.active, active - 12);
}

// ---------------------------------------------------------------------------------------------
// Point lookup and leaves

TEST_F(FragmentTest, PointOnANodePlaneGoesToTheFrontChild) {
    // The lookup has no tolerance: a point at exactly 16 goes to the front child, while 15.999
    // already goes to the back one.
    TreeNode* front = HandLeaf(0);
    TreeNode* back = HandLeaf(CONTENTS_SOLID);
    TreeNode* node = HandNode(AxialPlane(0, 16), front, back);
    struct {
        Vec3 point;
        TreeNode* leaf;
    } cases[] = {
        {{16, 0, 0}, front},
        {{16.5f, 3, 3}, front},
        {{15.5f, 3, 3}, back},
        {{15.999f, 0, 0}, back},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocateLeafTieToFront(node, c.point), c.leaf) << c.point.x;
    EXPECT_EQ(LocateLeafTieToFront(front, {16, 0, 0}), front);  // a leaf is its own answer
    DeleteTreeNodes(node);
}

// The contents of the fragments' map brushes are combined bit by bit, except when a solid fragment
// has no textured side left. The leaf then becomes plain CONTENTS_SOLID: the water before it, the
// window after it and even the solid's own detail bit are dropped. A fragment without sides passes
// that test too, having no textured side.
TEST_F(FragmentTest, MakeLeafTakesContentsFromTheFragments) {
    MapBrush* water = pool_.Add(CONTENTS_LIQUID2);
    MapBrush* window = pool_.Add(CONTENTS_WINDOW | CONTENTS_DETAIL);
    MapBrush* solid = pool_.Add(CONTENTS_SOLID | CONTENTS_DETAIL);

    // Changes the fragment in place and returns it, so that it can be used inside the case table.
    auto untextured = [](BspBrush* b) {
        for (int i = 0; i < b->numsides; i++)
            b->sides[i].texinfo = TEXINFO_NONE;
        return b;
    };
    struct {
        const char* name;
        std::vector<BspBrush*> fragments;
        int contents;
    } cases[] = {
        {"solid filling the leaf drops earlier bits",
         {BoxFragment({0, 0, 0}, {8, 8, 8}, water),
          untextured(BoxFragment({0, 0, 0}, {8, 8, 8}, solid)),
          BoxFragment({0, 0, 0}, {8, 8, 8}, window)},
         CONTENTS_SOLID},
        {"solid with a textured side only adds its bits",
         {BoxFragment({0, 0, 0}, {8, 8, 8}, water), BoxFragment({0, 0, 0}, {8, 8, 8}, solid)},
         CONTENTS_LIQUID2 | CONTENTS_SOLID | CONTENTS_DETAIL},
        {"solid without sides fills the leaf",
         {NewBspBrush(0), BoxFragment({0, 0, 0}, {8, 8, 8}, water)},
         CONTENTS_SOLID},
        {"empty list", {}, 0},
    };
    // NewBspBrush is given only a side count, so the map brush that MakeLeaf reads the contents
    // from is set here. The index is tied to the order of the cases: a case inserted before the
    // third one would shift it.
    cases[2].fragments[0]->map_brush = solid;
    for (auto& c : cases) {
        TreeNode* node = NewTreeNode();
        // The plane number and the contents start with leftover values, so the checks show that
        // MakeLeaf replaces both. With the empty list the 0x40 must turn into 0 rather than stay.
        node->planenum = 12;
        node->contents = 0x40;
        BspBrush* list = VectorToList(c.fragments);
        MakeLeaf(node, list);
        EXPECT_EQ(node->planenum, -1) << c.name;
        EXPECT_EQ(node->contents, c.contents) << c.name;
        // The leaf keeps the list it was given, the same head pointer, even when the contents were
        // decided by one fragment alone.
        EXPECT_EQ(node->brushlist, list) << c.name;
        DeleteTreeNodes(node);
    }
}

// ---------------------------------------------------------------------------------------------
// Debug outputs

TEST_F(FragmentTest, PrintBspBrushPrintsEverySideEvenWithoutVerbose) {
    BspBrush* b = BoxFragment({0, 0, 0}, {1, 2, 3}, pool_.Add(CONTENTS_SOLID));
    FreeWinding(b->sides[1].winding);
    b->sides[1].winding = nullptr;
    // Limits the printout to one side with a winding and one without, which is enough to cover
    // both forms.
    b->numsides = 2;
    StdoutCapture capture;
    capture.Start();
    PrintBspBrush(b);
    const std::string out = capture.Finish();
    char address[64];
    // The printout starts with the fragment's address, which differs from run to run, so the
    // expected text is built from the pointer with the same format.
    std::snprintf(address, sizeof address, "brush: %p\n", static_cast<void*>(b));
    std::string expected = address;
    for (const Vec3& p : WindingPoints(b->sides[0].winding)) {
        char line[64];
        std::snprintf(line, sizeof line, "(%5.1f, %5.1f, %5.1f)\n", p.x, p.y, p.z);
        expected += line;
    }
    // Each side ends with an empty line, so the first line break closes side 0 after its points
    // and the second is all that side 1 prints.
    expected += "\n\n";  // side 1 has no winding: only its empty line
    EXPECT_EQ(out, expected);
    // The full count is restored before the fragment is freed, because sides 2 to 5 still hold
    // their windings.
    b->numsides = 6;
    DeleteBspBrush(b);
}

// Brush 7 has one fragment in leaf a and one in leaf b, on different levels of the tree, which
// gives the two lines. Brush 3 shares leaf a and must not add a line, leaf c is empty, and number
// 5 matches nothing and prints nothing.
TEST_F(FragmentTest, ReportBrushInLeavesSaysHereOncePerFragment) {
    MapBrush* seven = pool_.Add(CONTENTS_SOLID, 7);
    MapBrush* three = pool_.Add(CONTENTS_SOLID, 3);
    TreeNode* a = HandLeaf(0, VectorToList({BoxFragment({0, 0, 0}, {8, 8, 8}, seven),
                                            BoxFragment({0, 0, 0}, {8, 8, 8}, three)}));
    TreeNode* b = HandLeaf(0, BoxFragment({0, 0, 0}, {8, 8, 8}, seven));
    TreeNode* c = HandLeaf(0);
    TreeNode* root = HandNode(AxialPlane(0, 0), a, HandNode(AxialPlane(1, 0), b, c));
    StdoutCapture capture;
    capture.Start();
    ReportBrushInLeaves(root, 7);
    ReportBrushInLeaves(root, 5);
    EXPECT_EQ(capture.Finish(), "here\nhere\n");
    DeleteTreeNodes(root);
}

TEST_F(FragmentTest, GlViewOfAListWritesEverySideOrOnlyTheVisibleOnes) {
    ScratchDir dir;
    BspBrush* list = VectorToList({BoxFragment({0, 0, 0}, {8, 8, 8}, pool_.Add(CONTENTS_SOLID)),
                                   BoxFragment({0, 0, 0}, {4, 4, 4}, pool_.Add(CONTENTS_SOLID))});
    // The two hidden sides still have their windings, while the side freed below stays marked
    // visible, so the missing winding and the mark are tested apart.
    list->sides[0].visible = 0;
    list->next->sides[5].visible = 0;
    FreeWinding(list->sides[1].winding);
    list->sides[1].winding = nullptr;

    // Every polygon block is "4\n", four point lines and an empty line.
    auto blocks = [](const std::string& text) {
        // The first block has no empty line before it and is found at the start of the text. Later
        // ones are found with the empty line that ends the block before, so that a 4 at the end of
        // a point line is not taken for a block's count.
        int count = text.rfind("4\n", 0) == 0 ? 1 : 0;
        for (size_t at = text.find("\n\n4\n"); at != std::string::npos;
             at = text.find("\n\n4\n", at + 1)) {
            count++;
        }
        return count;
    };
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    WriteBspBrushListGL(dir.File("all.gl").c_str(), list, 0);
    WriteBspBrushListGL(dir.File("visible.gl").c_str(), list, 1);
    const std::string out = capture.Finish();
    // The flag is global, so it is put back before the checks for the tests that run later in the
    // same process.
    verbose_output = 0;
    EXPECT_EQ(out, "writing " + dir.File("all.gl") + "\nwriting " + dir.File("visible.gl") + "\n");
    // Two boxes have 12 sides and one winding was freed, which leaves 11 polygons. The file of
    // visible sides also lacks the two hidden ones, which leaves 9.
    EXPECT_EQ(blocks(ReadTextFile(dir.File("all.gl"))), 11);
    EXPECT_EQ(blocks(ReadTextFile(dir.File("visible.gl"))), 9);
    DeleteBspBrushList(list);
}

// The writer does not create folders, so a path inside a missing one stops the program with the
// path in the message.
TEST_F(FragmentTest, GlViewToAMissingFolderIsFatal) {
    ScratchDir dir;
    BspBrush* b = BoxFragment({0, 0, 0}, {8, 8, 8}, pool_.Add(CONTENTS_SOLID));
    const std::string path = dir.File("missing/list.gl");
    const std::string message = FATAL_MESSAGE_OF(WriteBspBrushListGL(path.c_str(), b, 0));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the colon is left unchecked and printed if the test fails.
    EXPECT_EQ(message.rfind("Error opening " + path + ": ", 0), 0u) << message;
    DeleteBspBrush(b);
}

}  // namespace
