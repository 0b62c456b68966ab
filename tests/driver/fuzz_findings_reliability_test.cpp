// Regression tests of the faults the fuzz targets found, one per fault, each with the input that
// showed it (inline), cut down to what matters.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/images.h"
#include "driver/reset_all.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/reliability_fixtures.h"
#include "support/test_support.h"
#include "views/map_check.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FuzzFindingTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAllState(); }
    void TearDown() override { ResetAllState(); }
};

bool HasProblem(const MapCheckResult& result, const std::string& line) {
    for (const std::string& problem : result.problems) {
        if (problem == line) {
            return true;
        }
    }
    return false;
}

// The check printed the last index of a run as first + count - 1 in int, which overflowed for
// the counts of a hostile file (undefined behaviour; a wrong number in the message).
TEST_F(FuzzFindingTest, CheckMessagesOfHostileRunsGiveTheirTrueLastIndex) {
    struct Case {
        std::function<void()> hostile;
        std::string line;
    };
    const Case cases[] = {
        {[] {
             compiled_map.nummodels = 1;
             compiled_map.models[0].head_node = -1;
             compiled_map.models[0].first_face = INT_MAX;
             compiled_map.models[0].face_count = 2;
         },
         "model 0: faces 2147483647 to 2147483648 outside the 0 faces"},
        {[] {
             compiled_map.nummodels = 1;
             compiled_map.numnodes = 1;
             compiled_map.numfaces = 1;
             compiled_map.models[0].first_face = INT_MIN + 1;
             compiled_map.models[0].face_count = INT_MIN + 1;
             compiled_map.nodes[0].face_count = 1;
         },
         "node 0: faces 0 to 0 are not faces of model 0"},
        {[] {
             compiled_map.numfaces = 1;
             compiled_map.faces[0].first_edge = INT_MAX;
             compiled_map.faces[0].edge_count = 3;
         },
         "face 0: surfedges 2147483647 to 2147483649 outside the 0 surfedges"},
        {[] {
             compiled_map.numbrushes = 1;
             compiled_map.brushes[0].first_side = INT_MIN;
             compiled_map.brushes[0].side_count = -1;
         },
         "brush 0: sides -2147483648 to -2147483650 outside the 0 brush sides"},
        {[] {
             compiled_map.numareas = 1;
             compiled_map.areas[0].first_area_portal = INT_MIN;
             compiled_map.areas[0].area_portal_count = -1;
         },
         "area 0: area portals -2147483648 to -2147483650 outside the 0 area portals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetAllState();
        c.hostile();
        EXPECT_TRUE(HasProblem(CheckCompiledMap(compiled_map), c.line));
    }
}

// An unquoted token may hold a double quote; written back inside quotes it read as other pairs,
// so the compiled map's entity text changed silently. Found as: {"origin"0"05 2" ""}.
TEST_F(FuzzFindingTest, APairHoldingADoubleQuoteIsRefusedInsteadOfWrittenAsOtherPairs) {
    const std::string text = "{\n\"origin\" 0\"05\n}\n";
    std::memcpy(compiled_map.entdata, text.c_str(), text.size() + 1);
    compiled_map.entdata_size = static_cast<int>(text.size()) + 1;
    ParseEntityText(compiled_map);
    ASSERT_EQ(compiled_map.num_entities, 1);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[0], "origin"), "0\"05");
    EXPECT_FATAL(WriteEntityText(compiled_map),
                 "WriteEntityText: entity 0: a key or value holds a double quote (origin = 0\"05)");
}

