// Visible sides: which map brush side a portal lies on, and which sides end up marked visible.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/console.h"
#include "common/errors.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "portals/visible_sides.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

class VisibleSidesTest : public TreeTest {};

// A side written as just {plane} is textured (texinfo 0) and no bevel. The cases override this by
// position: {target, 0, 1} makes a bevel and {target, TEXINFO_NONE} a side without texture.
struct SideSpec {
    int planenum;
    int texinfo = 0;
    int bevel = 0;
};

struct BrushSpec {
    int contents;
    std::vector<SideSpec> sides;
};

// Adds a map brush with the given sides to the map brush tables.
MapBrush* AddMapBrush(const BrushSpec& entry) {
    MapBrush* brush = &map_source.mapbrushes[map_source.nummapbrushes++];
    brush->contents = entry.contents;
    brush->numsides = static_cast<int>(entry.sides.size());
    // Set before the loop advances nummapbrushsides, so it points at the first of the new sides,
    // and the rest follow it without gaps.
    brush->sides = &map_source.mapbrushsides[map_source.nummapbrushsides];
    for (const SideSpec& s : entry.sides) {
        BrushSide* side = &map_source.mapbrushsides[map_source.nummapbrushsides++];
        side->planenum = s.planenum;
        side->texinfo = s.texinfo;
        side->bevel = s.bevel;
    }
    return brush;
}

// A leaf holding one fragment of each brush, in the order given.
TreeNode* LeafWithBrushes(int contents, const std::vector<MapBrush*>& brushes) {
    TreeNode* leaf = HandLeaf(contents);
    // tail is the link to fill next: first the leaf's brushlist, then the next of the last
    // fragment. This appends without a special case for an empty list and keeps the order given,
    // on which the tie cases depend.
    BspBrush** tail = &leaf->brushlist;
    for (MapBrush* brush : brushes) {
        // The fragment has no sides of its own. The tests expect a side of the map brush it points
        // to, so that pointer is all the search needs from it.
        BspBrush* fragment = NewBspBrush(0);
        fragment->map_brush = brush;
        *tail = fragment;
        tail = &fragment->next;
    }
    return leaf;
}

// Returns the number of the plane through the origin with this direction. The direction needs no
// unit length: (1, 1, 0) becomes (0.707, 0.707, 0) before the lookup.
int PlaneOf(float x, float y, float z) {
    Vec3 n{x, y, z};
    Vec3Normalize(n, n);
    return FindFloatPlane(n, 0);
}

