// zonec as a map maker runs it: the real binary on compiled maps made by the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/thread_count.h"
#include "frontend/frontend.h"
#include "mapfile/bspfile.h"
#include "support/bsp_fixtures.h"
#include "support/test_support.h"

namespace {

// The tests compare a run's whole output with an exact string, and the banner comes first even
// when the command line is refused, so it stands at the front of each expected output.
const std::string kBanner = "---- Map Fix Texture Capitals ----\n";
// Begins with a newline of its own, so after a finished line the output shows an empty line before
// the stars. The message follows directly after the last newline.
const std::string kFatal = "\n************ ERROR ************\n";

// The folder's real name, as the working directory reports it.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath returns null when it cannot resolve the name; the path is then used as given.
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// GoogleTest builds a new object for each test, so every test starts with its own scratch folder
// and an empty maps folder inside it.
struct ZonecTest : testing::Test {
    ScratchDir dir;
    // Must stay below dir, because members are initialised in the order they are declared and this
    // one reads dir. The tool prints full paths, so a scratch folder reached through a symbolic
    // link would not match the expected text unless resolved here.
    std::string root = RealPath(dir.path());
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without its
    // maps folder.
    void SetUp() override { ASSERT_EQ(mkdir((root + "/maps").c_str(), 0777), 0); }
    std::string MapPath(const std::string& name) const { return root + "/maps/" + name; }
};

TEST_F(ZonecTest, CommandLineRules) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    };
    const std::string usage = kFatal + "usage: zonec [options] mapfile\n";
    const std::string only = "onlytextures = true\n";
    // Options take effect and print in the order they are read: -onlytextures given twice prints
    // its line twice, and it still prints when a later argument is refused. Names are matched with
    // case, and a lone "-" counts as an unknown option rather than a map name.
    const Case cases[] = {
        {{}, kBanner + usage, 1},
        {{"-onlytextures"}, kBanner + only + usage, 1},
        {{"-onlytextures", "-norenamefixedmap", "-onlytextures"}, kBanner + only + only + usage, 1},
        {{"maps/start"}, kBanner, 0},  // without -onlytextures nothing is opened
        {{"-norenamefixedmap", "maps/start"}, kBanner, 0},
        {{"maps/start", "-onlytextures"}, kBanner + usage, 1},  // the map name ends the options
        {{"a", "b"}, kBanner + usage, 1},
        {{"-ONLYTEXTURES", "maps/start"},
         kBanner + kFatal + "Unknown option \"-ONLYTEXTURES\"\n",
         1},
        {{"-onlytextures", "-v", "maps/start"},
         kBanner + only + kFatal + "Unknown option \"-v\"\n",
         1},
        {{"-", "maps/start"}, kBanner + kFatal + "Unknown option \"-\"\n", 1},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool("zonec", c.arguments, root);
        std::string shown = testing::PrintToString(c.arguments);
        EXPECT_EQ(run.output, c.output) << shown;
        EXPECT_EQ(run.exit_status, c.status) << shown;
        // The maps folder stays empty through all cases, so "maps/start" names no file. The cases
        // that end with status 0 therefore also show that its absence goes unnoticed.
        EXPECT_EQ(FolderEntries(root + "/maps"), std::set<std::string>{}) << shown;
    }
}

