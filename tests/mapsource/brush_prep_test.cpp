// Brush contents, side windings with bounds, and bevel planes.
#include "mapsource/brush_prep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Builds small brushes from planes with AddTestBrush, runs the preparation steps on them and reads
// back the sides, bounds, counters and printed text. The usual path is BuildMapBrushWindings first
// and AddBrushBevels after it, both working in place on a brush of map_source; MapBrushContents is
// tried apart, on contents and texinfo set by hand. Brushes, planes and the compiled map are
// globals shared by the tests, so the fixture resets the loading state before and after each test,
// and a test that tries several brushes in a loop resets it again for each one.
class BrushPrepTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMapLoading(); }
    void TearDown() override { ResetMapLoading(); }
};

// Outward normals of the six box faces. A brush is the space behind its planes, so a side {normal,
// dist} keeps the points whose product with the normal is at most dist.
const Vec3 kMinusX{-1, 0, 0};
const Vec3 kPlusX{1, 0, 0};
const Vec3 kMinusY{0, -1, 0};
const Vec3 kPlusY{0, 1, 0};
const Vec3 kMinusZ{0, 0, -1};
const Vec3 kPlusZ{0, 0, 1};

// The six sides of the box low..high on every axis, in the order given by the normals.
std::vector<TestPlane> BoxPlanes(float low, float high, const std::vector<Vec3>& order) {
    std::vector<TestPlane> result;
    for (const Vec3& n : order) {
        // Just one component of an axial normal is nonzero, so the sum is its sign. A low face
        // looks the other way and its distance is negated: x >= -4096 is the same as -x <= 4096,
        // so BoxPlanes(-4096, 4096, ...) gives the distance 4096 on all six sides.
        float dist = (n.x + n.y + n.z) > 0 ? high : -low;
        result.push_back({n, dist});
    }
    return result;
}

// Sides hold an index into the global plane table, not a plane, so the check goes through
// planenum. The tolerances allow for float rounding, as in normals made with sqrt and distances
// such as 64 * h.
void ExpectPlane(const MapBrush& brush, int side, const Vec3& normal, float dist) {
    const Plane& plane = planes[brush.sides[side].planenum];
    EXPECT_NEAR(plane.normal.x, normal.x, 1e-6) << "side " << side;
    EXPECT_NEAR(plane.normal.y, normal.y, 1e-6) << "side " << side;
    EXPECT_NEAR(plane.normal.z, normal.z, 1e-6) << "side " << side;
    EXPECT_NEAR(plane.dist, dist, 1e-3) << "side " << side;
}

// Windings and bevels of the brush, the bevels counted into counts; returns what was printed.
std::string PrepareBrush(int index, BevelCounts& counts) {
    // The capture spans both steps, so a test that expects an empty string shows that neither of
    // them warned.
    StdoutCapture capture;
    capture.Start();
    BuildMapBrushWindings(map_source.mapbrushes[index]);
    AddBrushBevels(map_source.mapbrushes[index], map_source, counts);
    return capture.Finish();
}

