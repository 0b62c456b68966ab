// The compile notes every stage it runs: the world's stages in their order, once per world pass
// where they run in both, and the block work and the release of the joined trees as the parallel
// ones.
#include "common/stage_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/thread_count.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"

namespace {

std::string SealedRoomWithDoor() {
    return WorldText(RoomShellBrushes({-256, -256, 0}, {256, 256, 192})) +
           PointEntityText("info_player_start", {64, -32, 24}) +
           EntityText("\"classname\" \"func_door\"\n" + BoxBrush({0, 0, 0}, {16, 64, 96}));
}

std::vector<std::string> StageNames() {
    std::vector<std::string> names;
    for (const StageTime& stage : stage_times.stages)
        names.push_back(stage.name);
    return names;
}

TEST(CompileStageTimes, EveryStageOfBothWorldPassesAndTheSubmodelsIsNoted) {
    ScratchDir dir;
    ResetWholeCompile();
    thread_count = 3;
    BeginStageTimes();
    CompileMapText(dir.path(), "room", SealedRoomWithDoor());

    // The load notes its reading (the file, then the entities in text order, around the brushes
    // read ahead) and its windings; the compile's stages follow.
    std::vector<std::string> expected = {"load", "load read", "load windings"};
    // At several threads the portal cuts of the joined trees and the T-junction repair note the
    // parts they ran on the calling thread alone before their own.
    const std::vector<std::string> compile = {
        "block lists",     "blocks",      "block join",
        "portalize seams", "portalize",   "flood",
        "visible sides",   "free trees",  "portal file copy",
        "areas",           "faces",       "free portal polygons",
        "t-junction weld", "t-junctions", "prune",
        "emit lists",      "emit",        "portal file seams",
        "portal file",     "submodels",   "write files"};
    expected.insert(expected.end(), compile.begin(), compile.end());
    EXPECT_EQ(StageNames(), expected);
    for (const StageTime& stage : stage_times.stages) {
        SCOPED_TRACE(stage.name);
        // Every other stage spreads its work over the threads it is given.
        const bool serial = stage.name == "load" || stage.name == "block join" ||
                            stage.name == "portalize seams" || stage.name == "t-junction weld" ||
                            stage.name == "emit" || stage.name == "portal file seams" ||
                            stage.name == "submodels" || stage.name == "write files";
        EXPECT_EQ(stage.parallel, !serial);
        const bool blocks = stage.name == "block lists" || stage.name == "blocks";
        const bool free_trees = stage.name == "free trees";
        // The world's stages run once per pass; its trees are freed after each, the joined tree
        // on the worker threads and then the rest.
        const bool per_pass = blocks || stage.name == "block join" ||
                              stage.name == "portalize seams" || stage.name == "portalize" ||
                              stage.name == "flood" || stage.name == "visible sides";
        const bool load = stage.name == "load";
        EXPECT_EQ(stage.runs, free_trees ? 4 : (per_pass || load) ? 2 : 1);
        EXPECT_GE(stage.seconds, 0.0);
    }
    // One room lies in few blocks: the work items used at most that many threads.
    const StageTime& blocks = stage_times.stages[expected.size() - compile.size() + 1];
    ASSERT_EQ(blocks.name, "blocks");
    EXPECT_GE(blocks.threads, 1);
    EXPECT_LE(blocks.threads, 3);
    EXPECT_GT(stage_times.SerialShare(), 0.0);
}

}  // namespace
