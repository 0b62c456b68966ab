// The occupant flood from the entities, the outside fill and the leak trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "common/paths.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// Checks the entity flood, the outside fill and the leak trace on small maps drawn as text plans
// and on leaves linked by hand. A typical test loads a plan, portalizes its tree and floods it
// from the entities; it then fills the unreached leaves or traces the leak, since both of those
// steps work from the depths the flood stamped. The compile state is global, so the fixture resets
// it around each test. Trees passed through the fixture's list are deleted before that reset,
// while the long chain is released by its own helper.
class FloodTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCompileState(); }
    void TearDown() override {
        for (Tree* tree : trees_)
            DeleteTree(tree);
        trees_.clear();
        ResetCompileState();
    }
    Tree* Keep(Tree* tree) {
        trees_.push_back(tree);
        return tree;
    }
    // Loads the plan with its entities and portalizes the world's tree.
    Tree* PlanTree(const CellPlan& plan, const std::vector<PointEntity>& points) {
        // The map has to be loaded first: PortalizedWorldTree takes no argument and works from the
        // global state this call fills.
        LoadMapSource(dir_.path(), PlanMapText(plan, points));
        return Keep(PortalizedWorldTree());
    }
    // Drops the trees built so far, so that a test can go on to another map. TearDown empties the
    // list, so its regular run at the end of the test does not delete them a second time.
    void ReleaseTrees() { TearDown(); }

    ScratchDir dir_;
    std::vector<Tree*> trees_;
};

// The flood looks up an entity one unit above its origin key, so a test that wants the leaf an
// entity was placed in has to raise the key's point in the same way.
Vec3 Raised(Vec3 v) {
    return Vec3{v.x, v.y, v.z + 1};
}

// Formats a point as a line of the .lin file, with six decimals per coordinate, so trace points
// can be compared as text: (1, 1, 10) gives "1.000000 1.000000 10.000000".
std::string PointLine(const Vec3& v) {
    char line[128];
    std::snprintf(line, sizeof(line), "%f %f %f", v.x, v.y, v.z);
    return line;
}

// A newline at the end of the text adds no empty last entry, so the size is the number of points
// in a trace; empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A single open cell around the world origin: it spans -32..32 in x and y.
const CellPlan kCellAtOrigin{{"###", "#.#", "###"}, 64, 64, -96, -96};