TEST_F(ZonecTest, CapitalsAreCountedPerNameAndWrittenToTheFixFile) {
    // The count is of names and not of letters: FLOOR has five capitals but adds one, wall1 adds
    // none, so the three names give 2.
    BspFixture fixture = FixtureWithTextures({"Wall1", "wall1", "FLOOR"});
    WriteBspFixture(MapPath("start.bsp"), fixture);
    const std::string original = ReadTextFile(MapPath("start.bsp"));

    ToolRun run = RunTool("zonec", {"-onlytextures", "maps/start"}, root);
    // The argument is relative, yet the path reported is absolute, built on the working directory
    // the tool was started in.
    EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap has 2 capitals. Writing... " +
                              MapPath("start_fix.bsp") + "\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ReadTextFile(MapPath("start.bsp")), original);
    EXPECT_EQ(FolderEntries(root + "/maps"), (std::set<std::string>{"start.bsp", "start_fix.bsp"}));

    std::string fixed = ReadTextFile(MapPath("start_fix.bsp"));
    // Lowering makes the first two names equal. Both entries stay in place, since other data may
    // refer to them by position.
    EXPECT_EQ(TextureNamesOf(fixed), (std::vector<std::string>{"wall1", "wall1", "floor"}));
    // Everything but the names is carried over byte for byte.
    BspFixture lowered = FixtureWithTextures({"wall1", "wall1", "floor"});
    // The expected lumps come from a fixture built with lower-case names from the start, so the
    // texture lump is compared in full along with all the others.
    for (int lump = 0; lump < HEADER_LUMPS; lump++)
        EXPECT_EQ(LumpOf(fixed, lump), lowered.lumps[lump]) << "lump " << lump;

    // The repaired file is fine now.
    ToolRun again = RunTool("zonec", {"-onlytextures", "maps/start_fix"}, root);
    EXPECT_EQ(again.output, kBanner + "onlytextures = true\nmap is fine\n");
}

TEST_F(ZonecTest, NoRenameReplacesTheInputInPlace) {
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"e1/Door", "e1/door"}));
    ToolRun run = RunTool("zonec", {"-norenamefixedmap", "-onlytextures", "maps/start.bsp"}, root);
    EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap has 1 capitals. Writing... " +
                              MapPath("start.bsp") + "\n");
    EXPECT_EQ(run.exit_status, 0);
    // Also shows that no second file, such as a partly written copy, remains beside the map.
    EXPECT_EQ(FolderEntries(root + "/maps"), std::set<std::string>{"start.bsp"});
    EXPECT_EQ(TextureNamesOf(ReadTextFile(MapPath("start.bsp"))),
              (std::vector<std::string>{"e1/door", "e1/door"}));
}

TEST_F(ZonecTest, LowerCaseMapIsFineAndNothingIsWritten) {
    // The bytes C4 and D6 are capital letters in Latin-1 but lie outside ASCII. They must not
    // count as capitals, and neither must digits or slashes.
    WriteBspFixture(MapPath("start.bsp"),
                    FixtureWithTextures({"wall1", "sky/1", "\xc4\xd6", "123"}));
    struct stat before;
    ASSERT_EQ(stat(MapPath("start.bsp").c_str(), &before), 0);
    ToolRun run = RunTool("zonec", {"-onlytextures", "maps/start"}, root);
    EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap is fine\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(FolderEntries(root + "/maps"), std::set<std::string>{"start.bsp"});
    struct stat after;
    ASSERT_EQ(stat(MapPath("start.bsp").c_str(), &after), 0);
    // The two checks cover two ways of saving: writing into the same file changes its modification
    // time, while putting a new file in its place changes the inode number.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(ZonecTest, AnyExtensionOfTheMapNameLoadsTheBspFile) {
    for (const char* name : {"maps/start", "maps/start.bsp", "maps/start.xyz"}) {
        WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"Sky"}));
        ToolRun run = RunTool("zonec", {"-onlytextures", name}, root);
        EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap has 1 capitals. Writing... " +
                                  MapPath("start_fix.bsp") + "\n")
            << name;
        EXPECT_EQ(TextureNamesOf(ReadTextFile(MapPath("start_fix.bsp"))),
                  std::vector<std::string>{"sky"})
            << name;
        // Without this, the output of one name could still be there to satisfy the texture check
        // for the next.
        std::remove(MapPath("start_fix.bsp").c_str());
    }
    // An absolute name is used as it is.
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"Sky"}));
    // Started in "/", so the map is found only if the working directory is not put in front of the
    // name.
    EXPECT_EQ(RunTool("zonec", {"-onlytextures", MapPath("start")}, "/").exit_status, 0);
    EXPECT_TRUE(FileExists(MapPath("start_fix.bsp")));
}

