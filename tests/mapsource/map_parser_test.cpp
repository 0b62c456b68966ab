// Loading map sources: entities, brushes, the contents rules of sides, special brushes, group and
// area portal entities, brush entities moved to their origin, and the load report.
#include "mapsource/map_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/script.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/brush_prep.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "mapsource/texinfo.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Feeds small map texts through the map loader and compares the brushes, sides, texinfo records,
// entities and printed lines that come out. Most tests work on the shared map_source,
// compiled_map, compile_settings and verbose_output, so the fixture resets them before and after a
// test, and loops that load several texts reset them again for each case. Texts that should load
// go through Load, which returns what was printed. Texts that should be refused are written to
// MapPath() and loaded inside EXPECT_FATAL, which checks the message. Line numbers in expected
// messages count from the first line of the generated text, so a change to the text helpers moves
// them.
class MapParserTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMapLoading(); }
    void TearDown() override { ResetMapLoading(); }

    // Puts the text in the scratch folder as test.map, the file that MapPath() names, loads it
    // into the shared records and returns the printed output. Settings such as verbose_output have
    // to be made before the call.
    std::string Load(const std::string& text) {
        return LoadMapText(scratch_.path(), text, "test.map", &statistics_);
    }
    std::string MapPath() const { return scratch_.File("test.map"); }
    // The same string goes to SetGamedirForTest and to WriteTextureFile, so the loader looks for
    // texture files where a test has written them.
    std::string GameDir() const { return scratch_.path() + "/game/"; }

    ScratchDir scratch_;
    MapLoadStatistics statistics_{};  // of the last Load
};

// An empty triple adds nothing, not even a blank, so the side line ends after its scales. That
// differs from the triple "0 0 0", which is present and overrules the texture file.
std::string Triple(const std::string& rest, const std::string& triple) {
    return triple.empty() ? rest : rest + " " + triple;
}

TEST_F(MapParserTest, SideContentsRules) {
    struct Case {
        const char* what;
        int32_t file_flags;  // texture file header, when file_contents or file_flags is nonzero
        int32_t file_contents;
        const char* triple;  // optional "contents flags value" on the side lines
        int all_structural;
        // Expected on each of the six sides; the brush as a whole can end up with other contents,
        // so it has its own field below.
        int32_t side_contents;
        int32_t side_flags;
        int32_t brush_contents;
    };
    // The comparisons are exact, so an unexpected extra bit fails too. Take "1 16 0": contents 1
    // with flag 16 (SURF_TRANS1) gives sides of CONTENTS_SOLID plus CONTENTS_DETAIL, though the
    // text never asks for detail. The brush then holds CONTENTS_WINDOW in place of CONTENTS_SOLID
    // and gains CONTENTS_TRANSLUCENT. With all_structural set, the "1 32 0" case gets no
    // CONTENTS_DETAIL on either.
    const Case cases[] = {
        {"no triple, no texture file", 0, 0, "", 0, CONTENTS_SOLID, 0, CONTENTS_SOLID},
        {"texture file contents", 0, CONTENTS_LIQUID3, "", 0, CONTENTS_LIQUID3, 0,
         CONTENTS_LIQUID3},
        {"the triple wins over the file", 0, CONTENTS_LIQUID3, "0 0 0", 0, CONTENTS_SOLID, 0,
         CONTENTS_SOLID},
        {"liquid from the triple", 0, 0, "8 0 0", 0, CONTENTS_LIQUID1, 0, CONTENTS_LIQUID1},
        {"detail only gets solid", 0, 0, "134217728 0 0", 0, CONTENTS_SOLID | CONTENTS_DETAIL, 0,
         CONTENTS_SOLID | CONTENTS_DETAIL},
        {"translucent side is detail", 0, 0, "1 16 0", 0, CONTENTS_SOLID | CONTENTS_DETAIL,
         SURF_TRANS1, CONTENTS_WINDOW | CONTENTS_DETAIL | CONTENTS_TRANSLUCENT},
        {"translucent from the texture file", SURF_TRANS2, 0, "", 0,
         CONTENTS_SOLID | CONTENTS_DETAIL, SURF_TRANS2,
         CONTENTS_WINDOW | CONTENTS_DETAIL | CONTENTS_TRANSLUCENT},
        {"all structural", 0, 0, "1 32 0", 1, CONTENTS_SOLID, SURF_TRANS2,
         CONTENTS_WINDOW | CONTENTS_TRANSLUCENT},
        {"clip is detail", 0, 0, "65536 0 0", 0, CONTENTS_CLIP1 | CONTENTS_DETAIL, 0,
         CONTENTS_CLIP1 | CONTENTS_DETAIL},
        {"second clip bit", 0, 0, "131072 0 0", 0, CONTENTS_CLIP2 | CONTENTS_DETAIL, 0,
         CONTENTS_CLIP2 | CONTENTS_DETAIL},
        {"hint empties the contents", 0, CONTENTS_LIQUID1, "1 256 0", 0, 0, SURF_HINT, 0},
        {"skip empties the contents", 0, 0, "8 512 0", 0, 0, SURF_SKIP, 0},
        {"hint from the texture file", SURF_HINT, CONTENTS_LIQUID1, "", 0, 0, SURF_HINT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        SetGamedirForTest(GameDir());
        // A texture file written for one case stays in the scratch folder for the later ones. The
        // case without triple and without file must therefore come before the first case that
        // writes one; the later cases without file values carry a triple, which wins over whatever
        // the file says.
        if (c.file_flags != 0 || c.file_contents != 0) {
            WriteTextureFile(GameDir(), "tex", c.file_flags, c.file_contents, 0);
        }
        compile_settings.all_structural = c.all_structural;
        Load(WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}, "tex", Triple("0 0 0 1 1", c.triple))));
        // An assertion that ends the test, since the next lines index the brush and its sides.
        ASSERT_EQ(map_source.nummapbrushes, 1);
        const MapBrush& brush = map_source.mapbrushes[0];
        ASSERT_EQ(brush.numsides, 6);
        for (int i = 0; i < brush.numsides; ++i) {
            EXPECT_EQ(brush.sides[i].contents, c.side_contents) << "side " << i;
            EXPECT_EQ(brush.sides[i].surface_flags, c.side_flags) << "side " << i;
        }
        EXPECT_EQ(brush.contents, c.brush_contents);
    }
}

