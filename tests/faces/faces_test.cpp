// Face building: faces from portals (with the window rule), pairwise merging on a node and
// subdivision along the texture axes.
#include "faces/faces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/block_pool.h"
#include "common/compile_settings.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Fixture with one node on the plane z = 0. A test hangs faces on the node with AddFace, runs a
// merge or subdivide step over the list, looks at FinalFaces and clears the list. TearDown expects
// the live face count to be back at zero, so a face a test makes has to be on the node by then or
// deleted by the test itself.
class FacesTest : public ::testing::Test {
protected:
    // The plane table is reset before FindFloatPlane, because floor_plane is an index into that
    // table and would mean nothing after a later reset.
    void SetUp() override {
        ResetPlaneTable();
        live_face_count = 0;  // faces a stopped run left allocated
        // texinfo 0: s along x, t along y, one texel per unit; texinfo 1 the same texture axes.
        SetTexinfo(0, Vec3{1, 0, 0}, Vec3{0, 1, 0}, 0);
        SetTexinfo(1, Vec3{1, 0, 0}, Vec3{0, 1, 0}, 0);
        floor_plane = FindFloatPlane(Vec3{0, 0, 1}, 0);
        node = NewTreeNode();
        node->planenum = floor_plane;
    }
    // Clearing here as well covers a test that an ASSERT ended before its own ClearNode. The list
    // goes before the node that holds its head, and the count is checked last.
    void TearDown() override {
        ClearNode();
        PoolFree(node);
        EXPECT_EQ(live_face_count, 0);
    }

    // Merged-away faces, cut faces and pieces all stay linked in this one list, so one walk frees
    // each of them once. The next pointer is read before the face is deleted, and the head is
    // nulled so that a second call does nothing.
    void ClearNode() {
        for (Face* f = node->faces; f != nullptr;) {
            Face* next = f->next;
            DeleteFace(f);
            f = next;
        }
        node->faces = nullptr;
    }

    // Overwrites the whole record, so nothing of an earlier case is left in it. The count is only
    // raised: rewriting texinfo 0 inside a test keeps texinfo 1 in range.
    void SetTexinfo(int index, const Vec3& s, const Vec3& t, int flags) {
        DiskTexinfo& ti = map->texinfo[index];
        ti = DiskTexinfo{};
        for (int k = 0; k < 3; ++k) {
            ti.texture_axes[0][k] = s[k];
            ti.texture_axes[1][k] = t[k];
        }
        ti.surface_flags = flags;
        ti.next_texinfo = -1;
        if (map->numtexinfo <= index) {
            map->numtexinfo = index + 1;
        }
    }

    // Hands the fixture's own map and source to the subdivision. The shared cut counter is left at
    // its default here; the test of the model-wide limit sets it itself.
    SubdivideInputs Inputs(float subdivide_size = 240) const {
        return SubdivideInputs{*map, *source, subdivide_size};
    }

    // A face on the node holding the winding (taken over), pushed at the head of its list.
    Face* AddFace(Winding* w, int tex = 0, int planenum = -1, int contents = 0) {
        Face* f = NewFace();
        f->winding = w;
        f->texinfo = tex;
        // Plane 0 is a valid index, so a negative number is what stands for the floor plane.
        f->planenum = planenum < 0 ? floor_plane : planenum;
        f->contents = contents;
        f->output_index = -1;
        // Pushing at the head reverses the order: the face added last is the first one a walk over
        // the list meets.
        f->next = node->faces;
        node->faces = f;
        return f;
    }

    // Keeps the list order and leaves out faces that were merged into another or cut into pieces.
    // A face 480 wide ends as five faces on the list, of which the three uncut pieces are
    // returned.
    std::vector<Face*> FinalFaces() const {
        std::vector<Face*> out;
        for (Face* f = node->faces; f != nullptr; f = f->next) {
            if (IsFinalFace(f)) {
                out.push_back(f);
            }
        }
        return out;
    }

    // The stage's own records: it must not read the process-wide ones.
    std::unique_ptr<CompiledMap> map = std::make_unique<CompiledMap>();
    std::unique_ptr<MapSource> source = std::make_unique<MapSource>();
    FaceStats stats;
    int floor_plane = 0;
    TreeNode* node = nullptr;
};

// Rectangle on z = 0 from (x0, y0) to (x1, y1), clockwise seen from above.
Winding* Rect(float x0, float y0, float x1, float y1) {
    // This corner order gives the winding the normal +z, the same as floor_plane. The merge tests
    // rely on that when they compare the facing of a union.
    return MakeWinding({Vec3{x0, y0, 0}, Vec3{x0, y1, 0}, Vec3{x1, y1, 0}, Vec3{x1, y0, 0}});
}

// Checks the extent along x only; the y extent and the number of corners are left to the caller.
void ExpectXRange(const Winding* w, float lo, float hi) {
    Vec3 mins;
    Vec3 maxs;
    WindingBounds(w, mins, maxs);
    EXPECT_FLOAT_EQ(mins.x, lo);
    EXPECT_FLOAT_EQ(maxs.x, hi);
}