// A quoted key "}\n" is no "}" while parsing, but "}" once trimmed: written back it ended the
// entity, and the rest read as another one. Found as: {"} ot" ... "classname" "" "}\n"{ }.
// "$include" the same way would name a file to open.
TEST_F(FuzzFindingTest, PairsThatWouldReadBackAsTokensAreRefused) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\n\"}\n\"{\n}\n", "WriteEntityText: entity 0: the pair (} = {) would not read back"},
        {"{\n\"$include \" \"x\"\n}\n",
         "WriteEntityText: entity 0: the pair ($include = x) would not read back"},
        {"{\n\"a\" \"$include\t\"\n}\n",
         "WriteEntityText: entity 0: the pair (a = $include) would not read back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetAllState();
        std::memcpy(compiled_map.entdata, c.text.c_str(), c.text.size() + 1);
        compiled_map.entdata_size = static_cast<int>(c.text.size()) + 1;
        ParseEntityText(compiled_map);
        ASSERT_EQ(compiled_map.num_entities, 1);
        EXPECT_FATAL(WriteEntityText(compiled_map), c.message);
    }
}

TEST(FuzzFindingToolTest, AMapSourcePairHoldingADoubleQuoteStopsTheCompileWithoutOutputs) {
    ScratchDir dir;
    WriteTextFile(dir.File("q.map"), SealedRoomMap().insert(1, "\n\"message\" say\"hi"));
    ToolRun run = RunTool("zonebsp", {"q"}, dir.path());
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output,
                         "\n************ ERROR ************\nWriteEntityText: entity 0: a "
                         "key or value holds a double quote (message = say\"hi)\n"))
        << run.output;
    EXPECT_FALSE(FileExists(dir.File("q.bsp")));
}

// A BMHD chunk after the BODY replaced the picture's size after its pixels were decoded: the
// caller, reading lbm_header.width x height bytes, read past the one-byte buffer.
TEST_F(FuzzFindingTest, AnLbmHeaderAfterThePicturesBodyIsRefused) {
    const unsigned char bytes[] = {'F', 'O', 'R', 'M', 0, 0, 0, 70, 'P', 'B', 'M', ' ',
                                   // BMHD: 1 x 1 pixels, 8 planes, no compression.
                                   'B', 'M', 'H', 'D', 0, 0, 0, 20, 0, 1, 0, 1, 0, 0, 0, 0, 8, 0, 0,
                                   0, 0, 0, 1, 1, 0, 1, 0, 1,
                                   // BODY: the one pixel and its pad byte.
                                   'B', 'O', 'D', 'Y', 0, 0, 0, 1, 7, 0,
                                   // BMHD again: 5 x 4 pixels.
                                   'B', 'M', 'H', 'D', 0, 0, 0, 20, 0, 5, 0, 4, 0, 0, 0, 0, 8, 0, 0,
                                   0, 0, 0, 1, 1, 0, 5, 0, 4};
    ScratchDir dir;
    std::string path = dir.File("late_header.lbm");
    WriteTextFile(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    uint8_t* pixels = nullptr;
    EXPECT_FATAL(LoadLbmImage(path.c_str(), &pixels, nullptr),
                 "LBM file " + path + " has a BMHD chunk after its BODY chunk");
    EXPECT_EQ(pixels, nullptr);
}

// The name after "$include" was read as a token that could itself be "$include", one recursion
// per token before any file opened: a line of 200000 of them overflowed the stack (SIGSEGV).
TEST(FuzzFindingToolTest, AnIncludeNameIsAFileNameNeverAnotherInclude) {
    ScratchDir dir;
    std::string line;
    for (int i = 0; i < 200000; ++i) {
        line += "$include ";
    }
    WriteTextFile(dir.File("deep.map"), line + "room.map\n");
    ToolRun run = RunTool("zonebsp", {"deep"}, dir.path(), 120);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Contains(run.output, "\n************ ERROR ************\nError opening $include: "))
        << run.output.substr(0, 2000);
    // A file of that name is included as any other.
    WriteTextFile(dir.File("$include"), SealedRoomMap());
    WriteTextFile(dir.File("named.map"), "$include $include\n");
    ToolRun named = RunTool("zonebsp", {"named"}, dir.path(), 120);
    EXPECT_EQ(named.exit_status, 0) << named.output.substr(0, 2000);
}

}  // namespace