// The points tested all lie in the open cell once raised, so a case that is not placed fails
// because of its origin value and not because of a wall. A missing key and an origin of 0 0 0 give
// the same result, and the cases at 0.0005 and 0.002 lie on either side of the tolerance.
TEST_F(FloodTest, EntitiesWithoutOriginOrAtTheOriginAreNeverPlaced) {
    const struct {
        const char* name;
        bool has_origin;
        Vec3 origin;
        int placed;
    } cases[] = {
        {"no origin key", false, {0, 0, 0}, 0},
        {"origin 0 0 0", true, {0, 0, 0}, 0},
        {"within 0.001 of the origin", true, {0.0005f, 0, 0}, 0},
        {"0.002 from the origin", true, {0.002f, 0, 0}, 1},
        {"above the origin", true, {0, 0, 8}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCompileState();
        Tree* tree = PlanTree(kCellAtOrigin, {{"light", c.origin, c.has_origin}});
        verbose_output = 1;
        StdoutCapture out;
        // Capturing starts after the tree is built, so the text compared below holds just what the
        // flood prints.
        out.Start();
        int sealed = FloodEntities(tree, compiled_map);
        std::string printed = out.Finish();
        // With a single entity in the map, placed doubles as the expected return value and,
        // further down, as the expected depth: 1 in the entity's own leaf, or 0 when nothing was
        // flooded.
        EXPECT_EQ(sealed, c.placed);
        EXPECT_EQ(printed, c.placed ? "--- FloodEntities ---\n"
                                    : "--- FloodEntities ---\nno entities in open -- no filling\n");
        TreeNode* room = LeafAt(tree->head_node, Vec3{0, 0, 1});
        EXPECT_EQ(room->flood_depth, c.placed);
        ReleaseTrees();
    }
}

TEST_F(FloodTest, AnEntityInsideABrushIsNotPlaced) {
    CellPlan plan{{"####", "#..#", "####"}};
    // CellCenter takes the row first and then the column, so (0, 1) is in the top wall.
    const Vec3 in_wall = CellCenter(plan, 0, 1);
    Tree* tree = PlanTree(plan, {{"light", in_wall}});
    EXPECT_EQ(FloodEntities(tree, compiled_map), 0);
    TreeNode* wall = LeafAt(tree->head_node, Raised(in_wall));
    EXPECT_EQ(wall->contents, CONTENTS_SOLID);
    EXPECT_EQ(wall->flood_depth, 0);
    EXPECT_EQ(wall->occupant, nullptr);

    // Another entity in the open makes the map count as sealed.
    ResetCompileState();
    const Vec3 open = CellCenter(plan, 1, 2);
    tree = PlanTree(plan, {{"light", in_wall}, {"light", open}});
    EXPECT_EQ(FloodEntities(tree, compiled_map), 1);
    // Entity 0 is the world, so the light in the wall is number 1 and the one in the open is
    // number 2.
    EXPECT_EQ(LeafAt(tree->head_node, Raised(open))->occupant, &compiled_map.entities[2]);
    EXPECT_EQ(LeafAt(tree->head_node, Raised(in_wall))->occupant, nullptr);
}

// A player start in the middle of a 5 x 5 plan of 24-unit cells: its nine offsets land in the
// centre cell and in the ring around it. Only the cells listed are open; cells that share no edge
// lie in different leaves, so the leaf stamped 1 tells which offset was taken.
struct OffsetCase {
    const char* name;
    std::vector<std::pair<int, int>> open;  // offsets (dx, dy) whose cells are open
    bool placed;
    // Read only when placed is true; the {0, 0} in the case with nothing open is a filler.
    std::pair<int, int> chosen;
};

// Turns each offset into a cell by whole steps of 16, with y growing towards row 0: (16, -16)
// opens row 3, column 3. An offset of 16 from the middle of a 24-unit cell passes the cell's edge
// at 12 and so lands in the neighbouring cell.
CellPlan PlayerStartPlan(const std::vector<std::pair<int, int>>& open) {
    CellPlan plan{{"#####", "#####", "#####", "#####", "#####"}, 24, 64};
    for (auto [dx, dy] : open)
        plan.rows[2 - dy / 16][2 + dx / 16] = '.';
    return plan;
}

// The expected picks go by x from -16 to 16 first and by y within the same x. That is why (-16,
// 16) wins over (16, -16), and why the origin itself loses to (-16, -16) but wins over (16, 16).
TEST_F(FloodTest, PlayerStartsTryTheNineOffsetsInOrder) {
    const std::vector<std::pair<int, int>> ring = {{-16, -16}, {-16, 0},  {-16, 16}, {0, -16},
                                                   {0, 16},    {16, -16}, {16, 0},   {16, 16}};
    std::vector<std::pair<int, int>> everything = ring;
    everything.push_back({0, 0});
    const OffsetCase cases[] = {
        {"all ring cells open", ring, true, {-16, -16}},
        {"above before below right", {{0, 16}, {16, -16}}, true, {0, 16}},
        {"left before below", {{-16, 0}, {0, -16}}, true, {-16, 0}},
        {"x before y", {{16, -16}, {-16, 16}}, true, {-16, 16}},
        {"only the last offset", {{16, 16}}, true, {16, 16}},
        {"the offsets come before the origin itself", everything, true, {-16, -16}},
        {"the origin itself before later offsets", {{0, 0}, {16, 16}}, true, {0, 0}},
        {"nothing open", {}, false, {0, 0}},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCompileState();
        CellPlan plan = PlayerStartPlan(c.open);
        const Vec3 start = CellCenter(plan, 2, 2);
        Tree* tree = PlanTree(plan, {{"info_player_start", start}});
        EXPECT_EQ(FloodEntities(tree, compiled_map), c.placed ? 1 : 0);
        auto leaf_at = [&](std::pair<int, int> offset) {
            return LeafAt(tree->head_node,
                          Raised(Vec3{start.x + offset.first, start.y + offset.second, start.z}));
        };
        // Stays null when nothing is placed. That case lists no open cells either, so the loop
        // below does not run and the return value is what it checks.
        const TreeNode* chosen = c.placed ? leaf_at(c.chosen) : nullptr;
        for (auto offset : c.open) {
            const TreeNode* leaf = leaf_at(offset);
            // Compares leaves and not offsets, because open cells that touch may share a leaf, and
            // then several offsets rightly show depth 1. The test is for exactly 1 because the
            // flood also stamps connected cells with greater depths.
            EXPECT_EQ(leaf->flood_depth == 1, leaf == chosen)
                << offset.first << " " << offset.second;
            EXPECT_EQ(leaf->occupant == &compiled_map.entities[1], leaf == chosen);
        }
        ReleaseTrees();
    }
}

TEST_F(FloodTest, SealedMapFillsEveryLeafTheFloodDidNotReach) {
    CellPlan plan{{"######", "#....#", "#.##.#", "#....#", "######"}};
    Tree* tree = PlanTree(plan, {{"light", CellCenter(plan, 1, 1)}});
    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);

    // Sort the leaves by where they are: walls, open space in the room, and the void around it.
    const Vec3 room_mins{64, 64, 0}, room_maxs{320, 256, 64};
    // Tests the whole bounds of the leaf against the room's box. The pillar in the middle of the
    // plan lies in that box too, so solid leaves must be sorted out before this is asked.
    auto in_room = [&](const TreeNode* leaf) {
        for (int axis = 0; axis < 3; axis++) {
            if (leaf->mins[axis] < room_mins[axis] || leaf->maxs[axis] > room_maxs[axis]) {
                return false;
            }
        }
        return true;
    };
    // The counts are taken before the fill, which turns void leaves solid and would make them
    // impossible to tell from walls.
    std::vector<TreeNode*> leaves = LeavesOf(tree->head_node);
    int solid = 0, open_room = 0, void_space = 0;
    std::set<TreeNode*> room;
    for (TreeNode* leaf : leaves) {
        if (leaf->contents == CONTENTS_SOLID) {
            solid++;
        } else if (in_room(leaf)) {
            open_room++;
            room.insert(leaf);
        } else {
            void_space++;
        }
    }
    // Without any void around the room the fill would have nothing to do and the checks below
    // would prove little.
    ASSERT_GT(void_space, 0);

    verbose_output = 1;
    StdoutCapture out;
    out.Start();
    FillOutsideCounts counts = FillOutside(tree->head_node);
    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "--- FillOutside ---\n%5i solid leafs\n%5i leafs filled\n%5i inside leafs\n",
                  solid, void_space, open_room);
    EXPECT_EQ(out.Finish(), expected);
    EXPECT_EQ(counts.solid_leafs, solid);
    EXPECT_EQ(counts.filled_leafs, void_space);
    EXPECT_EQ(counts.inside_leafs, open_room);
    for (TreeNode* leaf : leaves) {
        if (room.count(leaf)) {
            EXPECT_EQ(leaf->contents, 0);
            EXPECT_GT(leaf->flood_depth, 0);
        } else {
            EXPECT_EQ(leaf->contents, CONTENTS_SOLID);
        }
    }
}

