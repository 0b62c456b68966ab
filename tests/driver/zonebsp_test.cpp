// The zonebsp command end to end: every example compiles and passes zoneinfo -check, the sealed
// room's areas, clusters and portal file, the leak trace, stale outputs, thread counts and the
// switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "driver/command_line.h"
#include "mapfile/bspfile.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each name is used as the stem of the example's map file, as the argument given to zonebsp and as
// the stem of the files it writes, so an entry must match a file in the examples folder. "leak" is
// treated specially by name in the test that loops over this list.
const char* const kExamples[] = {"room", "leak",     "two_rooms", "furnished",
                                 "door", "rotating", "room220"};

// gtest builds a new fixture object for each test, so each one compiles its own copies of the
// examples in its own folder. Files written by one test can't satisfy the checks of another, and a
// test may overwrite a map without touching the source tree.
class ZonebspCompileTest : public ::testing::Test {
protected:
    // copy_file without options throws when the target exists, so this relies on the scratch
    // folder holding none of these maps yet.
    void SetUp() override {
        for (const char* name : kExamples) {
            std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map",
                                       dir.File(std::string(name) + ".map"));
        }
    }
    // Starts a separate process for each call, so tables left in memory by one compile can't reach
    // the next. Only the files in the scratch folder carry over between calls of one test.
    ToolRun Zonebsp(const std::vector<std::string>& arguments) {
        return RunTool("zonebsp", arguments, dir.path());
    }
    // Takes the map's name without an extension and reads the compiled map from the scratch
    // folder, so a compile of that map must come first.
    ToolRun Check(const std::string& name) {
        return RunTool("zoneinfo", {"-check", name + ".bsp"}, dir.path());
    }
    ScratchDir dir;
};

// The portal file as numbers: clusters, portal lines and, per line, point count and clusters.
struct PortalFile {
    // Stays false on each early return of the parser, when the counts and lines may be only partly
    // filled. Test it before using the other fields.
    bool valid = false;
    int clusters = 0;
    int portals = 0;
    // One entry per portal line, always of three numbers: the point count, then the two clusters
    // the portal joins.
    std::vector<std::vector<int>> lines;
};

// Reads the magic line, the two counts and then one line per portal. The result is valid only if
// each portal line has as many points as it announces and the number of lines equals the portal
// count of the header.
PortalFile ParsePortalFile(const std::string& text) {
    PortalFile file;
    std::istringstream in(text);
    std::string magic;
    if (!std::getline(in, magic) || magic != "PRT1") {
        return file;
    }
    in >> file.clusters >> file.portals;
    std::string line;
    // The extraction above stops before the newline that ends the portal count. Without this read
    // the loop would take that empty rest as a portal line of 0 points and 0 parentheses, and a
    // file of 4 portals would yield 5 lines and be rejected.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int points = 0;
        int a = 0;
        int b = 0;
        fields >> points >> a >> b;
        int parens = 0;
        // Each point is written in parentheses of its own, so counting the opening ones counts the
        // points without parsing coordinates. A line that starts "4 0 1" must hold four of them.
        for (char ch : line) {
            parens += (ch == '(');
        }
        if (parens != points) {
            return file;
        }
        file.lines.push_back({points, a, b});
    }
    file.valid = static_cast<int>(file.lines.size()) == file.portals;
    return file;
}

TEST_F(ZonebspCompileTest, EveryExampleCompilesAndPassesTheCheck) {
    for (const char* name : kExamples) {
        SCOPED_TRACE(name);
        ToolRun run = Zonebsp({name});
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "Writing " + dir.File(std::string(name) + ".bsp") + "\n"))
            << run.output;
        // The last line tells the elapsed time.
        std::string last = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
        // The search for the previous newline starts at size() - 2 to step over the one that ends
        // the output; otherwise the last line would come out empty.
        EXPECT_TRUE(Contains(last, " seconds elapsed\n")) << last;
        ToolRun check = Check(name);
        EXPECT_EQ(check.exit_status, 0) << check.output;
        EXPECT_TRUE(Contains(check.output, "check passed")) << check.output;
        // A sealed map gets a portal file and no trace, a leaking one the reverse, so exactly one
        // of the two files must exist for each example.
        bool leaks = std::string(name) == "leak";
        EXPECT_EQ(FileExists(dir.File(std::string(name) + ".prt")), !leaks);
        EXPECT_EQ(FileExists(dir.File(std::string(name) + ".lin")), leaks);
    }
}