TEST_F(MapParserTest, ClipBrushHasNoTexinfoAndIsCountedOnce) {
    // A sloped clip brush, so that it also gets bevel sides.
    std::string prism =
        "{\n" + AxialSide(0, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(2, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        SideLine({64, 64, 0}, {64, 0, 0}, {0, 0, 64}, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(1, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(1, 1, 64, "clip", "0 0 0 1 1 65536 0 0") + "}\n";
    // The count lines of the report, such as "1 clipbrushes", are printed only with verbose
    // output.
    verbose_output = 1;
    std::string printed = Load(WorldText(prism + BoxBrush({100, 0, 0}, {164, 64, 64})));
    ASSERT_EQ(map_source.nummapbrushes, 2);
    const MapBrush& clip = map_source.mapbrushes[0];
    EXPECT_EQ(clip.contents, CONTENTS_CLIP1 | CONTENTS_DETAIL);
    // Five sides are written; the planes x = 64 and z = 64 that close the bounding box of the
    // slope are added as bevels, which makes seven.
    ASSERT_EQ(clip.numsides, 7);
    for (int i = 0; i < clip.numsides; ++i) {
        EXPECT_EQ(clip.sides[i].texinfo, TEXINFO_NONE) << "side " << i;
    }
    // The second side written is z = 0, so a bevel at index 1 shows that the added x = 64 plane is
    // put directly after x = 0 and not at the end of the list.
    EXPECT_EQ(clip.sides[1].bevel, 1);
    EXPECT_EQ(statistics_.clip_brush_count, 1);
    EXPECT_EQ(CountLines(printed, "    1 clipbrushes"), 1) << printed;
    // The ordinary box beside it does get a texinfo record, so TEXINFO_NONE comes from the clip
    // contents and not from the load as a whole.
    EXPECT_NE(map_source.mapbrushes[1].sides[0].texinfo, TEXINFO_NONE);
}

TEST_F(MapParserTest, SkippedDetailAndLiquidBrushes) {
    struct Case {
        const char* what;
        const char* triple;
        // The "kept" cases switch on the setting for the other kind of brush, which shows that
        // each setting drops its own kind and leaves the other alone.
        int skip_detail;
        int skip_liquid;
        bool dropped;
    };
    // The last case has no detail bit in its triple: flag 16 makes the side translucent,
    // translucent sides become detail, and so skip_detail_brushes drops the brush.
    const Case cases[] = {
        {"detail dropped", "134217728 0 0", 1, 0, true},
        {"detail kept", "134217728 0 0", 0, 1, false},
        {"liquid dropped", "16 0 0", 0, 1, true},
        {"third liquid dropped", "32 0 0", 0, 1, true},
        {"liquid kept", "16 0 0", 1, 0, false},
        {"translucent window is detail", "1 16 0", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        compile_settings.skip_detail_brushes = c.skip_detail;
        compile_settings.skip_liquid_brushes = c.skip_liquid;
        // The special brush comes first and reaches down to x = -512. If it is dropped, the plain
        // box has to move into entry 0, and the lower bound of the world has to be 0 instead of
        // -512.
        Load(WorldText(BoxBrush({-512, 0, 0}, {-448, 64, 64}, "special",
                                std::string("0 0 0 1 1 ") + c.triple) +
                       BoxBrush({0, 0, 0}, {64, 64, 64}, "plain")));
        EXPECT_EQ(map_source.nummapbrushes, c.dropped ? 1 : 2);
        EXPECT_EQ(compiled_map.entities[0].brush_count, c.dropped ? 1 : 2);
        // A dropped brush still used its side entries and texinfo records.
        // Opposite sides of a box share their texinfo record: three per texture.
        EXPECT_EQ(map_source.nummapbrushsides, 12);
        EXPECT_EQ(compiled_map.numtexinfo, 6);
        EXPECT_EQ(map_source.map_mins.x, c.dropped ? 0.0f : -512.0f);
        if (c.dropped) {
            // The next brush took the dropped brush's entry.
            EXPECT_EQ(map_source.mapbrushes[0].brushnum, 0);
            EXPECT_EQ(map_source.mapbrushes[0].mins.x, 0.0f);
            // Brush entries are used again after a drop but side entries are not: the plain box is
            // brush 0, yet its sides begin after the six that the dropped box took.
            EXPECT_EQ(map_source.mapbrushes[0].sides, map_source.mapbrushsides + 6);
        }
    }
}

TEST_F(MapParserTest, DuplicateMirroredAndDegenerateSidesAreDropped) {
    struct Case {
        const char* what;
        std::string extra_side;
        const char* warning;
    };
    // The box already has its top at z = 64. The first extra side repeats that plane, the second
    // gives the same plane with the opposite normal, and the last two have three points on one
    // line, once in whole and once in fractional coordinates, so that no normal can be computed.
    const Case cases[] = {
        {"duplicate plane", AxialSide(2, 1, 64, "dup"),
         "Entity 0, Brush 1, line 18: duplicate plane\n"},
        {"mirrored plane", AxialSide(2, -1, 64, "mirror"),
         "Entity 0, Brush 1, line 18: mirrored plane\n"},
        {"collinear points", SideLine({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, "line"),
         "Entity 0, Brush 1, line 18: plane with no normal\n"},
        {"collinear real points", "( 0.5 0.5 0.5 ) ( 1.25 1.25 1.25 ) ( 2 2 2 ) line 0 0 0 1 1\n",
         "Entity 0, Brush 1, line 18: plane with no normal\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        std::string box = BoxBrush({0, 0, 0}, {64, 64, 64});
        std::string damaged = box.substr(0, box.size() - 2) + c.extra_side + "}\n";
        std::string printed = Load(WorldText(BoxBrush({-128, 0, 0}, {-64, 64, 64}) + damaged));
        EXPECT_EQ(printed.find(c.warning) != std::string::npos, true) << printed;
        // CountLines is given the warning without its final newline; the count of 1 shows that the
        // side is reported once.
        EXPECT_EQ(CountLines(printed, std::string(c.warning).substr(0, std::strlen(c.warning) - 1)),
                  1);
        ASSERT_EQ(map_source.nummapbrushes, 2);
        EXPECT_EQ(map_source.mapbrushes[1].numsides, 6);
        // The dropped side took no side entry and no texinfo record; its texture is known.
        EXPECT_EQ(map_source.nummapbrushsides, 12);
        // The two boxes have the same texture and alignment, so they share three records. A fourth
        // would mean that the extra side had been given one before it was dropped.
        EXPECT_EQ(compiled_map.numtexinfo, 3);
        EXPECT_EQ(map_source.numtextures, 2);
        EXPECT_EQ(map_source.mapbrushes[1].maxs, (Vec3{64, 64, 64}));
    }
}

TEST_F(MapParserTest, FractionalCoordinatesAreKept) {
    std::string brush =
        "{\n"
        "( 12.75 64 0 ) ( 12.75 0 64 ) ( 12.75 0 0 ) stone 0 0 0 1 1\n"
        "( 64.5 0 64 ) ( 64.5 64 0 ) ( 64.5 0 0 ) stone 0 0 0 1 1\n"
        "( -0.5 0 0 ) ( -0.5 0 64 ) ( 64 0 0 ) stone 0 0 0 1 1\n" +
        AxialSide(1, 1, 64) + AxialSide(2, -1, 0) +
        // Truncated to integers these three points would lie on one line.
        "( 0 0 64 ) ( 0.5 0.9 64.25 ) ( 1.7 1.2 64.5 ) stone 0 0 0 1 1\n"
        "}\n";
    std::string printed = Load(WorldText(brush));
    EXPECT_EQ(printed.find("plane with no normal"), std::string::npos) << printed;
    ASSERT_EQ(map_source.nummapbrushes, 1);
    const MapBrush& b = map_source.mapbrushes[0];
    // The lower x bound keeps its fraction. The -0.5 in the third side does not show up in the
    // bounds, because it is only the x of two points on the plane y = 0.
    EXPECT_EQ(b.mins, (Vec3{12.75f, 0, 0}));
    EXPECT_EQ(b.maxs.x, 64.5f);
    EXPECT_EQ(b.maxs.y, 64.0f);
    EXPECT_EQ(planes[b.sides[1].planenum].dist, 64.5f);
    // The sloped top (the one side that is no bevel and not axial) passes through its three
    // written points.
    const Plane* top = nullptr;
    for (int i = 0; i < b.numsides; ++i) {
        const Plane& plane = planes[b.sides[i].planenum];
        // Of the sides that are not bevels, the four upright ones have a normal z of 0 and the
        // floor has -1, so the sloped top alone passes this test.
        if (!b.sides[i].bevel && plane.normal.z != 0.0f && plane.normal.z != -1.0f) {
            top = &plane;
        }
    }
    ASSERT_NE(top, nullptr);
    const Vec3 written[3] = {{0, 0, 64}, {0.5f, 0.9f, 64.25f}, {1.7f, 1.2f, 64.5f}};
    for (const Vec3& point : written) {
        // A point lies on a plane when its dot product with the normal equals the plane's
        // distance. The tolerance allows for the rounding of the computed normal.
        EXPECT_NEAR(Vec3Dot(point, top->normal), top->dist, 1e-3);
    }
}

TEST_F(MapParserTest, BadNumbersOnASideAreRefusedWithTheirPlace) {
    // The side line is line 4 of the text: the world's "{", its class, the brush's "{", and it.
    struct Case {
        const char* what;
        std::string side;
        std::string message;
    };
    const std::string place = "Entity 0, Brush 0, line 4: ";
    // Two kinds of refusal are told apart by their wording. A spelling that is no number, or not a
    // finite one, is quoted; 1e400 belongs here because it overflows a double to infinity. A
    // finite number outside the range is shown without quotes, as 1e30 is. The range is tested
    // closely too: -65536.5 is refused, while the test of the limits further down loads -65536 and
    // 65536.
    const Case cases[] = {
        {"not a number", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 zero ) a 0 0 0 1 1",
         place + "coordinate \"zero\" is not a number"},
        {"trailing letters", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 16px 0 0 1 1",
         place + "texture shift \"16px\" is not a number"},
        {"nan coordinate", "( 0 0 0 ) ( 1 nan 0 ) ( 0 1 0 ) a 0 0 0 1 1",
         place + "coordinate \"nan\" is not a finite number"},
        {"infinite coordinate", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 -inf ) a 0 0 0 1 1",
         place + "coordinate \"-inf\" is not a finite number"},
        {"coordinate too large for a double", "( 1e400 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1",
         place + "coordinate \"1e400\" is not a finite number"},
        {"coordinate far outside the world", "( 0 0 0 ) ( 1e30 0 0 ) ( 0 1 0 ) a 0 0 0 1 1",
         place + "coordinate 1e30 lies outside -65536 to 65536"},
        {"just past the largest coordinate", "( 0 0 0 ) ( 1 0 0 ) ( 0 -65536.5 0 ) a 0 0 0 1 1",
         place + "coordinate -65536.5 lies outside -65536 to 65536"},
        {"nan shift", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 nan 0 1 1",
         place + "texture shift \"nan\" is not a finite number"},
        {"huge shift", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 1e9 0 0 1 1",
         place + "texture shift 1e9 lies outside -65536 to 65536"},
        {"infinite rotation", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 inf 1 1",
         place + "texture rotation \"inf\" is not a finite number"},
        {"nan scale", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 nan 1",
         place + "texture scale \"nan\" is not a finite number"},
        {"huge scale", "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1e30",
         place + "texture scale 1e30 lies outside -65536 to 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        WriteTextFile(MapPath(), "{\n\"classname\" \"worldspawn\"\n{\n" + c.side + "\n}\n}\n");
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     c.message);
    }
}

TEST_F(MapParserTest, EverySpellingOfANumberReadsAsTheCLibraryReadsIt) {
    // Plain decimals take a fast path, the rest (a sign, hexadecimal) the C library's: each must
    // give the C library's value.
    const char* spellings[] = {"16",
                               "-0.25",
                               ".5",
                               "5.",
                               "1e1",
                               "2.5E-1",
                               "-0",
                               "+16",
                               "0x10",
                               "0.1",
                               "65536",
                               "-65536",
                               "1.00000000000000000001",
                               "12345.678901234567"};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        ResetMapLoading();
        // The spelling under test is the first number after the texture name, the s shift. With
        // scale 1 and no origin to add, it reaches the fourth number of the record's s axis
        // unchanged.
        Load(WorldText(
            BoxBrush({0, 0, 0}, {64, 64, 64}, "stone", std::string(spelling) + " 0 0 1 1")));
        ASSERT_EQ(map_source.nummapbrushes, 1);
        const DiskTexinfo& tex = compiled_map.texinfo[map_source.mapbrushes[0].sides[0].texinfo];
        // The record stores a float, so the expected double is narrowed in the same way before the
        // comparison.
        EXPECT_EQ(tex.texture_axes[0][3], static_cast<float>(std::strtod(spelling, nullptr)));
    }
}

TEST_F(MapParserTest, CoordinatesAtTheLimitLoad) {
    // Both ends of the allowed range are included, for coordinates and for texture shifts alike.
    // Passing this check does not mean that the brush fits a compiled map, whose own range is
    // smaller.
    std::string printed =
        Load(WorldText(BoxBrush({-65536, 0, 0}, {65536, 64, 64}, "stone", "-65536 65536 0 1 1")));
    ASSERT_EQ(map_source.nummapbrushes, 1);
    EXPECT_EQ(map_source.mapbrushes[0].mins.x, -65536.0f);
    EXPECT_EQ(map_source.mapbrushes[0].maxs.x, 65536.0f);
    EXPECT_EQ(compiled_map.texinfo[map_source.mapbrushes[0].sides[0].texinfo].texture_axes[0][3],
              -65536.0f);
    // It loads, and is named as lying outside what a compiled map holds.
    EXPECT_NE(printed.find("bounds out of range (the brush spans -65536 0 0 to 65536 64 64;"),
              std::string::npos)
        << printed;
}

TEST_F(MapParserTest, TextureScalesTooSmallToDivideByAreTakenAsOne) {
    struct Case {
        const char* scale;
        float s_axis_x;  // s axis of the top side: (1, 0, 0) / scale
        bool warned;
    };
    // Dividing by 1e-40 would give 1e40, beyond the largest float of about 3.4e38, so the axis
    // would become infinite. The value used instead is plain 1: -1e-6 gives an axis of 1, not -1.
    // A written 0 also counts as 1 but without a warning, and 0.0019531248 is still divided by,
    // giving about 512.
    const Case cases[] = {
        {"1e-40", 1.0f, true}, {"-1e-6", 1.0f, true},
        {"0", 1.0f, false},    {"0.0019531248", 1.0f / 0.0019531248f, false},
        {"-2", -0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ResetMapLoading();
        std::string rest = std::string("0 0 0 ") + c.scale + " 1";
        std::string printed = Load(WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}, "stone", rest)));
        std::string warning = std::string("Entity 0, Brush 0, line 9: texture scale ") + c.scale +
                              " is too small, 1 used";
        EXPECT_EQ(CountLines(printed, warning), c.warned ? 1 : 0) << printed;
        const DiskTexinfo& top = compiled_map.texinfo[map_source.mapbrushes[0].sides[5].texinfo];
        EXPECT_FLOAT_EQ(top.texture_axes[0][0], c.s_axis_x);
        // Looks at all eight numbers of the record, because an infinite or undefined value could
        // also turn up in a component whose direction is zero.
        for (const auto& axis : top.texture_axes) {
            for (float component : axis) {
                EXPECT_TRUE(std::isfinite(component));
            }
        }
    }
}

TEST_F(MapParserTest, BrushEntityOriginMustBeAFinitePointInTheWorld) {
    // The first two are not finite, the third is finite but huge, and the last lies just outside
    // the range on one axis. One bad component is enough for a refusal.
    const char* refused[] = {"nan 0 0", "0 inf 0", "0 0 1e30", "-70000 0 0"};
    for (const char* origin : refused) {
        SCOPED_TRACE(origin);
        ResetMapLoading();
        // The "origin" pair stands on line 14, after the world and the brush.
        WriteTextFile(MapPath(), WorldText("") + "{\n\"classname\" \"func_rotating\"\n" +
                                     BoxBrush({-32, -16, 0}, {0, 16, 16}) + "\"origin\" \"" +
                                     origin + "\"\n}\n");
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     std::string("Entity 1, line 14: origin \"") + origin +
                         "\" is not a point within -65536 to 65536");
    }
    // A point entity's origin moves no brush.
    ResetMapLoading();
    Load(WorldText("") + EntityText("\"classname\" \"light\"\n\"origin\" \"nan 0 0\"\n"));
    // Two entities show that the light was kept in spite of its origin, so the refusal belongs to
    // entities that have brushes to move.
    EXPECT_EQ(compiled_map.num_entities, 2);
}

TEST_F(MapParserTest, SideAlignmentAndTripleOnTheTexinfo) {
    // The numbers after "floor" are two shifts, the rotation, two scales and then the triple of
    // contents, flags and value: flag 4 is SURF_BIT2 and the value is 99. The five other sides use
    // the defaults.
    Load(WorldText("{\n" + AxialSide(0, -1, 0) + AxialSide(0, 1, 64) + AxialSide(1, -1, 0) +
                   AxialSide(1, 1, 64) + AxialSide(2, -1, 0) +
                   AxialSide(2, 1, 64, "floor", "16.9 -8 90 0.5 2 0 4 99") + "}\n"));
    const MapBrush& brush = map_source.mapbrushes[0];
    const BrushSide& top = brush.sides[5];
    const DiskTexinfo& record = compiled_map.texinfo[top.texinfo];
    EXPECT_STREQ(record.texture_name, "floor");
    EXPECT_EQ(record.surface_flags, SURF_BIT2);
    EXPECT_EQ(record.surface_value, 99);
    // Rotation 90 on the floor: s along +y, t along +x; shifts keep their fraction.
    EXPECT_EQ(record.texture_axes[0][1], 2.0f);
    EXPECT_EQ(record.texture_axes[0][3], 16.9f);
    EXPECT_EQ(record.texture_axes[1][0], 0.5f);
    EXPECT_EQ(record.texture_axes[1][3], -8.0f);
    // mapbrushtextures runs parallel to the side table, and the index comes from the address of
    // the side. That is why top has to be a reference into the table; a copy of the side would
    // have an address outside it. This table keeps the values as written, so the rotation can
    // still be read, while the record holds only the finished axes.
    const BrushTexture& description =
        map_source.mapbrushtextures[MapBrushSideIndex(map_source, &top)];
    EXPECT_STREQ(description.name, "floor");
    EXPECT_EQ(description.flags, SURF_BIT2);
    EXPECT_EQ(description.value, 99);
    EXPECT_EQ(description.rotate, 90.0f);
}

TEST_F(MapParserTest, OriginBrushMovesItsEntity) {
    // The origin brush is 65 units long, so its centre is at x = 32.5. The entity gets 32, which
    // shows that the fraction is dropped and that the stored vector agrees with the text.
    std::string door =
        EntityText("\"classname\" \"func_door\"\n" +
                   BoxBrush({0, 0, 0}, {65, 16, 16}, "origin", "0 0 0 1 1 16777216 0 0") +
                   BoxBrush({32, 8, 8}, {96, 24, 24}, "door"));
    Load(WorldText(BoxBrush({-64, -64, -64}, {0, 0, 0})) + door);
    ASSERT_EQ(compiled_map.num_entities, 2);
    const Entity& entity = compiled_map.entities[1];
    EXPECT_STREQ(EntityValue(&entity, "origin"), "32 8 8");
    EXPECT_EQ(entity.origin, (Vec3{32, 8, 8}));
    // The origin brush gives its position and then disappears, so the door is the entity's one
    // brush. Its corner (32, 8, 8) less the origin becomes (0, 0, 0), and (96, 24, 24) becomes
    // (64, 16, 16).
    EXPECT_EQ(entity.brush_count, 1);
    EXPECT_EQ(map_source.nummapbrushes, 2);
    const MapBrush& moved = map_source.mapbrushes[entity.first_brush];
    EXPECT_EQ(moved.brushnum, 0);  // the origin brush was not counted
    EXPECT_EQ(moved.mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(moved.maxs, (Vec3{64, 16, 16}));
    for (int i = 0; i < moved.numsides; ++i) {
        // The move shifts the planes, so the windings must belong to the new place; a side left
        // without one would have lost its shape in the move.
        ASSERT_NE(moved.sides[i].winding, nullptr) << "side " << i;  // bevels included
    }
    // The moved top side's texinfo carries the origin's shift: s (1,0,0) gives 32, t (0,-1,0) -8.
    const DiskTexinfo& top = compiled_map.texinfo[moved.sides[5].texinfo];
    EXPECT_EQ(top.texture_axes[0][3], 32.0f);
    EXPECT_EQ(top.texture_axes[1][3], -8.0f);
    // The origin brush's side entries stay used.
    EXPECT_EQ(map_source.nummapbrushsides, 18);
}

TEST_F(MapParserTest, OriginKeyWrittenByTheEditorMovesTheBrushes) {
    Load(WorldText("") + EntityText("\"classname\" \"func_rotating\"\n\"origin\" \"-16 0 8\"\n" +
                                    BoxBrush({-32, -16, 0}, {0, 16, 16})));
    // Moving subtracts the origin from each corner: x goes from -32 to -32 + 16 = -16, and z from
    // 0 to 0 - 8 = -8. The world has no brushes of its own here, so the moved brush is entry 0.
    EXPECT_EQ(map_source.mapbrushes[0].mins, (Vec3{-16, -16, -8}));
    EXPECT_EQ(map_source.mapbrushes[0].maxs, (Vec3{16, 16, 8}));
}

TEST_F(MapParserTest, GroupEntitiesJoinTheWorld) {
    // The wall stands between the world and the group in the text, so the group's brushes are read
    // after the wall's and have to be moved in front of it.
    std::string text =
        WorldText(BoxBrush({0, 0, 0}, {16, 16, 16}, "w0") +
                  BoxBrush({32, 0, 0}, {48, 16, 16}, "w1")) +
        EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({0, 64, 0}, {16, 80, 16}, "wall")) +
        EntityText("\"classname\" \"func_group\"\n\"note\" \"stairs\"\n" +
                   BoxBrush({0, 128, 0}, {16, 144, 16}, "g0") +
                   BoxBrush({0, 160, 0}, {16, 176, 16}, "g1")) +
        EntityText("\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n");
    verbose_output = 1;
    std::string printed = Load(text);
    ASSERT_EQ(compiled_map.num_entities, 4);
    EXPECT_EQ(compiled_map.entities[0].brush_count, 4);
    // The wall was read as the third brush, index 2; the two group brushes put before it push its
    // start to 4. An entity's first_brush must follow such a move, or it would point at another
    // entity's brushes.
    EXPECT_EQ(compiled_map.entities[1].first_brush, 4);
    EXPECT_EQ(compiled_map.entities[1].brush_count, 1);
    // The group stays in the entity list with its pairs but without brushes, so the entities after
    // it keep their numbers.
    EXPECT_EQ(compiled_map.entities[2].brush_count, 0);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[2], "note"), "stairs");
    // An entity without brushes still gets a start, the number of brushes read before it.
    EXPECT_EQ(compiled_map.entities[3].first_brush, 5);
    EXPECT_EQ(compiled_map.entities[3].brush_count, 0);

    // The group's brushes follow the world's, keep their entity and brush numbers, and the wall
    // comes after them.
    struct Expected {
        int entitynum;
        int brushnum;
        float min_y;
    };
    // The lowest y tells the brushes apart, since an entry whose numbers were moved without its
    // geometry would otherwise go unnoticed. Entry 2, for example, must be brush 0 of entity 2 and
    // begin at y = 128.
    const Expected order[] = {{0, 0, 0}, {0, 1, 0}, {2, 0, 128}, {2, 1, 160}, {1, 0, 64}};
    ASSERT_EQ(map_source.nummapbrushes, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(map_source.mapbrushes[i].entitynum, order[i].entitynum) << i;
        EXPECT_EQ(map_source.mapbrushes[i].brushnum, order[i].brushnum) << i;
        EXPECT_EQ(map_source.mapbrushes[i].mins.y, order[i].min_y) << i;
    }
    EXPECT_EQ(CountLines(printed, "    5 brushes"), 1) << printed;
    // The group's brushes count in the world's bounds; the wall's do not.
    EXPECT_EQ(map_source.map_mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(map_source.map_maxs, (Vec3{48, 176, 16}));
    // The floor's bound is -0 (the distance of a negated plane); the report shows 0.
    EXPECT_EQ(CountLines(printed, "size:     0,    0,    0 to    48,  176,   16"), 1) << printed;
}

