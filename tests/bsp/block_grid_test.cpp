// The block grid: the fit of a requested range to the map's bounds, the block work item, a run
// over the blocks, and the join of the block trees under fixed block planes.
#include "bsp/block_grid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/csg.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/bsp_tree_fixtures.h"
#include "support/test_support.h"

namespace {

// The range the settings request by default.
const BlockRange kWholeGrid{-8, -8, 7, 7};

class BlockGridTest : public testing::Test {
protected:
    BspTestState state_;
};

TEST_F(BlockGridTest, RequestedRangeIsFittedToTheMapAndClamped) {
    struct Case {
        const char* what;
        BlockRange requested;
        Vec3 mins;
        Vec3 maxs;
        int xl, yl, xh, yh;
    };
    const Case cases[] = {
        {"inside -1000..1000", kWholeGrid, {-1000, -1000, 0}, {1000, 1000, 64}, -1, -1, 0, 0},
        {"reaching x 6000: fitted to 5, clamped to 3",
         kWholeGrid,
         {-1000, -1000, 0},
         {6000, 1000, 64},
         -1,
         -1,
         3,
         0},
        {"lower x exactly -7168 keeps -8, clamped to -4",
         kWholeGrid,
         {-7168, 0, 0},
         {100, 100, 64},
         -4,
         0,
         0,
         0},
        {"lower x 0 gives block 0", kWholeGrid, {0, 0, 0}, {100, 100, 64}, 0, 0, 0, 0},
        {"upper x exactly 1024 gives block 1", kWholeGrid, {0, 0, 0}, {1024, 64, 64}, 0, 0, 1, 0},
        {"upper y -1 gives block -1", kWholeGrid, {-500, -3000, 0}, {-1, -1, 64}, -1, -3, -1, -1},
        {"a narrower request is never widened to the map",
         {-1, -2, 0, 1},
         {-3000, -3000, 0},
         {3000, 3000, 64},
         -1,
         -2,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockRange fitted = FitBlockRange(c.requested, c.mins, c.maxs);
        EXPECT_EQ(fitted.x_low, c.xl);
        EXPECT_EQ(fitted.y_low, c.yl);
        EXPECT_EQ(fitted.x_high, c.xh);
        EXPECT_EQ(fitted.y_high, c.yh);
    }
}

TEST_F(BlockGridTest, AWorldOutsideTheGridIsRefused) {
    EXPECT_FATAL(FitBlockRange(kWholeGrid, Vec3{5000, 0, 0}, Vec3{6000, 64, 64}),
                 "The world has no brushes inside the block grid (x and y from -4096 to 4096): "
                 "blocks 4 to 3 on x, 0 to 0 on y");
    EXPECT_FATAL(FitBlockRange(kWholeGrid, Vec3{0, -9000, 0}, Vec3{64, -5000, 64}),
                 "The world has no brushes inside the block grid (x and y from -4096 to 4096): "
                 "blocks 0 to 0 on x, -4 to -5 on y");
}

TreeNode* NewMarkLeaf() {
    TreeNode* leaf = NewTreeNode();
    leaf->planenum = -1;
    leaf->contents = CONTENTS_SOLID;
    return leaf;
}

TEST_F(BlockGridTest, TheJoinPutsTheBlocksInARingOfEmptyLeaves) {
    // Blocks -1..0 on both axes, as for a map inside -1000..1000.
    BlockGrid grid;
    grid.blocks = BlockRange{-1, -1, 0, 0};
    TreeNode* marks[2][2];
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            marks[x][y] = NewMarkLeaf();
            grid.nodes[x - 1 + BLOCK_TABLE_OFFSET][y - 1 + BLOCK_TABLE_OFFSET] = marks[x][y];
        }
    }
    Tree* tree = JoinBlockTrees(grid, Vec3{-1000, -1000, -20}, Vec3{1000, 1000, 300});
    TreeNode* head = tree->head_node;
    std::vector<TreeNode*> leaves = TreeLeaves(head);
    ASSERT_EQ(leaves.size(), 16u);
    int empty = 0;
    for (TreeNode* leaf : leaves) {
        empty += (leaf->contents == 0);
    }
    EXPECT_EQ(empty, 12);
    // The tree lists its block heads in pre-order, front first, as the leaves come here; only
    // the nodes above them join blocks.
    ASSERT_EQ(tree->block_root_count, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(tree->block_roots[i], leaves[static_cast<size_t>(i)]) << "block head " << i;
        EXPECT_FALSE(tree->block_roots[i]->joins_blocks);
    }
    EXPECT_TRUE(head->joins_blocks);
    // A square range splits across y first, at block 0; the halves then split across x.
    const Plane& root = planes[head->planenum];
    EXPECT_EQ(root.normal, (Vec3{0, 1, 0}));
    EXPECT_EQ(root.dist, 0.0f);
    const Plane& front = planes[head->children[0]->planenum];
    EXPECT_EQ(front.normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(front.dist, 0.0f);
    // Front children lie on the larger coordinates; blocks 0..1 on both axes are square again
    // and split across y at block 1.
    TreeNode* n = head->children[0]->children[0];  // y >= 0, x >= 0
    EXPECT_EQ(planes[n->planenum].normal, (Vec3{0, 1, 0}));
    EXPECT_EQ(planes[n->planenum].dist, 1024.0f);
    // Block (0, 0) lies behind y = 1024 and then behind x = 1024.
    TreeNode* behind = n->children[1];
    EXPECT_EQ(planes[behind->planenum].normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(behind->children[1], marks[1][1]);
    EXPECT_EQ(behind->children[0]->contents, 0) << "block (1, 0) belongs to the empty ring";
    // The bounds cover the blocks, not the ring; z is the map's, padded by 8.
    EXPECT_EQ(tree->mins, (Vec3{-1024, -1024, -28}));
    EXPECT_EQ(tree->maxs, (Vec3{1024, 1024, 308}));
    // The tree owns the blocks now: the grid frees none of them.
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(grid.nodes[x - 1 + BLOCK_TABLE_OFFSET][y - 1 + BLOCK_TABLE_OFFSET], nullptr);
        }
    }
    DeleteTreeNodes(head);
    std::free(tree);
}