// All six axial planes are already there, only out of order, so the step that adds bevels has
// nothing to add and just puts the sides into the order -x, +x, -y, +y, -z, +z.
TEST_F(BrushPrepTest, BoxInShuffledOrderIsSortedWithoutBevels) {
    const std::vector<Vec3> shuffled = {kPlusZ, kMinusZ, kPlusX, kMinusX, kPlusY, kMinusY};
    int b = AddTestBrush(BoxPlanes(0, 64, shuffled));
    MapBrush& brush = map_source.mapbrushes[b];
    // Each side's texture description must travel with it.
    const char* names[6] = {"pz", "mz", "px", "mx", "py", "my"};
    for (int i = 0; i < 6; ++i) {
        // Texture descriptions live in a table beside the sides, under the same index as the side.
        // Sorting the sides alone would leave "pz" with the side that ends up first, which is -x.
        std::snprintf(
            map_source.mapbrushtextures[MapBrushSideIndex(map_source, &brush.sides[i])].name, 32,
            "%s", names[i]);
    }
    BevelCounts counts{};
    EXPECT_EQ(PrepareBrush(b, counts), "");

    ASSERT_EQ(brush.numsides, 6);
    const Vec3 expected[6] = {kMinusX, kPlusX, kMinusY, kPlusY, kMinusZ, kPlusZ};
    const char* expected_names[6] = {"mx", "px", "my", "py", "mz", "pz"};
    for (int i = 0; i < 6; ++i) {
        float dist = (expected[i].x + expected[i].y + expected[i].z) > 0 ? 64.0f : 0.0f;
        ExpectPlane(brush, i, expected[i], dist);
        EXPECT_STREQ(
            map_source.mapbrushtextures[MapBrushSideIndex(map_source, &brush.sides[i])].name,
            expected_names[i]);
        EXPECT_EQ(brush.sides[i].bevel, 0);
        ASSERT_NE(brush.sides[i].winding, nullptr);
        // Each face is a square: its plane is cut by the four neighbouring sides, and the opposite
        // side is parallel to it.
        EXPECT_EQ(brush.sides[i].winding->numpoints, 4);
        EXPECT_EQ(brush.sides[i].visible, 1);
    }
    EXPECT_EQ(brush.mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(brush.maxs, (Vec3{64, 64, 64}));
    EXPECT_EQ(counts.c_boxbevels, 0);
    EXPECT_EQ(counts.c_edgebevels, 0);
    // No entry of the shared side table was used beyond the six of the brush itself.
    EXPECT_EQ(map_source.nummapbrushsides, 6);
}

// The wedge x >= 0, z >= 0, x + z <= 64 between y = 0 and y = 64. Its bounds reach 64 on x and z,
// but no side faces +x or +z, so those two are added. The slanted edges need nothing more: a plane
// through one of them and parallel to an axis is either the slope or a y face.
TEST_F(BrushPrepTest, PrismGetsTwoBoxBevelsAndNoEdgeBevel) {
    // With h the square root of one half, {h, 0, h} has length 1, and the distance 64 * h puts the
    // plane through (64, 0, 0) and (0, 0, 64).
    const float h = std::sqrt(0.5f);
    int b =
        AddTestBrush({{kMinusX, 0}, {kMinusZ, 0}, {{h, 0, h}, 64 * h}, {kMinusY, 0}, {kPlusY, 64}});
    MapBrush& brush = map_source.mapbrushes[b];
    // Side 0 gets values of its own before the bevels are made, so that the copies taken from it
    // can be told apart below.
    brush.sides[0].texinfo = 3;
    brush.sides[0].contents = CONTENTS_LIQUID1;
    BevelCounts counts{};
    EXPECT_EQ(PrepareBrush(b, counts), "");

    // Five written sides and two bevels. The axial sides take places 0 to 5 whether written or
    // added, which moves the slope from place 2 to place 6.
    ASSERT_EQ(brush.numsides, 7);
    ExpectPlane(brush, 0, kMinusX, 0);
    ExpectPlane(brush, 1, kPlusX, 64);
    ExpectPlane(brush, 2, kMinusY, 0);
    ExpectPlane(brush, 3, kPlusY, 64);
    ExpectPlane(brush, 4, kMinusZ, 0);
    ExpectPlane(brush, 5, kPlusZ, 64);
    ExpectPlane(brush, 6, {h, 0, h}, 64 * h);
    EXPECT_EQ(counts.c_boxbevels, 2);
    EXPECT_EQ(counts.c_edgebevels, 0);
    // The added +x and +z sides stand at 1 and 5. They take texinfo and contents from side 0, but
    // have no winding, no surface flags and an empty texture name, and are not visible.
    for (int i : {1, 5}) {
        const BrushSide& bevel = brush.sides[i];
        EXPECT_EQ(bevel.bevel, 1);
        EXPECT_EQ(bevel.winding, nullptr);
        EXPECT_EQ(bevel.visible, 0);
        EXPECT_EQ(bevel.surface_flags, 0);
        EXPECT_EQ(bevel.texinfo, 3);  // from side 0
        EXPECT_EQ(bevel.contents, CONTENTS_LIQUID1);
        EXPECT_STREQ(map_source.mapbrushtextures[MapBrushSideIndex(map_source, &bevel)].name, "");
    }
    for (int i : {0, 2, 3, 4, 6}) {
        EXPECT_EQ(brush.sides[i].bevel, 0);
    }
    // The two bevels took two new entries of the side table shared by all brushes.
    EXPECT_EQ(map_source.nummapbrushsides, 7);
}

// The solid |x| + |y| + |z| <= 64, with corners 64 units out on each axis, has eight slanted faces
// and no axial one, so it needs bevels of both kinds.
TEST_F(BrushPrepTest, OctahedronGetsOneBevelPerSharpEdge) {
    std::vector<TestPlane> faces;
    const float k = 1.0f / std::sqrt(3.0f);
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            for (int sz : {-1, 1}) {
                // One face per choice of signs. The normal has length 1 as k is 1 / sqrt(3), and
                // the distance 64 * k makes the plane meet the axes at 64.
                faces.push_back({{sx * k, sy * k, sz * k}, 64 * k});
            }
        }
    }
    int b = AddTestBrush(faces);
    MapBrush& brush = map_source.mapbrushes[b];
    BevelCounts counts{};
    EXPECT_EQ(PrepareBrush(b, counts), "");

    // No axial face: all six box bevels are appended and moved to the front.
    EXPECT_EQ(counts.c_boxbevels, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(brush.sides[i].bevel, 1);
        EXPECT_NEAR(planes[brush.sides[i].planenum].dist, 64, 1e-3);
    }
    // Each of the 12 edges is met from both of its faces but gives its bevel once.
    EXPECT_EQ(counts.c_edgebevels, 12);
    // The final order is six box bevels, the eight faces and the twelve edge bevels, 26 sides in
    // all.
    ASSERT_EQ(brush.numsides, 8 + 6 + 12);
    std::set<std::tuple<int, int, int>> edge_normals;
    const float h = std::sqrt(0.5f);
    // Edge bevels start after the 6 box bevels and the 8 faces, at 14.
    for (int i = 14; i < brush.numsides; ++i) {
        const Plane& plane = planes[brush.sides[i].planenum];
        EXPECT_EQ(brush.sides[i].bevel, 1);
        // The edge from (64, 0, 0) to (0, 64, 0), for one, gets the normal (h, h, 0), and both its
        // ends lie at 64 * h along it.
        EXPECT_NEAR(plane.dist, 64 * h, 1e-3);
        // Dividing by h and rounding turns each component into -1, 0 or 1, so that equal
        // directions compare equal in the set in spite of float rounding.
        edge_normals.insert({static_cast<int>(std::lround(plane.normal.x / h)),
                             static_cast<int>(std::lround(plane.normal.y / h)),
                             static_cast<int>(std::lround(plane.normal.z / h))});
        // A bevel never cuts into the brush.
        for (int s = 0; s < brush.numsides; ++s) {
            // Bevels have no winding here, so only the points of the eight real faces are tested.
            const Winding* w = brush.sides[s].winding;
            for (int p = 0; w != nullptr && p < w->numpoints; ++p) {
                EXPECT_LE(PlaneDistance(w->p[p], plane.normal, plane.dist), 0.1f);
            }
        }
    }
    // Twelve different directions for twelve bevels: none came twice. There are just twelve
    // vectors with two components of ±1 and one of 0, so each edge has its own.
    EXPECT_EQ(edge_normals.size(), 12u);
    for (const auto& [x, y, z] : edge_normals) {
        EXPECT_EQ(std::abs(x) + std::abs(y) + std::abs(z), 2);  // (±1, ±1, 0) and permutations
    }
}