TEST_F(MapParserTest, WorldNamedGroupKeepsItsBrushes) {
    // The group is the first entity of the text and thus the world itself. Moving its brushes to
    // the world would mean moving them onto themselves, so both the count and the position of the
    // second brush are checked.
    Load(EntityText("\"classname\" \"func_group\"\n" + BoxBrush({0, 0, 0}, {16, 16, 16}) +
                    BoxBrush({32, 0, 0}, {48, 16, 16})));
    EXPECT_EQ(compiled_map.entities[0].brush_count, 2);
    EXPECT_EQ(map_source.nummapbrushes, 2);
    EXPECT_EQ(map_source.mapbrushes[1].mins.x, 32.0f);
}

TEST_F(MapParserTest, AreaPortalsAreNumberedAndMovedToTheWorld) {
    // The triple asks for contents 8, which on an ordinary brush is CONTENTS_LIQUID1. An area
    // portal gets CONTENTS_AREAPORTAL instead, whatever its sides say.
    auto portal = [](int x) {
        return EntityText("\"classname\" \"func_areaportal\"\n" +
                          BoxBrush({x, 0, 0}, {x + 8, 64, 64}, "portal", "0 0 0 1 1 8 0 0"));
    };
    std::string printed;
    verbose_output = 1;
    // The door stands between the two portals, so the second portal has to be moved past it while
    // the first is already next to the world's brushes.
    printed =
        Load(WorldText(BoxBrush({0, 0, -16}, {256, 64, 0})) + portal(64) +
             EntityText("\"classname\" \"func_door\"\n" + BoxBrush({128, 0, 0}, {136, 64, 64})) +
             portal(192));
    ASSERT_EQ(compiled_map.num_entities, 4);
    EXPECT_EQ(compiled_map.entities[0].brush_count, 3);
    EXPECT_EQ(statistics_.area_portal_count, 2);
    for (int e : {1, 3}) {
        EXPECT_EQ(compiled_map.entities[e].brush_count, 0);
    }
    // Portals are numbered from 1 in the order of the text, and the door between them takes no
    // number. The same number is put into the entity's "style" pair as text.
    EXPECT_EQ(compiled_map.entities[1].area_portal_number, 1);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[1], "style"), "1");
    EXPECT_EQ(compiled_map.entities[3].area_portal_number, 2);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[3], "style"), "2");
    // World floor, first portal and second portal fill entries 0 to 2, so the door begins at 3
    // although it was read before the second portal.
    EXPECT_EQ(compiled_map.entities[2].first_brush, 3);
    EXPECT_EQ(compiled_map.entities[2].brush_count, 1);
    for (int b : {1, 2}) {
        // Compared for equality, so neither the written contents nor an added detail bit may be
        // left over.
        EXPECT_EQ(map_source.mapbrushes[b].contents, CONTENTS_AREAPORTAL) << b;
    }
    EXPECT_EQ(map_source.mapbrushes[1].mins.x, 64.0f);
    EXPECT_EQ(map_source.mapbrushes[2].mins.x, 192.0f);
    EXPECT_EQ(map_source.mapbrushes[3].mins.x, 128.0f);
    EXPECT_EQ(CountLines(printed, "    2 areaportals"), 1) << printed;
}