// A map far above or below the world's height would leave the outside box without polygons.
TEST_F(BlockGridTest, TheJoinKeepsItsHeightInsideTheWorld) {
    BlockGrid grid;
    grid.blocks = BlockRange{0, 0, 0, 0};
    Tree* tree = JoinBlockTrees(grid, Vec3{0, 0, -9000}, Vec3{64, 64, 9000});
    EXPECT_EQ(tree->mins, (Vec3{0, 0, -4104}));
    EXPECT_EQ(tree->maxs, (Vec3{1024, 1024, 4104}));
    DeleteTreeNodes(tree->head_node);
    std::free(tree);
}

TEST_F(BlockGridTest, RangesWithMoreColumnsThanRowsSplitAcrossXFirst) {
    struct Case {
        int xl, yl, xh, yh;
        Vec3 normal;
        float dist;
    };
    const Case cases[] = {
        {-2, 0, 1, 0, {1, 0, 0}, 0},  {-2, -1, 1, 0, {1, 0, 0}, 0},  {0, -2, 0, 1, {0, 1, 0}, 0},
        {-1, -1, 0, 0, {0, 1, 0}, 0}, {0, 0, 2, 0, {1, 0, 0}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xl << " " << c.yl << " " << c.xh << " " << c.yh);
        BlockGrid grid;
        TreeNode* head = BuildBlockTree(grid, c.xl, c.yl, c.xh, c.yh);
        EXPECT_EQ(planes[head->planenum].normal, c.normal);
        EXPECT_EQ(planes[head->planenum].dist, c.dist);
        DeleteTreeNodes(head);
    }
}

std::vector<std::string> checked_stages;

void RecordCheck(const Tree* tree, const char* stage) {
    ASSERT_NE(tree->head_node, nullptr);
    checked_stages.push_back(stage);
}

BrushRange WorldBrushes() {
    return BrushRange{compiled_map.entities[0].first_brush,
                      compiled_map.entities[0].first_brush + compiled_map.entities[0].brush_count};
}

