// The entity flood and the outside fill of a world joined from blocks, flooded piece by piece on
// the worker threads: the same leaves reached and filled, occupants, printed text, leak trace and
// leaking entity as the depth-first flood on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "portals/flood.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"
#include "support/map_fixtures.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

std::string PointEntity(const std::string& classname, IntPoint origin) {
    return EntityText("\"classname\" \"" + classname + "\"\n\"origin\" \"" +
                      std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
                      std::to_string(origin.z) + "\"\n");
}

// A hall over five blocks in x and two in y, split by walls whose gaps alternate between its
// sides, so that the only way from its west end to its east end crosses every block plane.
std::string HallBrushes(bool with_plus_x_wall) {
    return RoomShellBrushes({-1800, -300, 0}, {2900, 300, 128}, with_plus_x_wall) +
           BoxBrush({400, -316, 0}, {432, 200, 128}) +    // gap at the +y side
           BoxBrush({1500, -200, 0}, {1532, 316, 128}) +  // gap at the -y side
           BoxBrush({2400, -316, 0}, {2432, 200, 128});
}

const IntPoint kWestEnd{-1700, 0, 64};
const IntPoint kEastEnd{2800, 0, 64};
const IntPoint kInsideFirstWall{416, -100, 64};

// Beside the hall: a room whose only entity, a player start, stands inside a box and is placed
// by its offset (+16, -16), and a room with no entity at all.
std::string SideRoomBrushes() {
    return RoomShellBrushes({-1800, 1200, 0}, {-1000, 1700, 128}) +
           BoxBrush({-1500, 1400, 0}, {-1436, 1500, 128}) +
           RoomShellBrushes({1200, 1200, 0}, {2000, 1700, 128});
}
const IntPoint kPlayerStartInBox{-1450, 1450, 24};
const IntPoint kPlayerStartPlaced{-1434, 1434, 25};
const IntPoint kEmptyRoom{1600, 1450, 64};

struct FloodOutcome {
    int sealed = 0;
    std::string printed;          // what the flood, the fill or the trace printed
    std::vector<int> depths;      // per leaf in pre-order
    std::vector<int> contents;    // per leaf, after the fill
    std::vector<long> occupants;  // per leaf, the entity's number or -1
    int outside_depth = 0;
    std::string trace;  // the .lin file, when one was written
    long leaking_entity = -1;
    FillOutsideCounts counts;
    int piece_count = 0;
    bool reached_east = false;
    bool reached_player_start = false;
    bool reached_empty_room = false;
};

long EntityNumber(const Entity* entity) {
    return entity == nullptr ? -1 : static_cast<long>(entity - compiled_map.entities);
}

class BlockFloodTest : public CompileStateTest {
protected:
    // Loads the map text, builds its block world and floods it at threads threads: the fill
    // when it is sealed, the trace when it leaks.
    FloodOutcome Run(const std::string& map_text, int threads) {
        ResetCompileState();
        thread_count = threads;
        LoadMapSource(dir_.path(), map_text);
        Tree* tree = PortalizedBlockWorld();
        EXPECT_GT(tree->block_root_count, 1);
        FloodOutcome outcome;
        outcome.piece_count = static_cast<int>(CutIntoPieces(tree, threads).roots.size());

        verbose_output = true;
        StdoutCapture capture;
        capture.Start();
        outcome.sealed = FloodEntities(tree, compiled_map);
        if (outcome.sealed) {
            outcome.counts = FillOutside(tree);
        } else {
            LeakFile(tree);
            outcome.leaking_entity = EntityNumber(LeakingEntity(tree));
        }
        outcome.printed = capture.Finish();
        verbose_output = false;

        const std::string trace_path = std::string(source_name) + ".lin";
        outcome.trace = ReadTextFile(trace_path);
        std::remove(trace_path.c_str());
        ForEachLeaf(tree->head_node, [&outcome](const TreeNode* leaf) {
            outcome.depths.push_back(leaf->flood_depth);
            outcome.contents.push_back(leaf->contents);
            outcome.occupants.push_back(EntityNumber(leaf->occupant));
        });
        outcome.outside_depth = tree->outside_node.flood_depth;
        auto reached = [tree](IntPoint p) {
            return LeafAt(tree->head_node, Vec3{float(p.x), float(p.y), float(p.z)})->flood_depth !=
                   0;
        };
        outcome.reached_east = reached(kEastEnd);
        outcome.reached_player_start = reached(kPlayerStartPlaced);
        outcome.reached_empty_room = reached(kEmptyRoom);
        // Released at the same thread count, so the live counts come out even.
        DeleteTree(tree);
        thread_count = 1;
        return outcome;
    }

