// Split scoring: the layout of a node's fragments gives the value that walking the list gives,
// for every kind of candidate plane and fragment.
#include "bsp/split_scoring.h"

#include <gtest/gtest.h>

#include <cstdint>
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

    BspTestState state_;
    MapBrushPool pool_;
};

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