// The loaded world's brushes, built with default tree options.
BlockBuildInputs WorldInputs(bool no_csg, TreeCheckFunction check_tree) {
    return BlockBuildInputs{&map_source, WorldBrushes(), no_csg, TreeBuildOptions{}, check_tree};
}

// A slab from x 0 to 1024: the block from 1024 to 2048 is in the fitted range but only touched.
class SlabGridTest : public BlockGridTest {
protected:
    void SetUp() override {
        LoadMapText(WorldMapText({BoxBrushText({0, 0, 0}, {1024, 64, 64})}));
        grid_.blocks = FitBlockRange(kWholeGrid, map_source.map_mins, map_source.map_maxs);
        checked_stages.clear();
    }
    TreeNode* Block(int x, int y) {
        return grid_.nodes[x + BLOCK_TABLE_OFFSET][y + BLOCK_TABLE_OFFSET];
    }
    BlockGrid grid_;
};

TEST_F(SlabGridTest, AnEmptyBlockBecomesASolidLeafAndOnlyBuiltTreesAreChecked) {
    ASSERT_EQ(grid_.blocks.x_high, 1);
    ASSERT_EQ(BlockCount(grid_.blocks), 2);
    for (int n = 0; n < 2; ++n) {
        CompileBlock(grid_, n, WorldInputs(false, RecordCheck));
    }
    ASSERT_NE(Block(1, 0), nullptr);
    EXPECT_EQ(Block(1, 0)->planenum, -1);
    EXPECT_EQ(Block(1, 0)->contents, CONTENTS_SOLID);
    ASSERT_NE(Block(0, 0), nullptr);
    EXPECT_NE(Block(0, 0)->planenum, -1);
    EXPECT_EQ(checked_stages, std::vector<std::string>{"the block's tree build"});
    // The grid frees both block trees: the join never took them.
}

TEST_F(SlabGridTest, ARunFillsEveryBlockOfTheRangeWithoutAddingPlanes) {
    int32_t planes_before = numplanes;
    thread_count = 2;
    BuildBlockTrees(grid_, WorldInputs(false, nullptr), 0, plane_table);
    EXPECT_EQ(plane_table.unplanned_additions, 0);
    EXPECT_EQ(plane_table.sealed, 0) << "the table is sealed only for the run";
    EXPECT_GT(numplanes, planes_before) << "the lists' preparation adds the blocks' planes";
    EXPECT_TRUE(grid_.lists.empty()) << "every prepared list was taken or freed";
    ASSERT_NE(Block(0, 0), nullptr);
    ASSERT_NE(Block(1, 0), nullptr);
    EXPECT_EQ(Block(1, 0)->contents, CONTENTS_SOLID);
    EXPECT_EQ(Block(-1, 0), nullptr) << "the ring is the join's";
}

void FailCheck(const Tree*, const char* stage) {
    FatalError("CheckTree after %s: planted fault", stage);
}

// A fatal error caught in this process (tests) unwinds the run: the plane table is open again
// and the grid still frees what the items left in it.
TEST_F(SlabGridTest, AFatalErrorInAWorkItemLeavesThePlaneTableOpen) {
    EXPECT_FATAL(BuildBlockTrees(grid_, WorldInputs(false, FailCheck), 0, plane_table),
                 "CheckTree after the block's tree build: planted fault");
    EXPECT_EQ(plane_table.sealed, 0);
    EXPECT_NE(Block(0, 0), nullptr) << "the failed block's tree is the grid's to free";
}

TEST_F(SlabGridTest, AWorkItemTakesItsPreparedList) {
    PrepareBlockLists(grid_, WorldInputs(false, nullptr));
    ASSERT_EQ(grid_.lists.size(), 2u);
    EXPECT_NE(grid_.lists[0], nullptr);
    EXPECT_EQ(grid_.lists[1], nullptr) << "the slab only touches the second block";
    int32_t planes_prepared = numplanes;
    CompileBlock(grid_, 0, WorldInputs(true, nullptr));
    EXPECT_EQ(grid_.lists[0], nullptr);
    EXPECT_EQ(grid_.list_ready[0], 0);
    EXPECT_EQ(grid_.list_ready[1], 1) << "item 1 has not run";
    EXPECT_EQ(numplanes, planes_prepared);
    // A second preparation (the next pass) frees what the first left untaken.
    PrepareBlockLists(grid_, WorldInputs(false, nullptr));
    EXPECT_NE(grid_.lists[0], nullptr);
}