    // Floods at 1 thread (the depth-first flood) and at 2, 8 and 16 (by pieces; with 16 the 35
    // blocks of the hall's world are cut below their heads) and expects the same outcome;
    // returns the one-thread outcome.
    FloodOutcome ExpectSameAtEveryThreadCount(const std::string& map_text) {
        FloodOutcome one = Run(map_text, 1);
        for (int threads : {2, 8, 16}) {
            SCOPED_TRACE(threads);
            const FloodOutcome many = Run(map_text, threads);
            EXPECT_EQ(many.sealed, one.sealed);
            EXPECT_EQ(many.printed, one.printed);
            EXPECT_EQ(many.contents, one.contents);
            EXPECT_EQ(many.occupants, one.occupants);
            EXPECT_EQ(many.outside_depth, one.outside_depth);
            EXPECT_EQ(many.trace, one.trace);
            EXPECT_EQ(many.leaking_entity, one.leaking_entity);
            EXPECT_EQ(many.counts.threads, one.sealed ? std::min(threads, many.piece_count) : 1);
            // A sealed map needs only which leaves were reached; the trace of a leak needs the
            // depths of the depth-first flood.
            EXPECT_EQ(many.depths.size(), one.depths.size());
            for (size_t i = 0; i < std::min(one.depths.size(), many.depths.size()); ++i) {
                SCOPED_TRACE(i);
                if (one.sealed) {
                    EXPECT_EQ(many.depths[i] != 0, one.depths[i] != 0);
                } else {
                    EXPECT_EQ(many.depths[i], one.depths[i]);
                }
            }
        }
        return one;
    }

    ScratchDir dir_;
};

TEST_F(BlockFloodTest, SealedWorldReachesAcrossTheBlocksAndFillsTheRest) {
    // Two entities share a leaf (the later one occupies it), one stands inside a wall.
    const std::string map_text = WorldText(HallBrushes(true) + SideRoomBrushes()) +
                                 PointEntity("light", kWestEnd) + PointEntity("light", kWestEnd) +
                                 PointEntity("light", kInsideFirstWall) +
                                 PointEntity("info_player_start", kPlayerStartInBox);
    const FloodOutcome one = ExpectSameAtEveryThreadCount(map_text);
    ASSERT_EQ(one.sealed, 1);
    EXPECT_TRUE(one.reached_east);
    EXPECT_TRUE(one.reached_player_start);
    EXPECT_FALSE(one.reached_empty_room);
    EXPECT_GT(one.counts.filled_leafs, 0);
    EXPECT_GT(one.counts.inside_leafs, 0);
    EXPECT_NE(std::find(one.occupants.begin(), one.occupants.end(), 2), one.occupants.end());
    EXPECT_EQ(std::find(one.occupants.begin(), one.occupants.end(), 1), one.occupants.end());
    EXPECT_EQ(std::find(one.occupants.begin(), one.occupants.end(), 3), one.occupants.end());
    EXPECT_NE(std::find(one.occupants.begin(), one.occupants.end(), 4), one.occupants.end());

    // The cases the piece flood takes apart: pieces that are whole blocks (2 threads) and
    // pieces below the block heads (8 and 16 threads).
    ResetCompileState();
    LoadMapSource(dir_.path(), map_text);
    Tree* tree = PortalizedBlockWorld();
    EXPECT_TRUE(CutIntoPieces(tree, 2).upper_in_blocks.empty());
    EXPECT_FALSE(CutIntoPieces(tree, 8).upper_in_blocks.empty());
    EXPECT_FALSE(CutIntoPieces(tree, 16).upper_in_blocks.empty());
    DeleteTree(tree);
}

TEST_F(BlockFloodTest, LeakingWorldTracesAsTheDepthFirstFlood) {
    // The hall is open at its east end; the entity at the west end reaches the void first, the
    // one at the east end only restamps the leaves around it.
    const std::string map_text = WorldText(HallBrushes(false) + SideRoomBrushes()) +
                                 PointEntity("light", kWestEnd) + PointEntity("light", kEastEnd);
    const FloodOutcome one = ExpectSameAtEveryThreadCount(map_text);
    ASSERT_EQ(one.sealed, 0);
    EXPECT_GT(one.outside_depth, 1);
    EXPECT_FALSE(one.trace.empty());
    EXPECT_NE(one.leaking_entity, -1);
    EXPECT_NE(one.printed.find("entity reached from outside -- no filling\n"), std::string::npos);
}

TEST_F(BlockFloodTest, WorldWithNoEntityInTheOpenIsNotFilled) {
    const std::string map_text =
        WorldText(HallBrushes(true)) + PointEntity("light", kInsideFirstWall);
    const FloodOutcome one = ExpectSameAtEveryThreadCount(map_text);
    EXPECT_EQ(one.sealed, 0);
    EXPECT_EQ(one.printed, "--- FloodEntities ---\nno entities in open -- no filling\n");
    EXPECT_EQ(std::count(one.depths.begin(), one.depths.end(), 0),
              static_cast<long>(one.depths.size()));
}

}  // namespace