// The records of one load, owned by the test.
struct OwnLoad {
    std::unique_ptr<MapSource> source = std::make_unique<MapSource>();
    std::unique_ptr<CompiledMap> map = std::make_unique<CompiledMap>();
    MapLoadStatistics statistics{};

    // The body of a destructor runs before the members are destroyed, so both records still exist
    // while what they point to is freed.
    ~OwnLoad() {
        ClearMapSource(*source);  // frees the windings
        ResetEntities(*map);      // frees the pairs
    }
};

TEST_F(MapParserTest, LoadsIntoTheirOwnRecordsShareNoCountsOrNumbers) {
    const std::string sloped_clip =
        "{\n" + AxialSide(0, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(2, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        SideLine({64, 64, 0}, {64, 0, 0}, {0, 0, 64}, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(1, -1, 0, "clip", "0 0 0 1 1 65536 0 0") +
        AxialSide(1, 1, 64, "clip", "0 0 0 1 1 65536 0 0") + "}\n";
    auto portal = [](int x) {
        return EntityText("\"classname\" \"func_areaportal\"\n" +
                          BoxBrush({x, 0, 0}, {x + 8, 64, 64}, "portal", "0 0 0 1 1 8 0 0"));
    };
    // The text makes use of each kind of count: a clip brush, two box bevels on its slope, two
    // numbered portals, textures and texinfo records. A counter kept outside the records would go
    // on from the first load and show in the second.
    WriteTextFile(MapPath(), WorldText(BoxBrush({100, 0, -16}, {356, 64, 0}) + sloped_clip) +
                                 portal(164) + portal(292));
    OwnLoad loads[2];
    for (OwnLoad& load : loads) {
        StdoutCapture capture;
        capture.Start();
        // Default options are passed and the result is taken from the return value, so the load
        // takes neither the shared settings nor the fixture's statistics as arguments.
        load.statistics = LoadMapFile(MapPath().c_str(), *load.source, *load.map, MapLoadOptions{});
        capture.Finish();
    }
    // Checked only after both loads are done, so the first load's records must also have survived
    // the second one.
    for (const OwnLoad& load : loads) {
        SCOPED_TRACE(&load == &loads[0] ? "first load" : "second load");
        EXPECT_EQ(load.statistics.clip_brush_count, 1);
        EXPECT_EQ(load.statistics.area_portal_count, 2);
        EXPECT_EQ(load.statistics.bevels.c_boxbevels, 2);
        EXPECT_EQ(load.source->nummapbrushes, 4);
        EXPECT_EQ(load.source->numtextures, loads[0].source->numtextures);
        // The floor begins at x = 100, so the 0 in x comes from the sloped clip brush: clip
        // brushes count in the world's bounds.
        EXPECT_EQ(load.source->map_mins, (Vec3{0, 0, -16}));
        ASSERT_EQ(load.map->num_entities, 3);
        EXPECT_EQ(load.map->entities[0].brush_count, 4);
        EXPECT_STREQ(EntityValue(&load.map->entities[1], "style"), "1");
        EXPECT_STREQ(EntityValue(&load.map->entities[2], "style"), "2");
        EXPECT_EQ(load.map->numtexinfo, loads[0].map->numtexinfo);
    }
    // The fixture emptied the shared records before the test, and loads into other records must
    // leave them that way.
    EXPECT_EQ(map_source.nummapbrushes, 0);
    EXPECT_EQ(map_source.numtextures, 0);
    EXPECT_EQ(compiled_map.num_entities, 0);
    EXPECT_EQ(compiled_map.numtexinfo, 0);
}

TEST_F(MapParserTest, AreaPortalNeedsExactlyOneBrush) {
    const std::string world = WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}));
    for (const std::string& brushes :
         {std::string(""), BoxBrush({0, 0, 0}, {8, 8, 8}) + BoxBrush({16, 0, 0}, {24, 8, 8})}) {
        ResetMapLoading();
        WriteTextFile(MapPath(),
                      world + EntityText("\"classname\" \"func_areaportal\"\n" + brushes));
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     "Entity 1, line 12: func_areaportal can only be a single brush");
    }
}

