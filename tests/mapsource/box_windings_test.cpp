// The windings of axial boxes, cut on the worker threads after the load: the loaded map source
// must be the one a load that cuts every brush as it is read gives, at every thread count.
#include "mapsource/box_windings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/script.h"
#include "common/thread_count.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/source_dump.h"
#include "support/test_support.h"

namespace {

class BoxWindingsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMapLoading(); }
    void TearDown() override { ResetMapLoading(); }

    SourceLoad LoadWith(const std::string& path, int threads) {
        return LoadSourceWith(path, threads, GameDir());
    }
    SourceLoad LoadCuttingAtOnce(const std::string& path) {
        return LoadSourceInTextOrder(path, GameDir());
    }

    // Every load of the file gives the source of the load that cuts at once, and the same
    // warnings in the same order; returns what they printed.
    std::string ExpectTheSameSourceAtEveryThreadCount(const std::string& path) {
        const SourceLoad reference = LoadCuttingAtOnce(path);
        const SourceLoad serial = LoadWith(path, 1);
        EXPECT_EQ(serial.printed, reference.printed);
        EXPECT_EQ(serial.source, reference.source);
        for (int threads : {-1, 2, 8}) {
            SCOPED_TRACE(threads);
            const SourceLoad threaded = LoadWith(path, threads);
            EXPECT_EQ(threaded.printed, serial.printed);
            EXPECT_EQ(threaded.source, serial.source);
            EXPECT_EQ(threaded.world_mins, serial.world_mins);
            EXPECT_EQ(threaded.world_maxs, serial.world_maxs);
        }
        return serial.printed;
    }

    std::string GameDir() const { return scratch_.path() + "/game/"; }

    ScratchDir scratch_;
};

