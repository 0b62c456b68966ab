// Areas: the area flood from the entity-flooded leaves, the area-portal records of the entities,
// and the areas and areaportals tables built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// Draws rooms as character plans, compiles them to a portalized tree and checks how its leaves are
// grouped into areas. The order of steps is fixed: FloodEntities marks the leaves that entities
// reach, FillOutside closes off the rest, FloodAreas numbers the areas and notes in each door
// entity which areas it touches, and EmitAreaTables builds the areas and areaportals tables from
// those notes. The steps pass their results through the tree and the global compiled_map. The
// table tests leave out the tree and write the entity notes by hand into a map of their own.
class AreasTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCompileState(); }
    // Trees are gathered in trees_ and freed here, so a test that an ASSERT ends early releases
    // them as well.
    void TearDown() override {
        for (Tree* tree : trees_)
            DeleteTree(tree);
        ResetCompileState();
    }
    // Loads the plan, portalizes, floods from the entities (the map must be sealed) and fills.
    Tree* FloodedPlan(const CellPlan& plan, const std::vector<PointEntity>& points) {
        LoadMapSource(dir_.path(), PlanMapText(plan, points));
        Tree* tree = PortalizedWorldTree();
        trees_.push_back(tree);
        // A result of 1 means the flood stayed inside; a plan with a leak fails here.
        EXPECT_EQ(FloodEntities(tree, compiled_map), 1);
        FillOutside(tree->head_node);
        return tree;
    }
    // FloodAreas, returning what it printed.
    std::string FloodAreasPrinting(Tree* tree) {
        StdoutCapture out;
        out.Start();
        FloodAreas(tree, compiled_map);
        return out.Finish();
    }
    // Answers for the leaf that contains the centre of the cell at height z, so a cell split over
    // several leaves is sampled at one point only.
    int AreaAt(Tree* tree, const CellPlan& plan, int row, int column, float z = 32) {
        return LeafAt(tree->head_node, CellCenter(plan, row, column, z))->area;
    }

    ScratchDir dir_;
    std::vector<Tree*> trees_;
};

// first is an index into the areaportals table, where the area's count records lie one after
// another.
bool SameArea(const DiskArea& a, int count, int first) {
    return a.area_portal_count == count && a.first_area_portal == first;
}
// other is the area on the far side of the door, or 0 when the door touches a single area.
bool SamePortal(const DiskAreaPortal& p, int number, int other) {
    return p.portal_number == number && p.other_area == other;
}

TEST_F(AreasTest, OneSealedRoomIsOneArea) {
    CellPlan plan{{"#####", "#...#", "#...#", "#####"}};
    Tree* tree = FloodedPlan(plan, {{"light", CellCenter(plan, 1, 1)}});
    // Turns on the banner and the counts; without it only warnings are printed, as the tests that
    // expect an empty string rely on.
    verbose_output = 1;
    EXPECT_EQ(FloodAreasPrinting(tree), "--- FloodAreas ---\n    1 areas\n");
    for (TreeNode* leaf : LeavesOf(tree->head_node)) {
        // Leaves that the entity flood did not reach, such as the walls, keep area 0.
        EXPECT_EQ(leaf->area, leaf->flood_depth ? 1 : 0);
    }
    StdoutCapture out;
    out.Start();
    EmitAreaTables(compiled_map);
    EXPECT_EQ(out.Finish(), "    2 numareas\n    1 numareaportals\n");
    EXPECT_EQ(compiled_map.numareas, 2);
    EXPECT_EQ(compiled_map.numareaportals, 1);
    // An area without doors still gets a start index: the place where its first record would have
    // gone, here 1, just after the reserved record.
    EXPECT_TRUE(SameArea(compiled_map.areas[1], 0, 1));
}