// Every plane of the table, in order.
std::string PlaneTableDump() {
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; i < numplanes; ++i) {
        const Plane& p = planes[i];
        out << i << ": " << p.normal.x << " " << p.normal.y << " " << p.normal.z << " " << p.dist
            << " " << p.type << "\n";
    }
    return out.str();
}

// A block's fragments in list order: map brush, bounds, and each side's plane, marks and polygon.
void DumpFragments(const BspBrush* list, std::ostringstream& out) {
    for (const BspBrush* b = list; b != nullptr; b = b->next) {
        out << " brush " << b->map_brush->brushnum << " " << b->mins.x << " " << b->mins.y << " "
            << b->maxs.x << " " << b->maxs.y << "\n";
        for (int i = 0; i < b->numsides; ++i) {
            const BrushSide& side = b->sides[i];
            out << "  side " << side.planenum << " " << side.texinfo << " " << side.visible;
            for (int k = 0; side.winding != nullptr && k < side.winding->numpoints; ++k) {
                const Vec3& q = side.winding->p[k];
                out << " (" << q.x << " " << q.y << " " << q.z << ")";
            }
            out << "\n";
        }
    }
}

Vec3 BlockMins(int x, int y) {
    return Vec3{static_cast<float>(x * BLOCK_SIZE), static_cast<float>(y * BLOCK_SIZE),
                -MAX_WORLD_COORD};
}

Vec3 BlockMaxs(int x, int y) {
    return Vec3{static_cast<float>(x * BLOCK_SIZE + BLOCK_SIZE),
                static_cast<float>(y * BLOCK_SIZE + BLOCK_SIZE), MAX_WORLD_COORD};
}

// The lists and plane table of one thread building the blocks one after the other, each block's
// list and then, when it has fragments, its head volume.
std::string ListsBuiltOneByOne(const BlockRange& blocks) {
    std::ostringstream out;
    const BrushRange brushes = WorldBrushes();
    for (int y = blocks.y_low; y <= blocks.y_high; ++y) {
        for (int x = blocks.x_low; x <= blocks.x_high; ++x) {
            const Vec3 mins = BlockMins(x, y);
            const Vec3 maxs = BlockMaxs(x, y);
            BspBrush* list = BuildBspBrushList(map_source, brushes.first, brushes.end, mins, maxs);
            if (list != nullptr) {
                DeleteBspBrush(BspBrushFromBox(mins, maxs));
            }
            out << "block " << x << " " << y << "\n";
            DumpFragments(list, out);
            DeleteBspBrushList(list);
        }
    }
    return out.str() + PlaneTableDump();
}

std::string PreparedLists(BlockGrid& grid) {
    std::ostringstream out;
    for (int n = 0; n < BlockCount(grid.blocks); ++n) {
        out << "block " << grid.blocks.x_low + n % (grid.blocks.x_high - grid.blocks.x_low + 1)
            << " " << grid.blocks.y_low + n / (grid.blocks.x_high - grid.blocks.x_low + 1) << "\n";
        EXPECT_EQ(grid.list_ready[static_cast<size_t>(n)], 1) << "block item " << n;
        DumpFragments(grid.lists[static_cast<size_t>(n)], out);
    }
    return out.str() + PlaneTableDump();
}

// The text with every integer coordinate integer written as the real number real.
std::string WithCoordinate(std::string text, int integer, const char* real) {
    const std::string written = std::to_string(integer);
    for (size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + 1)) {
        text.replace(at, written.size(), real);
    }
    return text;
}

