// Brush lists and CSG: the block list with its clip, carving overlapping fragments, the set
// operations and contents rule, list utilities and the text map writer.
#include "bsp/csg.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bsp/tree_build.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/bsp_tree_fixtures.h"
#include "support/test_support.h"

namespace {

// GoogleTest calls this for the suffix of each parameterized test. The suffix may hold only
// letters, digits and underscores and must be unique within the suite, so the name fields below
// have to keep to that.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

// A fragment reduced to plain values: its bounds and the contents of the map brush it came from.
// Planes and windings are not compared, which is enough while the brushes are axis-aligned boxes.
struct Box {
    Vec3 mins;
    Vec3 maxs;
    int contents;
    bool operator==(const Box& o) const {
        return mins == o.mins && maxs == o.maxs && contents == o.contents;
    }
    // The order has no geometric meaning. It compares all seven values, so two sorted lists
    // holding the same boxes line up element by element, duplicates included.
    bool operator<(const Box& o) const {
        auto key = [](const Box& b) {
            return std::make_tuple(b.mins.x, b.mins.y, b.mins.z, b.maxs.x, b.maxs.y, b.maxs.z,
                                   b.contents);
        };
        return key(*this) < key(o);
    }
};

// GoogleTest finds this overload by argument lookup and prints corners and contents when two box
// lists differ.
void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.mins.x << " " << b.mins.y << " " << b.mins.z << ")-(" << b.maxs.x << " "
        << b.maxs.y << " " << b.maxs.z << ") contents " << b.contents;
}

// The fragments' boxes and contents, sorted: the outcome of a carve whatever the list order.
std::vector<Box> Boxes(const BspBrush* list) {
    std::vector<Box> out;
    for (; list; list = list->next)
        out.push_back({list->mins, list->maxs, list->map_brush->contents});
    std::sort(out.begin(), out.end());
    return out;
}