TEST_F(AreasTest, TwoRoomsJoinedByADoorAreTwoAreas) {
    // The pillars beside the door split each room's leaves along it, so each room meets the door
    // more than once, which must record each area only once.
    CellPlan plan{{"#######", "#.....#", "#..#..#", "##DDD##", "#..#..#", "#.....#", "#######"}};
    Tree* tree = FloodedPlan(plan, {{"light", CellCenter(plan, 1, 1)}});
    EXPECT_EQ(FloodAreasPrinting(tree), "");
    // Also keeps the leaf areas within 0 to 2, the range of the contacts array below.
    ASSERT_EQ(compiled_map.numareas, 3);  // two areas and the reserved record 0

    std::vector<TreeNode*> door_leaves;
    int contacts[3] = {0, 0, 0};
    for (TreeNode* leaf : LeavesOf(tree->head_node)) {
        if (leaf->contents != CONTENTS_AREAPORTAL)
            continue;
        door_leaves.push_back(leaf);
        EXPECT_EQ(leaf->area, 1);  // the door's leaves take its first area
        for (Portal* p : PortalsOf(leaf))
            contacts[OtherNodeOfPortal(p, leaf)->area]++;
    }
    ASSERT_FALSE(door_leaves.empty());
    // Confirms that the plan really produces repeated contacts; otherwise the entity check below
    // would say nothing about recording each area once.
    ASSERT_GE(contacts[1], 2);
    ASSERT_GE(contacts[2], 2);

    // Entity 0 is the world, so the only door of the plan is entity 1.
    const Entity& door = compiled_map.entities[1];
    ASSERT_EQ(door.area_portal_number, 1);
    EXPECT_EQ(door.portal_areas[0], 1);
    EXPECT_EQ(door.portal_areas[1], 2);
    int north = AreaAt(tree, plan, 1, 1), south = AreaAt(tree, plan, 5, 1);
    // Compared as sets, because the tree decides which of the two rooms is numbered first.
    EXPECT_EQ(std::set<int>({north, south}), std::set<int>({1, 2}));
    // These cells lie on the other side of the pillars, so each room must be one area around its
    // pillar.
    EXPECT_EQ(AreaAt(tree, plan, 2, 5), north);
    EXPECT_EQ(AreaAt(tree, plan, 4, 5), south);

    EmitAreaTables(compiled_map);
    EXPECT_EQ(compiled_map.numareas, 3);
    // The reserved record and one record per side of the door: area 1 holds the one leading to 2,
    // and area 2 the one leading to 1.
    EXPECT_EQ(compiled_map.numareaportals, 3);
    EXPECT_TRUE(SameArea(compiled_map.areas[1], 1, 1));
    EXPECT_TRUE(SameArea(compiled_map.areas[2], 1, 2));
    EXPECT_TRUE(SamePortal(compiled_map.areaportals[1], 1, 2));
    EXPECT_TRUE(SamePortal(compiled_map.areaportals[2], 1, 1));
}

TEST_F(AreasTest, ADoorBetweenThreeRoomsKeepsTheFirstTwo) {
    CellPlan plan{{"#######", "###.###", "###.###", "#..D..#", "#######"}};
    Tree* tree = FloodedPlan(plan, {{"light", CellCenter(plan, 3, 1)}});
    EXPECT_EQ(FloodAreasPrinting(tree), "WARNING: areaportal entity 1 touches > 2 areas\n");
    ASSERT_EQ(compiled_map.numareas, 4);
    EXPECT_EQ(compiled_map.entities[1].portal_areas[0], 1);
    EXPECT_EQ(compiled_map.entities[1].portal_areas[1], 2);
    // A light in the left room is enough, since the entity flood passes through the door into the
    // other two.
    std::set<int> rooms = {AreaAt(tree, plan, 3, 1), AreaAt(tree, plan, 3, 5),
                           AreaAt(tree, plan, 1, 3)};
    EXPECT_EQ(rooms, std::set<int>({1, 2, 3}));

    EmitAreaTables(compiled_map);
    EXPECT_EQ(compiled_map.numareaportals, 3);
    EXPECT_TRUE(SameArea(compiled_map.areas[1], 1, 1));
    EXPECT_TRUE(SameArea(compiled_map.areas[2], 1, 2));
    // The third room is an area without a record of the door, so its count is 0 and its start is
    // 3, the index after the two records written.
    EXPECT_TRUE(SameArea(compiled_map.areas[3], 0, 3));
    EXPECT_TRUE(SamePortal(compiled_map.areaportals[1], 1, 2));
    EXPECT_TRUE(SamePortal(compiled_map.areaportals[2], 1, 1));
}

TEST_F(AreasTest, ADoorIntoAWallTouchesOneArea) {
    CellPlan plan{{"#####", "#..D#", "#####"}};
    Tree* tree = FloodedPlan(plan, {{"light", CellCenter(plan, 1, 1)}});
    EXPECT_EQ(FloodAreasPrinting(tree), "WARNING: areaportal entity 1 doesn't touch two areas\n");
    EXPECT_EQ(AreaAt(tree, plan, 1, 3), 1);
    EmitAreaTables(compiled_map);
    EXPECT_EQ(compiled_map.numareas, 2);
    EXPECT_EQ(compiled_map.numareaportals, 2);
    EXPECT_TRUE(SameArea(compiled_map.areas[1], 1, 1));
    // The door is listed once, under area 1, with 0 as its far side; with the reserved record that
    // makes two.
    EXPECT_TRUE(SamePortal(compiled_map.areaportals[1], 1, 0));
}

