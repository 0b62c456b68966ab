// Visibility on small floor plans compiled in the test: what straight lines can and cannot
// join, in both passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "support/test_support.h"
#include "vis/map_match.h"
#include "vis_fixtures.h"

namespace {

// Every cluster of the loaded map in every cluster's visible row.
bool AllSeeAll() {
    int clusters = VisClusterCount(compiled_map);
    for (int a = 0; a < clusters; a++) {
        // Covers every ordered pair, including a cluster with itself, because the relation is
        // stored per row and one direction does not prove the other. With no clusters the result
        // is true, so callers should check the count first.
        for (int b = 0; b < clusters; b++) {
            if (!ClusterSees(a, b))
                return false;
        }
    }
    return true;
}

struct PlanCase {
    const char* name;
    std::vector<std::string> plan;
    // Columns and rows count from 0 at the top left, border included: in the L-shaped plan, column
    // 1, row 1 is the 'S'.
    int from_column, from_row;  // two cells of the plan
    int to_column, to_row;
    // Holds the exact answer for the full pass only; the fast pass may see more.
    bool full_sees;  // after the full pass
};

class FloorPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FloorPlans, FullPassSeesWhatLinesJoinAndTheFloodSeesAtLeastThat) {
    const PlanCase& c = GetParam();
    ScratchDir dir;
    std::string text = FloorPlanMap(c.plan);
    VisVec from = CellCentre(c.from_column, c.from_row);
    VisVec to = CellCentre(c.to_column, c.to_row);

    CompileAndSee(dir.path(), "plan", text);
    EXPECT_EQ(PointSees(from, to), c.full_sees);
    EXPECT_EQ(PointSees(to, from), c.full_sees);

    // This second compile uses the same name and replaces the loaded map, so the full pass has to
    // be checked before it.
    CompileAndSee(dir.path(), "plan", text, /*fast=*/true);
    // The flood may overestimate but must not lose a real line of sight. Where the full pass sees
    // nothing, either answer is allowed and nothing is checked.
    if (c.full_sees) {
        EXPECT_TRUE(PointSees(from, to));
        EXPECT_TRUE(PointSees(to, from));
    }
}

// Arms longer than a block (1024 units) have clusters of their own at the far ends.
const PlanCase kPlanCases[] = {
    {"L_shaped_corridor",
     {"##############", "#S..........##", "###########.##", "###########.##", "###########.##",
      "###########.##", "###########.##", "###########.##", "###########..#", "##############"},
     1,
     1,
     11,
     8,
     false},
    {"U_shaped_corridor",
     {"#########", "#S.....##", "######.##", "######.##", "######.##", "#......##", "#########"},
     1,
     1,
     1,
     5,
     false},
    {"room_behind_two_doorways_out_of_line",
     {"###############", "#S.......##...#", "#....##..##...#", "#....##..##...#", "#....##.......#",
      "###############"},
     1,
     4,
     13,
     1,
     false},
    {"rooms_with_doorways_in_line",
     {"###############", "#S...##....##.#", "#.............#", "#....##....##.#",
      "###############"},
     1,
     2,
     13,
     2,
     true},
    {"closed_door_hides_nothing",
     {"##############", "#S.....D.....#", "##############"},
     1,
     1,
     12,
     1,
     true},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which is why the cases are named like identifiers.
INSTANTIATE_TEST_SUITE_P(Maps, FloorPlans, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& plan) {
                             return std::string(plan.param.name);
                         });

TEST(StraightCorridor, EveryClusterSeesAndHearsEveryOther) {
    ScratchDir dir;
    CompileAndSee(dir.path(), "corridor",
                  FloorPlanMap({"################", "#S.............#", "################"}));
    int clusters = VisClusterCount(compiled_map);
    // Stops here if there are too few clusters, since the checks below would pass with nothing to
    // compare.
    ASSERT_GE(clusters, 3) << "the corridor spans blocks, so it has several clusters";
    EXPECT_TRUE(AllSeeAll());
    for (int a = 0; a < clusters; a++) {
        for (int b = 0; b < clusters; b++)
            EXPECT_TRUE(ClusterHears(a, b)) << a << " " << b;
    }
}

TEST(LShapedCorridor, TheFarEndsAreHeardThroughTheCornerThatBothSee) {
    ScratchDir dir;
    CompileAndSee(
        dir.path(), "corner",
        FloorPlanMap({"##############", "#S..........##", "###########.##", "###########.##",
                      "###########.##", "###########.##", "###########.##", "###########.##",
                      "###########..#", "##############"}));
    // The two cells are the ends of the L: the start of the long arm and the foot of the other
    // one.
    int first_end = PointCluster(compiled_map, CellCentre(1, 1));
    int second_end = PointCluster(compiled_map, CellCentre(11, 8));
    // An ASSERT, because hearing proves nothing about the corner if the ends already see each
    // other directly.
    ASSERT_FALSE(ClusterSees(first_end, second_end));
    // Hearing reaches one step further than sight: both ends see the corner, and that shared
    // cluster links them.
    EXPECT_TRUE(ClusterHears(first_end, second_end));
    EXPECT_TRUE(ClusterSees(first_end, first_end));
}

}  // namespace