// Puts an expected list into the same order as Boxes, so a case may list its output in any order.
std::vector<Box> Sorted(std::vector<Box> boxes) {
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

constexpr int kSolid = CONTENTS_SOLID;
constexpr int kWater = CONTENTS_LIQUID2;
// Detail is the solid bit plus a flag, so a detail brush is still solid. The tests below tell it
// from structure by that extra bit.
constexpr int kDetail = CONTENTS_SOLID | CONTENTS_DETAIL;

// Fixture for the tests without parameters. Members are destroyed in reverse order, so the pool
// goes before the state. Fragments point at pool brushes through map_brush, so their lists must be
// read and freed inside the test body.
class CsgTest : public testing::Test {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

// ---------------------------------------------------------------------------------------------
// ChopBrushes

struct ChopCase {
    const char* name;
    std::vector<Box> input;  // list order
    // Compared after sorting both sides. The order of the result is checked separately, against
    // the list walk.
    std::vector<Box> output;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const ChopCase& c, std::ostream* os) {
    *os << c.name;
}

// TEST_P needs a fixture derived from TestWithParam, so this one repeats the two members of
// CsgTest.
class ChopBrushesTest : public testing::TestWithParam<ChopCase> {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

TEST_P(ChopBrushesTest, CarvesAsTheContentsAllow) {
    const ChopCase& c = GetParam();
    std::vector<BspBrush*> fragments;
    // Every fragment gets a map brush of its own, so contents can differ from box to box and can
    // be read back from the pieces.
    for (const Box& b : c.input)
        fragments.push_back(BoxFragment(b.mins, b.maxs, pool_.Add(b.contents)));
    // The chop takes over the list it is given. The pointers in fragments may be stale afterwards,
    // and only the returned list is freed.
    BspBrush* out = ChopBrushes(VectorToList(fragments));
    EXPECT_EQ(Boxes(out), Sorted(c.output));
    // Pieces are closed: every fragment keeps a polygon on each of its box faces.
    for (const BspBrush* b = out; b; b = b->next) {
        // For a closed box the polygon volume equals the volume of its bounds. The largest box is
        // 128 * 128 * 128 = 2097152, where neighbouring floats are 0.25 apart, so 0.5 allows for
        // rounding but not for a lost face.
        EXPECT_NEAR(ComputeBspBrushVolume(b),
                    (b->maxs.x - b->mins.x) * (b->maxs.y - b->mins.y) * (b->maxs.z - b->mins.z),
                    0.5);
    }
    DeleteBspBrushList(out);
}

const Box kBig{{0, 0, 0}, {128, 128, 128}, kSolid};
// Sticks out through the top of kBig, which ends at z 128. Carving removes z 100 to 128 and leaves
// the single piece kPokingCut, z 128 to 160.
const Box kPoking{{32, 32, 100}, {96, 96, 160}, kSolid};
const Box kPokingCut{{32, 32, 128}, {96, 96, 160}, kSolid};
const Box kSlabA{{0, 0, 0}, {64, 64, 64}, kSolid};
// Shares x 32 to 64 with kSlabA over the full y and z, so cutting either slab by the other leaves
// exactly one piece.
const Box kSlabB{{32, 0, 0}, {96, 64, 64}, kSolid};
const Box kCornerA{{0, 0, 0}, {64, 64, 64}, kSolid};
// Shares only the cube from 32 to 64 on all axes with kCornerA. Cutting either one would leave
// three pieces, one per axis.
const Box kCornerB{{32, 32, 32}, {96, 96, 96}, kSolid};
// Lies 32 units inside kBig on every side, so cutting it out of kBig would leave six pieces.
const Box kInner{{32, 32, 32}, {96, 96, 96}, kSolid};
const Box kWaterInner{{32, 32, 32}, {96, 96, 96}, kWater};
const Box kWaterBig{{0, 0, 0}, {128, 128, 128}, kWater};
const Box kFloor{{0, 0, 0}, {128, 128, 32}, kSolid};

// The cases turn on how many pieces a cut leaves and on who may cut whom. The slabs leave one
// piece either way, so the tie goes against the later one: after kSlabA, kSlabB keeps x 64 to 96;
// listed first, it cuts kSlabA down to x 0 to 32. The corner boxes would leave three pieces each
// and stay whole. Water around kInner would become six pieces and stays whole, while water over
// kFloor leaves one piece and is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChopBrushesTest,
    testing::Values(
        ChopCase{"corner_overlap_kept_uncut", {kCornerA, kCornerB}, {kCornerA, kCornerB}},
        ChopCase{"poking_box_cut_back_to_the_face", {kBig, kPoking}, {kBig, kPokingCut}},
        ChopCase{"poking_box_cut_back_either_order", {kPoking, kBig}, {kBig, kPokingCut}},
        ChopCase{"equal_counts_cut_the_later_fragment",
                 {kSlabA, kSlabB},
                 {kSlabA, {{64, 0, 0}, {96, 64, 64}, kSolid}}},
        ChopCase{"equal_counts_cut_the_later_fragment_reversed",
                 {kSlabB, kSlabA},
                 {kSlabB, {{0, 0, 0}, {32, 64, 64}, kSolid}}},
        ChopCase{"box_inside_box_disappears", {kBig, kInner}, {kBig}},
        ChopCase{"box_inside_box_disappears_listed_first", {kInner, kBig}, {kBig}},
        ChopCase{"water_inside_solid_disappears", {kBig, kWaterInner}, {kBig}},
        ChopCase{"solid_inside_water_stays_and_water_is_not_cut_into_pieces",
                 {kWaterBig, kInner},
                 {kWaterBig, kInner}},
        ChopCase{"water_cut_around_solid_when_one_piece_is_left",
                 {kWaterBig, kFloor},
                 {kFloor, {{0, 0, 32}, {128, 128, 128}, kWater}}},
        ChopCase{"detail_cut_by_structure",
                 {{{0, 0, 0}, {64, 64, 64}, kDetail}, {{32, 0, 0}, {96, 64, 64}, kSolid}},
                 {{{0, 0, 0}, {32, 64, 64}, kDetail}, {{32, 0, 0}, {96, 64, 64}, kSolid}}},
        ChopCase{"structure_never_cut_by_detail",
                 {{{32, 0, 0}, {96, 64, 64}, kSolid}, {{0, 0, 0}, {64, 64, 64}, kDetail}},
                 {{{0, 0, 0}, {32, 64, 64}, kDetail}, {{32, 0, 0}, {96, 64, 64}, kSolid}}},
        ChopCase{"detail_left_whole_when_more_than_one_piece_remains",
                 {{{0, 0, 0}, {64, 64, 64}, kDetail}, kCornerB},
                 {{{0, 0, 0}, {64, 64, 64}, kDetail}, kCornerB}},
        ChopCase{"detail_inside_structure_disappears",
                 {{{32, 32, 32}, {96, 96, 96}, kDetail}, kBig},
                 {kBig}},
        ChopCase{"touching_boxes_are_left_alone",
                 {kSlabA, {{64, 0, 0}, {128, 64, 64}, kSolid}},
                 {kSlabA, {{64, 0, 0}, {128, 64, 64}, kSolid}}},
        ChopCase{"water_never_bites",
                 {{{0, 0, 0}, {64, 64, 64}, kWater}, {{32, 0, 0}, {96, 64, 64}, kWater}},
                 {{{0, 0, 0}, {64, 64, 64}, kWater}, {{32, 0, 0}, {96, 64, 64}, kWater}}}),
    CaseName<ChopCase>);

// The carve as a plain walk of the linked list: the first fragment against every later one, the
// pieces of an accepted cut linked at the end and the rest reversed. The chop must give the same
// fragments in the same order, as later stages number what they meet in list order.
BspBrush* ChopByWalkingTheList(BspBrush* list) {
    // Finished fragments are pushed at the head, so the returned list holds them in reverse order
    // of finishing.
    BspBrush* keep = nullptr;
    while (list) {
        // The tail is looked up again in every round, because an accepted cut rebuilds the list in
        // another order.
        BspBrush* tail = list;
        while (tail->next)
            tail = tail->next;
        BspBrush* b1 = list;
        bool restart = false;
        for (BspBrush* b2 = b1->next; b2; b2 = b2->next) {
            // A negative gone means both fragments stay as they are. Zero means the first is
            // replaced by the pieces, any other value the second.
            const PairCarve carve = CarvePair(b1, b2);
            if (carve.gone < 0)
                continue;
            // The pieces must be linked before the cull, so that they are reversed along with the
            // rest. With no pieces, when one fragment lies wholly inside the other, the append
            // changes nothing.
            AppendBspBrushList(carve.pieces, tail);
            // Drops the replaced fragment and reverses what remains. If b in the list a, b, c is
            // cut down to a piece p, the list becomes a, b, c, p and then p, c, a, so p is the
            // first to be compared next.
            list = CullBspBrushList(b1, carve.gone == 0 ? b1 : b2);
            restart = true;
            // The cull has relinked every node, so b2 can no longer be followed and the walk
            // starts over from the new head.
            break;
        }
        if (restart)
            continue;
        // No later fragment took part in a cut with b1, so it is finished. Its next link has to be
        // read before it is redirected into keep.
        list = b1->next;
        b1->next = keep;
        keep = b1;
    }
    return keep;
}

// Like Boxes but unsorted, for checks in which the order of the list is part of the result.
std::vector<Box> BoxesInOrder(const BspBrush* list) {
    std::vector<Box> out;
    for (; list; list = list->next)
        out.push_back({list->mins, list->maxs, list->map_brush->contents});
    return out;
}

// Crowds of random boxes on a grid of 8 units, so that they share planes, nest, touch and cut
// each other into one or several pieces, with solid, detail and water among them.
TEST_F(CsgTest, ChopGivesTheFragmentsOfTheListWalkInItsOrder) {
    // The seed is fixed and the raw generator output is reduced with %, not with a library
    // distribution, so every platform gets the same boxes.
    std::mt19937 random(17);
    // Solid is listed twice, so about half of the boxes are solid and a quarter each are detail
    // and water.
    const int contents_choice[] = {kSolid, kSolid, kDetail, kWater};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::vector<Box> boxes;
        for (int k = 0; k < 40; ++k) {
            Vec3 mins;
            Vec3 maxs;
            for (int axis = 0; axis < 3; ++axis) {
                // low is 0 to 23 and size 1 to 8 grid steps, so boxes are 8 to 64 units thick and
                // lie between 0 and (23 + 8) * 8 = 248. Forty of them in that space are bound to
                // crowd each other.
                const int low = static_cast<int>(random() % 24);
                const int size = 1 + static_cast<int>(random() % 8);
                mins[axis] = static_cast<float>(low * 8);
                maxs[axis] = static_cast<float>((low + size) * 8);
            }
            boxes.push_back({mins, maxs, contents_choice[random() % 4]});
        }
        std::vector<BspBrush*> first;
        std::vector<BspBrush*> second;
        for (const Box& b : boxes) {
            // Both copies of a box share one map brush, but the fragments are separate because
            // each carve consumes its own list.
            MapBrush* brush = pool_.Add(b.contents);
            first.push_back(BoxFragment(b.mins, b.maxs, brush));
            second.push_back(BoxFragment(b.mins, b.maxs, brush));
        }
        BspBrush* chopped = ChopBrushes(VectorToList(first));
        BspBrush* walked = ChopByWalkingTheList(VectorToList(second));
        // Guards the comparison below: if nothing were cut or dropped in a round, equal results
        // would say little about the carving.
        EXPECT_NE(Boxes(chopped), Sorted(boxes)) << "the boxes cut and drop each other";
        EXPECT_EQ(BoxesInOrder(chopped), BoxesInOrder(walked));
        DeleteBspBrushList(chopped);
        DeleteBspBrushList(walked);
    }
}

TEST_F(CsgTest, ChopReportsCountsAndAnEmptyListOnlyTheOpeningLines) {
    // The count lines are compared as printed text, so the switch is on for both calls and goes
    // back to 0 before the test ends.
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    EXPECT_EQ(ChopBrushes(nullptr), nullptr);
    BspBrush* out =
        ChopBrushes(VectorToList({BoxFragment(kBig.mins, kBig.maxs, pool_.Add(kSolid)),
                                  BoxFragment(kInner.mins, kInner.maxs, pool_.Add(kSolid))}));
    // The call with the empty list prints its count of 0 and no output line. In the second call
    // the inner box vanishes inside the big one, so two brushes become one.
    EXPECT_EQ(capture.Finish(),
              "---- ChopBrushes ----\noriginal brushes: 0\n"
              "---- ChopBrushes ----\noriginal brushes: 2\noutput brushes: 1\n");
    verbose_output = 0;
    DeleteBspBrushList(out);
}

TEST_F(CsgTest, ChopOfAMapCarvesLoadedBrushes) {
    // The first two boxes are kBig and kPoking again. The water spans x 200 to 264 and the solid
    // beside it 232 to 296, so the water loses its overlap and ends at 232.
    LoadMapText(WorldMapText(
        {BoxBrushText({0, 0, 0}, {128, 128, 128}), BoxBrushText({32, 32, 100}, {96, 96, 160}),
         BoxBrushText({200, 0, 0}, {264, 64, 64}, "water", std::to_string(kWater) + " 0 0"),
         BoxBrushText({232, 0, 0}, {296, 64, 64})}));
    // The block reaches far beyond all the brushes, so the border clips nothing and every change
    // comes from the chop.
    BspBrush* out = ChopBrushes(WorldFragments({-1024, -1024, -1024}, {1024, 1024, 1024}));
    EXPECT_EQ(Boxes(out), Sorted({kBig,
                                  kPokingCut,
                                  {{200, 0, 0}, {232, 64, 64}, kWater},
                                  {{232, 0, 0}, {296, 64, 64}, kSolid}}));
    DeleteBspBrushList(out);
}

// ---------------------------------------------------------------------------------------------
// Set operations and the contents rule

TEST_F(CsgTest, SubtractGivesPiecesOutsideNothingInsideOrTheFragmentItself) {
    BspBrush* big = BoxFragment(kBig.mins, kBig.maxs, pool_.Add(kSolid));
    BspBrush* inner = BoxFragment(kInner.mins, kInner.maxs, pool_.Add(kSolid));
    BspBrush* apart = BoxFragment({300, 0, 0}, {364, 64, 64}, pool_.Add(kSolid));

    // Null means that nothing of the first brush is left outside the second. The inputs are not
    // consumed: inner is used again below.
    EXPECT_EQ(SubtractBspBrush(inner, big), nullptr);
    // With no overlap the result is the very pointer passed in, not a copy. A caller must compare
    // before freeing, or it frees the same brush twice.
    EXPECT_EQ(SubtractBspBrush(apart, big), apart);
    // One piece remains beyond each of the six sides of inner. The pieces are new brushes, so they
    // are freed apart from big.
    BspBrush* shell = SubtractBspBrush(big, inner);
    EXPECT_EQ(CountBspBrushes(shell), 6);
    float volume = 0;
    for (const BspBrush* b = shell; b; b = b->next)
        volume += ComputeBspBrushVolume(b);
    // 2097152 - 262144 = 1835008: the six pieces together fill the shell with no overlap and no
    // gap.
    EXPECT_NEAR(volume, 128.0f * 128 * 128 - 64.0f * 64 * 64, 1.0);
    DeleteBspBrushList(shell);

    BspBrush* no_sides = NewBspBrush(0);
    // A brush without sides has no planes to cut with. It counts as having nothing in common with
    // big, so subtraction returns big itself and intersection returns null.
    EXPECT_EQ(SubtractBspBrush(big, no_sides), big);
    EXPECT_EQ(IntersectBspBrush(big, no_sides), nullptr);
    DeleteBspBrush(no_sides);
    DeleteBspBrushList(VectorToList({big, inner, apart}));
}

TEST_F(CsgTest, IntersectGivesTheCommonPartOrNone) {
    BspBrush* a = BoxFragment(kCornerA.mins, kCornerA.maxs, pool_.Add(kSolid));
    BspBrush* b = BoxFragment(kCornerB.mins, kCornerB.maxs, pool_.Add(kSolid));
    BspBrush* apart = BoxFragment({300, 0, 0}, {364, 64, 64}, pool_.Add(kSolid));
    a->next = apart;  // the result must not keep a's link
    BspBrush* common = IntersectBspBrush(a, b);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->next, nullptr);
    EXPECT_EQ(common->mins, (Vec3{32, 32, 32}));
    EXPECT_EQ(common->maxs, (Vec3{64, 64, 64}));
    // The common part belongs to the map brush of the first argument, so the order of the
    // arguments decides whose contents it carries.
    EXPECT_EQ(common->map_brush, a->map_brush);
    EXPECT_EQ(IntersectBspBrush(apart, b), nullptr);
    a->next = nullptr;
    DeleteBspBrushList(VectorToList({a, b, apart, common}));
}

