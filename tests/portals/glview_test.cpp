// GL view of a portalized tree: which portals are written, facing which way, and where.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "geometry/winding.h"
#include "mapsource/map_brush.h"
#include "portals/flood.h"
#include "portals/glview.h"
#include "portals/portals.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// Adds to TreeTest a way to check one WriteGlView call on both its console text and its return
// value; the tests then read the .gl file it left.
class GlViewTest : public TreeTest {
protected:
    // WriteGlView, returning what it printed; written_ holds what it returned.
    std::string WriteGlViewPrinting(Tree* tree, const std::string& base, const char* prefix = "") {
        StdoutCapture out;
        out.Start();
        written_ = WriteGlView(tree, prefix, base.c_str());
        return out.Finish();
    }

    // Starts at -1, which can't be a polygon count, so a test that compares it without writing
    // first fails.
    int written_ = -1;
};

using Polygon = std::vector<Vec3>;

// The polygons of a GL view file (points only; the shades are checked elsewhere).
std::vector<Polygon> ParseGlView(const std::string& text) {
    std::vector<Polygon> polygons;
    std::istringstream in(text);
    int count;
    // The text ends where no further count can be read, so an empty file gives no polygons and no
    // failure.
    while (in >> count) {
        Polygon polygon;
        for (int i = 0; i < count; i++) {
            Vec3 v;
            float r, g, b;
            in >> v.x >> v.y >> v.z >> r >> g >> b;
            polygon.push_back(v);
        }
        // Catches a polygon cut short: its missing numbers fail the stream here, while the normal
        // end of the text only fails the loop condition.
        EXPECT_FALSE(in.fail());
        polygons.push_back(polygon);
    }
    return polygons;
}

// Normal of the polygon as WindingPlane makes it: (p2 - p0) × (p1 - p0).
Vec3 PolygonNormal(const Polygon& p) {
    Vec3 e1, e2, n;
    Vec3Subtract(p[1], p[0], e1);
    Vec3Subtract(p[2], p[0], e2);
    // The order e2 × e1 makes the normal point at a viewer who sees the points clockwise. For (0 0
    // 0), (0 0 64), (0 64 64), e1 is (0 0 64) and e2 is (0 64 64), so the product is (4096 0 0),
    // facing +x. The first three points must not lie on one line.
    Vec3Cross(e2, e1, n);
    Vec3Normalize(n, n);
    return n;
}

double PolygonArea(const Polygon& p) {
    double area = 0;
    // Sums a fan of triangles around p[0], which holds for convex polygons. A 64 by 64 square
    // gives two triangles of 2048, 4096 in all; fewer than three points give 0.
    for (size_t i = 2; i < p.size(); i++) {
        Vec3 a, b, c;
        Vec3Subtract(p[i - 1], p[0], a);
        Vec3Subtract(p[i], p[0], b);
        Vec3Cross(a, b, c);
        area += 0.5 * Vec3Length(c);
    }
    return area;
}

// The side is 1 or 2 for whichever of adjacent[0] and adjacent[1] is empty, and 0 when nothing is
// to be drawn: both sides alike, or neither of them empty.
TEST_F(GlViewTest, PortalViewSideFacesTheEmptyLeaf) {
    const int solid = CONTENTS_SOLID, water = CONTENTS_LIQUID1;
    const struct {
        const char* name;
        bool outside;
        int c0, c1, side;
    } cases[] = {
        {"outside portal", true, 0, solid, 0},
        {"equal contents", false, solid, solid, 0},
        {"empty in front of solid", false, 0, solid, 1},
        {"solid in front of empty", false, solid, 0, 2},
        {"empty in front of water", false, 0, water, 1},
        {"water in front of empty", false, water, 0, 2},
        {"solid and water", false, solid, water, 0},
    };
    // Any owner will do, as only a null one makes an outside portal. The first and third cases
    // have the same contents, so the owner alone turns the 1 into 0.
    TreeNode* owner = Loose(HandLeaf(0));
    for (const auto& c : cases) {
        Portal* p = LinkAxialPortal(0, 0, 0, 64, Loose(HandLeaf(c.c0)), Loose(HandLeaf(c.c1)),
                                    c.outside ? nullptr : owner);
        EXPECT_EQ(PortalViewSide(p), c.side) << c.name;
    }
}

TEST_F(GlViewTest, PortalsAreWrittenClockwiseFromTheEmptyLeaf) {
    TreeNode* owner = Loose(HandLeaf(0));
    const struct {
        int c0, c1;
        float facing;  // x of the written polygon's normal; 0 when nothing is written
    } cases[] = {
        {0, CONTENTS_SOLID, 1}, {CONTENTS_SOLID, 0, -1}, {CONTENTS_SOLID, CONTENTS_SOLID, 0}};
    for (const auto& c : cases) {
        Portal* p = LinkAxialPortal(0, 0, 0, 64, Loose(HandLeaf(c.c0)), Loose(HandLeaf(c.c1)),
                                    owner);  // wound to face +x, towards adjacent[0]
        std::FILE* file = std::tmpfile();
        int written = WriteGlPortal(p, file);
        // The write position is the length of the output, so it has to be read before the rewind.
        std::string text(static_cast<size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        std::vector<Polygon> polygons = ParseGlView(text);
        if (c.facing == 0) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(written, 0);
            continue;
        }
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(written, 1);
        // With the empty leaf at adjacent[0] the winding already faces it and keeps its +x normal;
        // with the empty leaf at adjacent[1] the points must come out reversed, giving -x.
        EXPECT_EQ(PolygonNormal(polygons[0]), (Vec3{c.facing, 0, 0}));
        EXPECT_EQ(p->winding->numpoints, 4);  // the portal's own winding is left as it was
    }
}