TEST_F(FloodTest, LeakingMapTracesFromTheOutsideBackToTheEntity) {
    CellPlan plan{{"#####", "#....", "#####"}};
    const Vec3 origin = CellCenter(plan, 1, 1);
    Tree* tree = PlanTree(plan, {{"light", origin}});
    verbose_output = 1;
    StdoutCapture out;
    out.Start();
    EXPECT_EQ(FloodEntities(tree, compiled_map), 0);
    EXPECT_EQ(out.Finish(), "--- FloodEntities ---\nentity reached from outside -- no filling\n");
    // The entity's leaf has depth 1, so an outside node reached through at least one portal must
    // have more.
    ASSERT_GT(tree->outside_node.flood_depth, 1);

    out.Start();
    LeakFile(tree);
    std::string printed = out.Finish();
    std::vector<std::string> lines = Lines(ReadTextFile(std::string(source_name) + ".lin"));
    // The shortest possible trace has one portal centre and then the entity's origin.
    ASSERT_GE(lines.size(), 2u);
    char report[64];
    std::snprintf(report, sizeof(report), "--- LeakFile ---\n%5i point linefile\n",
                  static_cast<int>(lines.size()));
    EXPECT_EQ(printed, report);
    EXPECT_EQ(lines.back(), PointLine(origin));  // the key's value, not the raised point

    // Each line is the centre of a portal of the node reached so far, leading to a neighbour of
    // smaller depth; the last portal ends in the entity's leaf, at depth 1.
    TreeNode* node = &tree->outside_node;
    // Stops before the last line, which is the entity's origin and not the centre of a portal.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        SCOPED_TRACE(i);
        Portal* step = nullptr;
        for (Portal* p : PortalsOf(node)) {
            Vec3 center;
            WindingCenter(p->winding, center);
            // Compares printed text, so the rounding to six decimals is the same on both sides.
            if (PointLine(center) == lines[i])
                step = p;
        }
        ASSERT_NE(step, nullptr);
        TreeNode* next = OtherNodeOfPortal(step, node);
        EXPECT_GT(next->flood_depth, 0);
        // The depth must drop at each step, which is what keeps a trace from going round in a
        // circle.
        EXPECT_LT(next->flood_depth, node->flood_depth);
        node = next;
    }
    EXPECT_EQ(node->flood_depth, 1);
    EXPECT_EQ(node, LeafAt(tree->head_node, Raised(origin)));
    EXPECT_EQ(node->occupant, &compiled_map.entities[1]);
}

