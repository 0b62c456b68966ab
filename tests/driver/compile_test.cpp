// The compile driver: the two world passes with leak handling, submodels, verbose reports per
// model, a compile after a caught fatal error, and output that does not depend on the thread
// count.
#include "driver/compile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/face.h"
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
#include "portals/portals.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Counts overlapping matches, because the search resumes one character after the last hit: "aa" is
// found twice in "aaa". The tests use it on captured output, where the number of times a banner
// was printed tells how often a phase ran.
int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The tests set and read globals such as verbose_output, compile_settings and compiled_map, so the
// state is reset on both sides of a test and nothing carries over into the next.
class CompileDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ResetWholeCompile(); }
    void TearDown() override { ResetWholeCompile(); }
};

std::string SealedRoomText() {
    return WorldText(RoomShellBrushes({-256, -256, 0}, {256, 256, 192})) +
           PointEntityText("info_player_start", {64, -32, 24});
}

// The same interior as the sealed room, -256..256 by -256..256 by 0..192, built from separate
// boxes so that one wall can be left open.
std::string LeakingRoomText() {
    // The +x wall has a gap at y -32..32.
    std::string brushes;
    brushes += BoxBrush({-272, -272, -16}, {272, 272, 0}, "floor");
    brushes += BoxBrush({-272, -272, 192}, {272, 272, 208}, "ceiling");
    brushes += BoxBrush({-272, -272, 0}, {-256, 272, 192});
    // This piece ends at y -32 and the next starts at y 32, which leaves an opening 64 wide over
    // the full height of 192. The player start at y 0 stands level with it.
    brushes += BoxBrush({256, -272, 0}, {272, -32, 192});
    brushes += BoxBrush({256, 32, 0}, {272, 272, 192});
    brushes += BoxBrush({-256, -272, 0}, {256, -256, 192});
    brushes += BoxBrush({-256, 256, 0}, {256, 272, 192});
    return WorldText(brushes) + PointEntityText("info_player_start", {-128, 0, 24});
}

TEST_F(CompileDriverTest, SealedWorldRunsTwoPassesAndWritesThePortalFile) {
    ScratchDir dir;
    verbose_output = 1;
    // Starts as a value the test does not expect, so the check below passes only if the compile
    // stored its own result.
    CompileOutcome outcome = CompileOutcome::STOPPED_AT_LEAK;
    std::string out = CompileMapText(dir.path(), "sealed", SealedRoomText(), &outcome);
    // The banner is printed once per world pass, so its count is the number of passes. Verbose
    // output has to be on for this.
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 2) << out;
    EXPECT_EQ(CountOf(out, "**** leaked ****"), 0);
    EXPECT_EQ(outcome, CompileOutcome::COMPILED);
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
    // The map is the one that takes two passes by default, so a count of 1 comes from this
    // setting. The single pass must still write the portal file.
    compile_settings.one_world_pass = 1;
    std::string out = CompileMapText(dir.path(), "once", SealedRoomText());
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 1) << out;
    EXPECT_TRUE(FileExists(dir.File("once.prt")));
}

TEST_F(CompileDriverTest, ALeakRunsOnePassWritesTheTraceAndStillTheCompiledMap) {
    ScratchDir dir;
    verbose_output = 1;
    CompileOutcome outcome = CompileOutcome::COMPILED;
    std::string out = CompileMapText(dir.path(), "leaky", LeakingRoomText(), &outcome);
    EXPECT_EQ(CountOf(out, "--- FloodEntities ---\n"), 1) << out;
    EXPECT_EQ(CountOf(out, "**** leaked ****\n"), 1);
    EXPECT_EQ(outcome, CompileOutcome::COMPILED_WITH_LEAK);
    EXPECT_FALSE(FileExists(dir.File("leaky.prt")));
    EXPECT_TRUE(FileExists(dir.File("leaky.bsp")));
    std::string trace = ReadTextFile(dir.File("leaky.lin"));
    ASSERT_FALSE(trace.empty());
    // Takes the last line of the trace. The search starts at size - 2 to step over the final
    // newline and stops at the newline before it; with a single line rfind gives npos, and npos +
    // 1 wraps to 0, the start of the text. The line must be the origin of the player start.
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1),
              "-128.000000 0.000000 24.000000\n");
    EXPECT_EQ(compiled_map.nummodels, 1);
    EXPECT_GT(compiled_map.numfaces, 0);
}

