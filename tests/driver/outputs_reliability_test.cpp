// A compile that stops with a fatal error at any stage leaves the compiled map, portal file and
// leak trace of an earlier compile of the same map exactly as they were, and no temporary file:
// the outputs of a compile land together at its end or not at all. The same holds when the
// save itself fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>

#include "common/paths.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "driver/reset_all.h"
#include "emit/entity_keys.h"
#include "mapsource/map_parser.h"
#include "support/compile_fixtures.h"
#include "support/reliability_fixtures.h"
#include "support/test_support.h"

namespace {

const char kBanner[] = "\n************ ERROR ************\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The folder without the map source, which the test rewrites between the two compiles.
std::map<std::string, std::string> Outputs(const ScratchDir& dir) {
    std::map<std::string, std::string> files = FolderContents(dir.path());
    files.erase("m.map");
    return files;
}

// The failing maps hold a pillar, so that every file they would write differs from the
// earlier compile's.
struct LateFailure {
    const char* name;
    std::string earlier;  // compiles and leaves its outputs
    std::string failing;  // stops with the message, late in the compile
    const char* message;
};

void PrintTo(const LateFailure& c, std::ostream* out) {
    *out << c.name;
}

class FailedCompileTest : public ::testing::TestWithParam<LateFailure> {};

TEST_P(FailedCompileTest, LeavesTheOutputsOfTheEarlierCompileUntouched) {
    const LateFailure& c = GetParam();
    ScratchDir dir;
    WriteTextFile(dir.File("m.map"), c.earlier);
    ToolRun first = RunTool("zonebsp", {"m"}, dir.path());
    ASSERT_EQ(first.exit_status, 0) << first.output;
    std::map<std::string, std::string> before = Outputs(dir);
    ASSERT_TRUE(before.count("m.bsp"));
    ASSERT_EQ(before.count("m.prt") + before.count("m.lin"), 1u) << "one of the two is written";

    WriteTextFile(dir.File("m.map"), c.failing);
    ToolRun failed = RunTool("zonebsp", {"m"}, dir.path());
    EXPECT_EQ(failed.exit_status, 1) << failed.output;
    EXPECT_TRUE(Contains(failed.output, std::string(kBanner) + c.message + "\n")) << failed.output;
    // Byte for byte the same files, and no temporary or new output beside them.
    EXPECT_EQ(Outputs(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    AtAnyStage, FailedCompileTest,
    ::testing::Values(
        LateFailure{"SealedThenEntityTextOverflowsAtTheEnd", SealedRoomMap(),
                    SealedRoomMap(OverlongEntityText(), true), "Entity text too long"},
        LateFailure{"LeakingThenSealedWithOverflowingEntityText", LeakingRoomMap(),
                    SealedRoomMap(OverlongEntityText(), true), "Entity text too long"},
        LateFailure{"SealedThenLeakingWithOverflowingEntityText", SealedRoomMap(),
                    LeakingRoomMap(OverlongEntityText(), true), "Entity text too long"},
        LateFailure{"SealedThenABrushEntityStopsAfterTheWorld", SealedRoomMap(),
                    SealedRoomMap(EntityAtTheVertexHashLimit(), true),
                    "HashVec: point outside valid range"},
        LateFailure{"LeakingThenABrushEntityStopsAfterTheWorld", LeakingRoomMap(),
                    LeakingRoomMap(EntityAtTheVertexHashLimit(), true),
                    "HashVec: point outside valid range"}),
    [](const ::testing::TestParamInfo<LateFailure>& param_info) { return param_info.param.name; });

// A disk that fills up while the compiled map is saved: the file size limit makes the write
// fail (the limit's signal is ignored, so the write reports the failure instead).
TEST(FailedSaveTest, LeavesThePreviousOutputsIntactAndNoTemporaryFile) {
    ScratchDir dir;
    WriteTextFile(dir.File("m.map"), LeakingRoomMap());
    ASSERT_EQ(RunTool("zonebsp", {"m"}, dir.path()).exit_status, 0);
    std::map<std::string, std::string> before = Outputs(dir);
    WriteTextFile(dir.File("m.map"), SealedRoomMap());
    ASSERT_TRUE(before.count("m.bsp") && before.count("m.lin"));

    ToolRun child = RunInChildProcess([&] {
        ResetAllState();
        thread_count = 1;
        std::signal(SIGXFSZ, SIG_IGN);
        // Room for the portal file of the sealed room, not for its compiled map.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::snprintf(source_name, sizeof source_name, "%s", dir.File("m").c_str());
        LoadMapFile(dir.File("m.map").c_str());
        AssignModelNumbers();
        AssignLightStyles();
        CompileAllModels();
    });
    EXPECT_EQ(child.exit_status, 1) << child.output;
    EXPECT_TRUE(Contains(child.output, std::string(kBanner) + "File write failure: " +
                                           dir.File("m.bsp") + ": File too large\n"))
        << child.output;
    EXPECT_EQ(Outputs(dir), before);
}

}  // namespace