TEST_F(AreasTest, LeavesTheEntityFloodNeverEnteredGetNoArea) {
    // Two sealed rooms, an entity in the left one only; the right one is not filled here.
    CellPlan plan{{"#######", "#..#..#", "#######"}};
    // The steps of FloodedPlan are repeated here without FillOutside, which FloodedPlan would
    // always run.
    LoadMapSource(dir_.path(), PlanMapText(plan, {{"light", CellCenter(plan, 1, 1)}}));
    Tree* tree = PortalizedWorldTree();
    trees_.push_back(tree);
    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
    FloodAreas(tree, compiled_map);
    EXPECT_EQ(compiled_map.numareas, 2);
    EXPECT_EQ(AreaAt(tree, plan, 1, 1), 1);
    EXPECT_EQ(AreaAt(tree, plan, 1, 4), 0);
    // The leaf is still empty space, so its area of 0 comes from the entity flood passing it by
    // and not from its being solid.
    EXPECT_EQ(LeafAt(tree->head_node, CellCenter(plan, 1, 4))->contents, 0);
}

TEST_F(AreasTest, SeparateRoomsAreNumberedInTreeOrder) {
    CellPlan plan{{"#########", "#.#.#.#.#", "#########"}};
    std::vector<PointEntity> lights;
    // Every room needs a light of its own, as a room that no entity reaches gets no number.
    for (int column : {1, 3, 5, 7})
        lights.push_back({"light", CellCenter(plan, 1, column)});
    Tree* tree = FloodedPlan(plan, lights);
    FloodAreas(tree, compiled_map);
    ASSERT_EQ(compiled_map.numareas, 5);
    // Numbers follow the first leaf of each room in a front-first walk.
    std::vector<int> order;
    for (TreeNode* leaf : LeavesOf(tree->head_node)) {
        // Keeps each area at its first appearance and skips leaves with area 0.
        if (leaf->area && std::find(order.begin(), order.end(), leaf->area) == order.end()) {
            order.push_back(leaf->area);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(AreasTest, AFloodOfASecondTreeNumbersItsAreasFromOneAgain) {
    CellPlan plan{{"#######", "#.#.#.#", "#######"}};
    std::vector<PointEntity> lights;
    for (int column : {1, 3, 5})
        lights.push_back({"light", CellCenter(plan, 1, column)});
    Tree* first = FloodedPlan(plan, lights);
    FloodAreas(first, compiled_map);
    Tree* second = PortalizedWorldTree();
    trees_.push_back(second);
    ASSERT_EQ(FloodEntities(second, compiled_map), 1);
    FillOutside(second->head_node);
    FloodAreas(second, compiled_map);
    // Three areas and the reserved record; a count carried on from the first tree would give 7.
    EXPECT_EQ(compiled_map.numareas, 4);
    // Both trees live until TearDown, so their leaves can be compared after the second flood.
    for (int column : {1, 3, 5})
        EXPECT_EQ(AreaAt(second, plan, 1, column), AreaAt(first, plan, 1, column));
}

TEST_F(AreasTest, AreaTableLimits) {
    // A map no area flood ran on gets the reserved record 0 only.
    auto map = std::make_unique<CompiledMap>();
    EmitAreaTables(*map);
    EXPECT_EQ(map->numareas, 1);
    EXPECT_EQ(map->numareaportals, 1);

    // The count includes record 0, so 256 is the largest that fits and 257 is refused below.
    map->numareas = 256;  // 255 areas
    EmitAreaTables(*map);
    EXPECT_EQ(map->numareas, 256);
    EXPECT_EQ(map->numareaportals, 1);
    EXPECT_TRUE(SameArea(map->areas[255], 0, 1));

    map->numareas = 257;
    EXPECT_FATAL(EmitAreaTables(*map), "MAX_MAP_AREAS: the map needs more than 256 areas");
}

TEST_F(AreasTest, AreaPortalRecordsBeyondTheTableAreRefusedBeforeWriting) {
    // Record 0 is reserved, so 1023 records fit: 511 doors between two areas and one more door
    // with a single area fill the table exactly; one more area on that door does not fit.
    auto map = std::make_unique<CompiledMap>();
    map->numareas = 201;  // 200 areas
    map->num_entities = 513;
    // Entities 1 to 511 join an area in 1..100 to one in 101..200, so the two sides never
    // coincide. Entity 512 gets area 1 + 12 = 13 alone. That makes 511 * 2 + 1 = 1023 records.
    for (int i = 1; i <= 512; i++) {
        map->entities[i].area_portal_number = i;
        map->entities[i].portal_areas[0] = 1 + i % 100;
        map->entities[i].portal_areas[1] = i < 512 ? 101 + i % 100 : 0;
    }
    EmitAreaTables(*map);
    EXPECT_EQ(map->numareaportals, MAX_MAP_AREAPORTALS);
    // The last record: area 200's last door, entity 499, whose other area is 100.
    EXPECT_TRUE(SamePortal(map->areaportals[1023], 499, 100));
    int written = 0;
    for (int a = 1; a <= 200; a++)
        written += map->areas[a].area_portal_count;
    EXPECT_EQ(written, 1023);

    // The second side of the last door asks for record 1024, one past the final index of 1023.
    map->entities[512].portal_areas[1] = 150;
    // Marker values: if the refused call had begun to write, the count or record 1 would no longer
    // hold them.
    map->numareaportals = 7;
    map->areaportals[1] = DiskAreaPortal{-5, -5};
    EXPECT_FATAL(EmitAreaTables(*map),
                 "MAX_MAP_AREAPORTALS: the map needs more than 1024 area portals");
    EXPECT_EQ(map->numareaportals, 7);
    EXPECT_TRUE(SamePortal(map->areaportals[1], -5, -5));
}

TEST_F(AreasTest, AreaRecordsFollowEntityOrderWithinEachArea) {
    auto map = std::make_unique<CompiledMap>();
    map->numareas = 4;  // 3 areas
    map->num_entities = 4;
    // Row 0 stands for the world and is skipped by the loop.
    const int areas_of[4][2] = {{0, 0}, {2, 1}, {1, 3}, {3, 0}};
    for (int i = 1; i < 4; i++) {
        // Numbers 11 to 13 differ from the entity indexes, so a table that stored the index
        // instead would be noticed.
        map->entities[i].area_portal_number = 10 + i;
        map->entities[i].portal_areas[0] = areas_of[i][0];
        map->entities[i].portal_areas[1] = areas_of[i][1];
    }
    EmitAreaTables(*map);
    // Five sides are nonzero, two each for entities 1 and 2 and one for entity 3, and the reserved
    // record makes six.
    EXPECT_EQ(map->numareaportals, 6);
    EXPECT_TRUE(SameArea(map->areas[1], 2, 1));
    EXPECT_TRUE(SamePortal(map->areaportals[1], 11, 2));
    EXPECT_TRUE(SamePortal(map->areaportals[2], 12, 3));
    EXPECT_TRUE(SameArea(map->areas[2], 1, 3));
    EXPECT_TRUE(SamePortal(map->areaportals[3], 11, 1));
    EXPECT_TRUE(SameArea(map->areas[3], 2, 4));
    EXPECT_TRUE(SamePortal(map->areaportals[4], 12, 1));
    EXPECT_TRUE(SamePortal(map->areaportals[5], 13, 0));
}

TEST_F(AreasTest, AreaSpreadsAlongALongChainWithoutRecursion) {
    // Long enough that a spread using one stack frame per leaf would be likely to exhaust the
    // stack.
    const int count = 200000;
    std::vector<TreeNode*> chain;
    for (int i = 0; i < count; i++)
        chain.push_back(HandLeaf(0));
    for (int i = 0; i + 1 < count; i++) {
        LinkAxialPortal(0, float(i + 1), 0, 2, chain[i], chain[i + 1], chain[i]);
    }
    chain[0]->flood_depth = 1;
    // Called directly on the first leaf, so this checks the spread alone, without the search for
    // starting leaves in FloodAreas.
    SpreadArea(chain[0], 1, compiled_map);
    int in_area = 0;
    for (TreeNode* leaf : chain)
        in_area += leaf->area == 1;
    EXPECT_EQ(in_area, count);
    // These leaves belong to no tree in trees_, so they are freed here. Portals go before their
    // leaf because each one is shared with a neighbour.
    for (int i = count - 1; i >= 0; i--) {
        DeleteTreePortals(chain[i]);
        DeleteTreeNodes(chain[i]);
    }
}

}  // namespace