TEST_F(MapParserTest, EmptyAndWindinglessBrushesAreKept) {
    // The first two sides ask for x up to 0 and x from 64 on at the same time, so nothing is left
    // between the planes and no side can have a winding. The other four sides are ordinary.
    std::string contradictory = "{\n" + AxialSide(0, 1, 0) + AxialSide(0, -1, 64) +
                                AxialSide(1, -1, 0) + AxialSide(1, 1, 64) + AxialSide(2, -1, 0) +
                                AxialSide(2, 1, 64) + "}\n";
    verbose_output = 1;
    std::string printed =
        Load(WorldText("{\n}\n" + contradictory + BoxBrush({0, 0, 0}, {32, 32, 32})));
    ASSERT_EQ(map_source.nummapbrushes, 3);
    const MapBrush& empty = map_source.mapbrushes[0];
    // Without a side there is nothing to take contents from, so they are 0. The brush still gets
    // the six sides of a bounding box, all of them bevels without windings.
    EXPECT_EQ(empty.contents, 0);
    ASSERT_EQ(empty.numsides, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(empty.sides[i].bevel, 1);
        EXPECT_EQ(empty.sides[i].winding, nullptr);
    }
    EXPECT_EQ(statistics_.bevels.c_boxbevels, 6);
    EXPECT_EQ(CountLines(printed, "entity 0, brush 0, line 3: no visible sides on brush"), 1)
        << printed;
    EXPECT_EQ(CountLines(printed, "entity 0, brush 1, line 5: no visible sides on brush"), 1)
        << printed;
    // The contents come from the written sides and do not depend on there being any volume, so
    // this brush is solid all the same.
    EXPECT_EQ(map_source.mapbrushes[1].contents, CONTENTS_SOLID);
    // Neither reaches the world bounds.
    EXPECT_EQ(map_source.map_mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(map_source.map_maxs, (Vec3{32, 32, 32}));
}

TEST_F(MapParserTest, IncludedFilesAreRead) {
    std::string inner = scratch_.File("inner.map");
    // The included file holds neither an entity's opening nor its closing brace: its brush and its
    // pair go into the entity that is open at the $include line. Reading then returns to the outer
    // file, whose brush comes second.
    WriteTextFile(inner,
                  BoxBrush({0, 0, 0}, {16, 16, 16}, "inner") + "\"message\" \"from inside\"\n");
    std::string printed = Load("{\n\"classname\" \"worldspawn\"\n$include " + inner + "\n" +
                               BoxBrush({32, 0, 0}, {48, 16, 16}, "outer") + "}\n" +
                               EntityText("\"classname\" \"light\"\n"));
    EXPECT_EQ(compiled_map.num_entities, 2);
    EXPECT_EQ(map_source.nummapbrushes, 2);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[0], "message"), "from inside");
    EXPECT_EQ(map_source.mapbrushes[0].mins.x, 0.0f);
    EXPECT_EQ(map_source.mapbrushes[1].mins.x, 32.0f);
    EXPECT_EQ(CountLines(printed, "entering " + inner), 1) << printed;
    EXPECT_EQ(CountLines(printed, "returning to " + MapPath()), 1) << printed;
}

TEST_F(MapParserTest, PairsAndBrushesMayInterleave) {
    // The "sky" pair stands after a brush, so a loader that stopped looking for pairs at the first
    // brush would lose it, and one that stopped looking for brushes after a pair would count only
    // one.
    Load(EntityText("\"classname\" \"worldspawn\"\n" + BoxBrush({0, 0, 0}, {16, 16, 16}) +
                    "\"sky\" \"unit1\"\n" + BoxBrush({32, 0, 0}, {48, 16, 16})));
    EXPECT_EQ(compiled_map.entities[0].brush_count, 2);
    EXPECT_STREQ(EntityValue(&compiled_map.entities[0], "sky"), "unit1");
    // Pairs are put at the front: the last one read comes first.
    ASSERT_NE(compiled_map.entities[0].pairs, nullptr);
    EXPECT_STREQ(compiled_map.entities[0].pairs->key, "sky");
}