TEST_F(BrushPrepTest, WindingsOfRedundantAndBevelSides) {
    // A side beyond the brush keeps no winding and its visible flag, whatever it was.
    for (int previous : {0, 1}) {
        SCOPED_TRACE(previous);
        ResetMapLoading();
        std::vector<TestPlane> sides =
            BoxPlanes(0, 64, {kMinusX, kPlusX, kMinusY, kPlusY, kMinusZ, kPlusZ});
        // The plane x = 100 is parallel to the side at x = 64 and in front of it, so that side
        // cuts its whole face away. The bounds must not grow to 100.
        sides.push_back({kPlusX, 100});
        int b = AddTestBrush(sides);
        map_source.mapbrushes[b].sides[6].visible = previous;
        BuildMapBrushWindings(map_source.mapbrushes[b]);
        EXPECT_EQ(map_source.mapbrushes[b].sides[6].winding, nullptr);
        EXPECT_EQ(map_source.mapbrushes[b].sides[6].visible, previous);
        EXPECT_NE(map_source.mapbrushes[b].sides[1].winding, nullptr);
        EXPECT_EQ(map_source.mapbrushes[b].maxs.x, 64.0f);
    }

    // Bevel sides do not cut the others, but get windings of their own.
    ResetMapLoading();
    std::vector<TestPlane> sides =
        BoxPlanes(0, 64, {kMinusX, kPlusX, kMinusY, kPlusY, kMinusZ, kPlusZ});
    // This plane runs through the middle of the box. If it cut like an ordinary side, maxs.x would
    // come out as 32.
    sides.push_back({kPlusX, 32});
    int b = AddTestBrush(sides);
    map_source.mapbrushes[b].sides[6].bevel = 1;
    BuildMapBrushWindings(map_source.mapbrushes[b]);
    EXPECT_EQ(map_source.mapbrushes[b].maxs.x, 64.0f);
    ASSERT_NE(map_source.mapbrushes[b].sides[6].winding, nullptr);
    EXPECT_EQ(map_source.mapbrushes[b].sides[6].visible, 1);

    // Cutting the windings again replaces the old ones instead of leaking them.
    int active = winding_counters.active;
    BuildMapBrushWindings(map_source.mapbrushes[b]);
    EXPECT_EQ(winding_counters.active, active);
}

