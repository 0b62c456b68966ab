// Split scoring: the layout of a node's fragments gives the value that walking the list gives,
// for every kind of candidate plane and fragment.
#include "bsp/split_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/planes.h"
#include "geometry/winding.h"
#include "support/bsp_tree_fixtures.h"
#include "support/test_support.h"

namespace {

class SplitScoringTest : public testing::Test {
protected:
    // A box fragment with sides of every kind the value tells apart.
    BspBrush* MixedBox(const Vec3& mins, const Vec3& maxs, uint32_t kind) {
        const int contents = (kind & 1) ? (CONTENTS_SOLID | CONTENTS_DETAIL) : CONTENTS_SOLID;
        BspBrush* b = BoxFragment(mins, maxs, pool_.Add(contents));
        for (int i = 0; i < b->numsides; i++) {
            const uint32_t bits = kind >> (2 + i);
            if (bits & 1)
                b->sides[i].surface_flags = SURF_HINT;
            if ((bits & 6) == 2)
                b->sides[i].visible = 0;
            if ((bits & 6) == 4)
                b->sides[i].texinfo = TEXINFO_NONE;
        }
        return b;
    }

    // Three bits per side of kind: hint, skip, and not counted (invisible or untextured by turns).
    static void DressSides(BspBrush* b, uint32_t kind) {
        for (int i = 0; i < b->numsides; i++) {
            const uint32_t bits = kind >> (3 * i);
            b->sides[i].surface_flags = ((bits & 1) ? SURF_HINT : 0) | ((bits & 2) ? SURF_SKIP : 0);
            if (bits & 4) {
                if (i & 1)
                    b->sides[i].visible = 0;
                else
                    b->sides[i].texinfo = TEXINFO_NONE;
            }
        }
    }

    // The box with its corner towards direction cut off by a sloped plane through the centre, so
    // that sides have points between the box's bounds.
    BspBrush* SlantedFragment(const Vec3& mins, const Vec3& maxs, const Vec3& direction) {
        BspBrush* b = NewBspBrush(7);
        b->numsides = 7;
        for (int axis = 0; axis < 3; axis++) {
            Vec3 normal = vec3_zero;
            normal[axis] = 1.0f;
            b->sides[axis].planenum = FindFloatPlane(normal, maxs[axis]);
            normal[axis] = -1.0f;
            b->sides[3 + axis].planenum = FindFloatPlane(normal, -mins[axis]);
        }
        Vec3 normal;
        Vec3Normalize(direction, normal);
        const Vec3 centre{(mins.x + maxs.x) / 2, (mins.y + maxs.y) / 2, (mins.z + maxs.z) / 2};
        b->sides[6].planenum = FindFloatPlane(normal, Vec3Dot(normal, centre));
        BuildBspBrushWindings(b);
        b->map_brush = pool_.Add(CONTENTS_SOLID);
        for (int i = 0; i < b->numsides; i++)
            b->sides[i].visible = 1;
        return b;
    }

    // Every candidate, plain and hint, scores the same from the layout as from the walk; returns
    // how many vetoes the walk gave, so a caller can see that its fixture reaches them.
    static int ExpectLayoutScoresAsWalk(const BspBrush* list, const std::vector<int>& planenums) {
        const int count = CountBspBrushes(list);
        ScoringList layout;
        layout.Prepare(list, count, 1);
        EXPECT_TRUE(layout.AxialIndexed());
        BrushSide plain{};
        BrushSide hint{};
        hint.surface_flags = SURF_HINT;
        int vetoed = 0;
        for (int planenum : planenums) {
            for (const BrushSide* candidate : {&plain, &hint}) {
                const int walked = ScoreSplitCandidate(list, planenum, *candidate);
                EXPECT_EQ(layout.Score(planenum, *candidate), walked)
                    << "plane " << planenum << " dist " << planes[planenum].dist << " type "
                    << planes[planenum].type;
                vetoed += walked == SPLIT_HINT_VETO;
            }
        }
        return vetoed;
    }

