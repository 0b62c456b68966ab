// The compile driver: the block fit, the block tree, the two world passes with leak handling,
// submodels, verbose reports per model, and output that does not depend on the thread count.
#include "driver/compile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class CompileDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ResetWholeCompile(); }
    void TearDown() override { ResetWholeCompile(); }
};

TEST_F(CompileDriverTest, BlockRangeIsFittedToTheMapAndClamped) {
    struct Case {
        const char* what;
        Vec3 mins;
        Vec3 maxs;
        int xl, yl, xh, yh;
    };
    const Case cases[] = {
        {"inside -1000..1000", {-1000, -1000, 0}, {1000, 1000, 64}, -1, -1, 0, 0},
        {"reaching x 6000: fitted to 5, clamped to 3",
         {-1000, -1000, 0},
         {6000, 1000, 64},
         -1,
         -1,
         3,
         0},
        {"lower x exactly -7168 keeps -8, clamped to -4",
         {-7168, 0, 0},
         {100, 100, 64},
         -4,
         0,
         0,
         0},
        {"lower x 0 gives block 0", {0, 0, 0}, {100, 100, 64}, 0, 0, 0, 0},
        {"upper x exactly 1024 gives block 1", {0, 0, 0}, {1024, 64, 64}, 0, 0, 1, 0},
        {"upper y -1 gives block -1", {-500, -3000, 0}, {-1, -1, 64}, -1, -3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCompileSettings();
        map_source.map_mins = c.mins;
        map_source.map_maxs = c.maxs;
        FitBlockRange();
        EXPECT_EQ(world_blocks.x_low, c.xl);
        EXPECT_EQ(world_blocks.y_low, c.yl);
        EXPECT_EQ(world_blocks.x_high, c.xh);
        EXPECT_EQ(world_blocks.y_high, c.yh);
    }
}

// The fit is run state: the requested range in the settings stays as given, and a second fit
// (the next map of one process) starts from it again, not from the first map's blocks.
TEST_F(CompileDriverTest, EachFitStartsFromTheRequestedRange) {
    map_source.map_mins = Vec3{0, 0, 0};
    map_source.map_maxs = Vec3{100, 100, 64};
    FitBlockRange();
    EXPECT_EQ(world_blocks.x_high, 0);
    map_source.map_mins = Vec3{-3000, -3000, 0};
    map_source.map_maxs = Vec3{3000, 3000, 64};
    FitBlockRange();
    EXPECT_EQ(world_blocks.x_low, -3);
    EXPECT_EQ(world_blocks.y_low, -3);
    EXPECT_EQ(world_blocks.x_high, 2);
    EXPECT_EQ(world_blocks.y_high, 2);
    EXPECT_EQ(compile_settings.block_x_low, -8);
    EXPECT_EQ(compile_settings.block_x_high, 7);
    EXPECT_EQ(compile_settings.block_y_low, -8);
    EXPECT_EQ(compile_settings.block_y_high, 7);
}

TEST_F(CompileDriverTest, AWorldOutsideTheBlockGridIsRefused) {
    map_source.map_mins = Vec3{5000, 0, 0};
    map_source.map_maxs = Vec3{6000, 64, 64};
    EXPECT_FATAL(FitBlockRange(),
                 "The world has no brushes inside the block grid (x and y from -4096 to 4096): "
                 "blocks 4 to 3 on x, 0 to 0 on y");
}

// The leaves below node, child 0 first.
void CollectLeaves(TreeNode* node, std::vector<TreeNode*>& out) {
    if (node->planenum == -1) {
        out.push_back(node);
        return;
    }
    CollectLeaves(node->children[0], out);
    CollectLeaves(node->children[1], out);
}

TEST_F(CompileDriverTest, BlockTreeJoinsTheBlocksAndARingOfEmptyLeaves) {
    // Blocks -1..0 on both axes, as for a map inside -1000..1000.
    TreeNode* marks[2][2];
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            marks[x][y] = NewTreeNode();
            marks[x][y]->planenum = -1;
            marks[x][y]->contents = CONTENTS_SOLID;
            block_nodes[x - 1 + BLOCK_TABLE_OFFSET][y - 1 + BLOCK_TABLE_OFFSET] = marks[x][y];
        }
    }
    TreeNode* head = BuildBlockTree(-2, -2, 1, 1);
    std::vector<TreeNode*> leaves;
    CollectLeaves(head, leaves);
    ASSERT_EQ(leaves.size(), 16u);
    int empty = 0;
    for (TreeNode* leaf : leaves) {
        empty += (leaf->contents == 0);
    }
    EXPECT_EQ(empty, 12);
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
    DeleteTreeNodes(head);
}

