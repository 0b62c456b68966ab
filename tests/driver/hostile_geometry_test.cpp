// Hostile map sources through the real zonebsp: odd geometry, absurd numbers, files that are no
// map source at all, include chains. Each one compiles (status 0, with the warning that says what
// is odd) or stops cleanly (status 1, the error banner and its message, no compiled map), and
// never crashes or hangs.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/reliability_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr int kSeconds = 120;  // far above any of these compiles, even under the sanitizers
const char kBanner[] = "\n************ ERROR ************\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Start(IntPoint at = {0, 0, 24}) {
    return PointEntityText("info_player_start", at);
}

std::string Room() {
    return RoomShellBrushes({-256, -256, 0}, {256, 256, 256});
}

// A world of the room and the extra brushes, and a player start in the room.
std::string RoomWith(const std::string& brushes, const std::string& entities = "") {
    return WorldText(Room() + brushes) + Start() + entities;
}

// A triangular prism of half a cubic unit: one corner of a unit cube cut off diagonally.
std::string HalfUnitPrism() {
    return "{\n" + AxialSide(0, -1, -100) + AxialSide(1, -1, -100) + AxialSide(2, -1, 0) +
           AxialSide(2, 1, 1) + SideLine({-100, -99, 0}, {-99, -100, 0}, {-99, -100, 1}, "stone") +
           "}\n";
}

std::string OverlappingBoxes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += BoxBrush({-10 - i % 7, -10 - i % 5, 0}, {10 + i % 3, 10 + i % 11, 20 + i % 13});
    }
    return text;
}

// Every side faces into the brush: no point lies behind all of its planes.
std::string InsideOutBox() {
    return "{\n" + AxialSide(0, 1, 0) + AxialSide(0, -1, 64) + AxialSide(1, 1, 0) +
           AxialSide(1, -1, 64) + AxialSide(2, 1, 0) + AxialSide(2, -1, 64) + "}\n";
}

// Two sides only: the brush is not closed.
std::string OpenBrush() {
    return "{\n" + AxialSide(0, -1, 0) + AxialSide(2, -1, -16) + "}\n";
}