TEST_F(FloodTest, SealedMapWritesNoTrace) {
    CellPlan plan{{"####", "#..#", "####"}};
    Tree* tree = PlanTree(plan, {{"light", CellCenter(plan, 1, 1)}});
    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
    // Called although the flood found the map sealed, to show that LeakFile then leaves no file
    // behind.
    LeakFile(tree);
    EXPECT_FALSE(FileExists(std::string(source_name) + ".lin"));
}

TEST_F(FloodTest, TraceFileThatCannotBeCreatedIsFatal) {
    CellPlan plan{{"####", "#...", "####"}};
    Tree* tree = PlanTree(plan, {{"light", CellCenter(plan, 1, 1)}});
    ASSERT_EQ(FloodEntities(tree, compiled_map), 0);
    // Redirected only after the flood has leaked: the directory "missing" was not created in the
    // scratch directory, so opening the .lin file there fails with the system's message for a
    // missing path.
    std::snprintf(source_name, sizeof(source_name), "%s/missing/test", dir_.path().c_str());
    EXPECT_FATAL(LeakFile(tree),
                 "Couldn't open " + std::string(source_name) + ".lin: No such file or directory\n");
}

// A solid detail leaf stops the flood by its solid bit, but is not plain solid: an entity inside
// it is placed, and an unreached one is filled.
TEST_F(FloodTest, SolidDetailLeavesStopTheFloodButAreFilledAndPlaced) {
    CellPlan plan{{"#######", "#..r..#", "#######"}};
    const Vec3 left = CellCenter(plan, 1, 1), right = CellCenter(plan, 1, 5);
    // The r cell spans x 192 to 256, and these two points sit near opposite corners of it, one in
    // each wedge.
    const Vec3 lower_wedge{248, 96, 8}, upper_wedge{200, 96, 56};
    Tree* tree = PlanTree(plan, {{"light", left}});
    TreeNode* wedges[2] = {LeafAt(tree->head_node, lower_wedge),
                           LeafAt(tree->head_node, upper_wedge)};
    ASSERT_EQ(wedges[0]->contents, CONTENTS_SOLID | CONTENTS_DETAIL);
    ASSERT_TRUE(wedges[1]->contents & CONTENTS_SOLID);

    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
    EXPECT_GT(LeafAt(tree->head_node, Raised(left))->flood_depth, 0);
    EXPECT_EQ(LeafAt(tree->head_node, Raised(right))->flood_depth, 0);
    // Counts leaves whose contents equal CONTENTS_SOLID exactly. The lower wedge also has the
    // detail bit and is left out, so the equal count after the fill shows that it was not taken
    // for plain solid.
    int solid_before = 0;
    for (TreeNode* leaf : LeavesOf(tree->head_node))
        solid_before += leaf->contents == CONTENTS_SOLID;
    FillOutsideCounts counts = FillOutside(tree->head_node);
    for (TreeNode* wedge : wedges) {
        EXPECT_EQ(wedge->flood_depth, 0);
        // The fill replaces the contents as a whole, so the detail bit is gone afterwards.
        EXPECT_EQ(wedge->contents, CONTENTS_SOLID);
    }
    EXPECT_EQ(counts.solid_leafs, solid_before);
    EXPECT_EQ(LeafAt(tree->head_node, Raised(right))->contents, CONTENTS_SOLID);

    // An entity inside the lower wedge is placed there and floods nothing else.
    ReleaseTrees();
    ResetCompileState();
    // Set one unit low, so that the raised point falls on lower_wedge itself.
    tree = PlanTree(plan, {{"light", Vec3{lower_wedge.x, lower_wedge.y, lower_wedge.z - 1}}});
    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
    TreeNode* wedge = LeafAt(tree->head_node, lower_wedge);
    EXPECT_EQ(wedge->flood_depth, 1);
    EXPECT_EQ(wedge->occupant, &compiled_map.entities[1]);
    for (TreeNode* leaf : LeavesOf(tree->head_node)) {
        if (leaf != wedge) {
            EXPECT_EQ(leaf->flood_depth, 0);
        }
    }
}

