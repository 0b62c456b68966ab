// ResetAllState returns every module to the state of a fresh process. Whatever ran before it in
// the process (other maps compiled with other options, a load or a compile stopped halfway by a
// fatal error, a compiled map checked, pictures and entity text read), the compile after it
// prints and writes byte for byte what the zonebsp command prints and writes as a process of
// its own.
#include "driver/reset_all.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/images.h"
#include "driver/command_line.h"
#include "frontend/zoneinfo_command.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/reliability_fixtures.h"
#include "support/test_support.h"

namespace {

// A map that reaches most of the state there is: textures read from the game folder (a liquid,
// an animated pair), detail, two areas joined by an area portal, a door with an origin brush,
// switched lights and a hint brush.
std::string RichMap() {
    std::string world =
        RoomShellBrushes({-256, -128, 0}, {256, 128, 128}) +
        BoxBrush({-8, -128, 0}, {8, -32, 128}) + BoxBrush({-8, 32, 0}, {8, 128, 128}) +
        BoxBrush({-8, -32, 96}, {8, 32, 128}) + BoxBrush({-256, -128, 0}, {-128, 0, 24}, "water") +
        BoxBrush({128, 64, 0}, {160, 96, 48}, "anim1", "0 0 0 1 1 134217729 0 0") +
        BoxBrush({64, -128, 0}, {65, 128, 128}, "hint");
    return WorldText(world) +
           EntityText("\"classname\" \"func_areaportal\"\n" +
                      BoxBrush({-8, -32, 0}, {8, 32, 96}, "door")) +
           EntityText("\"classname\" \"func_door\"\n\"angle\" \"90\"\n" +
                      BoxBrush({160, -96, 0}, {176, -32, 96}, "door") +
                      BoxBrush({160, -72, 0}, {176, -56, 16}, "origin")) +
           PointEntityText("info_player_start", {-128, 64, 24}) +
           PointEntityText("light", {128, 0, 96}, "\"targetname\" \"lamp_a\"\n") +
           PointEntityText("light", {-128, 0, 96}, "\"targetname\" \"lamp_b\"\n");
}

void WriteGameTextures(const std::string& game) {
    WriteTextureFile(game, "water", 0, CONTENTS_LIQUID1, 0);
    WriteTextureFile(game, "anim1", 0, 0, 0, "anim2");
    WriteTextureFile(game, "anim2", 0, 0, 0, "anim1");
    WriteTextureFile(game, "hint", SURF_HINT, 0, 0);
    WriteTextureFile(game, "origin", 0, CONTENTS_ORIGIN, 0);
}

// A pillar turned 45 degrees about z: its sides give the loader edge bevels to count.
std::string TurnedPillar() {
    return "{\n" + SideLine({32, 0, 64}, {32, 0, 0}, {0, -32, 0}, "water") +
           SideLine({0, 32, 64}, {0, 32, 0}, {32, 0, 0}, "water") +
           SideLine({-32, 0, 64}, {-32, 0, 0}, {0, 32, 0}, "water") +
           SideLine({0, -32, 64}, {0, -32, 0}, {-32, 0, 0}, "water") +
           SideLine({0, 0, 0}, {64, 0, 0}, {0, 64, 0}, "hint") +
           SideLine({0, 0, 64}, {0, 64, 64}, {64, 0, 64}, "hint") + "}\n";
}

// The command's output without its last line, the elapsed seconds.
std::string WithoutElapsedLine(const std::string& output) {
    size_t end = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
    return end == std::string::npos ? output : output.substr(0, end + 1);
}

struct Outcome {
    std::string output;
    std::map<std::string, std::string> files;
};

class ResetAllStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAllState();
        game = dir.File("game") + "/";
        std::filesystem::create_directories(dir.File("game/textures"));
        WriteGameTextures(game);
        std::filesystem::create_directories(dir.File("rich"));
        WriteTextFile(dir.File("rich/rich.map"), RichMap());
    }
    void TearDown() override { ResetAllState(); }

    std::vector<std::string> RichArguments() const {
        return {"-v", "-threads", "1", "-gamedir", game, dir.File("rich/rich.map")};
    }

    Outcome RichFiles(const std::string& output) {
        Outcome outcome{WithoutElapsedLine(output), FolderContents(dir.File("rich"))};
        std::filesystem::remove_all(dir.File("rich"));
        std::filesystem::create_directories(dir.File("rich"));
        WriteTextFile(dir.File("rich/rich.map"), RichMap());
        return outcome;
    }

    // zonebsp on the rich map as a process of its own.
    Outcome FreshProcess() {
        ToolRun run = RunTool("zonebsp", RichArguments(), dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.output;
        return RichFiles(run.output);
    }

    // The same command in this process, after ResetAllState.
    Outcome InThisProcess() {
        ResetAllState();
        StdoutCapture capture;
        capture.Start();
        std::string message = FATAL_MESSAGE_OF(RunZonebsp(RichArguments()));
        std::string output = capture.Finish();
        EXPECT_EQ(message, "<no fatal error>") << output;
        return RichFiles(output);
    }

    // Runs zonebsp in this process; the fatal message, or "<no fatal error>".
    std::string Zonebsp(const std::vector<std::string>& arguments) {
        StdoutCapture capture;
        capture.Start();
        std::string message = FATAL_MESSAGE_OF(RunZonebsp(arguments));
        capture.Finish();
        return message;
    }

    std::string MapFile(const std::string& name, const std::string& text) {
        WriteTextFile(dir.File(name), text);
        return dir.File(name);
    }

    ScratchDir dir;
    std::string game;
};