TEST_F(BrushPrepTest, BoundsWarnings) {
    struct Case {
        const char* what;
        std::vector<TestPlane> sides;
        std::string printed;
    };
    // The warning names the brush, its bounds and the range a compiled map holds.
    auto out_of_range = [](const char* bounds) {
        // The text is compared in full, so a change to the wording or to how the bounds are
        // written has to be made here too.
        return "entity 0, brush 0, line 12: bounds out of range (the brush spans " +
               std::string(bounds) + "; a compiled map holds only -4096 to 4096)\n";
    };
    const std::string no_sides = "entity 0, brush 0, line 12: no visible sides on brush\n";
    // The range includes its ends, as a box from -4096 to 4096 is silent. Two axes past it still
    // give one warning. A brush wholly outside gives the range warning first and then the one for
    // no visible sides. In the last case x <= 0 and x >= 64 leave nothing; the bounds stay
    // cleared, and those do not count as out of range.
    const Case cases[] = {
        {"inside", BoxPlanes(-4096, 4096, {kMinusX, kPlusX, kMinusY, kPlusY, kMinusZ, kPlusZ}), ""},
        {"to 5000 on x",
         {{kMinusX, 0}, {kPlusX, 5000}, {kMinusY, 0}, {kPlusY, 64}, {kMinusZ, 0}, {kPlusZ, 64}},
         out_of_range("0 0 0 to 5000 64 64")},
        {"past the limit on two axes",
         {{kMinusX, 5000},
          {kPlusX, 5000},
          {kMinusY, 5000},
          {kPlusY, 5000},
          {kMinusZ, 0},
          {kPlusZ, 64}},
         out_of_range("-5000 -5000 0 to 5000 5000 64")},
        {"wholly beyond the limit",
         {{kMinusX, -5000}, {kPlusX, 5064}, {kMinusY, 0}, {kPlusY, 64}, {kMinusZ, 0}, {kPlusZ, 64}},
         out_of_range("5000 0 0 to 5064 64 64") + no_sides},
        {"no windings",
         {{kPlusX, 0}, {kMinusX, -64}, {kMinusY, 0}, {kPlusY, 64}, {kMinusZ, 0}, {kPlusZ, 64}},
         no_sides},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        int b = AddTestBrush(c.sides);
        map_source.mapbrushes[b].line = 12;
        StdoutCapture capture;
        capture.Start();
        BuildMapBrushWindings(map_source.mapbrushes[b]);
        EXPECT_EQ(capture.Finish(), c.printed);
    }
    // A brush without windings keeps the cleared bounds.
    EXPECT_EQ(map_source.mapbrushes[0].mins, (Vec3{99999, 99999, 99999}));
    EXPECT_EQ(map_source.mapbrushes[0].maxs, (Vec3{-99999, -99999, -99999}));
}