TEST_F(MapParserTest, LoadReport) {
    std::string prism = "{\n" + AxialSide(0, -1, 0) + AxialSide(2, -1, 0) +
                        SideLine({64, 64, 0}, {64, 0, 0}, {0, 0, 64}, "slope") +
                        AxialSide(1, -1, 0) + AxialSide(1, 1, 64) + "}\n";
    std::string text =
        WorldText(BoxBrush({-128, -64, -32}, {-64, 0, 0}) + prism +
                  BoxBrush({200, 0, 0}, {264, 64, 64}, "clip", "0 0 0 1 1 65536 0 0")) +
        EntityText("\"classname\" \"info_player_start\"\n\"origin\" \"0 0 0\"\n");
    verbose_output = 1;
    // The whole output is compared, so the test also fixes the order of the lines and the width of
    // the numbers. The 19 sides are 6 for each of the two boxes and 7 for the prism, which has
    // five written sides and two bevels.
    std::string printed = Load(text);
    const std::string expected =
        "--- LoadMapFile ---\n"
        "No game directory: texture files are not read, so liquids and other special surfaces that "
        "texture files give are lost (name the game folder with -gamedir DIR)\n"
        "entering " +
        MapPath() +
        "\n"
        "    3 brushes\n"
        "    1 clipbrushes\n"
        "   19 total sides\n"
        "    2 boxbevels\n"
        "    0 edgebevels\n"
        "    2 entities\n" +
        "   26 planes\n"
        "    0 areaportals\n"
        "size:  -128,  -64,  -32 to   264,   64,   64\n";
    // 13 plane pairs: 6 of the first box, x = 0, y = 64, the slope and the bevels x = 64 and
    // z = 64 of the prism, x = 200 and x = 264 of the clip box.
    EXPECT_EQ(printed, expected);
}

TEST_F(MapParserTest, QuietWithoutVerboseOutput) {
    // A game directory is set because its absence is reported with a notice of its own, as the
    // full report above shows.
    SetGamedirForTest(GameDir());
    std::string printed = Load(WorldText(BoxBrush({0, 0, 0}, {64, 64, 64})));
    EXPECT_EQ(printed, "entering " + MapPath() + "\n");
}

TEST_F(MapParserTest, MalformedSourcesNameTheTrueLineEntityAndBrush) {
    const std::string box = BoxBrush({0, 0, 0}, {64, 64, 64});
    // Editors write a comment line before every entity and brush; their newlines count.
    const std::string world = "// entity 0\n{\n\"classname\" \"worldspawn\"\n// brush 0\n{\n";
    const std::string side = "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"no opening brace", "worldspawn\n", "Entity 0, line 1: ParseEntity: { not found"},
        {"no opening brace after comments", "// a\n/* b\n*/\n; c\n# d\nworldspawn\n",
         "Entity 0, line 6: ParseEntity: { not found"},
        {"text ends inside an entity", "// entity 0\n{\n\"classname\" \"worldspawn\"\n",
         "Entity 0, line 2: ParseEntity: EOF without closing brace"},
        {"text ends inside the second entity", WorldText(box) + "// entity 1\n{\n",
         "Entity 1, line 13: ParseEntity: EOF without closing brace"},
        {"text ends inside a brush", world + side,
         "Entity 0, Brush 0, line 5: ParseEntity: EOF without closing brace"},
        {"missing (", world + "0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n}\n",
         "Entity 0, Brush 0, line 6: parsing brush: \"(\" expected, \"0\" found"},
        {"missing )", world + side + "( 0 0 0 ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n}\n",
         "Entity 0, Brush 0, line 7: parsing brush: \")\" expected, \"(\" found"},
        {"text ends before the second point", world + "( 0 0 0 )",
         "Entity 0, Brush 0, line 6: parsing brush: the text ends inside a side"},
        {"texture on the next line", world + "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )\na 0 0 0 1 1\n}\n}\n",
         "Entity 0, Brush 0: Line 6 is incomplete: a texture name expected"},
        {"a scale missing", world + side + "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1\n}\n}\n",
         "Entity 0, Brush 0: Line 7 is incomplete: texture scale expected"},
        {"a point cut short", world + "( 0 0 0 ) ( 1 0\n0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n}\n",
         "Entity 0, Brush 0: Line 6 is incomplete: coordinate expected"},
        {"the triple cut short", world + "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1 8 0\n}\n}\n",
         "Entity 0, Brush 0: Line 6 is incomplete: a surface value expected"},
        {"value on the next line", "// entity 0\n{\n\"classname\"\n\"worldspawn\"\n}\n",
         "Entity 0: Line 3 is incomplete: the key \"classname\" has no value"},
        {"key too long", "{\n// note\n\"" + std::string(31, 'k') + "\" \"v\"\n}\n",
         "Entity 0, line 3: ParseEpar: token too long (key \"" + std::string(30, 'k') +
             "...\" is longer than 30 characters)"},
        {"texture name too long",
         world +
             "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) abcdefghijklmnopqrstuvwxyz0123456 0 0 0 1 1\n}\n}\n",
         "Entity 0, Brush 0, line 6: texture name \"abcdefghijklmnopqrstuvwxyz0123456\" is longer "
         "than 31 characters"},
        {"origin brush in the world",
         WorldText(box + "// brush 1\n" +
                   BoxBrush({0, 0, 0}, {8, 8, 8}, "origin", "0 0 0 1 1 16777216 0 0")),
         "Entity 0, Brush 1, line 12: origin brushes not allowed in world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        WriteTextFile(MapPath(), c.text);
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     c.message);
    }
}

TEST_F(MapParserTest, WarningsNameTheTrueLineInFilesWithEditorComments) {
    // Each brush follows an editor comment; the second entity's brushes are numbered from 0.
    const std::string text = "// entity 0\n{\n\"classname\" \"worldspawn\"\n// brush 0\n" +
                             BoxBrush({0, 0, 0}, {64, 64, 64}) + "// brush 1\n{\n" +
                             AxialSide(0, -1, 0) + AxialSide(0, -1, 0) +
                             SideLine({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, "line") +
                             AxialSide(0, 1, 0) + "}\n}\n// entity 1\n{\n" +
                             "\"classname\" \"func_wall\"\n// brush 0\n" +
                             BoxBrush({5000, 0, 0}, {5064, 64, 64}) + "}\n";
    std::string printed = Load(text);
    // The damaged brush keeps a single side, the plane x = 0. Nothing cuts its winding, which
    // therefore reaches 8192 units each way and gives the bounds in the fourth line. The far box
    // is intact but lies beyond 4096. These are warnings, so the load runs to its end in spite of
    // them.
    const char* expected[] = {
        "Entity 0, Brush 1, line 16: duplicate plane",
        "Entity 0, Brush 1, line 17: plane with no normal",
        "Entity 0, Brush 1, line 18: mirrored plane",
        "entity 0, brush 1, line 14: bounds out of range (the brush spans 0 -8192 -8192 to 0 "
        "8192 8192; a compiled map holds only -4096 to 4096)",
        "entity 1, brush 0, line 25: bounds out of range (the brush spans 5000 0 0 to 5064 64 64; "
        "a compiled map holds only -4096 to 4096)",
    };
    for (const char* line : expected) {
        EXPECT_EQ(CountLines(printed, line), 1) << line << "\n" << printed;
    }
}

// A side of a prism with n sides around has n corners; a winding holds at most
// MAX_POINTS_ON_WINDING.
std::string PrismBrush(int sides_around) {
    std::string text = "{\n";
    char line[256];
    for (int i = 0; i < sides_around; ++i) {
        // Each side faces away from the z axis at its own angle and touches a circle of radius
        // 1000. For i = 0 the normal is (1, 0) and the three points are (1000, 64, 0), (1000, 0,
        // 0) and (1000, 0, 64), which give a plane at x = 1000 facing +x.
        double angle = 2 * std::numbers::pi * i / sides_around;
        double nx = std::cos(angle);
        double ny = std::sin(angle);
        double cx = 1000 * nx;
        double cy = 1000 * ny;
        // (p0 - p1) × (p2 - p1) = tangent × up = the outward normal.
        std::snprintf(line, sizeof line,
                      "( %.6f %.6f 0 ) ( %.6f %.6f 0 ) ( %.6f %.6f 64 ) s 0 0 0 1 1\n",
                      cx - 64 * ny, cy + 64 * nx, cx, cy, cx, cy);
        text += line;
    }
    // The floor and the top close the prism, so the brush has two sides more than sides_around,
    // and these two are the ones with a corner for each side around.
    return text + AxialSide(2, -1, 0) + AxialSide(2, 1, 64) + "}\n";
}

TEST_F(MapParserTest, BrushWithTooManySidesForAWindingIsNamed) {
    Load(WorldText(PrismBrush(MAX_POINTS_ON_WINDING)));
    ASSERT_EQ(map_source.nummapbrushes, 1);
    // The top is written last but found at index 5, since the axial sides are put in front. It has
    // exactly as many corners as a winding can hold, so the limit itself is still accepted.
    ASSERT_NE(map_source.mapbrushes[0].sides[5].winding, nullptr);
    EXPECT_EQ(map_source.mapbrushes[0].sides[5].winding->numpoints, MAX_POINTS_ON_WINDING);

    ResetMapLoading();
    WriteTextFile(MapPath(), WorldText(BoxBrush({0, 0, 0}, {8, 8, 8}) +
                                       PrismBrush(MAX_POINTS_ON_WINDING + 1)));
    EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                             MapLoadOptionsFrom(compile_settings)),
                 "Entity 0, Brush 1, line 11, a brush of 67 sides: ClipWinding: "
                 "MAX_POINTS_ON_WINDING");
}

