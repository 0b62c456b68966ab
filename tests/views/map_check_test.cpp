// The structural check of compiled maps, on a small valid map and on copies of it broken one
// way at a time, in process and through zoneinfo -check.
#include "views/map_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "support/test_support.h"
#include "views/view_inputs.h"

namespace {

// Stores the values as given, without normalising, and leaves numdiskplanes to the caller. In
// these maps type is the axis number 0 to 2 for an axial plane and 3 for the sloped pair.
void SetPlane(int index, float nx, float ny, float nz, float dist, int type) {
    DiskPlane& p = compiled_map.diskplanes[index];
    p.normal[0] = nx;
    p.normal[1] = ny;
    p.normal[2] = nz;
    p.dist = dist;
    p.type = type;
}

// The caller keeps numvertexes in step; a vertex past that count is not part of the map.
void SetVertex(int index, float x, float y, float z) {
    compiled_map.vertexes[index].point[0] = x;
    compiled_map.vertexes[index].point[1] = y;
    compiled_map.vertexes[index].point[2] = z;
}

// One model: a node on x = 0 with an open leaf in front (one triangular face on the node) and
// a solid leaf behind holding the one box brush 0..64.
void BuildValidMap() {
    // The tests damage this shared record and then call the builder again, so it starts from reset
    // tables and fills in the rest.
    ResetBspTables(compiled_map);
    // Four planes an axis, in pairs of opposite normals with the positive one at the even index.
    // Axis 1 gets planes 4 to 7: y = 0 as 4 and 5, y = 64 as 6 and 7. The node must use an even
    // plane, so this order matters.
    for (int axis = 0; axis < 3; ++axis) {
        float n[3] = {0, 0, 0};
        n[axis] = 1;
        SetPlane(4 * axis + 0, n[0], n[1], n[2], 0, axis);
        SetPlane(4 * axis + 1, -n[0], -n[1], -n[2], 0, axis);
        SetPlane(4 * axis + 2, n[0], n[1], n[2], 64, axis);
        SetPlane(4 * axis + 3, -n[0], -n[1], -n[2], -64, axis);
    }
    compiled_map.numdiskplanes = 12;
    // Vertex 0 is counted but used by no edge, so the three corners are 1 to 3.
    compiled_map.numvertexes = 4;
    SetVertex(1, 0, 0, 0);
    SetVertex(2, 0, 64, 0);
    SetVertex(3, 0, 64, 64);
    // Edge 0 stays unused because a surfedge gives direction by its sign, and 0 has none. Edges 1
    // to 3 close the triangle 1, 2, 3, and the positive surfedges below walk them forward.
    compiled_map.numedges = 4;
    compiled_map.edges[1] = DiskEdge{{1, 2}};
    compiled_map.edges[2] = DiskEdge{{2, 3}};
    compiled_map.edges[3] = DiskEdge{{3, 1}};
    compiled_map.numsurfedges = 3;
    compiled_map.surfedges[0] = 1;
    compiled_map.surfedges[1] = 2;
    compiled_map.surfedges[2] = 3;
    compiled_map.numtexinfo = 1;
    compiled_map.numfaces = 1;
    compiled_map.faces[0] = DiskFace{};
    compiled_map.faces[0].planenum = 0;
    compiled_map.faces[0].edge_count = 3;
    compiled_map.numnodes = 1;
    compiled_map.nodes[0] = DiskNode{};
    compiled_map.nodes[0].planenum = 0;
    // A negative child names leaf -1 - child: -2 is leaf 1, in front, and -3 is leaf 2, behind.
    // Leaf 0 is referred to by no node, and the check accepts that.
    compiled_map.nodes[0].children[0] = -2;
    compiled_map.nodes[0].children[1] = -3;
    compiled_map.nodes[0].face_count = 1;
    compiled_map.numleafs = 3;
    compiled_map.leafs[0].contents = 1;
    compiled_map.leafs[1].contents = 0;
    compiled_map.leafs[1].leaf_face_count = 1;
    compiled_map.leafs[1].area = 1;
    compiled_map.leafs[2].contents = 1;
    compiled_map.leafs[2].cluster = -1;
    compiled_map.leafs[2].leaf_brush_count = 1;
    compiled_map.numleaffaces = 1;
    compiled_map.leaffaces[0] = 0;
    compiled_map.numleafbrushes = 1;
    compiled_map.leafbrushes[0] = 0;
    compiled_map.nummodels = 1;
    compiled_map.models[0] = DiskModel{};
    compiled_map.models[0].face_count = 1;
    compiled_map.numbrushes = 1;
    compiled_map.brushes[0] = DiskBrush{0, 6, 1};
    compiled_map.numbrushsides = 6;
    // The outward planes of the box in the order -x, +x, -y, +y, -z, +z. Tests rely on this order:
    // cutting the count to 5 loses the +z side, and changing entry 0 loses the -x side.
    const int sides[6] = {1, 2, 5, 6, 9, 10};
    for (int s = 0; s < 6; ++s) {
        compiled_map.brushsides[s] = DiskBrushSide{static_cast<uint16_t>(sides[s]), 0};
    }
    compiled_map.numareas = 2;
    // Area 1 has no portals, so its first index of 1, just past the single area portal, is still
    // valid. Raising the count to 1 makes the range 1 to 1 and puts it outside.
    compiled_map.areas[1] = DiskArea{0, 1};
    compiled_map.numareaportals = 1;
}

// Compares whole lines, so a message with an extra word or another number does not count.
bool HasLine(const MapCheckResult& r, const std::string& line) {
    for (const std::string& p : r.problems) {
        if (p == line) {
            return true;
        }
    }
    return false;
}

// Starting rfind at position 0 lets it match there and nowhere else, which makes this a prefix
// test. It serves messages whose tail holds measured values.
bool HasLineStartingWith(const MapCheckResult& r, const std::string& start) {
    for (const std::string& p : r.problems) {
        if (p.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Replaces the one face of the valid map by a loop through the corners (vertices 1 to n, edges
// 1 to n in loop order) on the given plane.
void SetFaceLoop(const std::vector<Vec3>& corners, int planenum) {
    // The model, node, leaf and brush records stay as BuildValidMap left them, so that must run
    // first. Counts of vertices and edges are one above n because index 0 is unused.
    const int n = static_cast<int>(corners.size());
    compiled_map.numvertexes = n + 1;
    compiled_map.numedges = n + 1;
    compiled_map.numsurfedges = n;
    for (int i = 0; i < n; ++i) {
        SetVertex(i + 1, corners[i].x, corners[i].y, corners[i].z);
        // The remainder closes the loop: with 4 corners, i = 2 gives edge 3 from vertex 3 to 4,
        // and i = 3 gives edge 4 from vertex 4 back to 1.
        compiled_map.edges[i + 1] =
            DiskEdge{{static_cast<uint16_t>(i + 1), static_cast<uint16_t>((i + 1) % n + 1)}};
        compiled_map.surfedges[i] = i + 1;
    }
    compiled_map.faces[0].planenum = static_cast<uint16_t>(planenum);
    compiled_map.faces[0].edge_count = static_cast<int16_t>(n);
}

// A corner on the plane x = 0 at (y, z).
Vec3 OnX(float y, float z) {
    return Vec3{0, y, z};
}

// Gives an empty string when there are no problems, so a test can compare the whole report with
// one string and at the same time prove that nothing else was reported.
std::string AllLines(const MapCheckResult& r) {
    std::string out;
    for (const std::string& p : r.problems) {
        out += p + "\n";
    }
    return out;
}

TEST(MapCheckTest, AValidMapHasNoProblems) {
    BuildValidMap();
    MapCheckResult r = CheckCompiledMap(compiled_map);
    EXPECT_EQ(r.problem_count, 0) << AllLines(r);
    EXPECT_EQ(r.models_checked, 1);
    EXPECT_EQ(r.faces_checked, 1);
    EXPECT_EQ(r.brushes_checked, 1);
    StdoutCapture capture;
    capture.Start();
    int status = ReportCompiledMapCheck(r, stdout);
    // Text still in the stdio buffer would be missing from the capture, so it is flushed before
    // Finish.
    std::fflush(stdout);
    EXPECT_EQ(capture.Finish(), "check passed: 1 models, 1 faces, 1 brushes\n");
    EXPECT_EQ(status, 0);
}

TEST(MapCheckTest, TheCheckReadsOnlyTheMapItIsGiven) {
    // The valid map in a record of its own, and a broken one in the process-wide record: each
    // check sees its own tables only.
    BuildValidMap();
    // The copy is taken while the shared record is still valid; the texinfo fault that follows
    // touches the shared one alone. It lives on the heap to keep the record off the stack.
    auto own = std::make_unique<CompiledMap>(compiled_map);
    compiled_map.faces[0].texinfo = 3;
    MapCheckResult r = CheckCompiledMap(*own);
    EXPECT_EQ(r.problem_count, 0) << AllLines(r);
    EXPECT_TRUE(
        HasLine(CheckCompiledMap(compiled_map), "face 0: texinfo 3 beyond the 1 texinfo records"));

    // The roles are now swapped: the copy gets a second node that no child or head node refers to,
    // and the shared record is mended. A check that mixed the two records would fail in one half
    // or the other.
    own->numnodes = 2;
    compiled_map.faces[0].texinfo = 0;
    r = CheckCompiledMap(*own);
    EXPECT_EQ(r.problems, std::vector<std::string>{"node 1 is not reached from any model"});
    EXPECT_EQ(CheckCompiledMap(compiled_map).problem_count, 0);
    ResetBspTables(compiled_map);
}

// Each case damages a fresh valid map in one way and looks for one exact line. Other lines are
// allowed, as a single fault can have several effects: sending child 1 to leaf 1 makes leaf 1
// reached twice and leaves leaf 2 unreached, hence two cases with the same breakage.
TEST(MapCheckTest, EachFaultIsReportedOnItsOwnLine) {
    struct Case {
        // Runs after BuildValidMap in the loop, not while the table is built. It needs no captures
        // because the map it changes is global.
        std::function<void()> breakage;
        std::string line;
    };
    // The numbers in the lines follow from the valid map. Child -10 is leaf 9. Surfedge -2 walks
    // edge 2 backwards from vertex 3, while the edge before it ends at vertex 2. Plane 4 is +y, so
    // putting it on brush side 0 takes away the -x side, and setting its normal[0] to 1 turns (0 1
    // 0) into (1 1 0).
    const Case cases[] = {
        {[] { compiled_map.nodes[0].planenum = 1; }, "node 0: plane 1 is odd"},
        {[] { compiled_map.nodes[0].planenum = 12; }, "node 0: plane 12 beyond the 12 planes"},
        {[] { compiled_map.nodes[0].children[1] = -10; },
         "node 0 child 1 refers to leaf 9, beyond the 3 leaves"},
        {[] { compiled_map.nodes[0].children[1] = -2; },
         "leaf 1 is reached twice (models 0 and 0)"},
        {[] { compiled_map.nodes[0].children[1] = -2; }, "leaf 2 is not reached from any model"},
        {[] { compiled_map.nodes[0].children[0] = 0; }, "node 0 is reached twice (models 0 and 0)"},
        {[] { compiled_map.nodes[0].children[0] = 7; },
         "node 0 child 0: node 7 beyond the 1 nodes"},
        {[] { compiled_map.models[0].head_node = 5; }, "model 0: head node 5 beyond the 1 nodes"},
        {[] { compiled_map.numnodes = 2; }, "node 1 is not reached from any model"},
        {[] { compiled_map.nodes[0].face_count = 2; }, "node 0: faces 0 to 1 outside the 1 faces"},
        {[] { compiled_map.models[0].face_count = 0; },
         "node 0: faces 0 to 0 are not faces of model 0"},
        {[] { compiled_map.surfedges[2] = 0; },
         "face 0: surfedge 2 refers to edge 0, not one of the edges 1 to 3"},
        {[] { compiled_map.surfedges[1] = -2; },
         "face 0: edge 0 ends at vertex 2 but the next edge starts at vertex 3"},
        {[] { compiled_map.faces[0].edge_count = 2; }, "face 0: 2 edges, fewer than 3"},
        {[] { compiled_map.faces[0].first_edge = 2; },
         "face 0: surfedges 2 to 4 outside the 3 surfedges"},
        {[] { compiled_map.faces[0].texinfo = 3; },
         "face 0: texinfo 3 beyond the 1 texinfo records"},
        {[] { compiled_map.faces[0].side = 2; }, "face 0: side 2 is neither 0 nor 1"},
        {[] { compiled_map.vertexes[3].point[0] = 5; },
         "face 0: vertex 3 lies 5 units off the face's plane 0"},
        {[] {
             // The copy shares the surfedges of face 0, so edge 1 is walked forward twice. Raising
             // both face counts keeps the new face inside the model, where its edges are counted.
             compiled_map.faces[1] = compiled_map.faces[0];
             compiled_map.numfaces = 2;
             compiled_map.models[0].face_count = 2;
         },
         "edge 1 is used 2 times forward and 0 times backward (at most once each)"},
        {[] { compiled_map.edges[1].vertices[1] = 9; }, "edge 1: vertex 9 beyond the 4 vertices"},
        {[] { compiled_map.edges[2].vertices[1] = 2; }, "edge 2 starts and ends at vertex 2"},
        {[] { SetVertex(2, 0, 0, 0.005f); },
         "edge 1 has zero length: vertices 1 and 2 lie at the same point"},
        {[] { compiled_map.brushes[0].side_count = 5; }, "brush 0: no +z axial side"},
        {[] { compiled_map.brushes[0].side_count = 7; },
         "brush 0: sides 0 to 6 outside the 6 brush sides"},
        {[] { compiled_map.brushsides[0].planenum = 40; },
         "brush 0: side 0 has plane 40 beyond the 12 planes"},
        {[] { compiled_map.brushsides[0].planenum = 4; }, "brush 0: no -x axial side"},
        {[] { compiled_map.brushsides[1].texinfo = 2; },
         "brush 0: side 1 has texinfo 2 beyond the 1 texinfo records"},
        {[] { compiled_map.leafs[1].first_leaf_face = 1; },
         "leaf 1: leaf faces 1 to 1 outside the 1 leaf faces"},
        {[] { compiled_map.leafs[2].leaf_brush_count = 3; },
         "leaf 2: leaf brushes 0 to 2 outside the 1 leaf brushes"},
        {[] { compiled_map.leafs[1].area = 2; }, "leaf 1: area 2 beyond the 2 areas"},
        {[] { compiled_map.leaffaces[0] = 7; }, "leaf face 0: face 7 beyond the 1 faces"},
        {[] { compiled_map.leafbrushes[0] = 4; }, "leaf brush 0: brush 4 beyond the 1 brushes"},
        {[] { compiled_map.areas[1].area_portal_count = 1; },
         "area 1: area portals 1 to 1 outside the 1 area portals"},
        {[] { compiled_map.texinfo[0].next_texinfo = 1; },
         "texinfo 0: next frame 1 beyond the 1 texinfo records"},
        {[] {
             // Visibility data of 2 clusters: the cluster count and one pair of row offsets each.
             int32_t header[5] = {2, 0, 0, 0, 0};
             std::memcpy(compiled_map.visdata, header, sizeof(header));
             compiled_map.visdata_size = sizeof(header);
             // With two clusters the valid numbers are 0 and 1, so 2 is the first one out of
             // range.
             compiled_map.leafs[1].cluster = 2;
         },
         "leaf 1: cluster 2 beyond the 2 clusters of the visibility data"},
        {[] { compiled_map.diskplanes[4].normal[0] = 1; },
         "plane 4: normal (1 1 0) is not of unit length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BuildValidMap();
        c.breakage();
        MapCheckResult r = CheckCompiledMap(compiled_map);
        EXPECT_TRUE(HasLine(r, c.line)) << AllLines(r);
        // A lower bound, because the follow-on lines of some faults raise the count above 1.
        EXPECT_GE(r.problem_count, 1);
    }
}

// Readers of a compiled map trust every float to be a number: each one that is not is named by
// table, index and field, once (no other check repeats the fault).
TEST(MapCheckTest, EachNumberThatIsNotFiniteIsNamedOnce) {
    // The lambdas below capture these by reference, which holds because they run before the test
    // returns.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::function<void()> breakage;
        std::string line;
    };
    // Vertex 0 is among the cases although no edge uses it: the test for finite numbers covers the
    // whole table, not just what a face reaches.
    const Case cases[] = {
        {[&] { compiled_map.diskplanes[0].normal[1] = nan; },
         "plane 0: normal[1] is nan, not a finite number"},
        {[&] { compiled_map.diskplanes[5].dist = -inf; },
         "plane 5: dist is -inf, not a finite number"},
        {[&] { compiled_map.vertexes[3].point[2] = inf; },
         "vertex 3: point[2] is inf, not a finite number"},
        {[&] { compiled_map.vertexes[0].point[0] = nan; },
         "vertex 0: point[0] is nan, not a finite number"},
        {[&] { compiled_map.texinfo[0].texture_axes[0][0] = inf; },
         "texinfo 0: s axis[0] is inf, not a finite number"},
        {[&] { compiled_map.texinfo[0].texture_axes[1][3] = nan; },
         "texinfo 0: t axis[3] is nan, not a finite number"},
        {[&] { compiled_map.models[0].mins[2] = -inf; },
         "model 0: mins[2] is -inf, not a finite number"},
        {[&] { compiled_map.models[0].maxs[0] = nan; },
         "model 0: maxs[0] is nan, not a finite number"},
        {[&] { compiled_map.models[0].spare_vector[1] = inf; },
         "model 0: spare vector[1] is inf, not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BuildValidMap();
        c.breakage();
        MapCheckResult r = CheckCompiledMap(compiled_map);
        // A nan prints with its sign bit on some libraries.
        std::string lines = AllLines(r);
        // Each pass removes one minus sign, so the loop ends when no \"-nan\" is left. The sign of
        // -inf is kept, since the expected lines contain it.
        for (std::string::size_type at; (at = lines.find("-nan")) != std::string::npos;)
            lines.replace(at, 4, "nan");
        // Comparing the whole text, not searching it, is what shows that no second check complains
        // about the same number.
        EXPECT_EQ(lines, c.line + "\n");
        EXPECT_EQ(r.problem_count, 1);
    }
}

// The shape of a face: on its plane, with area, convex, each up to what welding explains
// (a corner moves by less than 0.5 on each axis onto a vertex that close).
TEST(MapCheckTest, FaceShapesBeyondWhatWeldingExplainsAreRefused) {
    // 0.6 and 0.8 give a unit normal, as 0.36 + 0.64 = 1, so the plane itself raises no problem.
    const float d = 0.6f, e = 0.8f;  // the plane 12: 0.6 x + 0.8 y = 0, through the origin
    // A point 64 units along the sloped plane: (-51.2, 38.4, 0), where 0.6 * -51.2 + 0.8 * 38.4 =
    // 0.
    const Vec3 slope_x{-e * 64, d * 64, 0};
    struct Case {
        const char* name;
        // Corner 1 of the list becomes vertex 1, so a fault in the last of four corners is
        // reported as vertex 4.
        std::vector<Vec3> corners;
        int planenum;
        std::string fault;  // the start of the one line expected, or empty when the face passes
    };
    // The cases sit in pairs on both sides of a limit. On an axial plane 0.5 off passes and 0.6
    // fails. On the slope, 0.5 on both axes is 0.3 + 0.4 = 0.7 off and passes, while 0.5 and 0.55
    // give 0.3 + 0.44 = 0.74 and fail. The sliver keeps 64 * 0.25 = 16 square units and passes;
    // the near-line triangle has 128 * 0.0001 / 2 = 0.0064 and counts as no area.
    const Case cases[] = {
        {"a square", {OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(0, 64)}, 0, ""},
        {"a square wound the other way", {OnX(0, 64), OnX(64, 64), OnX(64, 0), OnX(0, 0)}, 0, ""},
        {"a corner 0.5 off an axial plane",
         {OnX(0, 0), OnX(64, 0), OnX(64, 64), Vec3{0.5f, 0, 64}},
         0,
         ""},
        {"a corner 0.6 off an axial plane",
         {OnX(0, 0), OnX(64, 0), OnX(64, 64), Vec3{0.6f, 0, 64}},
         0,
         "face 0: vertex 4 lies 0.6 units off the face's plane 0"},
        {"a corner moved by 0.5 on two axes off a sloped plane",
         {Vec3{0, 0, 0}, slope_x, Vec3{slope_x.x, slope_x.y, 64}, Vec3{0.5f, 0.5f, 64}},
         12,
         ""},
        {"a corner moved by 0.5 and 0.55 off a sloped plane",
         {Vec3{0, 0, 0}, slope_x, Vec3{slope_x.x, slope_x.y, 64}, Vec3{0.5f, 0.55f, 64}},
         12,
         "face 0: vertex 4 lies 0.74 units off the face's plane 12"},
        {"three corners on a line",
         {OnX(0, 0), OnX(32, 0), OnX(64, 0)},
         0,
         "face 0 has no area (0 square units)"},
        {"corners welded onto nearly a line",
         {OnX(0, 0), OnX(64, 0.0001f), OnX(128, 0)},
         0,
         "face 0 has no area ("},
        {"a thin sliver that keeps its area",
         {OnX(0, 0), OnX(64, 0), OnX(64, 0.25f), OnX(0, 0.25f)},
         0,
         ""},
        // The middle corner moved in by 0.5 and the ends of the edge out by 0.5.
        {"a notch of 1", {OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(32, 63), OnX(0, 64)}, 0, ""},
        {"a notch of 1.25",
         {OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(32, 62.75f), OnX(0, 64)},
         0,
         "face 0 is not convex: "},
        {"a notch of 17",
         {OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(32, 47), OnX(0, 64)},
         0,
         "face 0 is not convex: "},
        // The two ends of a half-unit edge traded places within the weld reach: the edge's line
        // says nothing of where a corner 64 units away may lie (a sliver of a designer's map).
        {"a short edge whose ends swapped in welding",
         {OnX(0.013f, 0), OnX(0.5f, 8), OnX(0.5f, 56), OnX(0, 64), OnX(0.5f, 64)},
         0,
         ""},
        {"a short edge whose far corner is folded back beyond the weld reach",
         {OnX(0.013f, 0), OnX(0.5f, 8), OnX(0.5f, 56), OnX(-3, 64), OnX(0.5f, 64)},
         0,
         "face 0 is not convex: "},
        // Every turn goes the same way, yet the loop crosses itself.
        {"a five-pointed star",
         {OnX(0, 100), OnX(59, -81), OnX(-95, 31), OnX(95, 31), OnX(-59, -81)},
         0,
         "face 0 is not convex: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildValidMap();
        // Added after BuildValidMap, which resets the tables and sets the count to 12. The sloped
        // plane comes with its opposite at 13, in the same even and odd pairing as the axial ones.
        SetPlane(12, d, e, 0, 0, 3);
        SetPlane(13, -d, -e, 0, 0, 3);
        compiled_map.numdiskplanes = 14;
        SetFaceLoop(c.corners, c.planenum);
        MapCheckResult r = CheckCompiledMap(compiled_map);
        if (c.fault.empty()) {
            EXPECT_EQ(r.problem_count, 0) << AllLines(r);
            continue;
        }
        EXPECT_TRUE(HasLineStartingWith(r, c.fault)) << AllLines(r);
        // Exactly one problem: a badly shaped face must not set off a second check, such as the
        // convexity test on a face already off its plane.
        EXPECT_EQ(r.problem_count, 1) << AllLines(r);
    }
}

// A face of many corners is measured corner by corner against its neighbours only, which still
// finds a notch.
TEST(MapCheckTest, AHugeFaceIsCheckedForNotchesToo) {
    const int n = 300;
    // The first pass, without a notch, shows that a plain 300-sided polygon is accepted; the
    // second shows that the same polygon with one corner pulled in is not.
    for (float notch : {0.0f, 40.0f}) {
        SCOPED_TRACE(notch);
        std::vector<Vec3> corners;
        for (int i = 0; i < n; ++i) {
            double angle = 2 * M_PI * i / n;
            // Neighbouring corners are 1.2 degrees apart, so on the full circle a corner stands
            // only about 0.44 units outside the line between its neighbours. Pulled in by 40,
            // corner 7 lies about 39.6 inside that line.
            float radius = 2000 - (i == 7 ? notch : 0);
            corners.push_back(OnX(static_cast<float>(radius * std::cos(angle)),
                                  static_cast<float>(radius * std::sin(angle))));
        }
        BuildValidMap();
        SetFaceLoop(corners, 0);
        MapCheckResult r = CheckCompiledMap(compiled_map);
        if (notch == 0) {
            EXPECT_EQ(r.problem_count, 0) << AllLines(r);
        } else {
            EXPECT_TRUE(HasLineStartingWith(r, "face 0 is not convex: ")) << AllLines(r);
        }
    }
}

TEST(MapCheckTest, AnEdgeBetweenTwoVerticesAtOnePointHasZeroLength) {
    BuildValidMap();
    // Vertices 3 and 4 are 0.005 apart, which the check treats as one point. The exact comparison
    // below also shows that the tiny edge causes no convexity complaint.
    SetFaceLoop({OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(64, 64.005f), OnX(0, 64)}, 0);
    MapCheckResult r = CheckCompiledMap(compiled_map);
    EXPECT_EQ(AllLines(r), "edge 3 has zero length: vertices 3 and 4 lie at the same point\n");

    BuildValidMap();
    // Ten times the gap, 0.05, is a real if short edge, and the map passes.
    SetFaceLoop({OnX(0, 0), OnX(64, 0), OnX(64, 64), OnX(64, 64.05f), OnX(0, 64)}, 0);
    EXPECT_EQ(CheckCompiledMap(compiled_map).problem_count, 0);
}

// The visibility tool indexes the map's clusters by the numbers of the portal file.
TEST(MapCheckTest, APortalFileMayNameOnlyTheClustersOfTheMap) {
    // The triangle is the same for each portal, as these cases vary the cluster numbers and not
    // the shape.
    auto portal = [](int a, int b) {
        ViewPortal p;
        p.clusters[0] = a;
        p.clusters[1] = b;
        p.points = {Vec3{0, 0, 0}, Vec3{0, 64, 0}, Vec3{0, 64, 64}};
        return p;
    };
    struct Case {
        const char* name;
        int leaf_clusters;  // clusters the open leaves 1 and 2 name
        PortalFileContents portals;
        std::string lines;
    };
    // Each portal file gives its cluster count and then its portals. In the third case the count
    // of 2 is wrong and portal 0 also names cluster 1, so two lines are expected, in that order.
    const Case cases[] = {
        {"one cluster, no portal", 1, {1, {}}, ""},
        {"two clusters and their portal", 2, {2, {portal(0, 1)}}, ""},
        {"a cluster more than the map has",
         1,
         {2, {portal(0, 1)}},
         "portal file: 2 clusters, but the leaves of the map name 1\n"
         "portal file: portal 0 joins cluster 1, not one of the 1 clusters of the map\n"},
        {"a cluster fewer than the map has",
         2,
         {1, {}},
         "portal file: 1 clusters, but the leaves of the map name 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildValidMap();
        // The valid map has leaf 2 solid with cluster -1; it is opened here so that both leaves
        // can name a cluster.
        compiled_map.leafs[2].contents = 0;
        compiled_map.leafs[1].cluster = 0;
        // With leaf_clusters 1 both leaves name cluster 0; with 2, leaf 2 names cluster 1.
        compiled_map.leafs[2].cluster = static_cast<int16_t>(c.leaf_clusters - 1);
        MapCheckResult r = CheckCompiledMap(compiled_map, &c.portals);
        EXPECT_EQ(AllLines(r), c.lines);
    }
}

// Uses two unrelated faults. The edge fault also breaks the face loop, so the expected summary
// takes its count from the result instead of a fixed number.
TEST(MapCheckTest, ReportEndsWithASummaryAndStatusOne) {
    BuildValidMap();
    compiled_map.nodes[0].planenum = 1;
    compiled_map.edges[2].vertices[1] = 2;
    MapCheckResult r = CheckCompiledMap(compiled_map);
    StdoutCapture capture;
    capture.Start();
    int status = ReportCompiledMapCheck(r, stdout);
    std::fflush(stdout);
    std::string out = capture.Finish();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("node 0: plane 1 is odd\n"), std::string::npos) << out;
    EXPECT_NE(out.find("check failed: " + std::to_string(r.problem_count) + " problems"),
              std::string::npos)
        << out;
}

TEST(MapCheckTest, AFloodOfProblemsIsCutAfterAThousandLines) {
    BuildValidMap();
    // Edges 4 to 2999 make 2996 problems, one each for starting and ending at the same vertex. The
    // list keeps the first 1000 lines and adds one that counts the other 1996, hence 1001 entries,
    // while problem_count holds the full total.
    compiled_map.numedges = 3000;  // edges 4.. are all vertex 0 to vertex 0
    MapCheckResult r = CheckCompiledMap(compiled_map);
    EXPECT_EQ(r.problems.size(), 1001u);
    EXPECT_EQ(r.problem_count, 2996);
    EXPECT_EQ(r.problems.back(), "... and 1996 more problems");
}

TEST(MapCheckTest, ZoneinfoCheckGivesStatusOneOnlyForABrokenFile) {
    ScratchDir dir;
    BuildValidMap();
    SaveBSPFile(compiled_map, dir.File("good.bsp").c_str());
    // Built afresh so that the side count is the one intended difference between the two files.
    BuildValidMap();
    compiled_map.brushes[0].side_count = 5;
    SaveBSPFile(compiled_map, dir.File("bad.bsp").c_str());

    // The tool runs in the scratch directory, so the map is named without a path.
    ToolRun good = RunTool("zoneinfo", {"-check", "good.bsp"}, dir.path());
    EXPECT_EQ(good.exit_status, 0) << good.output;
    EXPECT_NE(good.output.find("check passed: 1 models, 1 faces, 1 brushes\n"), std::string::npos)
        << good.output;

    // Here the option follows the map name and the name has no extension, so both spellings of the
    // command are covered.
    ToolRun bad = RunTool("zoneinfo", {"bad", "-check"}, dir.path());
    EXPECT_EQ(bad.exit_status, 1) << bad.output;
    EXPECT_NE(bad.output.find("brush 0: no +z axial side\n"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("check failed: 1 problems"), std::string::npos) << bad.output;
}

// With -prt, -check reads the portal file: a malformed one, or one whose clusters are not the
// map's, gives status 1 with the reason.
TEST(MapCheckTest, ZoneinfoCheckWithPrtChecksThePortalFile) {
    ScratchDir dir;
    BuildValidMap();  // leaf 1 is the one cluster
    SaveBSPFile(compiled_map, dir.File("map.bsp").c_str());
    struct Case {
        const char* text;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"PRT1\n1\n0\n", 0, "check passed: 1 models, 1 faces, 1 brushes\n"},
        {"PRT1\n2\n0\n", 1, "portal file: 2 clusters, but the leaves of the map name 1\n"},
        {"PRT1\n1\n1\n3 0 -1 (0 0 0 ) (0 64 0 ) (0 64 64 )\n", 1,
         "map.prt line 4: cluster numbers run from 0 to 0, found \"3 0 -1"},
        {"PRT2\n1\n0\n", 1, "map.prt line 1: expected \"PRT1\", found \"PRT2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the portal file, while map.bsp stays as saved, so a change in
        // status comes from the portal file.
        WriteTextFile(dir.File("map.prt"), c.text);
        ToolRun run = RunTool("zoneinfo", {"-check", "-prt", "map.prt", "map"}, dir.path());
        EXPECT_EQ(run.exit_status, c.status) << run.output;
        // A search, because the expected text may be just the start of a line, as with the quoted
        // portal, and the tool may print more around it.
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
}

}  // namespace