// Lines of text that hold part.
int CountLinesContaining(const std::string& text, const std::string& part) {
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.substr(start, end - start).find(part) != std::string::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

// A brush of the side lines given.
std::string BrushOfSides(const std::vector<std::string>& sides) {
    std::string text = "{\n";
    for (const std::string& side : sides) {
        text += side;
    }
    return text + "}\n";
}

// A ramp: a box whose +z side is cut by a slanted plane, which needs edge bevels.
std::string Ramp(IntPoint at) {
    return BrushOfSides({AxialSide(0, -1, at.x), AxialSide(0, 1, at.x + 64), AxialSide(1, -1, at.y),
                         AxialSide(1, 1, at.y + 64), AxialSide(2, -1, at.z),
                         SideLine({at.x + 64, at.y, at.z}, {at.x, at.y, at.z + 32},
                                  {at.x, at.y + 64, at.z + 32}, "slope")});
}

// Rows of boxes, enough for several work items, with broken and special brushes among them so
// that warnings come from the reading, from brushes cut at once and from between waiting boxes.
std::string MapOfBoxesAndBrokenBrushes() {
    std::string world;
    for (int i = 0; i < 200; ++i) {
        const int x = -3000 + (i % 20) * 96;
        const int y = -3000 + (i / 20) * 96;
        world += BoxBrush({x, y, 0}, {x + 64, y + 48 + i % 7, 32 + i % 5});
        switch (i % 25) {
            case 3:  // a side of three points on one line, dropped: still a box
                world += "{\n" + AxialSide(0, -1, x) + AxialSide(0, 1, x + 64) +
                         SideLine({x, y, 64}, {x + 8, y, 64}, {x + 16, y, 64}, "stone") +
                         AxialSide(1, -1, y) + AxialSide(1, 1, y + 64) + AxialSide(2, -1, 64) +
                         AxialSide(2, 1, 96) + "}\n";
                break;
            case 5:  // a duplicate and a mirrored plane, dropped: still a box
                world += BrushOfSides({AxialSide(0, -1, x), AxialSide(0, -1, x),
                                       AxialSide(0, 1, x + 64), AxialSide(0, -1, x + 64),
                                       AxialSide(1, -1, y), AxialSide(1, 1, y + 64),
                                       AxialSide(2, -1, 128), AxialSide(2, 1, 160)});
                break;
            case 8:  // inverted on z: loses every side
                world += BoxBrush({x, y, 300}, {x + 64, y + 64, 200});
                break;
            case 11:  // reaches past the world
                world += BoxBrush({x, y, 4000}, {x + 64, y + 64, 4200});
                break;
            case 13:
                world += Ramp({x, y, 400});
                break;
            case 17:  // sides of two contents
                world += BrushOfSides({AxialSide(0, -1, x), AxialSide(0, 1, x + 64),
                                       AxialSide(1, -1, y), AxialSide(1, 1, y + 64),
                                       AxialSide(2, -1, 500, "water", "0 0 0 1 1 8 0 0"),
                                       AxialSide(2, 1, 540)});
                break;
            case 19:  // a texture scale too small, and an empty brush before the next box
                world += BoxBrush({x, y, 600}, {x + 64, y + 64, 640}, "stone", "0 0 0 1e-9 1");
                world += "{\n}\n";
                break;
            case 23:  // two sides facing +x: seven sides, cut at once
                world += BrushOfSides({AxialSide(0, -1, x), AxialSide(0, 1, x + 64),
                                       AxialSide(0, 1, x + 32), AxialSide(1, -1, y),
                                       AxialSide(1, 1, y + 64), AxialSide(2, -1, 700),
                                       AxialSide(2, 1, 740)});
                break;
            default:
                break;
        }
    }
    std::string text = WorldText(world);
    // A group joins the world; its boxes move among the brush records.
    text += EntityText("\"classname\" \"func_group\"\n" + BoxBrush({0, 0, 0}, {64, 64, 64}) +
                       Ramp({100, 0, 0}) + BoxBrush({200, 0, 0}, {264, 64, 64}));
    // A door moved to the origin of its origin brush, its boxes cut before their planes move.
    text += EntityText("\"classname\" \"func_door\"\n" + BoxBrush({300, 0, 0}, {364, 64, 64}) +
                       BoxBrush({290, 30, 30}, {294, 34, 34}, "origin", "0 0 0 1 1 16777216 0 0") +
                       BoxBrush({400, 0, 0}, {464, 8, 64}));
    // A rotating brush whose editor wrote the origin key.
    text += EntityText("\"classname\" \"func_rotating\"\n\"origin\" \"16 8 -4\"\n" +
                       BoxBrush({500, 0, 0}, {564, 64, 64}) + Ramp({600, 0, 0}));
    text +=
        EntityText("\"classname\" \"func_areaportal\"\n" + BoxBrush({700, 0, 0}, {704, 64, 64}));
    text += EntityText("\"classname\" \"info_player_start\"\n\"origin\" \"32 32 40\"\n");
    return text;
}

// The six sides of the box low..high in the order -x, +x, -y, +y, -z, +z.
std::vector<TestPlane> BoxPlanes(Vec3 low, Vec3 high) {
    std::vector<TestPlane> sides;
    for (int axis = 0; axis < 3; ++axis) {
        Vec3 normal = vec3_zero;
        normal[axis] = -1.0f;
        sides.push_back({normal, -low[axis]});
        normal[axis] = 1.0f;
        sides.push_back({normal, high[axis]});
    }
    return sides;
}

TEST_F(BoxWindingsTest, OnlyBoxesWithinTheWorldThatKeepEverySideWait) {
    const TestPlane slanted{{0.6f, 0.0f, 0.8f}, 40.0f};
    std::vector<TestPlane> seven = BoxPlanes({0, 0, 0}, {64, 64, 64});
    seven.push_back(slanted);
    std::vector<TestPlane> five = BoxPlanes({0, 0, 0}, {64, 64, 64});
    five.pop_back();
    std::vector<TestPlane> two_facing_up = BoxPlanes({0, 0, 0}, {64, 64, 64});
    two_facing_up[4] = {{0.0f, 0.0f, 1.0f}, 32.0f};
    std::vector<TestPlane> slanted_top = BoxPlanes({0, 0, 0}, {64, 64, 64});
    slanted_top[5] = slanted;
    std::vector<TestPlane> shuffled = BoxPlanes({-8, -16, -24}, {8, 16, 24});
    std::swap(shuffled[0], shuffled[5]);
    std::swap(shuffled[1], shuffled[3]);
    struct Case {
        const char* what;
        std::vector<TestPlane> sides;
        int32_t contents;
        bool waits;
    };
    const Case cases[] = {
        {"a box", BoxPlanes({0, 0, 0}, {64, 64, 64}), CONTENTS_SOLID, true},
        {"its sides in any order", shuffled, CONTENTS_SOLID, true},
        {"on the world's edges", BoxPlanes({-4096, -4096, -4096}, {4096, 4096, 4096}),
         CONTENTS_SOLID, true},
        {"a fraction thick", BoxPlanes({0, 0, 0}, {64, 64, 0.25f}), CONTENTS_SOLID, true},
        {"past the world's edge", BoxPlanes({0, 0, 0}, {64, 4097, 64}), CONTENTS_SOLID, false},
        {"past the world's low edge", BoxPlanes({-4097, 0, 0}, {64, 64, 64}), CONTENTS_SOLID,
         false},
        {"inverted", BoxPlanes({0, 0, 64}, {64, 64, 0}), CONTENTS_SOLID, false},
        {"flat", BoxPlanes({0, 0, 8}, {64, 64, 8}), CONTENTS_SOLID, false},
        {"an origin brush", BoxPlanes({0, 0, 0}, {8, 8, 8}), CONTENTS_ORIGIN | CONTENTS_SOLID,
         false},
        {"a seventh side", seven, CONTENTS_SOLID, false},
        {"five sides", five, CONTENTS_SOLID, false},
        {"two sides facing up", two_facing_up, CONTENTS_SOLID, false},
        {"a slanted side", slanted_top, CONTENTS_SOLID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapBrush& brush = map_source.mapbrushes[AddTestBrush(c.sides, 0, c.contents)];
        brush.contents = c.contents;
        EXPECT_EQ(IsWaitingBox(brush), c.waits);
    }
}

TEST_F(BoxWindingsTest, BoxesAndBrokenBrushesLoadAsWhenEveryBrushIsCutAsItIsRead) {
    const std::string path = scratch_.File("boxes.map");
    WriteTextFile(path, MapOfBoxesAndBrokenBrushes());
    const std::string printed = ExpectTheSameSourceAtEveryThreadCount(path);
    // The fixture shows each warning, from several parts of the map.
    EXPECT_EQ(CountLinesContaining(printed, "plane with no normal"), 8);
    EXPECT_EQ(CountLinesContaining(printed, "duplicate plane"), 8);
    EXPECT_EQ(CountLinesContaining(printed, "mirrored plane"), 8);
    // The inverted boxes and the empty brushes.
    EXPECT_EQ(CountLinesContaining(printed, "no visible sides on brush"), 2 * 8);
    EXPECT_EQ(CountLinesContaining(printed, "bounds out of range"), 8);
    EXPECT_EQ(CountLinesContaining(printed, "mixed face contents"), 8);
    EXPECT_EQ(CountLinesContaining(printed, "texture scale 1e-9 is too small"), 6 * 8);
}

TEST_F(BoxWindingsTest, ExamplesLoadAsWhenEveryBrushIsCutAsItIsRead) {
    const std::filesystem::path examples = std::filesystem::path(ZONE_SOURCE_DIR) / "examples";
    int maps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() != ".map") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        ExpectTheSameSourceAtEveryThreadCount(entry.path().string());
        ++maps;
    }
    EXPECT_GE(maps, 5);
}

}  // namespace