TEST_F(CompileDriverTest, RangesWithMoreColumnsThanRowsSplitAcrossXFirst) {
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
        TreeNode* head = BuildBlockTree(c.xl, c.yl, c.xh, c.yh);
        EXPECT_EQ(planes[head->planenum].normal, c.normal);
        EXPECT_EQ(planes[head->planenum].dist, c.dist);
        DeleteTreeNodes(head);
    }
}

TEST_F(CompileDriverTest, ABlockWithoutBrushesBecomesASolidLeaf) {
    // A slab from x 0 to 1024: the block from 1024 to 2048 is processed but only touched.
    ScratchDir dir;
    LoadMapText(dir.path() + "/", WorldText(BoxBrush({0, 0, 0}, {1024, 64, 64})));
    model_first_brush = 0;
    model_end_brush = compiled_map.entities[0].brush_count;
    FitBlockRange();
    ASSERT_EQ(world_blocks.x_high, 1);
    CompileBlock(0);
    CompileBlock(1);
    TreeNode* slab = block_nodes[0 + BLOCK_TABLE_OFFSET][BLOCK_TABLE_OFFSET];
    TreeNode* beyond = block_nodes[1 + BLOCK_TABLE_OFFSET][BLOCK_TABLE_OFFSET];
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->planenum, -1);
    EXPECT_EQ(beyond->contents, CONTENTS_SOLID);
    ASSERT_NE(slab, nullptr);
    EXPECT_NE(slab->planenum, -1);
    DeleteTreeNodes(slab);
    DeleteTreeNodes(beyond);
    block_nodes[BLOCK_TABLE_OFFSET][BLOCK_TABLE_OFFSET] = nullptr;
    block_nodes[1 + BLOCK_TABLE_OFFSET][BLOCK_TABLE_OFFSET] = nullptr;
}

std::string SealedRoomText() {
    return WorldText(RoomShellBrushes({-256, -256, 0}, {256, 256, 192})) +
           PointEntityText("info_player_start", {64, -32, 24});
}

std::string LeakingRoomText() {
    // The +x wall has a gap at y -32..32.
    std::string brushes;
    brushes += BoxBrush({-272, -272, -16}, {272, 272, 0}, "floor");
    brushes += BoxBrush({-272, -272, 192}, {272, 272, 208}, "ceiling");
    brushes += BoxBrush({-272, -272, 0}, {-256, 272, 192});
    brushes += BoxBrush({256, -272, 0}, {272, -32, 192});
    brushes += BoxBrush({256, 32, 0}, {272, 272, 192});
    brushes += BoxBrush({-256, -272, 0}, {256, -256, 192});
    brushes += BoxBrush({-256, 256, 0}, {256, 272, 192});
    return WorldText(brushes) + PointEntityText("info_player_start", {-128, 0, 24});
}

TEST_F(CompileDriverTest, SealedWorldRunsTwoPassesAndWritesThePortalFile) {
    ScratchDir dir;
    verbose_output = 1;
    std::string out = CompileMapText(dir.path(), "sealed", SealedRoomText());
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 2) << out;
    EXPECT_EQ(CountOf(out, "**** leaked ****"), 0);
    EXPECT_EQ(world_leaked, 0);
    EXPECT_TRUE(FileExists(dir.File("sealed.prt")));
    EXPECT_FALSE(FileExists(dir.File("sealed.lin")));
    EXPECT_TRUE(FileExists(dir.File("sealed.bsp")));
    EXPECT_EQ(compiled_map.nummodels, 1);
    EXPECT_EQ(compiled_map.numareas, 2);
    // The 44-dash line frames the block phase of each pass.
    EXPECT_EQ(CountOf(out, "--------------------------------------------\n"), 4);
}

TEST_F(CompileDriverTest, OnePassSettingBuildsTheWorldOnce) {
    ScratchDir dir;
    verbose_output = 1;
    compile_settings.one_world_pass = 1;
    std::string out = CompileMapText(dir.path(), "once", SealedRoomText());
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 1) << out;
    EXPECT_TRUE(FileExists(dir.File("once.prt")));
}