// Each case puts brushes in two leaves, links one portal on x = 0 between them and runs a single
// search. The expected side is either on the portal's plane, or the one whose direction is closest
// to it, or none.
TEST_F(VisibleSidesTest, PortalFindsTheSideOnItsPlaneOrTheClosestFacingOne) {
    const int target = AxialPlane(0, 0);    // x = 0, the owner's plane
    const int steep = PlaneOf(1, 1, 0);     // dot 0.707
    const int close = PlaneOf(1, 0.2f, 0);  // dot 0.981
    // The mirror image of close in y. Its x component is the same, 1 / sqrt(1.04) = 0.981, so the
    // two tie exactly against the x axis.
    const int close_twin = PlaneOf(1, -0.2f, 0);
    const int away = PlaneOf(-1, 0.3f, 0);
    // Planes come in pairs n and n ^ 1 with opposite normals, and the cases rely on these numbers
    // being the even members. A side is measured by the even plane: away has a dot of -0.958, and
    // away ^ 1 is judged by that same value although its own normal points along +x.
    ASSERT_EQ(steep & 1, 0);
    ASSERT_EQ(close & 1, 0);
    ASSERT_EQ(away & 1, 0);
    const int solid = CONTENTS_SOLID, water = CONTENTS_LIQUID1;

    struct Case {
        const char* name;
        int c0;
        std::vector<BrushSpec> front;  // fragments of adjacent[0]
        int c1;
        std::vector<BrushSpec> back;  // fragments of adjacent[1]
        int brush, side;              // index into front then back brushes, side; -1: none
    };
    const Case cases[] = {
        {"the exact plane beats an earlier close side",
         0,
         {},
         solid,
         {{solid, {{close}, {target}}}},
         0,
         1},
        {"the opposite plane of the pair is exact too",
         0,
         {},
         solid,
         {{solid, {{close}, {target ^ 1}}}},
         0,
         1},
        {"an exact side ends the search before adjacent[1]",
         solid,
         {{solid, {{target}}}},
         0,
         {{solid, {{target}}}},
         0,
         0},
        {"the closest direction wins", 0, {}, solid, {{solid, {{steep}, {close}, {steep}}}}, 0, 1},
        {"the odd member counts by its even plane",
         0,
         {},
         solid,
         {{solid, {{steep}, {close | 1}}}},
         0,
         1},
        {"a tie keeps the first side", 0, {}, solid, {{solid, {{close}, {close_twin}}}}, 0, 0},
        {"a tie keeps adjacent[0]'s side",
         0,
         {{solid, {{close_twin}}}},
         solid,
         {{solid, {{close}}}},
         0,
         0},
        {"sides facing away are never taken",
         0,
         {},
         solid,
         {{solid, {{away}, {away ^ 1}}}},
         -1,
         -1},
        {"bevels are never taken", 0, {}, solid, {{solid, {{target, 0, 1}, {steep}}}}, 0, 1},
        {"sides without texture are never taken",
         0,
         {},
         solid,
         {{solid, {{target, TEXINFO_NONE}, {steep}}}},
         0,
         1},
        {"empty against water searches water brushes only",
         0,
         {},
         water,
         {{solid, {{target}}}, {water, {{steep}}}},
         1,
         0},
        {"water against solid searches solid brushes only",
         water,
         {{water, {{target}}}},
         solid,
         {{solid, {{steep}}}},
         1,
         0},
    };
    // One owner serves all the cases: it supplies the plane number that the exact match is made
    // against.
    TreeNode* owner = Loose(HandNode(target, HandLeaf(0), HandLeaf(0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MapBrush*> front, back, all;
        for (const BrushSpec& b : c.front)
            front.push_back(AddMapBrush(b));
        for (const BrushSpec& b : c.back)
            back.push_back(AddMapBrush(b));
        // Front brushes come first, as Case::brush counts them. In "water against solid" the water
        // brush in front is 0 and the solid brush behind is 1.
        all = front;
        all.insert(all.end(), back.begin(), back.end());
        TreeNode* a = Loose(LeafWithBrushes(c.c0, front));
        TreeNode* b = Loose(LeafWithBrushes(c.c1, back));
        Portal* p = LinkAxialPortal(0, 0, 0, 64, a, b, owner);
        // Keeps the portal's own plane in step with its owner's plane number, so that exact
        // matches and direction comparisons refer to the same plane.
        p->plane = planes[target];

        // The printed text is compared in full, so each case starts with a fresh console and has
        // verbose output on just around the search.
        verbose_output = 1;
        ResetConsole();
        StdoutCapture out;
        out.Start();
        FindPortalBrushSide(p);
        std::string printed = out.Finish();
        verbose_output = 0;

        // Holds for a failed search too: the flag says that the search was made, not that a side
        // was found.
        EXPECT_EQ(p->side_searched, 1);
        if (c.brush < 0) {
            EXPECT_EQ(p->brush_side, nullptr);
            // The portal lies on x = 0 between 0 and 64 on y and z.
            EXPECT_EQ(printed, "WARNING: side not found for portal: at (0 32 32)\n");
        } else {
            EXPECT_EQ(p->brush_side, &all[c.brush]->sides[c.side]);
            EXPECT_EQ(printed, "");
        }
    }
}

// The leaves differ in the detail bit alone, which does not count as a visible change of contents.
// Both hold a brush with a side exactly on the portal's plane, so the search would succeed if it
// were made. The flag staying 0 shows that it was not.
TEST_F(VisibleSidesTest, PortalsBetweenLeavesThatLookAlikeAreNotSearched) {
    const int target = AxialPlane(0, 0);
    MapBrush* brush = AddMapBrush({CONTENTS_SOLID, {{target}}});
    TreeNode* owner = Loose(HandNode(target, HandLeaf(0), HandLeaf(0)));
    TreeNode* a = Loose(LeafWithBrushes(CONTENTS_SOLID, {brush}));
    TreeNode* b = Loose(LeafWithBrushes(CONTENTS_SOLID | CONTENTS_DETAIL, {brush}));
    Portal* p = LinkAxialPortal(0, 0, 0, 64, a, b, owner);
    FindPortalBrushSide(p);
    EXPECT_EQ(p->side_searched, 0);
    EXPECT_EQ(p->brush_side, nullptr);
}

// Follows one solid leaf with two portals, one to an empty leaf and one to the outside, and calls
// the marking on the leaves in turn.
TEST_F(VisibleSidesTest, SearchesStartFromNonEmptyLeavesAndSkipOutsidePortals) {
    const int target = AxialPlane(0, 0);
    MapBrush* brush = AddMapBrush({CONTENTS_SOLID, {{target}}});
    BrushSide* side = &brush->sides[0];
    TreeNode* owner = Loose(HandNode(target, HandLeaf(0), HandLeaf(0)));
    TreeNode* empty = Loose(HandLeaf(0));
    TreeNode* solid = Loose(LeafWithBrushes(CONTENTS_SOLID, {brush}));
    TreeNode* outside = Loose(HandLeaf(0));
    Portal* between = LinkAxialPortal(0, 0, 0, 64, empty, solid, owner);
    between->plane = planes[target];
    // The outside leaf is an ordinary empty leaf here, so its contents would call for a search.
    // The null owner is what sets this portal apart.
    Portal* to_outside = LinkAxialPortal(0, 0, 0, 64, solid, outside, nullptr);

    // A leaf with contents 0 leaves its portals alone, even one that borders a solid leaf. The
    // portal has to be handled from the solid side.
    MarkLeafVisibleSides(empty);
    EXPECT_EQ(between->side_searched, 0);
    EXPECT_EQ(side->visible, 0);

    MarkLeafVisibleSides(solid);
    EXPECT_EQ(between->side_searched, 1);
    EXPECT_EQ(between->brush_side, side);
    EXPECT_EQ(side->visible, 1);
    EXPECT_EQ(to_outside->side_searched, 0);
    EXPECT_EQ(to_outside->brush_side, nullptr);

    // A searched portal is not searched again: what it found is marked as it is.
    BrushSide* other = &AddMapBrush({CONTENTS_SOLID, {{target}}})->sides[0];
    // Swaps the recorded side while side_searched is still 1. A second search would put the first
    // brush's side back and leave other unmarked.
    between->brush_side = other;
    MarkLeafVisibleSides(solid);
    EXPECT_EQ(other->visible, 1);
}

// The room
//   ####      brushes: 0 floor, 1 ceiling, 2 the top row, 3 and 4 the two wall cells of the
//   #..#      middle row, 5 the bottom row
//   ####
// Sides are named by their brush and their outward normal.
struct NamedSide {
    int brush;
    Vec3 normal;
    // A strict order by brush, then x, y and z, as std::set needs. Exact float comparison is
    // enough because the normals in this room are axial, made of 0, 1 and -1.
    bool operator<(const NamedSide& o) const {
        if (brush != o.brush)
            return brush < o.brush;
        if (normal.x != o.normal.x)
            return normal.x < o.normal.x;
        if (normal.y != o.normal.y)
            return normal.y < o.normal.y;
        return normal.z < o.normal.z;
    }
    bool operator==(const NamedSide& o) const { return brush == o.brush && normal == o.normal; }
};

// Lets a failed comparison of two sets print readable sides instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const NamedSide& s) {
    return out << "brush " << s.brush << " (" << s.normal.x << " " << s.normal.y << " "
               << s.normal.z << ")";
}

const Vec3 kPlusX{1, 0, 0}, kMinusX{-1, 0, 0}, kPlusY{0, 1, 0}, kMinusY{0, -1, 0};
const Vec3 kPlusZ{0, 0, 1}, kMinusZ{0, 0, -1};

// Collects the marked sides of the first brush_count map brushes, without bevels. It reads the
// marks in map_source, so the result depends on when it is called.
std::set<NamedSide> VisibleSides(int brush_count) {
    std::set<NamedSide> visible;
    for (int i = 0; i < brush_count; i++) {
        const MapBrush& brush = map_source.mapbrushes[i];
        for (int s = 0; s < brush.numsides; s++) {
            const BrushSide& side = brush.sides[s];
            if (side.bevel || !side.visible)
                continue;
            visible.insert({i, planes[side.planenum].normal});
        }
    }
    return visible;
}

// Builds the same room three times, with and without the filled outside, and checks which marks
// survive. The inner set has one side per brush. With the outside open 24 of the 36 sides show,
// and the other 12 lie against a neighbouring brush.
TEST_F(VisibleSidesTest, SealedRoomShowsOnlyTheSidesFacingItsInside) {
    const std::set<NamedSide> inner = {{0, kPlusZ}, {1, kMinusZ}, {2, kMinusY},
                                       {5, kPlusY}, {3, kPlusX},  {4, kMinusX}};
    std::set<NamedSide> inner_and_outer = inner;
    for (Vec3 n : {kMinusZ, kPlusX, kMinusX, kPlusY, kMinusY})
        inner_and_outer.insert({0, n});
    for (Vec3 n : {kPlusZ, kPlusX, kMinusX, kPlusY, kMinusY})
        inner_and_outer.insert({1, n});
    // The two long rows gain three sides, not five: their top and bottom lie against the ceiling
    // and the floor.
    for (Vec3 n : {kPlusY, kPlusX, kMinusX})
        inner_and_outer.insert({2, n});
    for (Vec3 n : {kMinusY, kPlusX, kMinusX})
        inner_and_outer.insert({5, n});
    // The middle cells gain just their outer end, since their y sides lie against the rows.
    inner_and_outer.insert({3, kMinusX});
    inner_and_outer.insert({4, kPlusX});

    struct Case {
        const char* name;
        bool fill;
        int end;  // brushes 0 to end - 1 are cleared first
        std::set<NamedSide> expected_of_cleared;
    } cases[] = {
        {"outside filled", true, 6, inner},
        {"outside left open", false, 6, inner_and_outer},
        {"only the floor and ceiling cleared", true, 2, inner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCompileState();
        ScratchDir dir;
        CellPlan plan{{"####", "#..#", "####"}};
        // The light stands in the left open cell and is the entity the flood starts from, so the
        // room counts as sealed if the flood does not get out.
        LoadMapSource(dir.path(), PlanMapText(plan, {{"light", CellCenter(plan, 1, 1)}}));
        ASSERT_EQ(compiled_map.entities[0].brush_count, 6);
        ASSERT_EQ(VisibleSides(6).size(), 36u);  // every side has a winding after loading
        Tree* tree = PortalizedWorldTree();
        if (c.fill) {
            // The fill comes after the flood, and only for a flood result of 1, the sealed case.
            ASSERT_EQ(FloodEntities(tree, compiled_map), 1);
            FillOutside(tree->head_node);
        }
        // Clears the marks of brushes 0 to end - 1, then marks what the portals show. Brushes from
        // end on must keep the marks they had from loading.
        MarkVisibleSides(tree, map_source, 0, c.end);
        std::set<NamedSide> visible = VisibleSides(6);
        std::set<NamedSide> cleared_visible, kept_visible;
        for (const NamedSide& s : visible)
            (s.brush < c.end ? cleared_visible : kept_visible).insert(s);
        std::set<NamedSide> expected;
        // With end = 2 the six inner sides shrink to two, the top of the floor and the underside
        // of the ceiling.
        for (const NamedSide& s : c.expected_of_cleared) {
            if (s.brush < c.end)
                expected.insert(s);
        }
        EXPECT_EQ(cleared_visible, expected);
        // Brushes outside the range keep all six marks: 6 * (6 - 2) = 24 for end = 2, and none are
        // left for end = 6.
        EXPECT_EQ(kept_visible.size(), 6u * (6 - c.end));
        DeleteTree(tree);
    }
}

}  // namespace