TEST_F(ResetAllStateTest, ACompileAfterAnyEarlierInputMatchesAFreshProcess) {
    const Outcome fresh = FreshProcess();
    ASSERT_TRUE(fresh.files.count("rich.bsp") && fresh.files.count("rich.prt"));

    struct Earlier {
        const char* what;
        std::function<std::string()> run;  // returns the fatal message, or "<no fatal error>"
        const char* message;
    };
    const Earlier earlier[] = {
        {"another map with the same texture names but no texture files, its brush entity and "
         "lights, four threads and switches",
         [&] {
             std::string other =
                 SealedRoomMap(EntityText("\"classname\" \"func_wall\"\n" + TurnedPillar()) +
                               PointEntityText("light", {0, 0, 64}, "\"targetname\" \"other\"\n"));
             return Zonebsp({"-threads", "4", "-nomerge", "-nosubdiv", "-micro", "40", "-noprune",
                             MapFile("other.map", other)});
         },
         "<no fatal error>"},
        {"a leaking map", [&] { return Zonebsp({MapFile("leak.map", LeakingRoomMap())}); },
         "<no fatal error>"},
        {"a load stopped at the end of the text",
         [&] {
             std::string cut = SealedRoomMap();
             return Zonebsp({"-gamedir", game, MapFile("cut.map", cut.substr(0, cut.size() - 2))});
         },
         "Entity 1, line 52: ParseEntity: EOF without closing brace"},
        {"a compile stopped in a brush entity after the world",
         [&] {
             return Zonebsp({MapFile("edge.map", SealedRoomMap(EntityAtTheVertexHashLimit()))});
         },
         "HashVec: point outside valid range"},
        {"a compiled map loaded, checked and its entities listed",
         [&] {
             std::string bsp = dir.File("fresh.bsp");
             WriteTextFile(bsp, fresh.files.at("rich.bsp"));
             StdoutCapture capture;
             capture.Start();
             std::string message = FATAL_MESSAGE_OF(RunZoneinfo({"-check", bsp}));
             capture.Finish();
             return message;
         },
         "<no fatal error>"},
        {"pictures and entity text read",
         [&] {
             uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
             uint8_t palette[IMAGE_PALETTE_BYTES] = {};
             std::string lbm = dir.File("p.lbm");
             SaveLbmImage(lbm.c_str(), pixels, 3, 2, palette);
             uint8_t* loaded = nullptr;
             LoadLbmImage(lbm.c_str(), &loaded, nullptr);
             std::free(loaded);
             const char text[] = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"a\" \"b\"\n}\n";
             std::memcpy(compiled_map.entdata, text, sizeof text);
             compiled_map.entdata_size = sizeof text;
             ParseEntityText(compiled_map);
             return FATAL_MESSAGE_OF(
                 LoadLbmImage(dir.File("missing.lbm").c_str(), &loaded, nullptr));
         },
         nullptr},
    };
    for (const Earlier& e : earlier) {
        SCOPED_TRACE(e.what);
        ResetAllState();  // each earlier input runs as the first of its process
        std::string message = e.run();
        if (e.message != nullptr) {
            ASSERT_EQ(message, e.message);
        }
        Outcome after = InThisProcess();
        EXPECT_EQ(after.output, fresh.output);
        EXPECT_EQ(after.files, fresh.files);
    }
}

}  // namespace
