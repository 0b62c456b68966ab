// A compile that stops with a fatal error at any stage leaves the compiled map, portal file and
// leak trace of an earlier compile of the same map exactly as they were, and no temporary file:
// the outputs of a compile land together at its end or not at all. The same holds when the
// save itself fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/compile_settings.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "driver/reset_all.h"
#include "emit/entity_keys.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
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
                    SealedRoomMap(OverlongEntityText(), true),
                    "Entity text too long: the map needs more than 262144 bytes of entity text"},
        LateFailure{"LeakingThenSealedWithOverflowingEntityText", LeakingRoomMap(),
                    SealedRoomMap(OverlongEntityText(), true),
                    "Entity text too long: the map needs more than 262144 bytes of entity text"},
        LateFailure{"SealedThenLeakingWithOverflowingEntityText", SealedRoomMap(),
                    LeakingRoomMap(OverlongEntityText(), true),
                    "Entity text too long: the map needs more than 262144 bytes of entity text"},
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
        LoadMapFile(dir.File("m.map").c_str(), map_source, compiled_map,
                    MapLoadOptionsFrom(compile_settings));
        AssignModelNumbers(compiled_map);
        AssignLightStyles(compiled_map);
        CompileAllModels(map_source, compiled_map, compile_settings);
    });
    EXPECT_EQ(child.exit_status, 1) << child.output;
    EXPECT_TRUE(Contains(child.output, std::string(kBanner) + "File write failure: " +
                                           dir.File("m.bsp") + ": File too large\n"))
        << child.output;
    EXPECT_EQ(Outputs(dir), before);
}

// An output's name taken by a folder: the compile stops with the reason and leaves every output
// of the earlier compile as it was (the portal file is finished before the compiled map).
TEST(OutputNameTakenTest, StopsWithTheReasonAndLeavesTheEarlierOutputs) {
    struct Case {
        const char* taken;
        std::string earlier;
        std::string failing;
        std::string message;  // after the banner; the path follows "Error opening " or so
    };
    const Case cases[] = {
        {"m.bsp", SealedRoomMap(), SealedRoomMap("", true), "Error opening %s: Is a directory\n"},
        {"m.prt", SealedRoomMap(), SealedRoomMap("", true), "Error opening %s: Is a directory\n"},
        {"m.lin", LeakingRoomMap(), LeakingRoomMap("", true),
         "Couldn't open %s: Is a directory\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        ScratchDir dir;
        WriteTextFile(dir.File("m.map"), c.earlier);
        ASSERT_EQ(RunTool("zonebsp", {"m"}, dir.path()).exit_status, 0);
        std::remove(dir.File(c.taken).c_str());
        ASSERT_EQ(mkdir(dir.File(c.taken).c_str(), 0777), 0);
        std::map<std::string, std::string> before = Outputs(dir);

        WriteTextFile(dir.File("m.map"), c.failing);
        ToolRun failed = RunTool("zonebsp", {"m"}, dir.path());
        EXPECT_EQ(failed.exit_status, 1) << failed.output;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, dir.File(c.taken));
        EXPECT_TRUE(Contains(failed.output, kBanner + message)) << failed.output;
        EXPECT_EQ(Outputs(dir), before);
    }
}

// A map name as long as a file name may be, with the room its outputs' extensions need.
TEST(LongMapNameTest, CompilesAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string name(246, 'm');  // "<name>.map" is 250 bytes
    WriteTextFile(dir.File(name + ".map"), SealedRoomMap());
    ToolRun run = RunTool("zonebsp", {name}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::set<std::string>{name + ".bsp", name + ".map", name + ".prt"}));
}

TEST(NothingToCompileTest, IsRefusedWithoutTouchingTheOutputs) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"an empty file", "", "Nothing to compile: the map has no entities"},
        {"comments only", "// a map to come\n// one day\n",
         "Nothing to compile: the map has no entities"},
        {"a world without brushes",
         WorldText("") + PointEntityText("info_player_start", {0, 0, 24}),
         "Nothing to compile: the world entity has no brushes"},
        {"only a brush entity",
         WorldText("") +
             EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({0, 0, 0}, {64, 64, 64})),
         "Nothing to compile: the world entity has no brushes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteTextFile(dir.File("m.map"), LeakingRoomMap());
        ASSERT_EQ(RunTool("zonebsp", {"m"}, dir.path()).exit_status, 0);
        WriteTextFile(dir.File("m.prt"), "a portal file of another compile\n");
        std::map<std::string, std::string> before = Outputs(dir);

        WriteTextFile(dir.File("m.map"), c.text);
        ToolRun run = RunTool("zonebsp", {"-expand", "m"}, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, kBanner + std::string(c.message) + "\n")) << run.output;
        EXPECT_EQ(Outputs(dir), before);
    }
}