TEST_F(MapParserTest, TextureNamesOfThirtyOneCharactersFit) {
    const std::string name = "abcdefghijklmnopqrstuvwxyz01234";
    Load(WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}, name)));
    // Compared as a C string, so the longest allowed name must be stored whole and still be
    // followed by its ending zero.
    EXPECT_EQ(compiled_map.texinfo[map_source.mapbrushes[0].sides[0].texinfo].texture_name, name);
}

TEST_F(MapParserTest, TableLimits) {
    // 2048 entities fit, a 2049th does not.
    std::string many;
    // An entity without pairs or brushes is accepted, which makes it the shortest way to fill the
    // table.
    for (int i = 0; i < MAX_MAP_ENTITIES; ++i) {
        many += "{\n}\n";
    }
    Load(many);
    EXPECT_EQ(compiled_map.num_entities, MAX_MAP_ENTITIES);
    ResetMapLoading();
    WriteTextFile(MapPath(), many + "{\n}\n");
    EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                             MapLoadOptionsFrom(compile_settings)),
                 "num_entities == MAX_MAP_ENTITIES: the map needs more than 2048 entities");

    // 8192 empty brushes (six bevel sides each) fill both tables exactly; one more brush is
    // refused.
    std::string brushes;
    for (int i = 0; i < MAX_MAPBRUSHES; ++i) {
        brushes += "{ }\n";
    }
    ResetMapLoading();
    // Keeps what thousands of brushes may print out of the test's own output.
    StdoutCapture capture;
    capture.Start();
    WriteTextFile(MapPath(), "{\n" + brushes + "}\n");
    LoadMapFile(MapPath().c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    capture.Finish();
    EXPECT_EQ(map_source.nummapbrushes, MAX_MAPBRUSHES);
    // 8192 brushes with six bevels each need 49152 side entries. Both tables become full with the
    // same brush, so this load proves that the last entry of each can be used.
    EXPECT_EQ(map_source.nummapbrushsides, MAX_MAPBRUSHSIDES);
    ResetMapLoading();
    WriteTextFile(MapPath(), "{\n" + brushes + "{ }\n}\n");
    capture.Start();
    // The message is fetched as a string so that the capture can be finished before anything is
    // compared. The extra brush would overflow either table, and it is the brush table that has to
    // be named.
    std::string message = FATAL_MESSAGE_OF(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                                       MapLoadOptionsFrom(compile_settings)));
    capture.Finish();
    EXPECT_EQ(message, "nummapbrushes == MAX_MAP_BRUSHES: the map needs more than 8192 brushes");

    // A side that needs an entry past the side table.
    ResetMapLoading();
    const std::string text = WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}));
    OpenScriptText(text.c_str(), static_cast<int32_t>(text.size()));
    // Three side entries are left for a box that needs six. The counter is set by hand and the
    // entity parsed directly, because filling the side table through brushes of six sides would
    // reach the brush limit at the same time.
    map_source.nummapbrushsides = MAX_MAPBRUSHSIDES - 3;
    MapLoadOptions options{};
    MapLoadStatistics statistics{};
    MapLoad load{map_source, compiled_map, options, statistics};
    EXPECT_FATAL(ParseMapEntity(load),
                 "MAX_MAP_BRUSHSIDES: the map needs more than 49152 brush sides");
}

}  // namespace

namespace {

// The texture coordinates that a texinfo record gives a point.
double TextureS(const DiskTexinfo& record, const Vec3& point) {
    // The first three numbers are the s axis already divided by the scale, the fourth is the
    // offset. The sum is made in double, so that the record's own float rounding is nearly all the
    // error left.
    const auto& v = record.texture_axes[0];
    return double(point.x) * v[0] + double(point.y) * v[1] + double(point.z) * v[2] + v[3];
}
// The same sum with the second row of the record, which holds the t axis.
double TextureT(const DiskTexinfo& record, const Vec3& point) {
    const auto& v = record.texture_axes[1];
    return double(point.x) * v[0] + double(point.y) * v[1] + double(point.z) * v[2] + v[3];
}

// The box 0..64 with its top side (+z) in the 220 format with the given axes and the rest.
std::string BoxWithWrittenTop(const std::string& top_texture) {
    // Each bracket holds an axis and its offset; the rotation and the two scales follow. The five
    // plain sides use this format as well, because a brush that mixes it with the standard format
    // is refused. The top is written last and is side 5 of the loaded brush.
    return "{\n" + AxialSide(0, -1, 0, "s", "[ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1") +
           AxialSide(0, 1, 64, "s", "[ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1") +
           AxialSide(1, -1, 0, "s", "[ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1") +
           AxialSide(1, 1, 64, "s", "[ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1") +
           AxialSide(2, -1, 0, "s", "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1") +
           AxialSide(2, 1, 64, "top", top_texture) + "}\n";
}

}  // namespace

