// What zonebsp tells a map maker about a leak and about outputs of an earlier compile: the line
// that names the leaking entity and the trace, and the portal file or trace that a compile
// removes, with one line saying which and why, once it knows whether the map leaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

std::string SealedMap() {
    return WorldText(RoomShellBrushes({0, 0, 0}, {256, 256, 128})) +
           PointEntityText("info_player_start", {128, 128, 24});
}

// A sealed room holding a light (entity 1) beside an open one holding the player start
// (entity 2): the leak is the player start's.
std::string LeakingMap() {
    return WorldText(RoomShellBrushes({-640, 0, 0}, {-384, 256, 128}) +
                     RoomShellBrushes({0, 0, 0}, {256, 256, 128}, false)) +
           PointEntityText("light", {-512, 128, 64}, "\"light\" \"300\"\n") +
           PointEntityText("info_player_start", {96, 160, 24});
}

// A sealed room with nothing in it to start the flood from.
std::string EmptyRoomMap() {
    return WorldText(RoomShellBrushes({0, 0, 0}, {256, 256, 128}));
}

class LeakReportTest : public ::testing::Test {
protected:
    ToolRun Compile(const std::string& text, const std::vector<std::string>& options = {}) {
        WriteTextFile(dir.File("m.map"), text);
        std::vector<std::string> arguments = options;
        arguments.push_back("m");
        return RunTool("zonebsp", arguments, dir.path());
    }
    std::string Path(const char* extension) { return dir.File(std::string("m") + extension); }
    ScratchDir dir;
};

TEST_F(LeakReportTest, LineAfterTheLeakNamesTheEntityItsOriginAndTheTrace) {
    ToolRun run = Compile(LeakingMap());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    std::string line =
        "entity 2 (info_player_start) at 96 160 24 reaches the void; leak trace "
        "written to " +
        Path(".lin") + "\n";
    EXPECT_TRUE(Contains(run.output, "**** leaked ****\n" + line)) << run.output;
    EXPECT_EQ(CountOf(run.output, "reaches the void"), 1u);
    // The trace ends where the named entity stands.
    std::string trace = ReadTextFile(Path(".lin"));
    ASSERT_FALSE(trace.empty());
    std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_EQ(last, "96.000000 160.000000 24.000000\n");

    ToolRun empty = Compile(EmptyRoomMap());
    EXPECT_TRUE(Contains(empty.output,
                         "**** leaked ****\nno entity stands in open space (each is "
                         "inside a brush, at the origin or without an origin), so "
                         "there is no leak trace\n"))
        << empty.output;

    // With -leaktest the same line comes before the compile stops.
    ToolRun leak_test = Compile(LeakingMap(), {"-leaktest"});
    EXPECT_EQ(leak_test.exit_status, 0);
    EXPECT_TRUE(Contains(leak_test.output, "**** leaked ****\n" + line + "--- MAP LEAKED ---\n"))
        << leak_test.output;
}

// -leaktest ends the command, not the process: the command returns status 0 at the leak with the
// trace written and no compiled map, and the next compile in the same process writes what a
// fresh process writes. In a child process, so that a command that ended the process itself
// shows as missing lines.
TEST_F(LeakReportTest, LeakTestReturnsFromTheCommandAndTheNextCompileIsWhole) {
    WriteTextFile(Path(".map"), LeakingMap());
    ToolRun child = RunInChildProcess([this] {
        ResetWholeCompile();
        int leak_status = RunZonebsp({"-leaktest", dir.File("m")});
        std::printf("leak test status %i, trace %i, compiled map %i\n", leak_status,
                    FileExists(Path(".lin")), FileExists(Path(".bsp")));
        ResetWholeCompile();
        WriteTextFile(Path(".map"), SealedMap());
        std::printf("sealed status %i\n", RunZonebsp({dir.File("m")}));
    });
    EXPECT_EQ(child.exit_status, 0) << child.output;
    EXPECT_TRUE(
        Contains(child.output, "--- MAP LEAKED ---\nleak test status 0, trace 1, compiled map 0\n"))
        << child.output;
    EXPECT_TRUE(child.output.ends_with("sealed status 0\n")) << child.output;
    EXPECT_FALSE(FileExists(Path(".lin")));  // stale once the map is sealed

    ScratchDir fresh;
    WriteTextFile(fresh.File("m.map"), SealedMap());
    ToolRun run = RunTool("zonebsp", {"m"}, fresh.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    for (const char* extension : {".bsp", ".prt"}) {
        std::string fresh_bytes = ReadFileBytes(fresh.File(std::string("m") + extension));
        EXPECT_FALSE(fresh_bytes.empty()) << extension;
        EXPECT_EQ(ReadFileBytes(Path(extension)), fresh_bytes) << extension;
    }
}

TEST_F(LeakReportTest, EachCompileRemovesTheOutputThatNoLongerHoldsAndSaysWhy) {
    const std::string sealed_reason =
        ": the map is sealed, so the leak trace of an earlier compile is stale\n";
    const std::string leak_reason =
        ": the map leaks, so the portal file of an earlier compile is stale\n";
    struct Case {
        const char* what;
        std::string map;
        std::vector<std::string> options;
        std::vector<const char*> earlier;  // outputs present before the compile
        std::vector<std::string> removed;  // the lines expected, in order
        bool prt_after;
        bool lin_after;
    };
    const Case cases[] = {
        {"sealed, an old trace",
         SealedMap(),
         {},
         {".lin", ".prt"},
         {"Removed " + Path(".lin") + sealed_reason},
         true,
         false},
        {"sealed, nothing old", SealedMap(), {}, {}, {}, true, false},
        {"leaking, an old portal file",
         LeakingMap(),
         {},
         {".prt", ".lin"},
         {"Removed " + Path(".prt") + leak_reason},
         false,
         true},
        {"leaking with -leaktest",
         LeakingMap(),
         {"-leaktest"},
         {".prt"},
         {"Removed " + Path(".prt") + leak_reason},
         false,
         true},
        {"no entity in open space",
         EmptyRoomMap(),
         {},
         {".prt", ".lin"},
         {"Removed " + Path(".prt") + leak_reason,
          "Removed " + Path(".lin") +
              ": this compile writes no leak trace, so the one of an earlier compile is stale\n"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(Path(".prt").c_str());
        std::remove(Path(".lin").c_str());
        for (const char* extension : c.earlier)
            WriteTextFile(Path(extension), "from an earlier compile\n");
        ToolRun run = Compile(c.map, c.options);
        ASSERT_EQ(run.exit_status, 0) << run.output;
        std::string removed_lines;
        for (const std::string& line : c.removed)
            removed_lines += line;
        EXPECT_EQ(CountOf(run.output, "Removed "), c.removed.size()) << run.output;
        EXPECT_TRUE(Contains(run.output, removed_lines)) << run.output;
        EXPECT_EQ(FileExists(Path(".prt")), c.prt_after);
        EXPECT_EQ(FileExists(Path(".lin")), c.lin_after);
        if (c.lin_after) {
            EXPECT_NE(ReadTextFile(Path(".lin")), "from an earlier compile\n");
        }
        if (c.prt_after) {
            EXPECT_EQ(ReadTextFile(Path(".prt")).rfind("PRT1\n", 0), 0u);
        }
    }
}

}  // namespace