TEST_F(CsgTest, DisjointWhenApartTouchingOrSharingAPlaneFacingApart) {
    BspBrush* a = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(kSolid));
    BspBrush* touching = BoxFragment({64, 0, 0}, {128, 64, 64}, pool_.Add(kSolid));
    // Starts at x 63 and so reaches one unit into a, unlike touching, which starts at 64.
    BspBrush* overlapping = BoxFragment({63, 0, 0}, {128, 64, 64}, pool_.Add(kSolid));
    BspBrush* above = BoxFragment({0, 0, 64}, {64, 64, 96}, pool_.Add(kSolid));
    // Two halves of a by a slanted plane: their boxes overlap, their planes face apart.
    const float r = 0.70710678f;
    BspBrush* halves[2] = {nullptr, nullptr};
    // The plane is x + y = 64, since 64 * 0.70710678 = 45.254834. It runs through the corners (64,
    // 0) and (0, 64), so each half still has the full bounds 0 to 64, and only the shared plane
    // can show that the halves are disjoint.
    SplitBspBrush(a, FindFloatPlane({r, r, 0}, 45.254834f), &halves[0], &halves[1]);
    ASSERT_NE(halves[0], nullptr);
    ASSERT_NE(halves[1], nullptr);

    EXPECT_TRUE(BspBrushesDisjoint(a, touching));
    EXPECT_TRUE(BspBrushesDisjoint(touching, a));
    EXPECT_TRUE(BspBrushesDisjoint(a, above));
    EXPECT_FALSE(BspBrushesDisjoint(a, overlapping));
    EXPECT_TRUE(BspBrushesDisjoint(halves[0], halves[1]));
    EXPECT_FALSE(BspBrushesDisjoint(halves[0], a));
    DeleteBspBrushList(VectorToList({a, touching, overlapping, above, halves[0], halves[1]}));
}

