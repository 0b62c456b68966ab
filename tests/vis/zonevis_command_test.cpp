// The zonevis command as a map maker runs it: after zonebsp, on the examples and a generated map,
// with its options, its refusals, and the same compiled map at every thread count.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "generated_map.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Tools are given a minute each at most, so that a hang fails the test.
constexpr int TOOL_SECONDS = 60;

// Each test gets its own scratch directory, and the tools run in it, so bare map names resolve
// there and tests cannot see each other's files.
class ZonevisCommandTest : public ::testing::Test {
protected:
    ToolRun Run(const std::string& tool, const std::vector<std::string>& arguments) {
        return RunTool(tool, arguments, dir.path(), TOOL_SECONDS);
    }
    // Works on a copy, so the compiled files land in the scratch directory and not beside the
    // examples. A failed copy throws and fails the test.
    void CopyExample(const std::string& name) {
        std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map",
                                   dir.File(name + ".map"));
    }
    ScratchDir dir;
};

TEST_F(ZonevisCommandTest, FillsTheTableOfEverySealedExampleAndTheMapStillChecks) {
    for (const char* name : {"room", "two_rooms", "furnished", "door", "rotating"}) {
        CopyExample(name);
        ASSERT_EQ(Run("zonebsp", {name}).exit_status, 0) << name;
        // The checks below look for the counts, both passes and the written path in the output
        // that -v asks for.
        ToolRun vis = Run("zonevis", {"-v", name});
        ASSERT_EQ(vis.exit_status, 0) << vis.output;
        EXPECT_TRUE(Contains(vis.output, " clusters\n")) << vis.output;
        EXPECT_TRUE(Contains(vis.output, " portals\n")) << vis.output;
        EXPECT_TRUE(Contains(vis.output, "fast: ")) << vis.output;
        EXPECT_TRUE(Contains(vis.output, "full: ")) << vis.output;
        EXPECT_TRUE(Contains(vis.output, "writing " + dir.File(std::string(name) + ".bsp")))
            << vis.output;

        // Has a second tool read the written file, so the test does not rest on the exit status of
        // zonevis alone.
        ToolRun info = Run("zoneinfo", {"-check", std::string(name) + ".bsp"});
        EXPECT_EQ(info.exit_status, 0) << info.output;
        EXPECT_TRUE(Contains(info.output, " visclusters ")) << info.output;
        EXPECT_TRUE(Contains(info.output, " visible on average\n")) << info.output;
    }
}

TEST_F(ZonevisCommandTest, TheFastPassAloneSaysNothingOfAFullOne) {
    CopyExample("two_rooms");
    ASSERT_EQ(Run("zonebsp", {"two_rooms"}).exit_status, 0);
    // The map is named with its .bsp extension here, while the other tests give the bare name;
    // both must work.
    ToolRun vis = Run("zonevis", {"-fast", "-v", "two_rooms.bsp"});
    ASSERT_EQ(vis.exit_status, 0) << vis.output;
    EXPECT_TRUE(Contains(vis.output, "fast: ")) << vis.output;
    EXPECT_FALSE(Contains(vis.output, "full: ")) << vis.output;
}

TEST_F(ZonevisCommandTest, TheCompiledMapIsTheSameAtEveryThreadCount) {
    WriteTextFile(dir.File("grid.map"), GenerateRoomGridMap(1500).text);
    ASSERT_EQ(Run("zonebsp", {"grid"}).exit_status, 0);
    // Keeps the map as zonebsp left it. Each round copies it back over grid.bsp, so every thread
    // count starts from the same input and not from the table of the round before.
    std::filesystem::copy_file(dir.File("grid.bsp"), dir.File("compiled.bsp"));
    std::string first;
    for (const char* threads : {"1", "3", "8", "100"}) {
        std::filesystem::copy_file(dir.File("compiled.bsp"), dir.File("grid.bsp"),
                                   std::filesystem::copy_options::overwrite_existing);
        ToolRun vis = Run("zonevis", {"-threads", threads, "grid"});
        ASSERT_EQ(vis.exit_status, 0) << vis.output;
        // Compares two truth values, so the notice must appear for 100 threads and must be absent
        // for 1, 3 and 8.
        EXPECT_EQ(Contains(vis.output, "-threads 100: using 64 threads, the most supported\n"),
                  std::string(threads) == "100")
            << vis.output;
        std::string written = ReadFileBytes(dir.File("grid.bsp"));
        // The run with one thread sets the reference that the later rounds are compared with.
        if (first.empty())
            first = written;
        EXPECT_TRUE(written == first) << threads << " threads";
    }
    // Without this, a zonevis that left the file alone would pass, since all rounds would then
    // match.
    EXPECT_FALSE(ReadFileBytes(dir.File("compiled.bsp")) == first) << "the table was filled";
}

// zonebsp exits with 0 on the leaking map but leaves no portal file, so it is zonevis that has to
// refuse. The message points to the leak trace, and the compiled map must keep its bytes.
TEST_F(ZonevisCommandTest, AMapWithoutItsPortalFileIsRefused) {
    CopyExample("leak");
    ASSERT_EQ(Run("zonebsp", {"leak"}).exit_status, 0);
    std::string before = ReadFileBytes(dir.File("leak.bsp"));
    ToolRun vis = Run("zonevis", {"leak"});
    EXPECT_EQ(vis.exit_status, 1);
    EXPECT_TRUE(Contains(vis.output, "Error opening " + dir.File("leak.prt") +
                                         ": No such file or directory; the map leaks (its leak "
                                         "trace is " +
                                         dir.File("leak.lin") + "): seal it and compile again"))
        << vis.output;
    EXPECT_TRUE(ReadFileBytes(dir.File("leak.bsp")) == before);

    // Without a trace beside it, the missing file is all there is to say.
    std::remove(dir.File("leak.lin").c_str());
    // The expected text now ends in a newline right after "directory", which proves that the hint
    // about the leak is gone.
    vis = Run("zonevis", {"leak"});
    EXPECT_EQ(vis.exit_status, 1);
    EXPECT_TRUE(Contains(vis.output,
                         "Error opening " + dir.File("leak.prt") + ": No such file or directory\n"))
        << vis.output;
}

// The arguments follow the tool's name, and says is a part of the output that must appear.
struct UsageCase {
    std::vector<std::string> arguments;
    const char* says;
};

// No map is made, so the refusals must come from the arguments alone. "4x" shows that a number
// with text after it is refused and not read as 4, and a lone "-threads" that the option needs a
// value after it.
TEST_F(ZonevisCommandTest, BadCommandLinesPrintWhatIsWrongAndTheUsage) {
    const UsageCase cases[] = {
        {{}, "No map file given\n"},
        {{"-fastest", "room"}, "Unknown option \"-fastest\"\n"},
        {{"-threads"}, "-threads needs a value N\n"},
        {{"-threads", "0", "room"}, "-threads needs a count of 1 or more, not \"0\"\n"},
        {{"-threads", "4x", "room"}, "-threads needs a count of 1 or more, not \"4x\"\n"},
        {{"room", "other"}, "Only one map file may be given; \"other\" follows \"room\"\n"},
    };
    for (const UsageCase& c : cases) {
        ToolRun vis = Run("zonevis", c.arguments);
        // The status is checked as exactly 1, so a crash or a timeout with another status does not
        // pass as a refusal.
        EXPECT_EQ(vis.exit_status, 1) << c.says;
        EXPECT_TRUE(Contains(vis.output, c.says)) << vis.output;
        EXPECT_TRUE(Contains(vis.output, "usage: zonevis [options] mapfile\n")) << vis.output;
    }
}

}  // namespace