TEST_F(MapParserTest, WrittenTextureAxesGiveTheCoordinatesTheyDefine) {
    struct Case {
        const char* what;
        const char* top;  // texture part of the top side (z = 64)
        Vec3 corner;      // a corner of the top side
        double s;         // its texture coordinates: dot(corner, axis) / scale + offset
        double t;
    };
    // The tilted case works out as 64 * 1 / -4 + 16 = 0 for s: the axis points along z, so the
    // height of the side counts and the negative scale turns its sign. The zero scale gives the
    // same coordinates as a scale of 1.
    const Case cases[] = {
        // Axes 36.87 degrees round z: s = (64 * 0.8 + 64 * 0.6) / 0.5 + 8, t = (64 * 0.8 -
        // 64 * 0.6) / 2 - 4.
        {"rotated", "[ 0.8 0.6 0 8 ] [ -0.6 0.8 0 -4 ] 36.87 0.5 2", {64, 64, 64}, 187.2, 2.4},
        {"rotated, another corner",
         "[ 0.8 0.6 0 8 ] [ -0.6 0.8 0 -4 ] 36.87 0.5 2",
         {0, 64, 64},
         84.8,
         21.6},
        // Axes that are not perpendicular: t leans towards s.
        {"skewed", "[ 1 0 0 0 ] [ 0.6 0.8 0 0 ] 0 1 1", {64, 0, 64}, 64, 38.4},
        {"skewed, another corner", "[ 1 0 0 0 ] [ 0.6 0.8 0 0 ] 0 1 1", {64, 64, 64}, 64, 89.6},
        // An axis out of the side's plane: its z part counts with the height of the side.
        {"tilted axis, negative scale", "[ 0 0 1 16 ] [ 1 0 0 0 ] 90 -4 1", {0, 0, 64}, 0, 0},
        // The rotation is only what the editor shows; it does not turn written axes.
        {"rotation ignored", "[ 1 0 0 0 ] [ 0 -1 0 0 ] 45 1 1", {64, 64, 64}, 64, -64},
        {"zero scale is one", "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 0 0", {64, 64, 64}, 64, -64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        Load(WorldText(BoxWithWrittenTop(c.top)));
        ASSERT_EQ(map_source.nummapbrushes, 1);
        const BrushSide& top = map_source.mapbrushes[0].sides[5];
        const DiskTexinfo& record = compiled_map.texinfo[top.texinfo];
        EXPECT_STREQ(record.texture_name, "top");
        // Makes sure that the point in the table really is a corner of the loaded side, so that a
        // wrong entry is not mistaken for a wrong texture coordinate.
        bool is_corner = false;
        for (int k = 0; k < top.winding->numpoints; ++k) {
            is_corner = is_corner || top.winding->p[k] == c.corner;
        }
        EXPECT_TRUE(is_corner);
        EXPECT_NEAR(TextureS(record, c.corner), c.s, 1e-3);
        EXPECT_NEAR(TextureT(record, c.corner), c.t, 1e-3);
    }
}

TEST_F(MapParserTest, WrittenAxesThatTheStandardFormatWouldChooseShareItsRecord) {
    // The floor row of the base axes, s (1, 0, 0) and t (0, -1, 0), with shifts and scales.
    std::string standard = BoxBrush({0, 0, 0}, {64, 64, 64}, "floor", "16 -8 0 0.5 2");
    std::string written = BoxWithWrittenTop("[ 1 0 0 16 ] [ 0 -1 0 -8 ] 0 0.5 2");
    // The other sides use the texture "s", so the first "top" in the text is the top side's name.
    // It must be changed to "floor" because sides with different texture names cannot share a
    // record.
    size_t at = written.find("top");
    written.replace(at, 3, "floor");
    Load(WorldText(standard + written));
    ASSERT_EQ(map_source.nummapbrushes, 2);
    // Equal record numbers, not just equal contents: the written axes must come out exactly as the
    // base axes do after shift and scale, or a second record would be made.
    EXPECT_EQ(map_source.mapbrushes[0].sides[5].texinfo, map_source.mapbrushes[1].sides[5].texinfo);
    const DiskTexinfo& record = compiled_map.texinfo[map_source.mapbrushes[1].sides[5].texinfo];
    // 1 / 0.5 is 2 for s, and -1 / 2 is -0.5 for t, while the shifts are stored undivided.
    EXPECT_EQ(record.texture_axes[0][0], 2.0f);
    EXPECT_EQ(record.texture_axes[0][3], 16.0f);
    EXPECT_EQ(record.texture_axes[1][1], -0.5f);
    EXPECT_EQ(record.texture_axes[1][3], -8.0f);
}

TEST_F(MapParserTest, WrittenAxesKeepTheTextureInPlaceWhenABrushEntityMoves) {
    // A door whose origin is (32, 8, 8): its brushes move by -origin, its texture must not.
    std::string door_brush = BoxWithWrittenTop("[ 1 0 0 4 ] [ 0 -1 0 0 ] 0 0.5 1");
    Load(WorldText(BoxBrush({-64, -64, -64}, {0, 0, 0})) +
         EntityText("\"classname\" \"func_door\"\n\"origin\" \"32 8 8\"\n" + door_brush));
    const MapBrush& moved = map_source.mapbrushes[compiled_map.entities[1].first_brush];
    const DiskTexinfo& record = compiled_map.texinfo[moved.sides[5].texinfo];
    // The corner (64, 64, 64) as written is (32, 56, 56) once moved; its s stays 64 / 0.5 + 4.
    EXPECT_NEAR(TextureS(record, {32, 56, 56}), 132.0, 1e-3);
    EXPECT_NEAR(TextureT(record, {32, 56, 56}), -64.0, 1e-3);
}

TEST_F(MapParserTest, TheTripleMayFollowWrittenAxes) {
    Load(WorldText(BoxWithWrittenTop("[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1 8 16 7")));
    const BrushSide& top = map_source.mapbrushes[0].sides[5];
    // Contents 8 and flag 16 are read after the scales as in the standard format. The detail bit
    // is not in the text; the translucent flag adds it, just as it does there.
    EXPECT_EQ(top.contents, CONTENTS_LIQUID1 | CONTENTS_DETAIL);
    EXPECT_EQ(compiled_map.texinfo[top.texinfo].surface_flags, SURF_TRANS1);
    EXPECT_EQ(compiled_map.texinfo[top.texinfo].surface_value, 7);
}

TEST_F(MapParserTest, MalformedWrittenAxesNameTheirPlace) {
    const std::string points = "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a ";
    struct Case {
        const char* what;
        std::string sides;  // from line 4 on
        std::string message;
    };
    // Brackets count only as separate tokens. "[1" is therefore not an opening bracket, the side
    // is read in the standard format, and the message speaks of a texture shift. With the offset
    // left out, the "]" is taken as the fourth number and refused as such. In the two mixed cases
    // the line is that of the second side, the first one to differ from the format the brush began
    // with.
    const Case cases[] = {
        {"closing bracket missing", points + "[ 1 0 0 0 [ 0 -1 0 0 ] 0 1 1",
         "Entity 0, Brush 0, line 4: parsing brush: \"]\" expected, \"[\" found"},
        {"second bracket missing", points + "[ 1 0 0 0 ] 0 -1 0 0 ] 0 1 1",
         "Entity 0, Brush 0, line 4: parsing brush: \"[\" expected, \"0\" found"},
        {"offset missing", points + "[ 1 0 0 ] [ 0 -1 0 0 ] 0 1 1",
         "Entity 0, Brush 0, line 4: texture offset \"]\" is not a number"},
        {"bracket glued to a number", points + "[1 0 0 0] [0 -1 0 0] 0 1 1",
         "Entity 0, Brush 0, line 4: texture shift \"[1\" is not a number"},
        {"axis not finite", points + "[ 1 nan 0 0 ] [ 0 -1 0 0 ] 0 1 1",
         "Entity 0, Brush 0, line 4: texture axis \"nan\" is not a finite number"},
        {"line ends inside the brackets", points + "[ 1 0 0 0 ] [ 0 -1\n0 0 ] 0 1 1",
         "Entity 0, Brush 0: Line 4 is incomplete: texture axis expected"},
        {"scales missing", points + "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0",
         "Entity 0, Brush 0: Line 4 is incomplete: texture scale expected"},
        {"the standard format after the 220 format",
         points + "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n( 0 0 8 ) ( 0 1 8 ) ( 1 0 8 ) a 0 0 0 1 1",
         "Entity 0, Brush 0, line 5: the brush mixes sides of the standard format and the 220 "
         "format"},
        {"the 220 format after the standard format",
         points + "0 0 0 1 1\n( 0 0 8 ) ( 0 1 8 ) ( 1 0 8 ) a [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1",
         "Entity 0, Brush 0, line 5: the brush mixes sides of the standard format and the 220 "
         "format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        WriteTextFile(MapPath(), "{\n\"classname\" \"worldspawn\"\n{\n" + c.sides + "\n}\n}\n");
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     c.message);
    }
    // Brushes of either format may follow each other.
    ResetMapLoading();
    // The format is settled anew for each brush, so one map can hold both.
    Load(WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}) +
                   BoxWithWrittenTop("[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1")));
    EXPECT_EQ(map_source.nummapbrushes, 2);
}

TEST_F(MapParserTest, EscapedQuotesAreRefusedWhereTheyStand) {
    struct Case {
        const char* what;
        const char* pair;  // on line 7
        std::string message;
    };
    const std::string refusal =
        " holds \\\" (a double quote): entity text cannot hold a double quote, remove it in the "
        "editor";
    // For a value the message can name its key, which was read before it. For a key it can only
    // show the part in front of the quote, here "my".
    const Case cases[] = {
        {"in the middle of a value", "\"message\" \"say \\\"hi\\\" now\"",
         "Entity 1, line 7: the value of \"message\"" + refusal},
        {"at the start of a value", "\"message\" \"\\\"quoted\\\"\"",
         "Entity 1, line 7: the value of \"message\"" + refusal},
        {"before a blank", "\"message\" \"a \\\" b\"",
         "Entity 1, line 7: the value of \"message\"" + refusal},
        {"in a key", "\"my\\\"key\" \"v\"", "Entity 1, line 7: the key starting \"my\"" + refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        WriteTextFile(MapPath(), WorldText("") + "{\n\"classname\" \"info_notnull\"\n" +
                                     "\"origin\" \"0 0 0\"\n" + c.pair + "\n}\n");
        EXPECT_FATAL(LoadMapFile(MapPath().c_str(), map_source, compiled_map,
                                 MapLoadOptionsFrom(compile_settings)),
                     c.message);
    }
    // A backslash anywhere else is an ordinary byte.
    ResetMapLoading();
    // Backslashes followed by letters are kept as written, not turned into control characters, so
    // such a path comes back unchanged.
    Load(WorldText("") + EntityText("\"classname\" \"info_notnull\"\n\"path\" \"a\\b\\c\"\n"));
    EXPECT_STREQ(EntityValue(&compiled_map.entities[1], "path"), "a\\b\\c");
}