TEST_F(CompileDriverTest, ALeakRunsOnePassWritesTheTraceAndStillTheCompiledMap) {
    ScratchDir dir;
    verbose_output = 1;
    std::string out = CompileMapText(dir.path(), "leaky", LeakingRoomText());
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 1) << out;
    EXPECT_EQ(CountOf(out, "**** leaked ****\n"), 1);
    EXPECT_EQ(world_leaked, 1);
    EXPECT_FALSE(FileExists(dir.File("leaky.prt")));
    EXPECT_TRUE(FileExists(dir.File("leaky.bsp")));
    std::string trace = ReadTextFile(dir.File("leaky.lin"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1),
              "-128.000000 0.000000 24.000000\n");
    EXPECT_EQ(compiled_map.nummodels, 1);
    EXPECT_GT(compiled_map.numfaces, 0);
}

// A brush entity would become model 0 in the world's place, which no game loads as a world.
TEST_F(CompileDriverTest, WorldWithoutBrushesIsRefusedBeforeAnyOutput) {
    ScratchDir dir;
    std::string text =
        WorldText("") +
        EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({0, 0, 0}, {64, 64, 64})) +
        PointEntityText("info_player_start", {200, 0, 24});
    WriteTextFile(dir.File("nowalls.map"), text);
    std::snprintf(source_name, sizeof(source_name), "%s/nowalls", dir.path().c_str());
    StdoutCapture capture;
    capture.Start();
    LoadMapFile(dir.File("nowalls.map").c_str(), map_source, compiled_map,
                MapLoadOptionsFrom(compile_settings));
    capture.Finish();
    EXPECT_FATAL(CompileAllModels(), "Nothing to compile: the world entity has no brushes");
    EXPECT_EQ(compiled_map.nummodels, 0);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"nowalls.map"});
}

TEST_F(CompileDriverTest, VerboseReportsOnlyForTheFirstModelUnlessAskedForAll) {
    std::string text = SealedRoomText() + EntityText("\"classname\" \"func_wall\"\n" +
                                                     BoxBrush({0, 0, 32}, {32, 32, 64}));
    struct Case {
        int all_models;
        int write_bsp_reports;
        bool second_banner;
    };
    const Case cases[] = {{0, 1, false}, {1, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.all_models);
        ResetWholeCompile();
        ScratchDir dir;
        verbose_output = 1;
        compile_settings.verbose_all_models = c.all_models;
        std::string out = CompileMapText(dir.path(), "two_models", text);
        EXPECT_EQ(compiled_map.nummodels, 2);
        EXPECT_EQ(CountOf(out, "--- WriteBSP ---\n"), c.write_bsp_reports) << out;
        EXPECT_EQ(CountOf(out, "############### model 0 ###############\n"), 1);
        EXPECT_EQ(CountOf(out, "############### model 1 ###############\n") == 1, c.second_banner);
        EXPECT_EQ(CountOf(out, "Writing " + dir.File("two_models.bsp") + "\n"), 1)
            << "the file line always prints";
        EXPECT_EQ(verbose_output, c.all_models);
    }
}

TEST_F(CompileDriverTest, OutputDoesNotDependOnTheThreadCount) {
    std::string text = ManyBlocksMapText();
    std::string bsp[2];
    std::string prt[2];
    const int counts[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(counts[run]);
        ResetWholeCompile();
        thread_count = counts[run];
        ScratchDir dir;
        CompileMapText(dir.path(), "grid", text);
        EXPECT_EQ(plane_table.unplanned_additions, 0) << "block work items added planes";
        EXPECT_EQ(world_blocks.x_low, -3);
        EXPECT_EQ(world_blocks.x_high, 2);
        bsp[run] = ReadFileBytes(dir.File("grid.bsp"));
        prt[run] = ReadFileBytes(dir.File("grid.prt"));
    }
    ASSERT_FALSE(bsp[0].empty());
    ASSERT_FALSE(prt[0].empty());
    EXPECT_TRUE(bsp[0] == bsp[1]) << "the compiled maps differ";
    EXPECT_TRUE(prt[0] == prt[1]) << "the portal files differ";
}

}  // namespace