TEST_F(BrushPrepTest, BrushContentsFromItsSides) {
    struct SideContents {
        int32_t contents;
        int32_t texinfo_index;  // 0: opaque, 1: SURF_TRANS2, 2: SURF_TRANS1, -1: none
    };
    struct Case {
        const char* what;
        std::vector<SideContents> sides;
        int32_t expected;
        bool mixed;
    };
    const int32_t detail_solid = CONTENTS_SOLID | CONTENTS_DETAIL;
    // Side 0 gives the contents. If a looked-at side is translucent, solid becomes window and the
    // translucent bit is added, while a liquid stays what it is. The look ends at the first side
    // whose contents differ, but that side's translucency still counts: in the fifth case side 2
    // makes the result a window, yet its detail bit is not taken over. In the sixth case side 1
    // ends the look, so the translucent side 2 has no effect.
    const Case cases[] = {
        {"solid",
         {{CONTENTS_SOLID, 0}, {CONTENTS_SOLID, 0}, {CONTENTS_SOLID, 0}},
         CONTENTS_SOLID,
         false},
        {"translucent solid",
         {{detail_solid, 1}, {detail_solid, 1}, {detail_solid, 1}},
         CONTENTS_WINDOW | CONTENTS_DETAIL | CONTENTS_TRANSLUCENT,
         false},
        {"translucent liquid",
         {{CONTENTS_LIQUID3 | CONTENTS_DETAIL, 1}, {CONTENTS_LIQUID3 | CONTENTS_DETAIL, 1}},
         CONTENTS_LIQUID3 | CONTENTS_DETAIL | CONTENTS_TRANSLUCENT,
         false},
        {"translucent side 0 alone",
         {{CONTENTS_SOLID, 1}, {CONTENTS_SOLID, 0}},
         CONTENTS_WINDOW | CONTENTS_TRANSLUCENT,
         false},
        {"first differing side is translucent",
         {{CONTENTS_SOLID, 0}, {CONTENTS_SOLID, 0}, {detail_solid, 2}, {CONTENTS_SOLID, 0}},
         CONTENTS_WINDOW | CONTENTS_TRANSLUCENT,
         true},
        {"translucent side after the first difference",
         {{CONTENTS_SOLID, 0}, {CONTENTS_LIQUID1, 0}, {detail_solid, 2}},
         CONTENTS_SOLID,
         true},
        {"several differing sides",
         {{CONTENTS_SOLID, 0}, {CONTENTS_LIQUID1, 0}, {CONTENTS_LIQUID2, 0}},
         CONTENTS_SOLID,
         true},
        {"side 0 decides", {{CONTENTS_LIQUID2, 0}, {CONTENTS_SOLID, 0}}, CONTENTS_LIQUID2, true},
        {"sides without texinfo",
         {{CONTENTS_CLIP1, -1}, {CONTENTS_CLIP1, -1}},
         CONTENTS_CLIP1,
         false},
        {"no sides", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMapLoading();
        // The texinfo entries the cases point at: 0 stays without flags, 1 and 2 carry one
        // translucency flag each.
        compiled_map.numtexinfo = 3;
        compiled_map.texinfo[1].surface_flags = SURF_TRANS2;
        compiled_map.texinfo[2].surface_flags = SURF_TRANS1;
        // Contents do not depend on the shape, so every side gets the same plane and only the
        // number of sides matters.
        std::vector<TestPlane> sides(c.sides.size(), TestPlane{kPlusX, 0});
        int b = AddTestBrush(sides);
        // Three different numbers, so that a message that mixed up entity, brush and line would
        // not match.
        map_source.mapbrushes[b].entitynum = 3;
        map_source.mapbrushes[b].brushnum = 5;
        map_source.mapbrushes[b].line = 40;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            map_source.mapbrushes[b].sides[i].contents = c.sides[i].contents;
            map_source.mapbrushes[b].sides[i].texinfo = c.sides[i].texinfo_index;
        }
        StdoutCapture capture;
        capture.Start();
        int32_t contents = MapBrushContents(map_source.mapbrushes[b], compiled_map);
        std::string printed = capture.Finish();
        EXPECT_EQ(contents, c.expected);
        EXPECT_EQ(printed, c.mixed ? "Entity 3, Brush 5, line 40: mixed face contents\n" : "");
    }
}

TEST_F(BrushPrepTest, BevelNeedsAFreeSideEntry) {
    const float h = std::sqrt(0.5f);
    const std::vector<TestPlane> prism = {
        {kMinusX, 0}, {kMinusZ, 0}, {{h, 0, h}, 64 * h}, {kMinusY, 0}, {kPlusY, 64}};
    // Leaves room for exactly the five sides of the prism. The table is then full, and the first
    // of its two missing box sides finds no entry.
    map_source.nummapbrushsides = MAX_MAPBRUSHSIDES - static_cast<int>(prism.size());
    int b = AddTestBrush(prism);
    BuildMapBrushWindings(map_source.mapbrushes[b]);
    BevelCounts counts{};
    EXPECT_FATAL(AddBrushBevels(map_source.mapbrushes[b], map_source, counts),
                 "MAX_MAP_BRUSHSIDES: the map needs more than 49152 brush sides");

    // A box at the very end of the table needs no entry.
    ResetMapLoading();
    map_source.nummapbrushsides = MAX_MAPBRUSHSIDES - 6;
    // The sides are out of order on purpose: sorting them must work without a spare entry as well.
    int box = AddTestBrush(BoxPlanes(0, 64, {kPlusZ, kMinusZ, kPlusX, kMinusX, kPlusY, kMinusY}));
    BuildMapBrushWindings(map_source.mapbrushes[box]);
    EXPECT_EQ(FATAL_MESSAGE_OF(AddBrushBevels(map_source.mapbrushes[box], map_source, counts)),
              "<no fatal error>");
    EXPECT_EQ(map_source.nummapbrushsides, MAX_MAPBRUSHSIDES);
}

}  // namespace
