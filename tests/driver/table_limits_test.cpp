// Every table limit of the loader and of the compiled map that a map source can reach stops
// zonebsp with the limit's message and status 1, and leaves no output and no temporary file
// behind. The maps are generated here, each just past its limit.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/reliability_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr int kSeconds = 300;
const char kBanner[] = "\n************ ERROR ************\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Room() {
    return RoomShellBrushes({-512, -512, 0}, {512, 512, 256});
}

std::string Start() {
    return PointEntityText("info_player_start", {0, 0, 24});
}

// Unit boxes on a diagonal, each with six planes of its own: two planes of the table per box
// side (a plane and its opposite), so 32768 plane pairs are used up after 5462 boxes.
std::string BoxesWithPlanesOfTheirOwn(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        int at = 2 * k - 4000;
        text += BoxBrush({at, at, at}, {at + 1, at + 1, at + 1});
    }
    return text;
}

// The same box again and again: brushes without any new plane.
std::string SameBox(int count, const std::string& box = BoxBrush({0, 0, 0}, {8, 8, 8})) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += box;
    }
    return text;
}

// A box with a seventh side, the plane x + y = 2000 far outside it: seven side entries per brush.
std::string BoxWithAnExtraSide() {
    std::string box = BoxBrush({0, 0, 0}, {8, 8, 8});
    return box.substr(0, box.size() - 2) +
           SideLine({1000, 1000, 64}, {1000, 1000, 0}, {1064, 936, 0}, "stone") + "}\n";
}

// Boxes whose sides name textures t0, t1, ... in turn.
std::string BoxesWithTextures(int textures) {
    std::string text;
    int t = 0;
    for (int k = 0; t < textures; ++k) {
        std::string sides;
        for (int s = 0; s < 6; ++s) {
            sides += AxialSide(s / 2, s % 2 ? 1 : -1, s % 2 ? 8 * k + 4 : 8 * k,
                               "t" + std::to_string(t++));
        }
        text += "{\n" + sides + "}\n";
    }
    return text;
}

// Boxes whose sides are shifted by 0, 1, 2, ... texels: one texinfo record per side.
std::string BoxesWithShifts(int records) {
    std::string text;
    int shift = 0;
    for (int k = 0; shift < records; ++k) {
        std::string sides;
        for (int s = 0; s < 6; ++s) {
            sides += AxialSide(s / 2, s % 2 ? 1 : -1, s % 2 ? 8 : 0, "stone",
                               std::to_string(shift++) + " 0 0 1 1");
        }
        text += "{\n" + sides + "}\n";
    }
    return text;
}

std::string EmptyEntities(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "{\n}\n";
    }
    return text;
}

std::string SwitchedLights(int names) {
    std::string text;
    for (int k = 0; k < names; ++k) {
        text += PointEntityText("light", {k, 0, 64},
                                "\"targetname\" \"lamp" + std::to_string(k) + "\"\n");
    }
    return text;
}

// A corridor of cells along x, 24 units each, every two neighbours parted by an area portal
// that fills the corridor: one area per cell.
std::string CorridorOfAreas(int cells) {
    const int width = 24;
    const int low = -width * cells / 2;
    const int high = low + width * cells;
    std::string map = WorldText(RoomShellBrushes({low, 0, 0}, {high, 32, 32}));
    for (int k = 1; k < cells; ++k) {
        int x = low + k * width;
        map += EntityText("\"classname\" \"func_areaportal\"\n" +
                          BoxBrush({x - 2, 0, 0}, {x + 2, 32, 32}));
    }
    return map + PointEntityText("info_player_start", {low + 12, 16, 16});
}

// Brush entities of one small box each: one model per entity besides the world.
std::string BrushEntities(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        int x = -480 + 30 * (k % 32);
        int y = -480 + 30 * (k / 32);
        text +=
            EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({x, y, 0}, {x + 8, y + 8, 8}));
    }
    return text;
}