TEST_F(ZonebspCompileTest, SealedRoomHasOneAreaFourClustersAndAValidPortalFile) {
    ToolRun run = Zonebsp({"room"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    PortalFile prt = ParsePortalFile(ReadTextFile(dir.File("room.prt")));
    // An assertion that stops the test, since the counts and lines of a file that failed to parse
    // mean nothing.
    ASSERT_TRUE(prt.valid) << ReadTextFile(dir.File("room.prt"));
    // The room crosses the block planes x = 0 and y = 0: four open leaves, one cluster each,
    // joined by the four portals on those planes.
    EXPECT_EQ(prt.clusters, 4);
    EXPECT_EQ(prt.portals, 4);
    // Each portal is a rectangle, hence four points. Its cluster numbers must lie within the
    // header's count and differ, because a portal joins two separate clusters.
    for (const std::vector<int>& line : prt.lines) {
        EXPECT_EQ(line[0], 4);
        EXPECT_GE(line[1], 0);
        EXPECT_LT(line[1], prt.clusters);
        EXPECT_GE(line[2], 0);
        EXPECT_LT(line[2], prt.clusters);
        EXPECT_NE(line[1], line[2]);
    }

    // The compile ran in another process, so its tables have to be read back from the file.
    // compiled_map is a global that other tests in this process fill too, which is why it is reset
    // before the load.
    ResetBspTables(compiled_map);
    LoadBSPFile(dir.File("room.bsp").c_str(), compiled_map);
    EXPECT_EQ(compiled_map.nummodels, 1);
    EXPECT_EQ(compiled_map.numareas, 2) << "area 0 is reserved; the room is area 1";
    std::set<int> clusters;
    for (int l = 1; l < compiled_map.numleafs; ++l) {
        // Leaves with this contents bit set must have no cluster, written as -1, and they are left
        // out of the area check and the cluster set below.
        if (compiled_map.leafs[l].contents & 1) {
            EXPECT_EQ(compiled_map.leafs[l].cluster, -1) << "leaf " << l;
            continue;
        }
        EXPECT_EQ(compiled_map.leafs[l].area, 1) << "leaf " << l;
        clusters.insert(compiled_map.leafs[l].cluster);
    }
    // Comparing whole sets demands that each of the four numbers is used by some leaf and that no
    // other number occurs, so an open leaf with cluster -1 fails here as well.
    EXPECT_EQ(clusters, (std::set<int>{0, 1, 2, 3}));
}

TEST_F(ZonebspCompileTest, TwoRoomsWithAnAreaPortalDoorAreTwoAreas) {
    ToolRun run = Zonebsp({"two_rooms"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ResetBspTables(compiled_map);
    LoadBSPFile(dir.File("two_rooms.bsp").c_str(), compiled_map);
    // The reserved area 0 and one area for each room.
    EXPECT_EQ(compiled_map.numareas, 3);
    ASSERT_EQ(compiled_map.numareaportals, 3) << "the reserved record and one per side of the door";
    // The two records describe the same door seen from its two areas, so they share one portal
    // number.
    EXPECT_EQ(compiled_map.areaportals[1].portal_number, 1);
    EXPECT_EQ(compiled_map.areaportals[2].portal_number, 1);
    EXPECT_EQ(compiled_map.nummodels, 2) << "the world and the door";
    // The door's entity refers to its brushes by model index. The world is model 0, so the door is
    // "*1".
    EXPECT_TRUE(Contains(std::string(compiled_map.entdata), "\"model\" \"*1\""))
        << compiled_map.entdata;
}

TEST_F(ZonebspCompileTest, LeakWritesATraceEndingAtThePlayerStartAndStillTheMap) {
    ToolRun run = Zonebsp({"leak"});
    // A leak is reported but is not an error: the status stays 0 and the map is still written.
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "**** leaked ****\n")) << run.output;
    EXPECT_TRUE(FileExists(dir.File("leak.bsp")));
    EXPECT_FALSE(FileExists(dir.File("leak.prt")));
    std::string trace = ReadTextFile(dir.File("leak.lin"));
    // Stops the test on a trace too short for the size() - 2 below, which is unsigned and would
    // wrap around for a text of fewer than two characters.
    ASSERT_GT(trace.size(), 2u);
    std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    // The player start's own coordinates, printed with six decimals. The trace runs from the void
    // to the entity, so this point comes last.
    EXPECT_EQ(last, "-128.000000 0.000000 24.000000\n") << trace;
    // The trace starts outside the map's bounds.
    std::istringstream first(trace);
    double x = 0;
    // Extraction stops at the first blank, so this reads only the x of the first point.
    first >> x;
    EXPECT_GT(x, 272.0) << trace;
}

TEST_F(ZonebspCompileTest, LeakTestStopsWithoutACompiledMap) {
    ToolRun run = Zonebsp({"-leaktest", "leak"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // The line naming the leaking entity comes between the two.
    EXPECT_TRUE(Contains(run.output,
                         "**** leaked ****\nentity 1 (info_player_start) at -128 0 24 "
                         "reaches the void; leak trace written to "))
        << run.output;
    // The path printed before the file name depends on the scratch folder, so the text is checked
    // on either side of it.
    EXPECT_TRUE(Contains(run.output, "leak.lin\n--- MAP LEAKED ---\n")) << run.output;
    EXPECT_FALSE(FileExists(dir.File("leak.bsp")));
    EXPECT_TRUE(FileExists(dir.File("leak.lin")));

    // The same switch on a sealed map must not hold back the compiled map.
    ToolRun sealed = Zonebsp({"-leaktest", "room"});
    EXPECT_EQ(sealed.exit_status, 0);
    EXPECT_TRUE(FileExists(dir.File("room.bsp")));
}

// Compiles one map name three times in the same folder: sealed, leaking, sealed. The order
// matters, since each step checks that the file left by the step before it is gone.
TEST_F(ZonebspCompileTest, OutputsOfAnEarlierCompileDoNotOutliveTheirMeaning) {
    ASSERT_EQ(Zonebsp({"room"}).exit_status, 0);
    ASSERT_TRUE(FileExists(dir.File("room.prt")));
    // The room now leaks: its portal file goes, a trace comes.
    WriteTextFile(dir.File("room.map"), ReadTextFile(dir.File("leak.map")));
    ASSERT_EQ(Zonebsp({"room"}).exit_status, 0);
    EXPECT_FALSE(FileExists(dir.File("room.prt")));
    EXPECT_TRUE(FileExists(dir.File("room.lin")));
    // Sealed again: the trace goes.
    std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/room.map",
                               dir.File("room.map"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Zonebsp({"room"}).exit_status, 0);
    EXPECT_TRUE(FileExists(dir.File("room.prt")));
    EXPECT_FALSE(FileExists(dir.File("room.lin")));
}

TEST_F(ZonebspCompileTest, OneThreadAndManyThreadsWriteIdenticalFiles) {
    WriteTextFile(dir.File("grid.map"), ManyBlocksMapText());
    for (const char* name : {"grid", "furnished", "two_rooms"}) {
        SCOPED_TRACE(name);
        std::string bsp[3];
        std::string prt[3];
        // 128, as an editor passes a big workstation's processor count, runs on 64.
        const char* counts[3] = {"1", "16", "128"};
        // The runs write to the same file names, so each result is read into memory before the
        // next run replaces it.
        for (int run = 0; run < 3; ++run) {
            ToolRun result = Zonebsp({"-threads", counts[run], name});
            ASSERT_EQ(result.exit_status, 0) << result.output;
            bsp[run] = ReadFileBytes(dir.File(std::string(name) + ".bsp"));
            prt[run] = ReadFileBytes(dir.File(std::string(name) + ".prt"));
        }
        // Empty contents would compare equal and let the comparisons below pass without proving
        // anything.
        ASSERT_FALSE(bsp[0].empty());
        for (int run = 1; run < 3; ++run) {
            SCOPED_TRACE(counts[run]);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files into the
            // failure message.
            EXPECT_TRUE(bsp[0] == bsp[run]) << "compiled maps differ";
            EXPECT_TRUE(prt[0] == prt[run]) << "portal files differ";
        }
        // The file on disk is the one from the last run, at 128.
        EXPECT_EQ(Check(name).exit_status, 0);
    }
}

// What a run printed without the lines that may differ between runs: the thread count and the
// elapsed seconds (of the whole run and of the block progress).
std::string PrintedWithoutTimes(const std::string& output) {
    std::istringstream in(output);
    std::string kept;
    std::string line;
    while (std::getline(in, line)) {
        if (Contains(line, " threads") || Contains(line, " seconds elapsed"))
            continue;
        // Cuts a progress line such as "0...2...5...7... (3)" down to "0...2...5...7...", so the
        // progress itself is still compared. Other lines that end in a parenthesis are cut at
        // their last " (" too. An empty line never reaches back(), as the search fails first.
        const size_t progress_end = line.rfind(" (");
        if (progress_end != std::string::npos && line.back() == ')')
            line.erase(progress_end);
        kept += line + "\n";
    }
    return kept;
}

TEST_F(ZonebspCompileTest, PrintedReportIsTheSameAtEveryThreadCount) {
    // Small boxes in several blocks count as microbrushes with -micro 1000, so each block's
    // report carries a warning that repeats, and the second pass repeats them all.
    std::string boxes;
    // Six boxes along the diagonal, each 8 units wide. For b = -3 the box runs from -2372 to
    // -2364, inside the block from -3072 to -2048, so no box crosses a multiple of 1024.
    for (int b = -3; b <= 2; b += 1)
        boxes += BoxBrush({b * 1024 + 700, b * 1024 + 700, 0}, {b * 1024 + 708, b * 1024 + 708, 8});
    std::string map = ManyBlocksMapText();
    const std::string world = "\"worldspawn\"\n";
    // Inserted right after the classname line of worldspawn, so the boxes become brushes of the
    // world and not of a later entity.
    map.insert(map.find(world) + world.size(), boxes);
    WriteTextFile(dir.File("grid.map"), map);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-v"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::string printed[3];
        const char* counts[3] = {"1", "4", "16"};
        for (int run = 0; run < 3; ++run) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-micro", "1000", "-threads", counts[run], "grid"});
            ToolRun result = Zonebsp(arguments);
            ASSERT_EQ(result.exit_status, 0) << result.output;
            printed[run] = PrintedWithoutTimes(result.output);
        }
        // With both runs equal to the one at a single thread, the checks on printed[0] below speak
        // for all three.
        EXPECT_EQ(printed[1], printed[0]);
        EXPECT_EQ(printed[2], printed[0]);
        EXPECT_EQ(CountLines(printed[0], "WARNING: microbrush: 7 more not shown"), 1) << printed[0];
        if (!options.empty()) {
            // One banner for each of the two world passes.
            EXPECT_EQ(CountLines(printed[0], "############### block -3,-3 ###############"), 2);
            // Every block holds brushes, so a build report of no leaves is a count not kept.
            EXPECT_FALSE(Contains(printed[0], "    0 leafs\n")) << printed[0];
        }
    }
}

// A quiet compile builds the second world pass from the first pass's carves, a verbose one
// carves again (the carve reports what it does): both write the same files, at one thread and at
// several. The furnished room has hint, detail and water brushes; the grid spreads over blocks.
TEST_F(ZonebspCompileTest, VerboseAndQuietCompilesWriteTheSameFiles) {
    WriteTextFile(dir.File("grid.map"), ManyBlocksMapText());
    for (const char* name : {"furnished", "two_rooms", "grid"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(name) + " at " + threads + " threads");
            // First index: 0 quiet, 1 verbose. Second index: 0 the compiled map, 1 the portal
            // file.
            std::string written[2][2];
            for (int verbose = 0; verbose < 2; ++verbose) {
                std::vector<std::string> arguments = {"-threads", threads, name};
                if (verbose)
                    arguments.insert(arguments.begin(), "-v");
                ToolRun run = Zonebsp(arguments);
                ASSERT_EQ(run.exit_status, 0) << run.output;
                written[verbose][0] = ReadFileBytes(dir.File(std::string(name) + ".bsp"));
                written[verbose][1] = ReadFileBytes(dir.File(std::string(name) + ".prt"));
            }
            ASSERT_FALSE(written[0][0].empty());
            ASSERT_FALSE(written[0][1].empty());
            EXPECT_TRUE(written[1][0] == written[0][0]) << "the compiled maps differ";
            EXPECT_TRUE(written[1][1] == written[0][1]) << "the portal files differ";
        }
    }
}

TEST_F(ZonebspCompileTest, VerboseRunPrintsTheStageBanners) {
    ToolRun run = Zonebsp({"-v", "-threads", "2", "room"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    // Only the presence of each line is checked, not the order in which they appear.
    for (const char* line :
         {"2 threads\n", "############### model 0 ###############\n", "--- BrushBSP ---\n",
          "--- FloodEntities ---\n", "--- FillOutside ---\n", "--- MakeFaces ---\n",
          "---- snap verts ----\n", "---- tjunc ----\n", "--- WriteBSP ---\n",
          "--- WritePortalFile ---\n"}) {
        EXPECT_TRUE(Contains(run.output, line)) << line << run.output;
    }
    ToolRun quiet = Zonebsp({"room"});
    // The quiet run keeps the block progress. The text stops at the parenthesis because the
    // seconds after it vary.
    EXPECT_TRUE(Contains(quiet.output, "0...2...5...7... (")) << "block progress" << quiet.output;
    EXPECT_FALSE(Contains(quiet.output, "--- MakeFaces ---"));
}

TEST_F(ZonebspCompileTest, SwitchesChangeWhatIsWritten) {
    // Compiles the furnished example with the given arguments and returns its counts in a fixed
    // order: 0 faces, 1 edges, 2 vertices, 3 nodes. The numbers are copied out because the next
    // call overwrites both the file and compiled_map.
    auto table_counts = [&](const std::vector<std::string>& arguments) {
        ToolRun run = Zonebsp(arguments);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        ResetBspTables(compiled_map);
        LoadBSPFile(dir.File("furnished.bsp").c_str(), compiled_map);
        return std::vector<int>{compiled_map.numfaces, compiled_map.numedges,
                                compiled_map.numvertexes, compiled_map.numnodes};
    };
    std::vector<int> normal = table_counts({"furnished"});
    std::vector<int> unsubdivided = table_counts({"-nosubdiv", "furnished"});
    EXPECT_LT(unsubdivided[0], normal[0]) << "fewer faces without subdivision";
    std::vector<int> coarse = table_counts({"-subdiv", "1000", "furnished"});
    EXPECT_LT(coarse[0], normal[0]);
    std::vector<int> unshared = table_counts({"-noshare", "furnished"});
    // Sharing affects only how faces refer to edges, so the face count must not move while the
    // edge count grows.
    EXPECT_EQ(unshared[0], normal[0]);
    EXPECT_GT(unshared[1], normal[1]) << "more edges without sharing";
    std::vector<int> unwelded = table_counts({"-noweld", "furnished"});
    EXPECT_GT(unwelded[2], normal[2]) << "more vertices without welding";
    std::vector<int> unpruned = table_counts({"-noprune", "furnished"});
    EXPECT_GT(unpruned[3], normal[3]) << "more nodes without pruning";

    ToolRun gl = Zonebsp({"-glview", "room"});
    EXPECT_EQ(gl.exit_status, 0) << gl.output;
    EXPECT_TRUE(FileExists(dir.File("room.gl"))) << gl.output;
    // The prefix goes straight in front of the map's name, so "views/top_" and "room" give
    // views/top_room.gl. The folder part is created here before the run.
    std::filesystem::create_directory(dir.File("views"));
    ToolRun prefixed = Zonebsp({"-glview", "-glprefix", "views/top_", "room"});
    EXPECT_EQ(prefixed.exit_status, 0) << prefixed.output;
    EXPECT_TRUE(FileExists(dir.File("views/top_room.gl"))) << prefixed.output;

    // The four numbers limit the compile to block 0,0. The room also reaches into the blocks at
    // -1, so the missing banner for them shows that the limit took effect.
    ToolRun blocks = Zonebsp({"-v", "-blocks", "0", "0", "0", "0", "room"});
    EXPECT_EQ(blocks.exit_status, 0) << blocks.output;
    EXPECT_TRUE(Contains(blocks.output, "############### block  0, 0 ###############\n"));
    EXPECT_FALSE(Contains(blocks.output, "############### block -1,"));
}

}  // namespace