// The blocks' lists and the planes they add are the same as one thread building the blocks one
// after the other, whatever the thread count: the planes a block adds depend on whether it and
// the blocks before it are empty, which the lists built on the worker threads must not change.
TEST_F(BlockGridTest, ListsAndPlanesDoNotDependOnTheThreadCount) {
    struct Plan {
        const char* what;
        std::vector<std::string> brushes;
        int blocks;
    };
    const Plan plans[] = {
        {"an empty first block; the second block's x = 2048 plane comes before the head "
         "volume's z planes; a brush across the border x = 1024",
         {BoxBrushText({1100, 0, 0}, {1200, 64, 64}),
          BoxBrushText({1000, 1100, 0}, {1050, 1150, 64})},
         4},
        {"the first block's bounds overlap a brush that leaves no fragment in it (it reaches "
         "0.05 past the border, less than a split keeps)",
         {WithCoordinate(BoxBrushText({1023, 0, 0}, {1100, 64, 64}), 1023, "1023.95"),
          BoxBrushText({0, 1100, 0}, {64, 1150, 64})},
         4},
        {"brushes at the world's top and bottom: the head volume adds no plane",
         {BoxBrushText({100, 100, 4000}, {1100, 200, 4096}),
          BoxBrushText({100, 100, -4096}, {1100, 200, -4000})},
         2},
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.what);
        const BspTestState fresh_load;
        LoadMapText(WorldMapText(plan.brushes));
        const BlockRange blocks =
            FitBlockRange(kWholeGrid, map_source.map_mins, map_source.map_maxs);
        ASSERT_EQ(BlockCount(blocks), plan.blocks);
        const std::string expected = ListsBuiltOneByOne(blocks);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const BspTestState fresh_run;
            LoadMapText(WorldMapText(plan.brushes));
            BlockGrid grid;
            grid.blocks = blocks;
            thread_count = threads;
            PrepareBlockLists(grid, WorldInputs(false, nullptr));
            thread_count = 1;
            EXPECT_EQ(PreparedLists(grid), expected);
            EXPECT_EQ(plane_table.unplanned_additions, 0) << "the lists' builds only find planes";
            EXPECT_EQ(plane_table.sealed, 0);
        }
    }
}

// A block tree in pre-order: each node's plane, each leaf's contents and fragments.
void DumpTree(const TreeNode* node, std::ostringstream& out) {
    if (node->planenum != -1) {
        out << "node " << node->planenum << " " << node->detail_split << "\n";
        DumpTree(node->children[0], out);
        DumpTree(node->children[1], out);
        return;
    }
    out << "leaf " << node->contents << "\n";
    DumpFragments(node->brushlist, out);
}

// Every block tree of a pass over the grid, taken out of it.
std::string BlockTreesOfPass(BlockGrid& grid, bool keep_carves, int threads) {
    BlockBuildInputs inputs = WorldInputs(false, nullptr);
    inputs.keep_carves = keep_carves;
    thread_count = threads;
    BuildBlockTrees(grid, inputs, 0, plane_table);
    thread_count = 1;
    std::ostringstream out;
    for (int y = grid.blocks.y_low; y <= grid.blocks.y_high; ++y) {
        for (int x = grid.blocks.x_low; x <= grid.blocks.x_high; ++x) {
            TreeNode*& entry = grid.nodes[x + BLOCK_TABLE_OFFSET][y + BLOCK_TABLE_OFFSET];
            out << "block " << x << " " << y << "\n";
            DumpTree(entry, out);
            DeleteTreeNodes(entry);
            entry = nullptr;
        }
    }
    return out.str();
}

// Marks the world's map sides visible or not by a fixed pattern, as the marking of visible sides
// between the passes does (a hint side stays a split candidate whatever its mark).
void MarkSidesByPattern(int pattern) {
    const BrushRange brushes = WorldBrushes();
    for (int i = brushes.first; i < brushes.end; ++i) {
        MapBrush& brush = map_source.mapbrushes[i];
        for (int s = 0; s < brush.numsides; ++s)
            brush.sides[s].visible = (i * 7 + s * 3 + pattern) % 4 != 0 ? 1 : 0;
    }
}