TEST_F(CsgTest, BiteRuleAndMergedContents) {
    // The rule is one-sided: bites says whether a may cut b. Structure bites detail but detail
    // does not bite structure, and contents without the solid bit bite nothing here, even clip
    // marked as detail against detail.
    struct {
        int a;
        int b;
        bool bites;
    } bite_cases[] = {
        {kSolid, kSolid, true},
        {kSolid, kWater, true},
        {kSolid, kDetail, true},
        {kDetail, kSolid, false},
        {kDetail, kDetail, true},
        {kWater, kSolid, false},
        {kWater, kWater, false},
        {CONTENTS_WINDOW, kSolid, false},
        {CONTENTS_AREAPORTAL, kSolid, false},
        {CONTENTS_CLIP1 | CONTENTS_DETAIL, kDetail, false},
    };
    for (const auto& c : bite_cases) {
        // The rule reads the contents from map_brush, so brushes without any sides are enough.
        BspBrush* a = NewBspBrush(0);
        BspBrush* b = NewBspBrush(0);
        a->map_brush = pool_.Add(c.a);
        b->map_brush = pool_.Add(c.b);
        EXPECT_EQ(BrushCanBite(a, b), c.bites) << std::hex << c.a << " bites " << c.b;
        DeleteBspBrush(a);
        DeleteBspBrush(b);
    }
    // Solid swallows everything else: the water bit and the detail flag are both gone from the
    // result. Without solid the bits are simply combined.
    EXPECT_EQ(MergeContents(kWater, kSolid | CONTENTS_DETAIL), CONTENTS_SOLID);
    EXPECT_EQ(MergeContents(kWater, CONTENTS_WINDOW), kWater | CONTENTS_WINDOW);
    EXPECT_EQ(MergeContents(0, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Block lists

TEST_F(CsgTest, BlockListClipsXAndYAtTheBorderButNotZ) {
    LoadMapText(WorldMapText({
        BoxBrushText({-32, 8, 8}, {32, 40, 40}),     // over the lower x border
        BoxBrushText({8, 48, -32}, {40, 100, 100}),  // over the upper y border and both z ends
        BoxBrushText({8, 8, 100}, {40, 40, 200}),    // beyond the box in z only
        BoxBrushText({64, 8, 8}, {128, 40, 40}),     // touches the box
        BoxBrushText({8, 8, 8}, {16, 16, 16}),       // inside
    }));
    // Brush 2 is dropped because it lies wholly above the block, z 100 to 200 against 64, and
    // brush 3 because it only touches at x 64. Brushes 4, 1 and 0 are left.
    BspBrush* list = WorldFragments({0, 0, 0}, {64, 64, 64});
    // Reverse map order.
    const std::vector<BspBrush*> v = ListToVector(list);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0]->map_brush, &map_source.mapbrushes[4]);
    EXPECT_EQ(v[1]->map_brush, &map_source.mapbrushes[1]);
    EXPECT_EQ(v[2]->map_brush, &map_source.mapbrushes[0]);

    // The lower x is clipped from -32 to 0.
    EXPECT_EQ(v[2]->mins, (Vec3{0, 8, 8}));
    EXPECT_EQ(v[2]->maxs, (Vec3{32, 40, 40}));
    EXPECT_EQ(v[1]->mins, (Vec3{8, 48, -32}));
    // The upper y is clipped from 100 to 64, while z keeps -32 to 100 although the block spans
    // only 0 to 64.
    EXPECT_EQ(v[1]->maxs, (Vec3{40, 64, 100}));
    EXPECT_EQ(v[0]->mins, (Vec3{8, 8, 8}));

    // Sides on the border planes are untextured and hidden; the others keep their texinfo.
    struct {
        const BspBrush* b;
        int axis;
        float dist;
    } borders[] = {{v[2], 0, 0}, {v[1], 1, 64}};
    for (const auto& border : borders) {
        int on_border = 0;
        for (int i = 0; i < border.b->numsides; i++) {
            const BrushSide& s = border.b->sides[i];
            // A plane and its opposite are numbered as a pair that differs in the lowest bit.
            // Clearing that bit matches the border plane whichever way the side faces.
            if ((s.planenum & ~1) == AxialPlane(border.axis, border.dist)) {
                on_border++;
                EXPECT_EQ(s.texinfo, TEXINFO_NONE);
                EXPECT_EQ(s.visible, 0);
            } else {
                EXPECT_NE(s.texinfo, TEXINFO_NONE);
                EXPECT_EQ(s.visible, 1);
            }
        }
        // The clip adds a single side on the border, so just one side may lie there.
        EXPECT_EQ(on_border, 1);
    }
    DeleteBspBrushList(list);
}

TEST_F(CsgTest, BlockListCopiesSidesAndMakesHintSidesVisible) {
    // The numbers after the texture are contents, surface flags and value, so the hint flag stands
    // in the middle.
    const std::string hint = "0 " + std::to_string(SURF_HINT) + " 0";
    LoadMapText(WorldMapText(
        {BoxBrushText({8, 8, 8}, {16, 16, 16}, "wall", "", {"", "", "", "", "", hint})}));
    // With every loaded side hidden, a visible side in the fragment can come only from the hint
    // rule.
    for (int i = 0; i < map_source.nummapbrushsides; i++)
        map_source.mapbrushsides[i].visible = 0;
    BspBrush* list = WorldFragments({0, 0, 0}, {64, 64, 64});
    ASSERT_EQ(CountBspBrushes(list), 1);
    const MapBrush& mb = map_source.mapbrushes[0];
    ASSERT_EQ(list->numsides, mb.numsides);
    for (int i = 0; i < mb.numsides; i++) {
        EXPECT_EQ(list->sides[i].planenum, mb.sides[i].planenum);
        EXPECT_NE(list->sides[i].winding, mb.sides[i].winding);  // a copy of its own
        EXPECT_EQ(list->sides[i].visible, (mb.sides[i].surface_flags & SURF_HINT) ? 1 : 0);
    }
    // Makes sure the flag survived loading. Without a hint side the visibility check in the loop
    // would pass with zeros alone.
    EXPECT_EQ(list->sides[5].surface_flags & SURF_HINT, SURF_HINT);
    DeleteBspBrushList(list);
}

TEST_F(CsgTest, BlockListSkipsDroppedMapBrushes) {
    LoadMapText(WorldMapText({BoxBrushText({8, 8, 8}, {16, 16, 16})}));
    // A count of zero sides is how a dropped map brush is recognised: its slot stays in the array
    // but gives no fragment.
    map_source.mapbrushes[0].numsides = 0;
    EXPECT_EQ(WorldFragments({0, 0, 0}, {64, 64, 64}), nullptr);
    map_source.mapbrushes[0].numsides = 6;
}

TEST_F(CsgTest, BlockListTakesTheBrushesOfTheSourceItIsGiven) {
    LoadMapText(WorldMapText({BoxBrushText({8, 8, 8}, {16, 16, 16})}));
    // A source of one box brush made by hand, beside the one that loading filled.
    const auto source = std::make_unique<MapSource>();
    // Serves only as a supply of six ready sides with windings, which are moved into the source
    // below.
    BspBrush* box = BspBrushFromBox({-16, 8, 8}, {24, 40, 40});
    MapBrush& brush = source->mapbrushes[0];
    brush.contents = kSolid;
    brush.numsides = box->numsides;
    // The brush does not hold its sides; it points at the start of its range in the source's side
    // array.
    brush.sides = source->mapbrushsides;
    brush.mins = box->mins;
    brush.maxs = box->maxs;
    for (int i = 0; i < box->numsides; i++) {
        // The copy takes the winding pointer too, so it has to be cleared in box, or deleting box
        // would release a polygon the source still uses.
        brush.sides[i] = box->sides[i];
        brush.sides[i].visible = 1;
        box->sides[i].winding = nullptr;  // moved to the source
    }
    DeleteBspBrush(box);
    source->nummapbrushes = 1;
    source->nummapbrushsides = brush.numsides;

    BspBrush* list = BuildBspBrushList(*source, 0, 1, {0, 0, 0}, {64, 64, 64});
    ASSERT_EQ(CountBspBrushes(list), 1);
    // The address proves that the fragment came from the given source and not from the global
    // map_source, which also holds a brush in this block.
    EXPECT_EQ(list->map_brush, &brush);
    EXPECT_EQ(list->mins, (Vec3{0, 8, 8}));  // clipped at the block border
    EXPECT_EQ(list->maxs, (Vec3{24, 40, 40}));
    BspBrush* loaded = WorldFragments({0, 0, 0}, {64, 64, 64});
    ASSERT_EQ(CountBspBrushes(loaded), 1);
    EXPECT_EQ(loaded->map_brush, &map_source.mapbrushes[0]);
    EXPECT_EQ(loaded->mins, (Vec3{8, 8, 8}));
    DeleteBspBrushList(loaded);
    DeleteBspBrushList(list);
    // The fragments have windings of their own, so the polygons moved into the handmade source
    // still have to be released here.
    for (int i = 0; i < brush.numsides; i++)
        FreeWinding(brush.sides[i].winding);
}

TEST_F(CsgTest, ClipToBoxDropsAFragmentOutsideOnXOrY) {
    const ClipBox box = MakeClipBox({0, 0, 0}, {64, 64, 64});
    // The clip takes over the fragment: on a null result there is nothing left for the caller to
    // free. This box starts at x 70, beyond 64; the next one ends at y -10, below 0.
    EXPECT_EQ(ClipBspBrushToBox(BoxFragment({70, 0, 0}, {90, 8, 8}, pool_.Add(kSolid)), box),
              nullptr);
    EXPECT_EQ(ClipBspBrushToBox(BoxFragment({0, -30, 0}, {8, -10, 8}, pool_.Add(kSolid)), box),
              nullptr);
}

// ---------------------------------------------------------------------------------------------
// List utilities

TEST_F(CsgTest, AppendLinksInOrderAndCullReversesTheRest) {
    MapBrush* owner = pool_.Add(kSolid);
    std::vector<BspBrush*> v;
    for (int i = 0; i < 5; i++)
        v.push_back(BoxFragment({0, 0, 0}, {8, 8, 8}, owner));
    BspBrush* head = VectorToList({v[0], v[1]});
    // The second argument must be the last node of the target list. The new last node is returned,
    // so appends can be chained without walking the list; an empty addition returns the old tail.
    BspBrush* tail = AppendBspBrushList(VectorToList({v[2], v[3], v[4]}), v[1]);
    EXPECT_EQ(tail, v[4]);
    EXPECT_EQ(ListToVector(head), v);
    EXPECT_EQ(AppendBspBrushList(nullptr, v[4]), v[4]);

    // Culling v[2] from v[0] to v[4] leaves 0, 1, 3, 4, linked backwards as 4, 3, 1, 0. The old
    // head is now the last node, so only the returned pointer leads to the whole list.
    BspBrush* culled = CullBspBrushList(head, v[2]);
    EXPECT_EQ(ListToVector(culled), (std::vector<BspBrush*>{v[4], v[3], v[1], v[0]}));
    DeleteBspBrushList(culled);
}

TEST_F(CsgTest, CopiesWithSourcesPointAtTheOriginalsWhichBecomeHidden) {
    MapBrush* owner = pool_.Add(kSolid);
    BspBrush* list = VectorToList(
        {BoxFragment({0, 0, 0}, {8, 8, 8}, owner), BoxFragment({0, 0, 0}, {4, 4, 4}, owner)});
    BspBrush* copies = CopyBspBrushListWithSources(list);
    const std::vector<BspBrush*> originals = ListToVector(list);
    const std::vector<BspBrush*> clones = ListToVector(copies);
    ASSERT_EQ(clones.size(), 2u);
    for (int k = 0; k < 2; k++) {
        const BspBrush* original = originals[1 - k];  // pushed at the head: reverse order
        for (int i = 0; i < 6; i++) {
            // The link points into the side array of the original brush, so the originals must
            // outlive any use of it. Here the copies are freed first.
            EXPECT_EQ(clones[k]->sides[i].source_side, &original->sides[i]);
            EXPECT_EQ(clones[k]->sides[i].visible, 1);
            EXPECT_EQ(original->sides[i].visible, 0);
        }
    }
    DeleteBspBrushList(copies);
    DeleteBspBrushList(list);
}

TEST_F(CsgTest, CopyVisibleKeepsFragmentsWithAVisibleSide) {
    MapBrush* owner = pool_.Add(kSolid);
    BspBrush* hidden = BoxFragment({0, 0, 0}, {8, 8, 8}, owner);
    for (int i = 0; i < 6; i++)
        hidden->sides[i].visible = 0;
    BspBrush* one_visible = BoxFragment({0, 0, 0}, {4, 4, 4}, owner);
    // Starts at 1, so side 0 stays visible; that single side is enough to keep the fragment.
    for (int i = 1; i < 6; i++)
        one_visible->sides[i].visible = 0;
    BspBrush* list = VectorToList({hidden, one_visible});
    BspBrush* copies = CopyVisibleBspBrushes(list);
    ASSERT_EQ(CountBspBrushes(copies), 1);
    // The two boxes differ in size, 4 against 8 units, so the bounds show which one was copied.
    EXPECT_EQ(copies->maxs, one_visible->maxs);
    EXPECT_NE(copies, one_visible);
    DeleteBspBrushList(copies);
    DeleteBspBrushList(list);
}

// ---------------------------------------------------------------------------------------------
// Text map

TEST_F(CsgTest, BrushMapWritesThreePointsAndATextureNamePerSide) {
    LoadMapText(WorldMapText({BoxBrushText({0, 0, 0}, {64, 32, 16}, "stone")}));
    BspBrush* b = WorldFragments({-1024, -1024, -1024}, {1024, 1024, 1024});
    ASSERT_NE(b, nullptr);
    // A side without texinfo has no texture name of its own, so the writer must put the
    // placeholder name in its place.
    b->sides[5].texinfo = TEXINFO_NONE;
    ScratchDir dir;
    const std::string path = dir.File("brushes.map");
    StdoutCapture capture;
    capture.Start();
    WriteBspBrushMap(path.c_str(), b, compiled_map);
    EXPECT_EQ(capture.Finish(), "writing " + path + "\n");

    std::string expected = "{\n\"classname\" \"worldspawn\"\n{\n";
    for (int i = 0; i < b->numsides; i++) {
        const Plane& plane = planes[b->sides[i].planenum];
        // The expected points are the first three corners of the base polygon for the side's
        // plane, cut to whole numbers, so the text depends on the corner order of
        // BaseWindingForPlane.
        Winding* w = BaseWindingForPlane(plane.normal, plane.dist);
        char line[200];
        std::snprintf(line, sizeof line, "( %i %i %i ) ( %i %i %i ) ( %i %i %i ) %s 0 0 0 1 1\n",
                      int(w->p[0].x), int(w->p[0].y), int(w->p[0].z), int(w->p[1].x),
                      int(w->p[1].y), int(w->p[1].z), int(w->p[2].x), int(w->p[2].y),
                      int(w->p[2].z), i == 5 ? TEXINFO_NONE_TEXTURE_NAME : "stone");
        expected += line;
        FreeWinding(w);
    }
    expected += "}\n}\n";
    EXPECT_EQ(ReadTextFile(path), expected);
    // Reads back as a map source with the same planes.
    const int planes_before = numplanes;
    // The fragment points into map_source through map_brush, so it is freed before the source is
    // cleared. Source and entities are then emptied so that the load starts afresh.
    DeleteBspBrushList(b);
    ClearMapSource(map_source);
    ResetEntities(compiled_map);
    LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    // The plane table is kept across the reload. An unchanged count means every plane rebuilt from
    // the written points matched one already there.
    EXPECT_EQ(numplanes, planes_before);
    EXPECT_EQ(map_source.mapbrushes[0].mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(map_source.mapbrushes[0].maxs, (Vec3{64, 32, 16}));
}

TEST_F(CsgTest, BrushMapThatCannotBeWrittenIsFatal) {
    ScratchDir dir;
    // The subdirectory is never created, so the file cannot be opened.
    const std::string path = dir.File("missing/brushes.map");
    StdoutCapture capture;
    capture.Start();
    const auto map = std::make_unique<CompiledMap>();
    // The brush list may be null, as the writer stops at the file before any brush matters.
    const std::string message = FATAL_MESSAGE_OF(WriteBspBrushMap(path.c_str(), nullptr, *map));
    capture.Finish();
    EXPECT_EQ(message, "Can't write " + path + "\b");
}

}  // namespace
