// The areas of a world joined from blocks, numbered piece by piece on the worker threads: the
// same area in every leaf, the same areas recorded in the area-portal entities and the same
// printed text as the walk of the whole tree on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

struct AreaOutcome {
    std::string printed;
    std::vector<int> areas;  // per leaf in pre-order
    int outside_area = 0;
    std::vector<std::array<int, 2>> portal_areas;  // per entity
    int numareas = 0;
    bool cut_below_block_heads = false;
    int threads = 0;      // what FloodAreas says it used
    int piece_count = 0;  // of the cut for the run's thread count
};

class BlockAreasTest : public CompileStateTest {
protected:
    // Floods the plan's block world at threads threads, fills it when it is sealed, and numbers
    // its areas.
    AreaOutcome Run(const CellPlan& plan, const std::vector<PointEntity>& points, int threads) {
        ResetCompileState();
        thread_count = threads;
        LoadMapSource(dir_.path(), PlanMapText(plan, points));
        Tree* tree = PortalizedBlockWorld();
        EXPECT_GT(tree->block_root_count, 1);
        if (FloodEntities(tree, compiled_map))
            FillOutside(tree);
        AreaOutcome outcome;
        const TreePieces pieces = CutIntoPieces(tree, threads);
        outcome.cut_below_block_heads = !pieces.upper_in_blocks.empty();
        outcome.piece_count = static_cast<int>(pieces.roots.size());
        verbose_output = true;
        StdoutCapture capture;
        capture.Start();
        outcome.threads = FloodAreas(tree, compiled_map);
        outcome.printed = capture.Finish();
        verbose_output = false;
        ForEachLeaf(tree->head_node,
                    [&outcome](const TreeNode* leaf) { outcome.areas.push_back(leaf->area); });
        outcome.outside_area = tree->outside_node.area;
        for (int i = 0; i < compiled_map.num_entities; ++i) {
            const Entity& e = compiled_map.entities[i];
            outcome.portal_areas.push_back({e.portal_areas[0], e.portal_areas[1]});
        }
        outcome.numareas = compiled_map.numareas;
        DeleteTree(tree);
        thread_count = 1;
        return outcome;
    }

    // The walk of the whole tree (1 thread) against the pieces: whole blocks (2 threads) and
    // blocks cut below their heads (16 threads).
    AreaOutcome ExpectSameAtEveryThreadCount(const CellPlan& plan,
                                             const std::vector<PointEntity>& points) {
        AreaOutcome one = Run(plan, points, 1);
        EXPECT_EQ(one.threads, 1);
        for (int threads : {2, 8, 16}) {
            SCOPED_TRACE(threads);
            const AreaOutcome many = Run(plan, points, threads);
            EXPECT_EQ(many.printed, one.printed);
            EXPECT_EQ(many.areas, one.areas);
            EXPECT_EQ(many.outside_area, one.outside_area);
            EXPECT_EQ(many.portal_areas, one.portal_areas);
            EXPECT_EQ(many.numareas, one.numareas);
            EXPECT_EQ(many.threads, std::min(threads, many.piece_count));
            if (threads == 16) {
                EXPECT_TRUE(many.cut_below_block_heads);
            }
        }
        return one;
    }

    ScratchDir dir_;
};

TEST_F(BlockAreasTest, AreasAcrossBlocksAreNumberedAsOneWalkNumbersThem) {
    const struct {
        const char* name;
        CellPlan plan;
        int light_row, light_column;
        int areas;
        const char* printed;  // after the banner
        bool outside_in_an_area;
    } cases[] = {
        // Room A (the light) has doors to B, a ring around a sealed box across many blocks, and
        // to C.
        {"doors between rooms",
         {{"################", "#.....#........#", "#.....D..####..#", "#.....#..#..#..#",
           "###D###..#..#..#", "#.....#..####..#", "#.....#........#", "################"},
          256,
          128,
          -2048,
          -768},
         2,
         2,
         3,
         "    3 areas\n",
         false},
        // Three rooms meet at one door: its warnings come in the order the spreads meet it.
        {"door between three rooms",
         {{"#######", "###.###", "###.###", "#..D..#", "#######"}, 512, 128, -1792, -1280},
         3,
         1,
         3,
         "WARNING: areaportal entity 1 touches > 2 areas\n    3 areas\n",
         false},
        // The door is cut by a block plane: each of its leaves warns.
        {"door into a wall",
         {{"#####", "#..D#", "#####"}, 512, 128, -1280, -768},
         1,
         1,
         1,
         "WARNING: areaportal entity 1 doesn't touch two areas\n"
         "WARNING: areaportal entity 1 doesn't touch two areas\n    1 areas\n",
         false},
        // A leak: not filled, so the room beyond the door joins the void and the outside.
        {"door to the void",
         {{"#######", "#..D...", "#######"}, 512, 128, -1792, -768},
         1,
         1,
         2,
         "    2 areas\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AreaOutcome one = ExpectSameAtEveryThreadCount(
            c.plan, {{"light", CellCenter(c.plan, c.light_row, c.light_column)}});
        EXPECT_EQ(one.numareas, c.areas + 1);
        EXPECT_EQ(one.printed, std::string("--- FloodAreas ---\n") + c.printed);
        EXPECT_EQ(one.outside_area != 0, c.outside_in_an_area);
    }
}

}  // namespace