std::string Garbage(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

struct Hostile {
    const char* name;
    std::string text;
    int status;
    std::string expected;  // status 0: a line of the output; status 1: the fatal message
};

void PrintTo(const Hostile& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Hostile> HostileMaps() {
    return {
        {"Microbrush", RoomWith(HalfUnitPrism()), 0, "WARNING: entity 0, brush 6: microbrush\n"},
        {"SliverOneUnitThick", RoomWith(BoxBrush({-200, 0, 0}, {200, 1, 100})), 0, "Writing "},
        {"BrushesPastTheWorldsEdge",
         RoomWith(BoxBrush({4000, 0, 0}, {5000, 64, 64}) + BoxBrush({5000, 0, 0}, {5100, 64, 64})),
         0,
         "entity 0, brush 7, line 59: bounds out of range (the brush spans 5000 0 0 to 5100 64 64;"
         " a compiled map holds only -4096 to 4096)\n"},
        {"BrushEntityEntirelyPastTheEdge",
         RoomWith("", EntityText("\"classname\" \"func_wall\"\n" +
                                 BoxBrush({5000, 0, 0}, {5064, 64, 64}))),
         0,
         "entity 2, brush 0, line 58: bounds out of range (the brush spans 5000 0 0 to 5064 64 64;"
         " a compiled map holds only -4096 to 4096)\n"},
        {"FourHundredBrushesOverlappingAtOneSpot", RoomWith(OverlappingBoxes(400)), 0, "Writing "},
        {"WorldWallAcrossTheGridEdge",
         WorldText(RoomShellBrushes({3700, -200, 0}, {4090, 200, 200})) + Start({3900, 0, 24}), 0,
         "Writing "},
        {"LeakingWorldWithFacesOnTheGridEdge",
         WorldText(RoomShellBrushes({3700, -200, 0}, {4090, 200, 200}) +
                   BoxBrush({4090, -200, 0}, {4096, 200, 200})) +
             Start({3900, 0, 24}),
         1, "HashVec: point outside valid range"},
        {"WorldWallEndingAtTheVertexHashLimit",
         WorldText(RoomShellBrushes({3700, -200, 0}, {4080, 200, 200})) + Start({3900, 0, 24}), 0,
         "Writing "},
        {"BrushEntityAtTheVertexHashLimit", RoomWith("", EntityAtTheVertexHashLimit()), 1,
         "HashVec: point outside valid range"},
        // The world tree's box once took its height from these brushes, past the reach of the
        // outside portals' polygons, and the portalization crashed.
        {"WorldFarBelowTheWorldsHeight",
         WorldText(BoxBrush({-128, -128, -27000}, {128, 128, -26900})) + Start({0, 0, -26950}), 0,
         "entity 0, brush 0, line 3: bounds out of range (the brush spans -128 -128 -27000 to 128 "
         "128 "
         "-26900; a compiled map holds only -4096 to 4096)\nentity 0, brush 0, line 3: no visible "
         "sides on brush\n"},
        {"WorldFarAboveTheWorldsHeight",
         WorldText(BoxBrush({-128, -128, 26900}, {128, 128, 27000})) + Start({0, 0, 26950}), 0,
         "Writing "},
        {"InsideOutBrush", RoomWith(InsideOutBox()), 0,
         "entity 0, brush 6, line 51: no visible sides on brush\n"},
        {"OpenBrush", RoomWith(OpenBrush()), 0,
         "entity 0, brush 6, line 51: bounds out of range (the brush spans 0 -8192 -16 to 8192 "
         "8192 "
         "8192; a compiled map holds only -4096 to 4096)\n"},
        {"CollinearPoints",
         RoomWith("{\n" + SideLine({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, "stone") + "}\n"), 0,
         "Entity 0, Brush 6, line 52: plane with no normal\n"},
        {"IntegersPastInt32",
         RoomWith("{\n( 99999999999999999999 0 64 ) ( -99999999999999999999 0 0 ) ( 1e40 64 0 ) "
                  "stone 99999999999999 -99999999999999 1e50 1e50 -1e50 99999999999 99999999999 "
                  "99999999999\n}\n"),
         1,
         "Entity 0, Brush 6, line 52: coordinate 99999999999999999999 lies outside -65536 to "
         "65536"},
        {"PointsFarApart",
         RoomWith("{\n( 2000000000 0 64 ) ( 2000000000 0 0 ) ( 2000000000 64 0 ) stone 0 0 0 1 1\n"
                  "( -2000000000 64 0 ) ( -2000000000 0 0 ) ( -2000000000 0 64 ) stone 0 0 0 1 1\n"
                  "}\n"),
         1, "Entity 0, Brush 6, line 52: coordinate 2000000000 lies outside -65536 to 65536"},
        {"EntitiesWithAbsurdOrigins",
         RoomWith("", PointEntityText("light", {0, 0, 0})
                              .replace(PointEntityText("light", {0, 0, 0}).find("0 0 0"), 5,
                                       "1e30 -1e30 nan") +
                          EntityText("\"classname\" \"light\"\n\"origin\" \"99999999 0 0\"\n")),
         0, "**** leaked ****\n"},
        // The editor's escape for a double quote: refused while loading, before any output is
        // announced, instead of when the entity text is written.
        {"EscapedQuoteInAValue",
         WorldText(Room()) + Start() +
             EntityText("\"classname\" \"light\"\n\"message\" \"say \\\"hi\\\"\"\n"),
         1,
         "Entity 2, line 58: the value of \"message\" holds \\\" (a double quote): entity text "
         "cannot hold a double quote, remove it in the editor"},
        {"EmptyFile", "", 1, "Nothing to compile: the map has no entities"},
        {"OnlyBracesWithoutSpace", "{}", 1, "Entity 0, line 1: ParseEntity: { not found"},
        {"OneEmptyEntity", "{\n}\n", 1, "Nothing to compile: the world entity has no brushes"},
        {"BinaryGarbage", Garbage(4000), 1, "Entity 0, line 1: ParseEntity: { not found"},
        {"TokenLongerThanTheTokenizerHolds",
         "{\n\"classname\" \"" + std::string(5000, 'x') + "\"\n}\n", 1,
         "Token too large on line 2\n"},
    };
}

class HostileGeometryTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileGeometryTest, CompilesOrStopsCleanly) {
    const Hostile& c = GetParam();
    ScratchDir dir;
    WriteTextFile(dir.File("h.map"), c.text);
    ToolRun run = RunTool("zonebsp", {"h"}, dir.path(), kSeconds);
    ASSERT_EQ(run.exit_status, c.status) << run.output.substr(0, 4000);
    if (c.status == 0) {
        EXPECT_TRUE(Contains(run.output, c.expected)) << run.output.substr(0, 4000);
        EXPECT_TRUE(FileExists(dir.File("h.bsp")));
        return;
    }
    EXPECT_TRUE(Contains(run.output, kBanner + c.expected + "\n")) << run.output.substr(0, 4000);
    EXPECT_FALSE(FileExists(dir.File("h.bsp")));
    EXPECT_FALSE(FileExists(dir.File("h.prt")));
}

INSTANTIATE_TEST_SUITE_P(Maps, HostileGeometryTest, ::testing::ValuesIn(HostileMaps()),
                         [](const ::testing::TestParamInfo<Hostile>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The grid's own message says nothing a map maker can find in the editor; the line before it
// names the face's texture and the corner.
TEST(HostileCompileTest, AFaceOutsideTheVertexGridIsNamedBeforeTheStop) {
    ScratchDir dir;
    WriteTextFile(dir.File("edge.map"),
                  WorldText(RoomShellBrushes({3700, -200, 0}, {4090, 200, 200}) +
                            BoxBrush({4090, -200, 0}, {4096, 200, 200}, "edgewall")) +
                      Start({3900, 0, 24}));
    ToolRun run = RunTool("zonebsp", {"edge"}, dir.path(), kSeconds);
    ASSERT_EQ(run.exit_status, 1) << run.output.substr(0, 4000);
    EXPECT_TRUE(Contains(run.output, "A face with texture edgewall has a corner at (4096 "))
        << run.output.substr(0, 4000);
    EXPECT_TRUE(Contains(run.output,
                         "outside the vertex grid: face corners need x and y from "
                         "-4096 to 4095\n" +
                             std::string(kBanner) + "HashVec: point outside valid range\n"))
        << run.output.substr(0, 4000);
    EXPECT_FALSE(FileExists(dir.File("edge.bsp")));
}

// Every cut adds a face; a small size on a large room once filled the memory before any table
// limit was reached. The stop comes when the cuts alone pass the face table four times over.
TEST(HostileCompileTest, SubdivisionFinerThanTheFaceTableHoldsStopsWithAMessage) {
    ScratchDir dir;
    WriteTextFile(dir.File("hall.map"),
                  WorldText(RoomShellBrushes({-1024, -1024, 0}, {1024, 1024, 128})) + Start());
    ToolRun run = RunTool("zonebsp", {"-subdiv", "17", "hall"}, dir.path(), kSeconds);
    ASSERT_EQ(run.exit_status, 1) << run.output.substr(0, 4000);
    EXPECT_TRUE(Contains(run.output, std::string(kBanner) +
                                         "SubdivideFace: cutting faces every 17 texture units "
                                         "makes more than 262144 pieces, and a compiled map "
                                         "holds 65536 faces (MAX_MAP_FACES); use a larger "
                                         "-subdiv\n"))
        << run.output.substr(0, 4000);
    EXPECT_FALSE(FileExists(dir.File("hall.bsp")));
    // The same room at a size the table holds compiles.
    run = RunTool("zonebsp", {"-subdiv", "64", "hall"}, dir.path(), kSeconds);
    EXPECT_EQ(run.exit_status, 0) << run.output.substr(0, 4000);
}

// Files that a map maker names as the map source by mistake, and include chains.
TEST(HostileFilesTest, ACompiledMapGivenAsTheMapSourceIsRefused) {
    ScratchDir dir;
    WriteTextFile(dir.File("room.map"), SealedRoomMap());
    ASSERT_EQ(RunTool("zonebsp", {"room"}, dir.path(), kSeconds).exit_status, 0);
    WriteTextFile(dir.File("fake.map"), ReadFileBytes(dir.File("room.bsp")));
    ToolRun run = RunTool("zonebsp", {"fake"}, dir.path(), kSeconds);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(
        Contains(run.output, std::string(kBanner) + "Entity 0, line 1: ParseEntity: { not found\n"))
        << run.output;
    EXPECT_FALSE(FileExists(dir.File("fake.bsp")));
}

TEST(HostileFilesTest, IncludeChainsDeeperThanTheScriptStackAndSelfIncludesStop) {
    ScratchDir dir;
    // Each file includes the next; the seventh open script is the last the stack holds.
    for (int i = 0; i < 12; ++i) {
        WriteTextFile(dir.File("chain" + std::to_string(i) + ".map"),
                      "$include chain" + std::to_string(i + 1) + ".map\n");
    }
    WriteTextFile(dir.File("chain12.map"), SealedRoomMap());
    WriteTextFile(dir.File("self.map"), "$include self.map\n");
    for (const char* name : {"chain0", "self"}) {
        SCOPED_TRACE(name);
        ToolRun run = RunTool("zonebsp", {name}, dir.path(), kSeconds);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(
            Contains(run.output, std::string(kBanner) + "script file exceeded MAX_INCLUDES\n"))
            << run.output.substr(0, 2000);
    }
    // Six levels of includes are fine.
    WriteTextFile(dir.File("chain6.map"), SealedRoomMap());
    ToolRun run = RunTool("zonebsp", {"chain0"}, dir.path(), kSeconds);
    EXPECT_EQ(run.exit_status, 0) << run.output.substr(0, 2000);
}

}  // namespace
