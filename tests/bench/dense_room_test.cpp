// The dense room of the benchmarks: the same seed gives the same map, the boxes stay inside the
// room and clear of the player's corner, and the room compiles sealed.
#include <gtest/gtest.h>

#include <string>

#include "driver/compile.h"
#include "generated_map.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"

namespace {

// The room's six shell brushes come first, then the boxes.
constexpr int SHELL_BRUSHES = 6;

TEST(DenseRoom, TheSeedAloneDecidesTheText) {
    const GeneratedMap first = GenerateDenseRoomMap(60, 7);
    EXPECT_EQ(GenerateDenseRoomMap(60, 7).text, first.text);
    EXPECT_NE(GenerateDenseRoomMap(60, 8).text, first.text);
    EXPECT_EQ(first.brushes, 60 + SHELL_BRUSHES);
    EXPECT_EQ(first.entities, 3);
    // A larger room of the same seed starts with the same boxes.
    const GeneratedMap larger = GenerateDenseRoomMap(61, 7);
    const std::string shared = first.text.substr(0, first.text.find("}\n{\n\"classname\""));
    EXPECT_EQ(larger.text.compare(0, shared.size(), shared), 0);
}

TEST(DenseRoom, CompilesSealedWithEveryBoxInsideTheRoomAndClearOfTheStart) {
    constexpr int BOXES = 80;
    ScratchDir dir;
    ResetWholeCompile();
    CompileOutcome outcome = CompileOutcome::STOPPED_AT_LEAK;
    const std::string printed =
        CompileMapText(dir.path(), "dense", GenerateDenseRoomMap(BOXES, 3).text, &outcome);
    EXPECT_EQ(outcome, CompileOutcome::COMPILED) << printed;
    EXPECT_TRUE(FileExists(dir.path() + "/dense.bsp"));
    EXPECT_TRUE(FileExists(dir.path() + "/dense.prt"));
    ASSERT_EQ(map_source.nummapbrushes, BOXES + SHELL_BRUSHES);
    for (int b = SHELL_BRUSHES; b < map_source.nummapbrushes; ++b) {
        const MapBrush& box = map_source.mapbrushes[b];
        SCOPED_TRACE("box " + std::to_string(b));
        for (int axis = 0; axis < 3; ++axis) {
            const float size = box.maxs[axis] - box.mins[axis];
            EXPECT_GE(size, 8.0f);
            EXPECT_LE(size, 96.0f);
        }
        EXPECT_GE(box.mins.x, 12.0f);
        EXPECT_GE(box.mins.y, 12.0f);
        EXPECT_GE(box.mins.z, 0.0f);
        EXPECT_LE(box.maxs.x, 1012.0f);
        EXPECT_LE(box.maxs.y, 1012.0f);
        EXPECT_LE(box.maxs.z, 1000.0f);
        const bool covers_start = box.mins.x < 76.0f && box.mins.y < 76.0f && box.mins.z < 64.0f;
        EXPECT_FALSE(covers_start);
    }
}

}  // namespace