// Hand-made leaves in a row, joined by small square portals on x = i + 1; the last one opens to
// an outside node.
struct Chain {
    Tree* tree;
    std::vector<TreeNode*> leaves;
};

// Builds count leaves, at least one, and count portals, the last of them to the outside node. The
// portal after leaf i is centred at (i + 1, 1, 1). Only the first leaf hangs on the tree, as its
// head; the others are linked to it through portals alone.
Chain MakeChain(int count) {
    Chain chain;
    chain.tree = NewTree();
    for (int i = 0; i < count; i++)
        chain.leaves.push_back(HandLeaf(0));
    chain.tree->head_node = chain.leaves[0];
    chain.tree->outside_node.planenum = -1;
    for (int i = 0; i < count; i++) {
        TreeNode* next = i + 1 < count ? chain.leaves[i + 1] : &chain.tree->outside_node;
        LinkAxialPortal(0, float(i + 1), 0, 2, chain.leaves[i], next, chain.leaves[i]);
    }
    return chain;
}

// DeleteTree starts at the head, which is leaf 0, so the other leaves are released here first,
// from the last down to leaf 1, each after its portals.
void DeleteChain(Chain& chain) {
    for (size_t i = chain.leaves.size() - 1; i > 0; i--) {
        DeleteTreePortals(chain.leaves[i]);
        DeleteTreeNodes(chain.leaves[i]);
    }
    DeleteTree(chain.tree);
}

