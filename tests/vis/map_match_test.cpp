// A portal file must belong to its compiled map: the refusals, the map left untouched by them,
// and the portal files of real compiles that must pass.
#include "vis/map_match.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"
#include "vis/vis_command.h"
#include "vis_fixtures.h"

namespace {

const std::vector<std::string> kCorridor = {"################", "#S.............#",
                                            "################"};
const std::vector<std::string> kCorner = {"##########", "#S.......#", "########.#", "########.#",
                                          "##########"};

// Compiles without seeing; source_name is left at dir/name.
void CompileOnly(const std::string& dir, const std::string& name, const std::string& text) {
    ResetWholeCompile();
    CompileMapText(dir, name, text);
}

// Runs zonevis on dir/name in-process; the fatal message, or "<no fatal error>".
std::string SeeMessage(const std::string& dir, const std::string& name) {
    return FATAL_MESSAGE_OF(SeeCompiledMap(dir, name));
}

// The portal file with each line passed through edit (line numbers from 1).
std::string EditLines(const std::string& text, std::string (*edit)(int, const std::string&)) {
    std::istringstream in(text);
    std::string line;
    std::string out;
    for (int number = 1; std::getline(in, line); number++)
        out += edit(number, line) + "\n";
    return out;
}

bool HasPrefix(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(MatchPortalsToMap, APortalFileOfAnotherMapIsRefusedAndTheMapKeptAsItWas) {
    ScratchDir dir;
    CompileOnly(dir.path(), "corner", FloorPlanMap(kCorner));
    CompileOnly(dir.path(), "corridor", FloorPlanMap(kCorridor));
    std::string map_before = ReadFileBytes(dir.File("corridor.bsp"));
    WriteTextFile(dir.File("corridor.prt"), ReadFileBytes(dir.File("corner.prt")));

    std::string message = SeeMessage(dir.path(), "corridor");
    EXPECT_TRUE(message.find("belongs to another map") != std::string::npos) << message;
    EXPECT_TRUE(ReadFileBytes(dir.File("corridor.bsp")) == map_before);
}

struct EditCase {
    const char* what;
    std::string (*edit)(int, const std::string&);
    const char* message_start;  // after the portal file's path
};

class EditedPortalFile : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditedPortalFile, IsRefused) {
    ScratchDir dir;
    CompileOnly(dir.path(), "corridor", FloorPlanMap(kCorridor));
    std::string map_before = ReadFileBytes(dir.File("corridor.bsp"));
    std::string portals = ReadFileBytes(dir.File("corridor.prt"));
    WriteTextFile(dir.File("corridor.prt"), EditLines(portals, GetParam().edit));

    std::string message = SeeMessage(dir.path(), "corridor");
    EXPECT_TRUE(HasPrefix(message, dir.File("corridor.prt") + GetParam().message_start)) << message;
    EXPECT_TRUE(ReadFileBytes(dir.File("corridor.bsp")) == map_before);
}

const EditCase kEdits[] = {
    {"fewer_clusters_than_the_leaves_name",
     [](int number, const std::string& line) {
         // One cluster fewer and no portals: the leaves name a cluster the file lacks.
         if (number == 2)
             return std::to_string(std::stoi(line) - 1);
         if (number == 3)
             return std::string("0");
         return number >= 4 ? std::string() : line;
     },
     " has "},
    {"a_cluster_the_map_does_not_have",
     [](int number, const std::string& line) {
         return number == 2 ? std::to_string(std::stoi(line) + 1) : line;
     },
     " has "},
    {"a_portal_naming_one_of_its_clusters_twice",
     [](int number, const std::string& line) {
         if (number != 4)
             return line;
         std::istringstream in(line);
         int points, a, b;
         in >> points >> a >> b;
         std::string rest;
         std::getline(in, rest);
         return std::to_string(points) + " " + std::to_string(a) + " " + std::to_string(a) + rest;
     },
     " line 4: portal 0 between clusters"},
    {"a_portal_moved_off_its_boundary",
     [](int number, const std::string& line) {
         if (number != 4)
             return line;
         // Every corner 512 units along the corridor: the polygon lies inside a cluster.
         std::istringstream in(line);
         int points, a, b;
         in >> points >> a >> b;
         std::string out =
             std::to_string(points) + " " + std::to_string(a) + " " + std::to_string(b) + " ";
         for (int i = 0; i < points; i++) {
             char open, close;
             double x, y, z;
             in >> open >> x >> y >> z >> close;
             out += "(" + std::to_string(x + 512) + " " + std::to_string(y) + " " +
                    std::to_string(z) + " ) ";
         }
         return out;
     },
     " line 4: portal 0 between clusters"},
};

INSTANTIATE_TEST_SUITE_P(Edits, EditedPortalFile, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& edit) {
                             return std::string(edit.param.what);
                         });

TEST(MatchPortalsToMap, TheOrderOfAPortalsTwoClustersInTheFileDoesNotMatter) {
    ScratchDir dir;
    CompileOnly(dir.path(), "corner", FloorPlanMap(kCorner));
    std::string portals = ReadFileBytes(dir.File("corner.prt"));
    ASSERT_EQ(SeeMessage(dir.path(), "corner"), "<no fatal error>");
    std::string as_written = ReadFileBytes(dir.File("corner.bsp"));

    WriteTextFile(dir.File("corner.prt"),
                  EditLines(portals, [](int number, const std::string& line) {
                      if (number < 4)
                          return line;
                      std::istringstream in(line);
                      int points, a, b;
                      in >> points >> a >> b;
                      std::string rest;
                      std::getline(in, rest);
                      return std::to_string(points) + " " + std::to_string(b) + " " +
                             std::to_string(a) + rest;
                  }));
    ASSERT_EQ(SeeMessage(dir.path(), "corner"), "<no fatal error>");
    EXPECT_TRUE(ReadFileBytes(dir.File("corner.bsp")) == as_written);
}

// A detail brush across one corridor of a loop, where two blocks meet, covers the portal between
// their clusters with solid leaves on both faces; the portal still belongs to the map, and detail
// hides nothing.
TEST(MatchPortalsToMap, APortalCoveredBySolidDetailOnBothFacesBelongsToTheMap) {
    ScratchDir dir;
    std::string text = FloorPlanMap({"################", "#S.............#", "#.############.#",
                                     "#..............#", "################"});
    const std::string detail = "0 0 0 1 1 134217729 0 0";  // detail and solid
    std::string crate = BoxBrush({1000, 256, 0}, {1048, 512, PLAN_HEIGHT}, "crate", detail);
    text.insert(text.find("}\n") + 2, crate);  // into the world, after its first brush
    ASSERT_EQ(FATAL_MESSAGE_OF(CompileAndSee(dir.path(), "crate", text)), "<no fatal error>");
    EXPECT_TRUE(PointSees(CellCentre(1, 1), CellCentre(14, 1)));
}

}  // namespace