TEST_F(GlViewTest, SealedRoomIsSeenFromInside) {
    ScratchDir dir;
    CellPlan plan{{"#####", "#...#", "#...#", "#####"}};
    std::string base =
        LoadMapSource(dir.path(), PlanMapText(plan, {{"light", CellCenter(plan, 1, 1)}}));
    Tree* tree = Keep(PortalizedWorldTree());
    ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
    // Has to follow the flood, which finds the leaves the light can reach. The area below counts
    // inner faces only, so the space beyond the walls must no longer be empty.
    FillOutside(tree->head_node);

    std::string printed = WriteGlViewPrinting(tree, source_name);
    std::vector<Polygon> polygons = ParseGlView(ReadTextFile(base + ".gl"));
    char expected[1200];
    std::snprintf(expected, sizeof(expected), "Writing %s.gl\n%5i c_glfaces\n", base.c_str(),
                  static_cast<int>(polygons.size()));
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(written_, static_cast<int>(polygons.size()));

    // The open cells are 3 by 2, each 64 wide, so the room spans x 64 to 256, y 64 to 192 and z 0
    // to 64, with this point in its middle.
    const Vec3 center{160, 128, 32};
    double area = 0;
    for (const Polygon& polygon : polygons) {
        Vec3 normal = PolygonNormal(polygon), to_center;
        Vec3Subtract(center, polygon[0], to_center);
        // The room is convex, so its center lies in front of every wall, and any point of a
        // polygon serves for the test.
        EXPECT_GT(Vec3Dot(normal, to_center), 0.0f);
        area += PolygonArea(polygon);
    }
    // Two each of floor, long wall and short wall: 2 * (24576 + 12288 + 8192) = 90112. The sum is
    // the same however the tree splits the faces, but a missing or doubled piece changes it.
    EXPECT_DOUBLE_EQ(area, 2.0 * (192 * 128 + 192 * 64 + 128 * 64));
}

TEST_F(GlViewTest, TreeWithoutSolidLeavesWritesAnEmptyFile) {
    ScratchDir dir;
    Tree* tree = Keep(NewTree());
    // The portal at x = 0 has empty leaves on both sides and those on the box faces have no owner,
    // so there is nothing to draw.
    tree->head_node = HandNode(AxialPlane(0, 0), HandLeaf(0), HandLeaf(0));
    tree->mins = Vec3{-64, -64, -64};
    tree->maxs = Vec3{64, 64, 64};
    PortalizeTree(tree);
    std::string base = dir.File("empty");
    EXPECT_EQ(WriteGlViewPrinting(tree, base), "Writing " + base + ".gl\n    0 c_glfaces\n");
    EXPECT_TRUE(FileExists(base + ".gl"));
    EXPECT_EQ(ReadTextFile(base + ".gl"), "");
}

TEST_F(GlViewTest, PrefixGoesInFrontOfTheBaseName) {
    ScratchDir dir;
    Tree* tree = Keep(NewTree());
    tree->head_node = HandLeaf(0);
    tree->maxs = Vec3{64, 64, 64};
    tree->mins = Vec3{0, 0, 0};
    PortalizeTree(tree);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The prefix is put before the whole base string, so a base with a folder in it would give a
    // wrong path. A bare name and a change of folder keep the file in the scratch directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string printed = WriteGlViewPrinting(tree, "room", "view_");
    // Going back before the checks keeps later tests from running in the scratch folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(printed, "Writing view_room.gl\n    0 c_glfaces\n");
    EXPECT_TRUE(FileExists(dir.File("view_room.gl")));
}

TEST_F(GlViewTest, ViewFileThatCannotBeCreatedIsFatal) {
    ScratchDir dir;
    Tree* tree = Keep(NewTree());
    tree->head_node = HandLeaf(0);
    // A name too long for a path is refused whole rather than cut to another file's name.
    const std::pair<std::string, const char*> cases[] = {
        {dir.File("missing/room"), "No such file or directory"},
        {dir.File(std::string(1100, 'a')), "File name too long"}};
    for (const auto& c : cases) {
        const std::string& base = c.first;
        StdoutCapture out;
        out.Start();
        // The reason at the end is the system's own error text: the folder "missing" is never
        // created, and 1100 letters are more than a file name may have.
        EXPECT_FATAL(WriteGlView(tree, "", base.c_str()),
                     "Couldn't open " + base + ".gl: " + c.second);
        out.Finish();
    }
}

}  // namespace