// Each switch reaches its own option, and the defaults agree.
TEST(FaceOptionsTest, TakeTheirSwitchesFromTheSettings) {
    const FaceOptions defaults = FaceOptionsFrom(CompileSettings{});
    EXPECT_FALSE(defaults.no_face_merge);
    EXPECT_FALSE(defaults.no_subdivide);
    // The size has a default in CompileSettings and another in FaceOptions. Comparing the two
    // catches a change made to just one of them.
    EXPECT_EQ(defaults.subdivide_size, FaceOptions{}.subdivide_size);

    CompileSettings settings;
    // The two switches are turned on in separate rounds, each time with the other one expected
    // off, so crossed wiring would show. The size arrives as an int and has to come out as the
    // float 17.
    settings.no_face_merge = 1;
    settings.subdivide_size = 17;
    FaceOptions options = FaceOptionsFrom(settings);
    EXPECT_TRUE(options.no_face_merge);
    EXPECT_FALSE(options.no_subdivide);
    EXPECT_EQ(options.subdivide_size, 17.0f);

    settings = CompileSettings{};
    settings.no_subdivide = 1;
    options = FaceOptionsFrom(settings);
    EXPECT_FALSE(options.no_face_merge);
    EXPECT_TRUE(options.no_subdivide);
}

// Both inputs stay on the list and point at the union through merged_into. Two quads joined along
// one edge have 4 + 4 - 2 = 6 corners; without the straight corners (64, 0) and (64, 64) four are
// left.
TEST_F(FacesTest, TwoSquaresSharingAnEdgeMergeIntoOneRectangle) {
    Face* a = AddFace(Rect(0, 0, 64, 64));
    Face* b = AddFace(Rect(64, 0, 128, 64));
    MergeFacesOnNode(node, stats);

    EXPECT_EQ(stats.merged, 1);
    ASSERT_NE(a->merged_into, nullptr);
    EXPECT_EQ(a->merged_into, b->merged_into);
    std::vector<Face*> finals = FinalFaces();
    ASSERT_EQ(finals.size(), 1u);
    Face* m = finals[0];
    EXPECT_EQ(m, a->merged_into);
    EXPECT_EQ(m->next, nullptr) << "the merged face goes to the tail of the list";
    // The two shared corners continue straight lines and are dropped.
    ASSERT_EQ(m->winding->numpoints, 4);
    Vec3 mins;
    Vec3 maxs;
    WindingBounds(m->winding, mins, maxs);
    EXPECT_EQ(mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(maxs, (Vec3{128, 64, 0}));
    Vec3 normal;
    float dist = 0;
    WindingPlane(m->winding, normal, dist);
    EXPECT_EQ(normal, (Vec3{0, 0, 1})) << "the merged polygon keeps its facing";
}

// A merge turns two faces into one, so three squares need two merges, and the union made first has
// to be a candidate for the second. The squares are added from right to left, which puts them on
// the list from left to right.
TEST_F(FacesTest, ThreeSquaresInARowMergeStepByStep) {
    AddFace(Rect(128, 0, 192, 64));
    AddFace(Rect(64, 0, 128, 64));
    AddFace(Rect(0, 0, 64, 64));
    MergeFacesOnNode(node, stats);
    EXPECT_EQ(stats.merged, 2);
    std::vector<Face*> finals = FinalFaces();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]->winding->numpoints, 4);
    ExpectXRange(finals[0]->winding, 0, 192);
}

TEST_F(FacesTest, UnionThatWouldNotBeConvexIsRefused) {
    // The second quad rises beyond the first square's top edge at the shared corner (64, 64).
    AddFace(Rect(0, 0, 64, 64));
    // Its left edge is the whole right edge of the square, and plane, texinfo and contents are
    // equal, so the shape of the union is the only ground for refusing.
    AddFace(MakeWinding({Vec3{64, 0, 0}, Vec3{64, 64, 0}, Vec3{128, 128, 0}, Vec3{128, 0, 0}}));
    MergeFacesOnNode(node, stats);
    EXPECT_EQ(stats.merged, 0);
    EXPECT_EQ(FinalFaces().size(), 2u);
}