// The world's brushes of the kept-carve cases: overlapping boxes across the x = 1024 border, a
// side on it, a hint brush, a water brush that the solid ones bite, and an empty block.
std::vector<std::string> KeptCarveBrushes() {
    return {
        BoxBrushText({900, 0, 0}, {1200, 200, 128}),
        BoxBrushText({1000, 100, 64}, {1100, 300, 192}),
        BoxBrushText({1024, 150, 0}, {1300, 250, 64}),
        BoxBrushText({950, 50, 100}, {1150, 120, 300}, "water", "8 0 0"),
        BoxBrushText({1010, 0, 0}, {1018, 400, 256}, "hint", "0 256 0"),
        BoxBrushText({-100, 1100, 0}, {-50, 1200, 64}),
    };
}

// A kept carve with its sides' visibility read again is, fragment for fragment and side for
// side, the carve of the newly marked sides: a side on a block border stays invisible.
TEST_F(BlockGridTest, AKeptCarveReadAgainIsTheCarveOfTheMarkedSides) {
    LoadMapText(WorldMapText(KeptCarveBrushes()));
    BlockGrid grid;
    grid.blocks = FitBlockRange(kWholeGrid, map_source.map_mins, map_source.map_maxs);
    BlockTreesOfPass(grid, true, 1);
    MarkSidesByPattern(1);
    const BrushRange brushes = WorldBrushes();
    for (int y = grid.blocks.y_low; y <= grid.blocks.y_high; ++y) {
        for (int x = grid.blocks.x_low; x <= grid.blocks.x_high; ++x) {
            SCOPED_TRACE(testing::Message() << "block " << x << " " << y);
            const int n = (y - grid.blocks.y_low) * (grid.blocks.x_high - grid.blocks.x_low + 1) +
                          (x - grid.blocks.x_low);
            const ClipBox box = MakeClipBox(BlockMins(x, y), BlockMaxs(x, y));
            BspBrush* kept = grid.kept_carves[static_cast<size_t>(n)];
            RefreshSideVisibility(kept, box);
            BspBrush* carved = BuildBspBrushList(map_source, brushes.first, brushes.end, box);
            if (carved != nullptr)
                carved = ChopBrushes(carved);
            std::ostringstream kept_text;
            std::ostringstream carved_text;
            DumpFragments(kept, kept_text);
            DumpFragments(carved, carved_text);
            EXPECT_EQ(kept_text.str(), carved_text.str());
            DeleteBspBrushList(carved);
        }
    }
}

// The second pass builds from the carves the first kept, with the sides' visibility marked again
// in between; its trees (and with them the split choices, which read that visibility) are those
// of carving again.
TEST_F(BlockGridTest, ASecondPassFromKeptCarvesBuildsTheTreesOfCarvingAgain) {
    const std::vector<std::string> brushes = KeptCarveBrushes();
    for (int pattern : {0, 1, 2}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message()
                         << "pattern " << pattern << ", " << threads << " threads");
            const BspTestState fresh_load;
            LoadMapText(WorldMapText(brushes));
            BlockGrid carved_again;
            carved_again.blocks =
                FitBlockRange(kWholeGrid, map_source.map_mins, map_source.map_maxs);
            ASSERT_GE(BlockCount(carved_again.blocks), 4);
            BlockTreesOfPass(carved_again, false, threads);
            MarkSidesByPattern(pattern);
            const std::string expected = BlockTreesOfPass(carved_again, false, threads);

            const BspTestState second_load;
            LoadMapText(WorldMapText(brushes));
            BlockGrid kept;
            kept.blocks = carved_again.blocks;
            const std::string first = BlockTreesOfPass(kept, true, threads);
            ASSERT_EQ(kept.kept_carves.size(), static_cast<size_t>(BlockCount(kept.blocks)));
            MarkSidesByPattern(pattern);
            EXPECT_EQ(BlockTreesOfPass(kept, false, threads), expected);
            EXPECT_TRUE(kept.kept_carves.empty()) << "the second pass took every kept carve";
            EXPECT_NE(first, expected) << "the marks change the trees, or the case shows nothing";
        }
    }
}

}  // namespace