TEST_F(ZonecTest, ADotInTheWorkingDirectoryIsNotTakenForAnExtension) {
    // With the name "start" the only dot in the last two parts of the path is the folder's.
    // Cutting at it would turn "my.maps/start" into "my" and lose the file name.
    const std::string folder = root + "/my.maps";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    WriteBspFixture(folder + "/start.bsp", FixtureWithTextures({"Sky"}));
    ToolRun run = RunTool("zonec", {"-onlytextures", "start"}, folder);
    EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap has 1 capitals. Writing... " +
                              folder + "/start_fix.bsp\n");
    EXPECT_TRUE(FileExists(folder + "/start_fix.bsp"));
}

TEST_F(ZonecTest, BrokenFilesEndWithStatusOneAndAClearMessage) {
    BspFixture good = FixtureWithTextures({"Wall1"});
    const std::string good_bytes = BuildBspBytes(good);
    BspFixture version37 = good;
    version37.version = 37;
    BspFixture odd = good;
    // One extra byte leaves the lump's length no longer a multiple of its record size.
    odd.lumps[LUMP_TEXINFO] += "x";
    BspFixture past_end = good;
    // Only the directory entry is changed, not the data, so the file keeps the size of the good
    // one, which the expected message relies on. The offset 160 lies just behind the header; it is
    // the length, 1 << 30 = 1073741824, that runs past the end.
    PlaceLump(past_end, LUMP_LIGHTDATA, 160, 1 << 30);
    BspFixture too_many;
    // 12 * 8193 = 98316 bytes is a whole number of records, so the odd size check passes and the
    // limit of 8192 is what stops the load.
    too_many.lumps[LUMP_BRUSHES] = std::string(12 * (MAX_MAP_BRUSHES + 1), '\0');
    const std::string map = MapPath("start.bsp");
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"not a map at all", map + " is not a ZMAP file"},
        {BuildBspBytes(version37), map + " is version 37, not 38"},
        {BuildBspBytes(odd), "LoadBSPFile: odd lump size"},
        {good_bytes.substr(0, 40),
         map + " is too short for a ZMAP file: 40 bytes, the header alone takes 160"},
        {BuildBspBytes(past_end), map +
                                      ": lump 7 (lightdata) lies outside the file: offset 160, "
                                      "length 1073741824, file size " +
                                      std::to_string(good_bytes.size())},
        {BuildBspBytes(too_many),
         map + ": lump 14 (brushes) holds 8193 records, more than MAX_MAP_BRUSHES (8192)"},
    };
    for (const Case& c : cases) {
        WriteTextFile(map, c.bytes);
        // Both ways of saving are tried, as the second has the input itself as its target and must
        // still leave it untouched after a failed load.
        const std::vector<std::string> argument_lists[] = {
            {"-onlytextures", "maps/start"}, {"-norenamefixedmap", "-onlytextures", "maps/start"}};
        for (const std::vector<std::string>& arguments : argument_lists) {
            ToolRun run = RunTool("zonec", arguments, root);
            EXPECT_EQ(run.output, kBanner + "onlytextures = true\n" + kFatal + c.message + "\n");
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(ReadTextFile(map), c.bytes);
            EXPECT_EQ(FolderEntries(root + "/maps"), std::set<std::string>{"start.bsp"});
        }
    }
    std::remove(map.c_str());
    ToolRun missing = RunTool("zonec", {"-onlytextures", "maps/start"}, root);
    EXPECT_EQ(missing.output, kBanner + "onlytextures = true\n" + kFatal + "Error opening " + map +
                                  ": No such file or directory\n");
    EXPECT_EQ(missing.exit_status, 1);
}

TEST_F(ZonecTest, OutputThatCannotBeWrittenIsReported) {
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"Wall1"}));
    // Opening a folder for writing fails for every user, whereas a file without write permission
    // would not stop a test run as root. The map is loaded and counted before the output is
    // opened, so the "Writing..." line comes ahead of the error.
    ASSERT_EQ(mkdir(MapPath("start_fix.bsp").c_str(), 0777),
              0);  // a folder where the file should go
    ToolRun run = RunTool("zonec", {"-onlytextures", "maps/start"}, root);
    EXPECT_EQ(run.output, kBanner + "onlytextures = true\nmap has 1 capitals. Writing... " +
                              MapPath("start_fix.bsp") + "\n" + kFatal + "Error opening " +
                              MapPath("start_fix.bsp") + ": Is a directory\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(FolderEntries(root + "/maps"), (std::set<std::string>{"start.bsp", "start_fix.bsp"}));
}