TEST_F(FloodTest, LongChainFloodsWithoutRecursionAndTracesEveryStep) {
    // Long enough that a flood calling itself once per leaf would nest 200000 calls deep.
    const int count = 200000;
    Chain chain = MakeChain(count);
    // No map is loaded here, so the world and one entity are set up by hand; the trace needs the
    // origin key for its last line.
    compiled_map.num_entities = 2;
    SetEntityValue(&compiled_map.entities[1], "origin", "1 2 3");
    // PlaceEntity gets the point already raised: z is 4 where the key says 3.
    ASSERT_EQ(PlaceEntity(chain.tree->head_node, Vec3{1, 2, 4}, &compiled_map.entities[1]), 1);
    // Samples every 997th leaf; leaf 997, for example, must have depth 998.
    for (int i = 0; i < count; i += 997)
        ASSERT_EQ(chain.leaves[i]->flood_depth, i + 1);
    EXPECT_EQ(chain.tree->outside_node.flood_depth, count + 1);

    ScratchDir dir;
    std::snprintf(source_name, sizeof(source_name), "%s/chain", dir.path().c_str());
    LeakFile(chain.tree);
    std::vector<std::string> lines = Lines(ReadTextFile(dir.File("chain.lin")));
    // One line for each of the 200000 portals, running from x = 200000 down to x = 1, and one for
    // the origin.
    ASSERT_EQ(lines.size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(lines[0], PointLine(Vec3{float(count), 1, 1}));
    EXPECT_EQ(lines[count - 1], PointLine(Vec3{1, 1, 1}));
    EXPECT_EQ(lines[count], "1.000000 2.000000 3.000000");
    DeleteChain(chain);
}

TEST_F(FloodTest, FloodIsDepthFirstAndTheTraceTakesTheSmallestDepth) {
    // a's list holds a-b before a-c, so the flood reaches c through b, at depth 3; the trace from
    // the outside then goes c -> a directly: a's depth 1 beats b's 2, though b comes first.
    Tree* tree = Keep(NewTree());
    TreeNode* a = HandLeaf(0);
    TreeNode* b = HandLeaf(0);
    TreeNode* c = HandLeaf(0);
    // Puts all three leaves below the head, so that deleting the kept tree reaches them, unlike
    // the leaves of a chain.
    tree->head_node = HandNode(AxialPlane(0, 0), a, HandNode(AxialPlane(1, 0), b, c));
    TreeNode* outside = &tree->outside_node;
    outside->planenum = -1;
    // Lists, head first: a [a-b, a-c], b [a-b, b-c], c [b-c, a-c, c-outside].
    LinkAxialPortal(2, 10, 0, 2, c, outside, c);
    // Each link goes to the head of both leaves' lists, so the calls run in reverse of the wanted
    // order. The differing z values tell the portals apart in the trace.
    Portal* ac = LinkAxialPortal(2, 30, 0, 2, a, c, a);
    LinkAxialPortal(2, 20, 0, 2, b, c, b);
    LinkAxialPortal(2, 40, 0, 2, a, b, a);
    compiled_map.num_entities = 2;
    SetEntityValue(&compiled_map.entities[1], "origin", "-5 -5 -5");

    // Starts at leaf a itself, so the planes above it play no part in where the entity goes.
    ASSERT_EQ(PlaceEntity(a, Vec3{-5, -5, -4}, &compiled_map.entities[1]), 1);
    EXPECT_EQ(b->flood_depth, 2);
    // A breadth-first flood would give 2 here, through the portal from a.
    EXPECT_EQ(c->flood_depth, 3);
    EXPECT_EQ(outside->flood_depth, 4);

    ScratchDir dir;
    std::snprintf(source_name, sizeof(source_name), "%s/order", dir.path().c_str());
    LeakFile(tree);
    Vec3 ac_center;
    WindingCenter(ac->winding, ac_center);
    // Three lines although the outside has depth 4, because the step from c to a skips b.
    EXPECT_EQ(Lines(ReadTextFile(dir.File("order.lin"))),
              (std::vector<std::string>{"1.000000 1.000000 10.000000", PointLine(ac_center),
                                        "-5.000000 -5.000000 -5.000000"}));
}

TEST_F(FloodTest, TraceTiesGoToTheFirstPortalInTheList) {
    // Two entities start in x and y; c is reached from x first, but its list holds the portal to y
    // first, so the trace ends at y's entity.
    Tree* tree = Keep(NewTree());
    TreeNode* x = HandLeaf(0);
    TreeNode* y = HandLeaf(0);
    TreeNode* c = HandLeaf(0);
    tree->head_node = HandNode(AxialPlane(0, 0), x, HandNode(AxialPlane(1, 0), y, c));
    TreeNode* outside = &tree->outside_node;
    outside->planenum = -1;
    LinkAxialPortal(2, 10, 0, 2, c, outside, c);
    LinkAxialPortal(2, 20, 0, 2, x, c, x);
    LinkAxialPortal(2, 30, 0, 2, y, c, y);
    compiled_map.num_entities = 3;
    SetEntityValue(&compiled_map.entities[1], "origin", "1 1 1");
    SetEntityValue(&compiled_map.entities[2], "origin", "2 2 2");
    ASSERT_EQ(PlaceEntity(x, Vec3{1, 1, 2}, &compiled_map.entities[1]), 1);
    // The first flood has already reached y through c, at depth 3. Placing an entity in y stamps
    // it 1 again, while c, reached before, keeps its 2. That leaves c with two neighbours of depth
    // 1.
    ASSERT_EQ(PlaceEntity(y, Vec3{2, 2, 3}, &compiled_map.entities[2]), 1);
    EXPECT_EQ(c->flood_depth, 2);
    EXPECT_EQ(y->flood_depth, 1);

    ScratchDir dir;
    std::snprintf(source_name, sizeof(source_name), "%s/tie", dir.path().c_str());
    LeakFile(tree);
    // The second point, at z 30, is the portal between y and c, linked last and so first in c's
    // list; the portal to x would have given z 20.
    EXPECT_EQ(
        Lines(ReadTextFile(dir.File("tie.lin"))),
        (std::vector<std::string>{"1.000000 1.000000 10.000000", "1.000000 1.000000 30.000000",
                                  "2.000000 2.000000 2.000000"}));
}

}  // namespace