// A face on the back of its node has the reversed winding of its portal; the convexity test must
// still see its union from the side the face looks into.
TEST_F(FacesTest, ConvexityIsJudgedFromTheSideEachFaceLooksInto) {
    // Right of the square (0..64): narrowing keeps the union convex, widening makes it concave
    // at both shared corners.
    const std::vector<Vec3> narrowing = {{64, 0, 0}, {64, 64, 0}, {128, 48, 0}, {128, 16, 0}};
    // The top edge runs level to (64, 64) and then climbs to (128, 80), which bends the outline
    // inwards there; the bottom edge does the same at (64, 0).
    const std::vector<Vec3> widening = {{64, 0, 0}, {64, 64, 0}, {128, 80, 0}, {128, -16, 0}};
    struct Case {
        const char* what;
        const std::vector<Vec3>* right;
        bool back_side;
        bool merges;
    };
    const Case cases[] = {
        {"front side, convex union", &narrowing, false, true},
        {"front side, concave union", &widening, false, false},
        {"back side, convex union", &narrowing, true, true},
        {"back side, concave union", &widening, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Winding* left = Rect(0, 0, 64, 64);
        Winding* right = MakeWinding(*c.right);
        int planenum = floor_plane;
        // ReverseWinding returns a new winding, so the two originals are freed here; AddFace takes
        // over only the reversed ones. The plane number changes along with them, since plane ^ 1
        // is the same plane facing the other way.
        if (c.back_side) {
            Winding* reversed_left = ReverseWinding(left);
            Winding* reversed_right = ReverseWinding(right);
            FreeWinding(left);
            FreeWinding(right);
            left = reversed_left;
            right = reversed_right;
            planenum = floor_plane ^ 1;
        }
        AddFace(left, 0, planenum);
        AddFace(right, 0, planenum);
        // The counters add up over calls, so each case starts from zero to have its own merge
        // count.
        stats = FaceStats{};
        MergeFacesOnNode(node, stats);
        ASSERT_EQ(stats.merged, c.merges ? 1 : 0);
        if (c.merges) {
            std::vector<Face*> finals = FinalFaces();
            ASSERT_EQ(finals.size(), 1u);
            const Winding* w = finals[0]->winding;
            // Four corners and four corners less the shared two give six. Unlike in a row of
            // squares, the outline bends at (64, 64) and (64, 0), so both of these corners have to
            // stay.
            EXPECT_EQ(w->numpoints, 6);
            EXPECT_EQ(FATAL_MESSAGE_OF(CheckWinding(w)), "<no fatal error>");
            Vec3 normal;
            float dist = 0;
            WindingPlane(w, normal, dist);
            EXPECT_EQ(normal, planes[planenum].normal) << "the merged polygon keeps its facing";
        }
        // Faces left on the node would be merge candidates in the next case and spoil its count.
        ClearNode();
    }
}

TEST_F(FacesTest, FacesThatShareNoEdgeDoNotMerge) {
    AddFace(Rect(0, 0, 64, 64));
    // Its left edge ends at (64, 32), which is no corner of the first square. An edge is shared
    // only when both of its ends match, so lying on the same line is not enough.
    AddFace(Rect(64, 0, 128, 32));  // touches only half of the edge
    AddFace(Rect(200, 0, 264, 64));
    MergeFacesOnNode(node, stats);
    EXPECT_EQ(stats.merged, 0);
}

// Corners match within 0.001 on every axis: an edge whose ends are that near a box side of the
// other polygon, from either side and on either axis, still merges; a little farther it does not.
TEST_F(FacesTest, SharedEdgeEndsMatchWithinTheirEpsilonOnEverySideOfTheBox) {
    struct Case {
        const char* what;
        float gap;  // between the first face's edge and the second face's
        bool along_y;
        bool second_before;  // the second face lies below the first on the axis
        bool merges;
    };
    const Case cases[] = {
        {"x, after, within", 0.0009f, false, false, true},
        {"x, after, beyond", 0.0011f, false, false, false},
        {"x, before, within", 0.0009f, false, true, true},
        {"x, before, beyond", 0.0011f, false, true, false},
        {"y, after, within", 0.0009f, true, false, true},
        {"y, before, beyond", 0.0011f, true, true, false},
        {"x, overlapping, within", -0.0009f, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The near side is the one next to the first face. A gap of 0.0009 puts it at 64.0009 when
        // the second face comes after and at -0.0009 when it comes before; a negative gap makes
        // the faces overlap, with the side at 63.9991. Floats around 64 are less than 0.00001
        // apart, so the gaps stay clearly on their own side of 0.001.
        const float near = c.second_before ? -c.gap : 64 + c.gap;
        const float far = c.second_before ? -64 : 128;
        // Before the first face the far side is the smaller number, so the two are sorted; Rect
        // needs low before high to keep its winding order.
        const float lo = std::min(near, far);
        const float hi = std::max(near, far);
        Face* a = AddFace(Rect(0, 0, 64, 64));
        AddFace(c.along_y ? Rect(0, lo, 64, hi) : Rect(lo, 0, hi, 64));
        stats = FaceStats{};
        MergeFacesOnNode(node, stats);
        EXPECT_EQ(stats.merged, c.merges ? 1 : 0);
        EXPECT_EQ(a->merged_into != nullptr, c.merges);
        ClearNode();
    }
}

// The first case is the control that does merge; each of the others changes a single property.
// Texinfo 1 has the same axes as texinfo 0, so it is the differing index that stops the merge, not
// a different mapping.
TEST_F(FacesTest, NoMergeAcrossTexinfoPlaneOrContents) {
    struct Case {
        const char* what;
        int tex;
        bool other_plane;
        int contents;
    };
    const Case cases[] = {
        {"same everything", 0, false, 0},
        {"other texinfo", 1, false, 0},
        {"opposite plane of the pair", 0, true, 0},
        {"other contents", 0, false, CONTENTS_LIQUID1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Face* a = AddFace(Rect(0, 0, 64, 64));
        // For the opposite plane only the plane number changes. The winding keeps its order, so
        // the corners still match and the number alone has to prevent the merge.
        AddFace(Rect(64, 0, 128, 64), c.tex, c.other_plane ? (floor_plane ^ 1) : floor_plane,
                c.contents);
        stats = FaceStats{};
        MergeFacesOnNode(node, stats);
        bool expect_merge = (c.tex == 0 && !c.other_plane && c.contents == 0);
        EXPECT_EQ(stats.merged, expect_merge ? 1 : 0);
        EXPECT_EQ(a->merged_into != nullptr, expect_merge);
        ClearNode();
    }
}

// Regular polygons of n corners split along a diameter into two halves of n / 2 + 1 points.
std::vector<Vec3> CirclePoints(int n, float radius) {
    std::vector<Vec3> points;
    for (int k = 0; k < n; ++k) {
        // The negative angle walks clockwise seen from above, the same sense as Rect: after (r, 0)
        // the points go towards negative y.
        float angle = -2.0f * kPi * static_cast<float>(k) / static_cast<float>(n);
        // Coordinates are rounded to sixteenths, which a float holds exactly at this radius.
        points.push_back(Vec3{std::round(radius * std::cos(angle) * 16.0f) / 16.0f,
                              std::round(radius * std::sin(angle) * 16.0f) / 16.0f, 0});
    }
    return points;
}

// Each half has n / 2 + 1 points and the union drops the doubled ends of the diameter: 2 * (n / 2
// + 1) - 2 = n. For n = 64 two halves of 33 points give 64, which is still accepted; n = 66 is
// refused, although its halves have only 34 points each.
TEST_F(FacesTest, MergeIsRefusedWhenTheUnionWouldExceedTheWindingLimit) {
    struct Case {
        int corners;
        bool merges;
    };
    const Case cases[] = {{60, true}, {64, true}, {66, false}, {78, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        std::vector<Vec3> circle = CirclePoints(c.corners, 2000.0f);
        int half = c.corners / 2;
        // The first half takes the corners 0 to half inclusive. The second starts again at half
        // and gets corner 0 appended, so both contain the diameter, in opposite directions, as an
        // edge shared by two windings of the same facing must be.
        std::vector<Vec3> first(circle.begin(), circle.begin() + half + 1);
        std::vector<Vec3> second(circle.begin() + half, circle.end());
        second.push_back(circle[0]);
        WindingHolder w1(MakeWinding(first));
        WindingHolder w2(MakeWinding(second));
        // Calls the winding merge directly, without faces or a node. The last argument is the
        // normal of the side from which the convexity is judged, here +z to suit clockwise points.
        Winding* merged = MergeWindingsAcrossEdge(w1.w, w2.w, Vec3{0, 0, 1});
        EXPECT_EQ(merged != nullptr, c.merges);
        if (merged != nullptr) {
            EXPECT_EQ(merged->numpoints, c.corners);
            // The union is a winding of its own, separate from the two in the holders, so it is
            // released here.
            FreeWinding(merged);
        }
    }
}

// A cut lies 16 texels short of the size past the low end: 240 - 16 = 224. The rest, 224 to 480,
// is 256 wide and still too wide, so it is cut again at 448, leaving 32. Two cuts give three final
// faces.
TEST_F(FacesTest, WideFaceIsCutAtLowPlus224AndAgain) {
    Face* f = AddFace(Rect(0, 0, 480, 64));
    SubdivideFacesOnNode(node, Inputs(), stats);
    EXPECT_EQ(stats.subdivided, 2);
    ASSERT_NE(f->pieces[0], nullptr);
    ASSERT_NE(f->pieces[1], nullptr);
    ExpectXRange(f->winding, 0, 480);  // the cut face keeps its own polygon
    // Piece 1 is the low part, which is finished along this axis; piece 0 is the part beyond the
    // cut, and the cutting goes on there.
    ExpectXRange(f->pieces[1]->winding, 0, 224);
    Face* beyond = f->pieces[0];
    ExpectXRange(beyond->winding, 224, 480);
    ASSERT_NE(beyond->pieces[0], nullptr);
    ExpectXRange(beyond->pieces[0]->winding, 448, 480);
    ExpectXRange(beyond->pieces[1]->winding, 224, 448);
    EXPECT_EQ(FinalFaces().size(), 3u);
}

// The smallest size cuts one-unit strips off the low end, each cut leaving the rest as piece 0:
// a long chain of pieces, which must not take a stack frame per piece.
TEST_F(FacesTest, ThinStripsAreCutUntilFarPastTheFaceTable) {
    Face* f = AddFace(Rect(0, 0, 40001, 16));
    SubdivideFace(node, f, Inputs(17), stats);
    // With size 17 a strip is 17 - 16 = 1 unit wide. Cutting stops when the rest is no wider than
    // 17, so 40001 units take 39984 cuts, and there is one more piece than there are cuts.
    EXPECT_EQ(stats.subdivided, 40001 - 17);
    std::vector<Face*> finals = FinalFaces();
    ASSERT_EQ(finals.size(), 40001u - 16u);
    // Counts pieces by their low x. Exactly one at each whole number from 0 to 39984, together
    // with the widths checked below, shows that the strips cover the face without gap or overlap.
    std::vector<int> strips_at(40001, 0);
    for (Face* piece : finals) {
        Vec3 mins;
        Vec3 maxs;
        WindingBounds(piece->winding, mins, maxs);
        float width = maxs.x - mins.x;
        // The one piece wider than a strip is the last rest, from 39984 to 40001.
        EXPECT_TRUE(width == 1.0f || (mins.x == 40001 - 17 && width == 17.0f)) << mins.x;
        ++strips_at[static_cast<int>(mins.x)];
    }
    for (int x = 0; x <= 40001 - 17; ++x) {
        ASSERT_EQ(strips_at[x], 1) << x;
    }
    ClearNode();

    stats = FaceStats{};
    // This width would need 270000 - 17 = 269983 cuts, more than the 4 * 65536 = 262144 that are
    // allowed.
    f = AddFace(Rect(0, 0, 270000, 16));
    EXPECT_FATAL(SubdivideFace(node, f, Inputs(17), stats),
                 "SubdivideFace: cutting faces every 17 texture units makes more than 262144 "
                 "pieces, and a compiled map holds 65536 faces (MAX_MAP_FACES); use a larger "
                 "-subdiv");
    // The count stands exactly at the limit: the run stops at the cut that would pass it, and that
    // cut is not counted.
    EXPECT_EQ(stats.subdivided, 4 * MAX_MAP_FACES);
}

// Faces cut on several threads keep counts of their own: the limit is on the cuts of the whole
// model, which the shared count holds.
TEST_F(FacesTest, TheCutLimitCountsTheCutsOfTheWholeModel) {
    // Starts the shared count at 262142, as if other faces of the model had already been cut that
    // often.
    std::atomic<int32_t> model_cuts{4 * MAX_MAP_FACES - 2};
    SubdivideInputs in = Inputs(17);
    in.model_cuts = &model_cuts;
    // At size 17 a width of 20 is cut at 1, 2 and 3 before 17 units remain.
    Face* f = AddFace(Rect(0, 0, 20, 16));  // three cuts to make, two allowed
    EXPECT_FATAL(SubdivideFace(node, f, in, stats),
                 "SubdivideFace: cutting faces every 17 texture units makes more than 262144 "
                 "pieces, and a compiled map holds 65536 faces (MAX_MAP_FACES); use a larger "
                 "-subdiv");
    // The face's own count is only 2, so the stop can come only from the shared count. Both
    // counters move with each cut made, and neither includes the refused one.
    EXPECT_EQ(stats.subdivided, 2);
    EXPECT_EQ(model_cuts.load(), 4 * MAX_MAP_FACES);
}

// Sizes are compared in texels, while the cut is a place in the world. At double scale 200 units
// are 400 texels, and the cut 224 texels in lies at 224 / 2 = 112 units. A width of exactly 240
// texels is allowed; only more than that is cut.
TEST_F(FacesTest, SubdivisionMeasuresTextureUnitsOnBothAxes) {
    struct Case {
        const char* what;
        Vec3 s_axis;
        Vec3 t_axis;
        float x1;
        float y1;
        int cuts;
        float first_cut;  // world x (or y for the t axis) of the first cut, when cut
        bool on_t;
    };
    const Case cases[] = {
        {"exactly 240 wide is kept", {1, 0, 0}, {0, 1, 0}, 240, 64, 0, 0, false},
        {"241 wide is cut once", {1, 0, 0}, {0, 1, 0}, 241, 64, 1, 224, false},
        {"half scale: 480 units are 240 texels", {0.5f, 0, 0}, {0, 1, 0}, 480, 64, 0, 0, false},
        {"double scale: the cut is at 112 units", {2, 0, 0}, {0, 1, 0}, 200, 64, 1, 112, false},
        {"tall face is cut on the t axis", {1, 0, 0}, {0, 1, 0}, 64, 300, 1, 224, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewrites texinfo 0, which AddFace gives a face unless told otherwise.
        SetTexinfo(0, c.s_axis, c.t_axis, 0);
        Face* f = AddFace(Rect(0, 0, c.x1, c.y1));
        stats = FaceStats{};
        SubdivideFace(node, f, Inputs(), stats);
        EXPECT_EQ(stats.subdivided, c.cuts);
        if (c.cuts > 0) {
            ASSERT_NE(f->pieces[1], nullptr);
            Vec3 mins;
            Vec3 maxs;
            WindingBounds(f->pieces[1]->winding, mins, maxs);
            // The low piece starts at 0 on both axes, so its upper bound on the cut axis is the
            // position of the cut.
            EXPECT_FLOAT_EQ(c.on_t ? maxs.y : maxs.x, c.first_cut);
        } else {
            EXPECT_EQ(f->pieces[0], nullptr);
        }
        ClearNode();
    }
}

// Editors write texture scales of about 1/512 on thin detail brushes: the texture coordinates of
// such a face lie near -1,032,000, far outside any fixed start value of the extent search.
TEST_F(FacesTest, TinyTextureScalesMeasureTheTrueWidth) {
    struct Case {
        const char* what;
        float s_length;  // texels per unit along x
        float x0;
        float x1;
        int cuts;
    };
    const Case cases[] = {
        {"a quarter unit at 512 texels per unit is 128 wide", 512, -2016.125f, -2015.875f, 0},
        {"one unit at 512 texels per unit is cut twice", 512, -2016, -2015, 2},
        {"far along the positive axis it is cut as well", 512, 2015, 2016, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The t axis has two texels per unit, so the 64 units along y measure 128 texels. That is
        // under the size, and the cuts counted come from x alone.
        SetTexinfo(0, Vec3{c.s_length, 0, 0}, Vec3{0, 2, 0}, 0);
        Face* f = AddFace(Rect(c.x0, 64, c.x1, 128));
        stats = FaceStats{};
        StdoutCapture out;
        out.Start();
        EXPECT_EQ(FATAL_MESSAGE_OF(SubdivideFace(node, f, Inputs(), stats)), "<no fatal error>");
        // A cut that fails would print a warning, so empty output shows that each cut did split
        // its polygon.
        EXPECT_EQ(out.Finish(), "");
        EXPECT_EQ(stats.subdivided, c.cuts);
        for (Face* piece : FinalFaces()) {
            Vec3 mins;
            Vec3 maxs;
            WindingBounds(piece->winding, mins, maxs);
            // One unit at 512 texels per unit ends as pieces of 224, 224 and 64 texels.
            EXPECT_LE((maxs.x - mins.x) * c.s_length, 240.0f);
        }
        ClearNode();
    }
}

// 256 texels over a quarter unit: the cut 224 texels in lies within the clip epsilon of the far
// end, so it cannot split the face. The face stays whole and the warning says where it is.
TEST_F(FacesTest, FaceTheCutCannotSplitStaysWholeWithAWarning) {
    // At 1024 texels per unit the cut comes 224 / 1024 = 0.21875 units in, which leaves 0.03125 of
    // the quarter unit beyond it.
    SetTexinfo(0, Vec3{1024, 0, 0}, Vec3{0, 1, 0}, 0);
    std::snprintf(map->texinfo[0].texture_name, sizeof(map->texinfo[0].texture_name), "%s",
                  "t/thin");
    // The test puts no entity or brush number on the side itself. The warning has to find them
    // through the brush whose range of sides contains it; the portal uses the second side, so the
    // whole range counts and not just its start.
    MapBrush& brush = source->mapbrushes[0];
    brush.entitynum = 2;
    brush.brushnum = 5;
    brush.sides = &source->mapbrushsides[0];
    brush.numsides = 2;
    source->nummapbrushes = 1;
    Portal* portal = NewPortal();
    portal->brush_side = &source->mapbrushsides[1];

    struct Case {
        const char* what;
        Portal* portal;
        const char* warning;
    };
    const Case cases[] = {
        {"face of a map brush side", portal,
         "WARNING: entity 2, brush 5, texture t/thin: SubdivideFace: didn't split the polygon; "
         "the face stays whole\n"},
        {"face without a brush", nullptr,
         "WARNING: texture t/thin: SubdivideFace: didn't split the polygon; the face stays "
         "whole\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Face* f = AddFace(Rect(-2016.125f, 64, -2015.875f, 128));
        f->portal = c.portal;
        stats = FaceStats{};
        StdoutCapture out;
        out.Start();
        EXPECT_EQ(FATAL_MESSAGE_OF(SubdivideFacesOnNode(node, Inputs(), stats)),
                  "<no fatal error>");
        EXPECT_EQ(out.Finish(), c.warning);
        // An attempt that split nothing is not counted, and the face stays final.
        EXPECT_EQ(stats.subdivided, 0);
        EXPECT_TRUE(IsFinalFace(f));
        EXPECT_EQ(FinalFaces().size(), 1u);
        ClearNode();
    }
    // The portal is shared by the cases and goes last, after the faces that point at it have been
    // deleted.
    DeletePortal(portal);
}

// Either bit alone is enough to keep a face of 4000 by 4000 whole. Faces of earlier rounds stay on
// the node and use the same rewritten texinfo, so each round checks them again; TearDown frees
// them.
TEST_F(FacesTest, FacesWithNoSubdivideSurfaceBitsAreNeverCut) {
    for (int flags : {SURF_BIT2, SURF_BIT3, SURF_BIT2 | SURF_BIT3}) {
        SCOPED_TRACE(flags);
        SetTexinfo(0, Vec3{1, 0, 0}, Vec3{0, 1, 0}, flags);
        Face* f = AddFace(Rect(0, 0, 4000, 4000));
        stats = FaceStats{};
        SubdivideFacesOnNode(node, Inputs(), stats);
        EXPECT_EQ(stats.subdivided, 0);
        EXPECT_TRUE(IsFinalFace(f));
    }
}

TEST_F(FacesTest, MergedFacesAreNotSubdividedAgain) {
    Face* a = AddFace(Rect(0, 0, 200, 64));
    Face* b = AddFace(Rect(200, 0, 400, 64));
    MergeFacesOnNode(node, stats);
    // Runs on the list the merge left behind. Each input is 200 wide, but the union is 400 and is
    // cut once at 224, leaving 176.
    SubdivideFacesOnNode(node, Inputs(), stats);
    EXPECT_EQ(a->pieces[0], nullptr);
    EXPECT_EQ(b->pieces[0], nullptr);
    ASSERT_NE(a->merged_into, nullptr);
    EXPECT_NE(a->merged_into->pieces[0], nullptr) << "the 400-wide union is cut";
    EXPECT_EQ(stats.subdivided, 1);
}

// A node on x = 0 with two leaves and one portal between them that lies on a brush side.
struct PortalPair {
    TreeNode* node;
    TreeNode* front;
    TreeNode* back;
    Portal* portal;
    // Held by value, with the portal pointing at it, so the pair must stay in place for as long as
    // the portal is in use.
    BrushSide side;
};

// Adds a small tree of its own beside the inherited node. MakePair and FreePair must be called in
// turn; the base TearDown then finds any face that FreePair or the test left behind.
class PortalFacesTest : public FacesTest {
protected:
    void MakePair(int front_contents, int back_contents) {
        int plane = FindFloatPlane(Vec3{1, 0, 0}, 0);
        pair.node = NewTreeNode();
        pair.node->planenum = plane;
        pair.front = NewTreeNode();
        pair.front->planenum = -1;
        pair.front->contents = front_contents;
        pair.back = NewTreeNode();
        pair.back->planenum = -1;
        pair.back->contents = back_contents;
        pair.node->children[0] = pair.front;
        pair.node->children[1] = pair.back;
        pair.side = BrushSide{};
        // The side faces -x, against the portal's plane, and has texinfo 1 rather than 0. The
        // tests can thus tell whether a face took its plane from the node and its texture from the
        // side.
        pair.side.planenum = plane ^ 1;
        pair.side.texinfo = 1;
        Portal* p = NewPortal();
        p->plane = planes[plane];
        p->owner_node = pair.node;
        p->brush_side = &pair.side;
        // Wound so that its plane faces +x, towards the front leaf.
        p->winding = MakeWinding({Vec3{0, 0, 0}, Vec3{0, 0, 64}, Vec3{0, 64, 64}, Vec3{0, 64, 0}});
        // The order fixes the side numbers used later: 0 is the front leaf and 1 the back leaf,
        // both in side_faces and in the second argument of PortalToFace.
        AddPortalToNode(p, pair.front, pair.back);
        pair.portal = p;
    }
    // The portals go first, as they are linked to the leaves that the second call frees. Faces
    // made on the tree have to be gone after both calls, or the live count fails in TearDown.
    void FreePair() {
        DeleteTreePortals(pair.node);
        DeleteTreeNodes(pair.node);
    }
    PortalPair pair{};
};

// Each row gives the contents of the two leaves and says which of them gets a face. In the two
// rows with a solid leaf that leaf gets none, while water next to empty gives a face on both
// sides.
TEST_F(PortalFacesTest, WindowRuleAndFacingOfPortalFaces) {
    struct Case {
        const char* what;
        int front;
        int back;
        bool front_face;
        bool back_face;
    };
    const Case cases[] = {
        {"window next to empty: only the empty leaf gets the face", CONTENTS_WINDOW, 0, false,
         true},
        {"window next to water: differs only from the window bit up", CONTENTS_WINDOW,
         CONTENTS_LIQUID1, false, true},
        {"window next to solid: the solid bit is lower", CONTENTS_WINDOW, CONTENTS_SOLID, true,
         false},
        {"empty next to solid", 0, CONTENTS_SOLID, true, false},
        {"water next to empty: both see a face", CONTENTS_LIQUID1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakePair(c.front, c.back);
        stats = MakeFaces(pair.node, *map, *source, FaceOptions{});
        Face* ff = pair.portal->side_faces[0];
        Face* bf = pair.portal->side_faces[1];
        EXPECT_EQ(ff != nullptr, c.front_face);
        EXPECT_EQ(bf != nullptr, c.back_face);
        EXPECT_EQ(stats.made, (c.front_face ? 1 : 0) + (c.back_face ? 1 : 0));
        int plane = pair.node->planenum;
        if (ff != nullptr) {
            EXPECT_EQ(ff->planenum, plane);
            EXPECT_EQ(ff->contents, c.front);
            EXPECT_EQ(ff->texinfo, 1);
            EXPECT_EQ(ff->portal, pair.portal);
            Vec3 normal;
            float dist = 0;
            WindingPlane(ff->winding, normal, dist);
            EXPECT_EQ(normal, (Vec3{1, 0, 0}));
        }
        if (bf != nullptr) {
            // The even number of a plane pair faces the positive axis and the odd one the other
            // way, so the back face has the number with the low bit set.
            EXPECT_EQ(bf->planenum, plane | 1);
            EXPECT_EQ(bf->contents, c.back);
            Vec3 normal;
            float dist = 0;
            WindingPlane(bf->winding, normal, dist);
            EXPECT_EQ(normal, (Vec3{-1, 0, 0})) << "faces the leaf it was made for";
        }
        // The faces are linked to the node as well as to the portal. In the water row the two lie
        // on opposite planes and cannot merge, so the list length equals the number made in every
        // row.
        int on_node = 0;
        for (Face* f = pair.node->faces; f != nullptr; f = f->next) {
            ++on_node;
        }
        EXPECT_EQ(on_node, stats.made);
        FreePair();
    }
}

TEST_F(PortalFacesTest, FaceLiesOnThePortalsPlaneWhenItsSideIsOnAParallelPlane) {
    // The side search found no side on the node's plane and took a parallel one 25 units away.
    MakePair(0, CONTENTS_SOLID);
    pair.side.planenum = FindFloatPlane(Vec3{1, 0, 0}, 25);
    Face* f = PortalToFace(pair.portal, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->planenum, pair.node->planenum);
    EXPECT_EQ(f->texinfo, 1) << "the texture still comes from the side";
    // PortalToFace makes a face for the solid leaf too. Which leaf should see one is decided
    // outside it: the same pair of contents gives no back face through MakeFaces.
    Face* g = PortalToFace(pair.portal, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->planenum, pair.node->planenum | 1);
    // Faces made by a direct call are on no node list, so the test deletes them itself.
    DeleteFace(f);
    DeleteFace(g);
    FreePair();
}

TEST_F(PortalFacesTest, PortalsWithoutABrushSideOrOwnerMakeNoFace) {
    MakePair(0, CONTENTS_SOLID);
    pair.portal->brush_side = nullptr;
    EXPECT_EQ(PortalToFace(pair.portal, 0), nullptr);
    // The side is put back before the owner is taken away, so each check lacks one thing only. The
    // owner is restored as well before the tree is freed.
    pair.portal->brush_side = &pair.side;
    pair.portal->owner_node = nullptr;
    EXPECT_EQ(PortalToFace(pair.portal, 0), nullptr);
    pair.portal->owner_node = pair.node;
    FreePair();
}

TEST_F(FacesTest, WithoutMergeAndSubdivisionEveryPortalFaceIsFinal) {
    // A node whose front is split into two leaves; both portals to the back leaf are coplanar
    // on x = 0 and one of them is wide.
    int plane = FindFloatPlane(Vec3{1, 0, 0}, 0);
    int split = FindFloatPlane(Vec3{0, 1, 0}, 64);
    struct Run {
        int no_merge;
        int no_subdivide;
        int merged;
        int subdivided;
    };
    // Merged, the portals are 64 + 300 = 364 wide and need one cut at 224, leaving 140. Unmerged,
    // only the one 300 wide is cut, leaving 76. Both runs that subdivide therefore count one cut,
    // for different faces.
    const Run runs[] = {{0, 0, 1, 1}, {1, 1, 0, 0}, {1, 0, 0, 1}, {0, 1, 1, 0}};
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << run.no_merge << run.no_subdivide);
        FaceOptions options;
        options.no_face_merge = run.no_merge != 0;
        options.no_subdivide = run.no_subdivide != 0;
        // The portals point at this local, so they have to be deleted before the end of the round.
        BrushSide side{};
        side.planenum = plane;
        side.texinfo = 0;
        TreeNode* head = NewTreeNode();
        head->planenum = plane;
        TreeNode* front = NewTreeNode();
        front->planenum = split;
        TreeNode* upper = NewTreeNode();
        upper->planenum = -1;
        TreeNode* lower = NewTreeNode();
        lower->planenum = -1;
        TreeNode* back = NewTreeNode();
        back->planenum = -1;
        back->contents = CONTENTS_SOLID;
        head->children[0] = front;
        head->children[1] = back;
        front->children[0] = upper;
        front->children[1] = lower;
        // x = 0 carries texture axes y (s) and z (t): the upper portal is 300 wide along y.
        SetTexinfo(0, Vec3{0, 1, 0}, Vec3{0, 0, 1}, 0);
        Portal* low_portal = NewPortal();
        // Both portals belong to the head node although they lead to different leaves. That puts
        // their faces on one list, where they can merge across the split at y = 64.
        low_portal->owner_node = head;
        low_portal->brush_side = &side;
        low_portal->winding =
            MakeWinding({Vec3{0, 0, 0}, Vec3{0, 0, 64}, Vec3{0, 64, 64}, Vec3{0, 64, 0}});
        AddPortalToNode(low_portal, lower, back);
        Portal* high_portal = NewPortal();
        high_portal->owner_node = head;
        high_portal->brush_side = &side;
        high_portal->winding =
            MakeWinding({Vec3{0, 64, 0}, Vec3{0, 64, 64}, Vec3{0, 364, 64}, Vec3{0, 364, 0}});
        AddPortalToNode(high_portal, upper, back);

        stats = MakeFaces(head, *map, *source, options);
        // Counts only the faces made from portals; unions and pieces have counters of their own,
        // so it is 2 in every run.
        EXPECT_EQ(stats.made, 2);
        EXPECT_EQ(stats.merged, run.merged);
        EXPECT_EQ(stats.subdivided, run.subdivided);
        if (run.no_merge && run.no_subdivide) {
            for (Face* f = head->faces; f != nullptr; f = f->next) {
                EXPECT_TRUE(IsFinalFace(f));
            }
        }
        DeleteTreePortals(head);
        DeleteTreeNodes(head);
    }
}

}  // namespace