TEST_F(ZonecTest, InterruptedSaveInPlaceLeavesTheInputWhole) {
    BspFixture fixture = FixtureWithTextures({"Wall1"});
    // Makes the map far larger than the limit set below, 300000 bytes against 64 * 1024 = 65536,
    // so the save cannot complete.
    fixture.lumps[LUMP_LIGHTDATA] = std::string(300000, 'L');
    WriteBspFixture(MapPath("start.bsp"), fixture);
    // EXPECT_EXIT runs its block in a child process, so the limit and the ignored signal do not
    // reach the other tests. With SIGXFSZ ignored, a write past the limit returns an error instead
    // of killing the process. The exit(0) after the call means that status 1 can only come from
    // within RunZonec.
    const std::string original = ReadTextFile(MapPath("start.bsp"));
    // The file size limit stops the write a quarter of the way through.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            RunZonec({"-norenamefixedmap", "-onlytextures", MapPath("start")});
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadTextFile(MapPath("start.bsp")), original);
    EXPECT_EQ(FolderEntries(root + "/maps"), std::set<std::string>{"start.bsp"});
}

TEST_F(ZonecTest, StartUpSetsOneThreadAndRecordsTheMapName) {
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"wall"}));
    // RunZonec works in the test's own process and leaves its results in globals, so they are
    // reset before the runs and again at the end, to keep tests independent of their order.
    ResetThreadCount();
    ResetBspTables(compiled_map);
    StdoutCapture capture;
    capture.Start();
    EXPECT_EQ(RunZonec({"maps/start"}), 0);
    EXPECT_EQ(thread_count, 1);
    EXPECT_EQ(RunZonec({"-onlytextures", MapPath("start.xyz")}), 0);
    // The first run, without -onlytextures, adds only its banner; the remaining lines belong to
    // the second.
    EXPECT_EQ(capture.Finish(), kBanner + kBanner + "onlytextures = true\nmap is fine\n");
    EXPECT_STREQ(source_name, MapPath("start").c_str());
    // The one record was loaded by the second run, as the first opens no file. The tables stay
    // filled after RunZonec returns.
    EXPECT_EQ(compiled_map.numtexinfo, 1);
    ResetBspTables(compiled_map);
    ResetPaths();
    ResetThreadCount();
}

// The options belong to one run: a second run in the same process starts without them.
TEST_F(ZonecTest, ASecondRunInOneProcessKeepsNoOptionOfTheFirst) {
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"Wall"}));
    ResetThreadCount();
    ResetBspTables(compiled_map);
    StdoutCapture capture;
    capture.Start();
    EXPECT_EQ(RunZonec({"-norenamefixedmap", "-onlytextures", MapPath("start")}), 0);
    // The first run saved in place and lowered the name, so the capital has to be put back;
    // otherwise the second run would report a fine map and show nothing about where it saves.
    WriteBspFixture(MapPath("start.bsp"), FixtureWithTextures({"Wall"}));
    EXPECT_EQ(RunZonec({"-onlytextures", MapPath("start")}), 0);
    // start.bsp still holds "Wall" here, because the second run wrote to start_fix.bsp. A
    // remembered -onlytextures would therefore print more than the banner.
    EXPECT_EQ(RunZonec({MapPath("start")}), 0);
    const std::string writing = "onlytextures = true\nmap has 1 capitals. Writing... ";
    EXPECT_EQ(capture.Finish(), kBanner + writing + MapPath("start.bsp") + "\n" + kBanner +
                                    writing + MapPath("start_fix.bsp") + "\n" + kBanner);
    EXPECT_EQ(FolderEntries(root + "/maps"), (std::set<std::string>{"start.bsp", "start_fix.bsp"}));
    ResetBspTables(compiled_map);
    ResetPaths();
    ResetThreadCount();
}

}  // namespace