TEST(NothingToCompileTest, AWorldWithBrushesCompilesWhateverTheOtherEntitiesHold) {
    ScratchDir dir;
    WriteTextFile(dir.File("m.map"), SealedRoomMap(EntityText("\"classname\" \"func_group\"\n") +
                                                   EntityText("\"classname\" \"func_wall\"\n")));
    ToolRun run = RunTool("zonebsp", {"m"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(FileExists(dir.File("m.bsp")));
    EXPECT_TRUE(FileExists(dir.File("m.prt")));
}

// A sealed room and a few hundred brush entities in it: the compile of the entities, after the
// world's portal file is begun, lasts long enough to be interrupted while it is held.
std::string SlowToFinishMap() {
    std::string walls;
    for (int x = -240; x < 240; x += 16) {
        for (int y = -112; y < 112; y += 16) {
            std::string brushes;
            for (int z = 8; z < 120; z += 10)
                brushes += BoxBrush({x, y, z}, {x + 8, y + 8 + (z % 4), z + 6});
            walls += EntityText("\"classname\" \"func_wall\"\n" + brushes);
        }
    }
    return SealedRoomMap(walls);
}

// True once the folder holds a file that is neither the map source nor one of its outputs.
bool HoldsATemporaryFile(const std::string& folder) {
    const std::set<std::string> known = {"m.map", "m.bsp", "m.prt", "m.lin"};
    for (const std::string& name : FolderEntries(folder)) {
        if (!known.count(name))
            return true;
    }
    return false;
}

// Runs zonebsp on the map in the folder and sends it the signal once one of its temporary
// files exists; returns the status as RunTool does, or -1 when the compile ended before.
int InterruptCompile(const ScratchDir& dir, int signal_number) {
    std::string program = std::string(ZONE_TOOL_DIR) + "/zonebsp";
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), "m", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool sent = false;
    for (int tries = 0; tries < 120000 && !sent; tries++) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return -1;
        if (HoldsATemporaryFile(dir.path())) {
            kill(child, signal_number);
            sent = true;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    if (!sent)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InterruptedCompileTest, RemovesItsTemporaryFilesAndSaysItWasInterrupted) {
    ScratchDir dir;
    WriteTextFile(dir.File("m.map"), LeakingRoomMap());
    ASSERT_EQ(RunTool("zonebsp", {"m"}, dir.path()).exit_status, 0);
    std::map<std::string, std::string> before = Outputs(dir);
    ASSERT_TRUE(before.count("m.bsp") && before.count("m.lin"));
    WriteTextFile(dir.File("m.map"), SlowToFinishMap());
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        int status = InterruptCompile(dir, signal_number);
        ASSERT_NE(status, -1) << "the compile ended before its portal file was begun";
        EXPECT_EQ(status, 128 + signal_number);
        EXPECT_EQ(Outputs(dir), before) << "no temporary file, the earlier outputs intact";
    }
}

// SIGKILL cannot be caught: the temporary file stays, and the next compile of the map removes
// it, and nothing of another map or of a process still running.
TEST(InterruptedCompileTest, TheNextCompileRemovesWhatAKilledOneLeft) {
    ScratchDir dir;
    WriteTextFile(dir.File("m.map"), SlowToFinishMap());
    int status = InterruptCompile(dir, SIGKILL);
    ASSERT_NE(status, -1) << "the compile ended before its portal file was begun";
    EXPECT_EQ(status, 128 + SIGKILL);
    std::vector<std::string> leftovers;
    for (const std::string& name : FolderEntries(dir.path())) {
        if (name.find(".zonetmp.") != std::string::npos)
            leftovers.push_back(name);
    }
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0].rfind("m.prt.zonetmp.", 0), 0u) << leftovers[0];
    std::string pid_part = leftovers[0].substr(std::string("m.prt.zonetmp.").size());
    const std::string others[] = {"other.prt.zonetmp." + pid_part,
                                  "m.prt.zonetmp." + std::to_string(getpid()) + ".0"};
    for (const std::string& other : others)
        WriteTextFile(dir.File(other), "not the killed compile's");

    WriteTextFile(dir.File("m.map"), SealedRoomMap());
    ToolRun next = RunTool("zonebsp", {"m"}, dir.path());
    EXPECT_EQ(next.exit_status, 0) << next.output;
    EXPECT_TRUE(Contains(next.output, "Removed " + dir.File(leftovers[0]) +
                                          ", left by an earlier run that was stopped\n"))
        << next.output;
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::set<std::string>{"m.bsp", "m.map", "m.prt", others[0], others[1]}));
}

}  // namespace