// A brush entity would become model 0 in the world's place, which no game loads as a world.
TEST_F(CompileDriverTest, WorldWithoutBrushesIsRefusedBeforeAnyOutput) {
    ScratchDir dir;
    // The map does hold a brush, but it belongs to func_wall, so the refusal has to come from
    // looking at the world entity and not from an empty brush list.
    std::string text =
        WorldText("") +
        EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({0, 0, 0}, {64, 64, 64})) +
        PointEntityText("info_player_start", {200, 0, 24});
    WriteTextFile(dir.File("nowalls.map"), text);
    // This test loads and compiles in separate steps instead of through CompileMapText, so it sets
    // the output base name itself. Loading must succeed; the fatal error is expected from
    // CompileAllModels alone.
    std::snprintf(source_name, sizeof(source_name), "%s/nowalls", dir.path().c_str());
    StdoutCapture capture;
    capture.Start();
    LoadMapFile(dir.File("nowalls.map").c_str(), map_source, compiled_map,
                MapLoadOptionsFrom(compile_settings));
    capture.Finish();
    EXPECT_FATAL(CompileAllModels(map_source, compiled_map, compile_settings),
                 "Nothing to compile: the world entity has no brushes");
    EXPECT_EQ(compiled_map.nummodels, 0);
    // The source map is the whole content of the folder, so not even a partial output file was
    // left behind.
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
        // SetUp runs once for the test, not once per case, so the loop resets for itself. The
        // settings follow the reset, which therefore cannot undo them.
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
        // The compile itself switches verbose_output off after the first model unless all were
        // asked for, and leaves it that way: 1 becomes 0 in the first case and stays 1 in the
        // second.
        EXPECT_EQ(verbose_output, c.all_models);
    }
}

// A model's build goes with it when a fatal error unwinds the compile: nothing of its tree stays
// live, and the next compile in the process, after only the resets of the shared tables, writes
// what a first compile writes.
TEST_F(CompileDriverTest, ACompileAfterACaughtFatalErrorMatchesAFirstCompile) {
    ScratchDir first_dir;
    CompileMapText(first_dir.path(), "room", SealedRoomText());
    // The reference bytes for the later runs. Those compile the same text under the same name, but
    // in other folders.
    const std::string first = ReadFileBytes(first_dir.File("room.bsp"));
    ASSERT_FALSE(first.empty());

    // A brush entity reaching x = 4096, where the vertex hash ends, stops the compile in the
    // middle of its model's T-junction repair, with the model's whole tree held. Twice, so the
    // second failure follows the first as the first followed a good compile.
    const std::string failing =
        SealedRoomText() +
        EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({4000, 0, 0}, {4096, 64, 64}));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ResetWholeCompile();
        ScratchDir dir;
        EXPECT_FATAL(CompileMapText(dir.path(), "edge", failing),
                     "HashVec: point outside valid range");
        // Read before the next reset, so it is the unwinding that must have brought both counts to
        // zero.
        EXPECT_EQ(live_portal_count, 0) << "the held tree outlived the failed compile";
        EXPECT_EQ(live_face_count, 0);

        ResetWholeCompile();
        CompileMapText(dir.path(), "room", SealedRoomText());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a
        // mismatch.
        EXPECT_TRUE(ReadFileBytes(dir.File("room.bsp")) == first) << "the compiled maps differ";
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
        verbose_output = 1;
        std::string out = CompileMapText(dir.path(), "grid", text);
        // Planes added by parallel work could be numbered in the order the threads happened to
        // arrive, which would make the output vary.
        EXPECT_EQ(plane_table.unplanned_additions, 0) << "block work items added planes";
        // The text stops before the block's own coordinates so that it matches all of the block
        // banners: 36 in each pass, 72 in all.
        EXPECT_EQ(CountOf(out, "############### block "), 2 * 36) << "6 x 6 blocks, two passes";
        bsp[run] = ReadFileBytes(dir.File("grid.bsp"));
        prt[run] = ReadFileBytes(dir.File("grid.prt"));
    }
    // Two empty results would compare equal, so both files must have content before the comparison
    // means anything.
    ASSERT_FALSE(bsp[0].empty());
    ASSERT_FALSE(prt[0].empty());
    EXPECT_TRUE(bsp[0] == bsp[1]) << "the compiled maps differ";
    EXPECT_TRUE(prt[0] == prt[1]) << "the portal files differ";
}

}  // namespace