// A room whose floor is under water, so the water's surface is a face on both of its sides;
// with a small subdivision size the faces' edges run out before their vertices.
std::string FloodedRoom(int half_width) {
    return WorldText(
               RoomShellBrushes({-half_width, -half_width, 0}, {half_width, half_width, 256}) +
               BoxBrush({-half_width, -half_width, 0}, {half_width, half_width, 32}, "water",
                        "0 0 0 1 1 8 0 0")) +
           PointEntityText("info_player_start", {0, 0, 100});
}

struct Limit {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    const char* message;
};

void PrintTo(const Limit& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Limit> Limits() {
    return {
        {"Planes",
         WorldText(BoxesWithPlanesOfTheirOwn(5470)) + Start(),
         {},
         "MAX_MAP_PLANES: the map needs more than 65536 planes"},
        {"Brushes",
         WorldText(SameBox(8193)) + Start(),
         {},
         "nummapbrushes == MAX_MAP_BRUSHES: the map needs more than 8192 brushes"},
        {"Entities",
         WorldText(Room()) + EmptyEntities(2048),
         {},
         "num_entities == MAX_MAP_ENTITIES: the map needs more than 2048 entities"},
        {"BrushSides",
         WorldText(SameBox(7100, BoxWithAnExtraSide())) + Start(),
         {},
         "MAX_MAP_BRUSHSIDES: the map needs more than 49152 brush sides"},
        {"Textures",
         WorldText(BoxesWithTextures(1025)) + Start(),
         {},
         "MAX_MAP_TEXTURES: the map needs more than 1024 textures"},
        {"Texinfo",
         WorldText(BoxesWithShifts(8193)) + Start(),
         {},
         "MAX_MAP_TEXINFO: the map needs more than 8192 texture infos"},
        {"EntityText",
         SealedRoomMap(OverlongEntityText()),
         {},
         "Entity text too long: the map needs more than 262144 bytes of entity text"},
        {"SwitchedLights",
         WorldText(Room()) + Start() + SwitchedLights(33),
         {},
         "stylenum == MAX_SWITCHED_LIGHTS: the map needs more than 32 switched light names"},
        {"Areas", CorridorOfAreas(257), {}, "MAX_MAP_AREAS: the map needs more than 256 areas"},
        {"Models",
         WorldText(Room()) + Start() + BrushEntities(1024),
         {},
         "MAX_MAP_MODELS: the map needs more than 1024 models"},
        // Faces cut to 8 units make a vertex every 8 units of the floor and ceiling.
        {"Vertices",
         WorldText(RoomShellBrushes({-1024, -1024, 0}, {1024, 1024, 64})) + Start(),
         {"-subdiv", "24"},
         "numvertexes == MAX_MAP_VERTS: the map needs more than 65536 vertices"},
        {"Edges",
         FloodedRoom(512),
         {"-subdiv", "24"},
         "numedges == MAX_MAP_EDGES: the map needs more than 128000 edges"},
    };
}

class TableLimitTest : public ::testing::TestWithParam<Limit> {};

TEST_P(TableLimitTest, StopsWithTheLimitsMessageAndLeavesNothingBehind) {
    const Limit& c = GetParam();
    ScratchDir dir;
    WriteTextFile(dir.File("big.map"), c.text);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("big");
    ToolRun run = RunTool("zonebsp", arguments, dir.path(), kSeconds);
    EXPECT_EQ(run.exit_status, 1) << run.output.substr(
        run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    EXPECT_TRUE(Contains(run.output, std::string(kBanner) + c.message + "\n"))
        << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    std::map<std::string, std::string> files = FolderContents(dir.path());
    files.erase("big.map");
    EXPECT_TRUE(files.empty()) << files.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(LoaderAndCompiledMap, TableLimitTest, ::testing::ValuesIn(Limits()),
                         [](const ::testing::TestParamInfo<Limit>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