    BspTestState state_;
    MapBrushPool pool_;
};

// Axial planes at and around each bound of each fragment, where the epsilons decide.
std::vector<int> PlanesAroundBounds(const std::vector<BspBrush*>& fragments) {
    std::vector<int> planenums;
    for (const BspBrush* b : fragments) {
        for (int axis = 0; axis < 3; axis++) {
            for (float bound : {b->mins[axis], b->maxs[axis]}) {
                for (float offset : {0.0f, 0.0005f, -0.0005f, 0.001f, -0.001f, 0.05f, -0.1f, 0.1f,
                                     0.1001f, -0.0999f, 0.5f, -0.99f, 1.0f, -1.5f})
                    planenums.push_back(AxialPlane(axis, bound + offset) & ~1);
            }
        }
    }
    return planenums;
}

TEST_F(SplitScoringTest, LayoutScoresEveryPlaneAsTheListDoes) {
    // Overlapping boxes at whole coordinates, some only a fraction of a unit across (near the
    // plane), plus sloped planes that no fragment faces.
    uint32_t seed = 99;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::vector<BspBrush*> fragments;
    for (int i = 0; i < 60; i++) {
        const Vec3 mins{static_cast<float>(next(200)), static_cast<float>(next(200)),
                        static_cast<float>(next(200))};
        Vec3 size{8.0f + next(40), 8.0f + next(40), 8.0f + next(40)};
        if (i % 7 == 0)
            size[i % 3] = 0.5f;
        fragments.push_back(
            MixedBox(mins, {mins.x + size.x, mins.y + size.y, mins.z + size.z}, next(1u << 12)));
    }
    BspBrush* list = VectorToList(fragments);

    std::vector<int> planenums;
    for (const BspBrush* b : fragments) {
        for (int i = 0; i < b->numsides; i++)
            planenums.push_back(b->sides[i].planenum & ~1);
    }
    for (const Vec3& n : {Vec3{1, 1, 0}, Vec3{0.3f, 1, 0.2f}, Vec3{1, 0.5f, -1}}) {
        Vec3 normal;
        Vec3Normalize(n, normal);
        for (float dist : {40.0f, 100.0f, 150.5f})
            planenums.push_back(FindFloatPlane(normal, dist) & ~1);
    }

    ScoringList layout;
    layout.Prepare(list, static_cast<int>(fragments.size()), 1);
    ASSERT_TRUE(layout.Indexed());
    BrushSide plain{};
    BrushSide hint{};
    hint.surface_flags = SURF_HINT;
    int vetoed = 0;
    for (int planenum : planenums) {
        for (const BrushSide* candidate : {&plain, &hint}) {
            const int walked = ScoreSplitCandidate(list, planenum, *candidate);
            EXPECT_EQ(layout.Score(planenum, *candidate), walked) << planenum;
            vetoed += walked == SPLIT_HINT_VETO;
        }
    }
    // The cases reach the veto, too.
    EXPECT_GT(vetoed, 0);
    DeleteBspBrushList(list);
}

TEST_F(SplitScoringTest, AxialLayoutScoresSlantedFractionalAndDressedListsAsTheWalk) {
    // Boxes and cut-corner boxes at fractions of a unit, far from the origin too (where the
    // float distances round), with hint, skip and uncounted sides in every mix.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    const Vec3 directions[] = {{1, 1, 1}, {-1, 0.5f, 0.25f}, {0.2f, -1, 1}, {1, -1, -1}};
    int vetoed = 0;
    for (int round = 0; round < 12; round++) {
        const float origin = round % 3 == 2 ? 3000.0f : 0.0f;
        std::vector<BspBrush*> fragments;
        const int count = 8 + static_cast<int>(next(40));
        for (int i = 0; i < count; i++) {
            Vec3 mins;
            Vec3 maxs;
            for (int axis = 0; axis < 3; axis++) {
                mins[axis] = origin + static_cast<float>(next(1600)) / 8.0f;
                maxs[axis] = mins[axis] + 0.1f * static_cast<float>(1 + next(400));
            }
            BspBrush* b = next(3) == 0 ? SlantedFragment(mins, maxs, directions[next(4)])
                                       : BoxFragment(mins, maxs, pool_.Add(CONTENTS_SOLID));
            DressSides(b, next(1u << 21));
            fragments.push_back(b);
        }
        BspBrush* list = VectorToList(fragments);
        vetoed += ExpectLayoutScoresAsWalk(list, PlanesAroundBounds(fragments));
        DeleteBspBrushList(list);
    }
    EXPECT_GT(vetoed, 0);
}

TEST_F(SplitScoringTest, AxialLayoutAgreesOnTheCasesTheBoxesDoNotDecide) {
    // Each list ends with the fragment of its case; the others cross the plane plainly or not.
    enum class Change {
        NONE,
        FACING,      // a side is moved onto the plane although the box crosses it
        EMPTY_SIDE,  // a counted side's polygon has no points left; a stale one lies far off
        MOVE_SIDE,   // the points of side 0 (+x) are moved to x = side_x, the box kept
        MOVE_FACE,   // every point at x = maxs.x is moved to x = side_x, the box made anew
    };
    struct Case {
        const char* name;
        Vec3 mins;
        Vec3 maxs;
        uint32_t kind;  // as DressSides
        Change change;
        float plane_x;  // the candidate x = plane_x
        bool vetoes;    // a plain candidate is vetoed
        float side_x = 0;
    };
    // The first float beyond v, and the floats next to 64.
    const auto first_float_above = [](double v) {
        float f = static_cast<float>(v);
        while (static_cast<double>(f) <= v)
            f = std::nextafter(f, HUGE_VALF);
        while (static_cast<double>(std::nextafter(f, -HUGE_VALF)) > v)
            f = std::nextafter(f, -HUGE_VALF);
        return f;
    };
    const float below_64 = std::nextafter(64.0f, 0.0f);
    const float above_64 = std::nextafter(64.0f, 128.0f);
    const uint32_t only_side_0_counted = 04444440;
    const uint32_t all_hint = 01111111;
    const uint32_t all_skip = 02222222;
    const uint32_t none_counted = 04444444;
    const Case cases[] = {
        {"hint side cut, last", {0, 0, 0}, {128, 32, 32}, all_hint, Change::NONE, 64, true},
        {"hint skip side cut, last",
         {0, 0, 0},
         {128, 32, 32},
         all_hint | all_skip,
         Change::NONE,
         64,
         false},
        {"only skip sides", {0, 0, 0}, {128, 32, 32}, all_skip, Change::NONE, 64, false},
        {"no counted side", {0, 0, 0}, {128, 32, 32}, none_counted, Change::NONE, 64, false},
        {"hint, facing", {0, 0, 0}, {128, 32, 32}, all_hint, Change::FACING, 64, false},
        {"hint, in front", {64.0005f, 0, 0}, {128, 32, 32}, all_hint, Change::NONE, 64, false},
        {"hint, reaches back within box epsilon",
         {63.9995f, 0, 0},
         {128, 32, 32},
         all_hint,
         Change::NONE,
         64,
         false},
        {"hint, reaches back beyond box epsilon",
         {63.998f, 0, 0},
         {128, 32, 32},
         all_hint,
         Change::NONE,
         64,
         false},
        {"hint, reaches back just short of the side epsilon",
         {63.9f, 0, 0},
         {128, 32, 32},
         all_hint,
         Change::NONE,
         64,
         false},
        {"hint, reaches back past the side epsilon",
         {63.89f, 0, 0},
         {128, 32, 32},
         all_hint,
         Change::NONE,
         64,
         true},
        {"hint, reaches front just short of the side epsilon",
         {0, 0, 0},
         {64.1f, 32, 32},
         all_hint,
         Change::NONE,
         64,
         false},
        // The distance is -0.0999999996 in double and only its float reaches past -0.1.
        {"hint, reaches back past the side epsilon by rounding",
         {-0.07f, 0, 0},
         {128, 32, 32},
         all_hint,
         Change::NONE,
         0.03f,
         true},
        {"near the plane behind", {63.5f, 0, 0}, {64.05f, 32, 32}, 0, Change::NONE, 64, false},
        {"thin across the plane", {63.95f, 0, 0}, {64.05f, 32, 32}, 0, Change::NONE, 64, false},
        {"near in front, a side without points",
         {0, 0, 0},
         {64.5f, 32, 32},
         0,
         Change::EMPTY_SIDE,
         64,
         false},
        // 8.001 rounds up to a float; the first float above it is beyond the epsilon. No plane
        // lies that close to another, so the box's own face cannot be there.
        {"box reaches a float past the box epsilon in front",
         {0, 0, 0},
         {128, 32, 32},
         0,
         Change::MOVE_FACE,
         8,
         false,
         first_float_above(8.0 + BOX_PLANE_EPSILON)},
        {"counted side on the plane",
         {0, 0, 0},
         {128, 32, 32},
         only_side_0_counted,
         Change::MOVE_SIDE,
         64,
         false,
         64},
        // Just above 0 the floats are far finer than the distances to x = 1: at 1e-9 the
        // distance rounds to -1, which is not less than 1 unit behind.
        {"counted side where the distance rounds to -1",
         {0, 0, 0},
         {128, 32, 32},
         only_side_0_counted,
         Change::MOVE_SIDE,
         1,
         false,
         1e-9f},
        {"counted side a float behind the plane",
         {0, 0, 0},
         {128, 32, 32},
         only_side_0_counted,
         Change::MOVE_SIDE,
         64,
         false,
         below_64},
        {"counted side a float in front of the plane",
         {0, 0, 0},
         {128, 32, 32},
         only_side_0_counted,
         Change::MOVE_SIDE,
         64,
         false,
         above_64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BspBrush*> fragments;
        for (int i = 0; i < 9; i++) {
            const float x = 8.0f * static_cast<float>(i);
            fragments.push_back(
                BoxFragment({x, 40, 0}, {x + 70, 48, 8}, pool_.Add(CONTENTS_SOLID)));
        }
        // A hint side cut by the plane before the last fragment does not veto.
        DressSides(fragments[2], all_hint);
        const int plane = AxialPlane(0, c.plane_x);
        ASSERT_EQ(planes[plane].dist, c.plane_x);
        BspBrush* last = BoxFragment(c.mins, c.maxs, pool_.Add(CONTENTS_SOLID));
        DressSides(last, c.kind);
        if (c.change == Change::FACING)
            last->sides[0].planenum = plane;
        if (c.change == Change::EMPTY_SIDE) {
            last->sides[1].winding->p[0].x = 500.0f;
            last->sides[1].winding->numpoints = 0;
        }
        if (c.change == Change::MOVE_SIDE) {
            Winding* w = last->sides[0].winding;
            for (int i = 0; i < w->numpoints; i++)
                w->p[i].x = c.side_x;
        }
        if (c.change == Change::MOVE_FACE) {
            for (int i = 0; i < last->numsides; i++) {
                Winding* w = last->sides[i].winding;
                for (int j = 0; j < w->numpoints; j++) {
                    if (w->p[j].x == c.maxs.x)
                        w->p[j].x = c.side_x;
                }
            }
            ComputeBspBrushBounds(last);
        }
        fragments.push_back(last);
        BspBrush* list = VectorToList(fragments);
        BrushSide plain{};
        EXPECT_EQ(ScoreSplitCandidate(list, plane, plain) == SPLIT_HINT_VETO, c.vetoes);
        std::vector<int> planenums = PlanesAroundBounds({last});
        planenums.push_back(plane);
        ExpectLayoutScoresAsWalk(list, planenums);
        if (c.change == Change::EMPTY_SIDE)
            last->sides[1].winding->numpoints = 4;
        DeleteBspBrushList(list);
    }
}

TEST_F(SplitScoringTest, PointAtInfinityScoresAxialCandidatesByTheWalk) {
    std::vector<BspBrush*> fragments;
    for (int i = 0; i < 8; i++) {
        const float x = 16.0f * static_cast<float>(i);
        fragments.push_back(BoxFragment({x, 0, 0}, {x + 24, 32, 32}, pool_.Add(CONTENTS_SOLID)));
    }
    fragments[3]->sides[1].winding->p[0].y = std::numeric_limits<float>::infinity();
    BspBrush* list = VectorToList(fragments);
    ScoringList layout;
    layout.Prepare(list, 8, 1);
    EXPECT_TRUE(layout.Indexed());
    EXPECT_FALSE(layout.AxialIndexed());
    const BrushSide plain{};
    for (int axis = 0; axis < 3; axis++) {
        for (float dist : {10.0f, 60.0f}) {
            const int plane = AxialPlane(axis, dist) & ~1;
            EXPECT_EQ(layout.Score(plane, plain), ScoreSplitCandidate(list, plane, plain));
        }
    }
    DeleteBspBrushList(list);
}

TEST_F(SplitScoringTest, ALayoutReusedForMuchSmallerListsScoresThemAsTheWalk) {
    // A large list, then ever smaller ones: the layout gives back its room on the way down and
    // must lay out each list afresh all the same.
    std::vector<BspBrush*> fragments;
    for (int i = 0; i < 400; i++) {
        const int row = i / 20;
        const Vec3 mins{static_cast<float>(i % 20) * 10.0f, static_cast<float>(row) * 10.0f,
                        static_cast<float>(i % 7)};
        fragments.push_back(
            BoxFragment(mins, {mins.x + 15, mins.y + 15, mins.z + 20}, pool_.Add(CONTENTS_SOLID)));
    }
    BspBrush* list = VectorToList(fragments);
    ScoringList layout;
    const BrushSide plain{};
    for (int count : {400, 90, 9, 400}) {
        BspBrush* tail = fragments[static_cast<size_t>(400 - count)];
        layout.Prepare(tail, count, 8);
        ASSERT_TRUE(layout.AxialIndexed());
        for (int axis = 0; axis < 3; axis++) {
            for (float dist : {5.0f, 55.0f, 102.0f, 190.0f}) {
                const int plane = AxialPlane(axis, dist) & ~1;
                EXPECT_EQ(layout.Score(plane, plain), ScoreSplitCandidate(tail, plane, plain))
                    << count << " fragments, axis " << axis << " at " << dist;
            }
        }
    }
    DeleteBspBrushList(list);
}

TEST_F(SplitScoringTest, ShortListOrBadPlaneNumberIsWalked) {
    BspBrush* a = MixedBox({0, 0, 0}, {64, 64, 64}, 0);
    BspBrush* b = MixedBox({32, 0, 0}, {96, 64, 64}, 0);
    BspBrush* list = VectorToList({a, b});
    ScoringList layout;
    layout.Prepare(list, 2, 3);
    EXPECT_FALSE(layout.Indexed());
    layout.Prepare(list, 2, 2);
    EXPECT_TRUE(layout.Indexed());
    // A corrupt plane number is left to the classification, which stops on it.
    b->sides[2].planenum = BSP_MAX_PLANENUM;
    layout.Prepare(list, 2, 2);
    EXPECT_FALSE(layout.Indexed());
    EXPECT_FATAL(layout.Score(a->sides[0].planenum & ~1, a->sides[0]), "bad planenum");
    b->sides[2].planenum = a->sides[2].planenum;
    DeleteBspBrushList(list);
}

}  // namespace
