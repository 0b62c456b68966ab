// Vertex welding, T-junction repair and fan cuts of long rings.
#include "faces/tjunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/block_pool.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"
#include "weld_corner_sets.h"

namespace {

class TJunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlaneTable();
        live_face_count = 0;  // faces a stopped run left allocated
        map = std::make_unique<CompiledMap>();
        map->numvertexes = 1;  // vertex 0 ends the hash chains
        map->numedges = 1;
        options = TJunctionOptions{};
        stats = TJunctionStats{};
        node = NewTreeNode();
        node->planenum = FindFloatPlane(Vec3{0, 0, 1}, 0);
        for (TreeNode*& child : node->children) {
            child = NewTreeNode();
            child->planenum = -1;
        }
    }
    void TearDown() override {
        ClearFaces();
        PoolFree(node->children[0]);
        PoolFree(node->children[1]);
        PoolFree(node);
        for (Face* f : loose_faces) {
            DeleteFace(f);
        }
        EXPECT_EQ(live_face_count, 0);
    }

    void ClearFaces() {
        for (Face* f = node->faces; f != nullptr;) {
            Face* next = f->next;
            DeleteFace(f);
            f = next;
        }
        node->faces = nullptr;
    }
    Face* AddFace(Winding* w, int contents = 0) {
        Face* f = NewFace();
        f->winding = w;
        f->contents = contents;
        f->planenum = node->planenum;
        f->next = node->faces;
        node->faces = f;
        return f;
    }
    Face* LooseFace(int contents) {
        Face* f = NewFace();
        f->contents = contents;
        loose_faces.push_back(f);
        return f;
    }

    void Repair() { RepairTJunctions(node, *map, options, stats); }

    // Positions of a face's ring.
    std::vector<Vec3> RingPoints(const Face* f) const {
        std::vector<Vec3> out;
        for (int i = 0; i < f->vertex_count; ++i) {
            const float* p = map->vertexes[f->vertices[i]].point;
            out.push_back(Vec3{p[0], p[1], p[2]});
        }
        return out;
    }

    // The stage's own record: it must not use the process-wide one.
    std::unique_ptr<CompiledMap> map;
    TJunctionOptions options;
    TJunctionStats stats;
    TreeNode* node = nullptr;
    std::vector<Face*> loose_faces;
};

Winding* Rect(float x0, float y0, float x1, float y1) {
    return MakeWinding({Vec3{x0, y0, 0}, Vec3{x0, y1, 0}, Vec3{x1, y1, 0}, Vec3{x1, y0, 0}});
}

// Each switch reaches its own option.
TEST(TJunctionOptionsTest, TakeTheirSwitchesFromTheSettings) {
    const TJunctionOptions defaults = TJunctionOptionsFrom(CompileSettings{});
    EXPECT_FALSE(defaults.no_vertex_weld);
    EXPECT_FALSE(defaults.no_tjunction_repair);

    CompileSettings settings;
    settings.no_vertex_weld = 1;
    TJunctionOptions options = TJunctionOptionsFrom(settings);
    EXPECT_TRUE(options.no_vertex_weld);
    EXPECT_FALSE(options.no_tjunction_repair);

    settings = CompileSettings{};
    settings.no_tjunction_repair = 1;
    options = TJunctionOptionsFrom(settings);
    EXPECT_FALSE(options.no_vertex_weld);
    EXPECT_TRUE(options.no_tjunction_repair);
}

TEST_F(TJunctionTest, HashVecCoversMinus4096To4096) {
    struct Case {
        float x;
        float y;
        int cell;  // -1: outside
    };
    const int row32 = 64 * 32;
    const Case cases[] = {
        {4095.6f, 0, -1},  // 4095.6 + 0.5 truncates to 4096: cell 64
        {4095.4f, 0, row32 + 63},
        {-4097.0f, 0, row32 + 0},  // -4096.5 truncates towards zero to
                                   // -4096
        {-4224.0f, 0, -1},
        {0, 4095.4f, 64 * 63 + 32},
        {0, 4095.6f, -1},
        {127.3f, 0, row32 + 32},
        {127.7f, 0, row32 + 33},
        {0, 0, row32 + 32},
        {1e30f, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        Vec3 p{c.x, c.y, 12345.0f};  // z plays no part
        if (c.cell < 0) {
            EXPECT_FATAL(HashVec(p), "HashVec: point outside valid range");
        } else {
            EXPECT_EQ(HashVec(p), c.cell);
        }
    }
}

TEST_F(TJunctionTest, WeldingWorksWithinOneCellOnly) {
    struct Case {
        const char* what;
        Vec3 a;
        Vec3 b;
        bool same;
        Vec3 stored_b;  // position of b's vertex
    };
    const Case cases[] = {
        {"close but in cells 32 and 33", {127.3f, 0, 0}, {127.7f, 0, 0}, false, {127.7f, 0, 0}},
        {"close in one cell", {100.2f, 0, 0}, {100.6f, 0, 0}, true, {100.2f, 0, 0}},
        {"0.6 apart on z", {100.2f, 0, 0}, {100.2f, 0, 0.6f}, false, {100.2f, 0, 0.6f}},
        {"snapped to whole units", {63.995f, 10, 0}, {63.995f, 10, 0}, true, {64, 10, 0}},
        {"not snapped", {63.98f, 10, 0}, {63.98f, 10, 0}, true, {63.98f, 10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map->numvertexes = 1;
        stats = TJunctionStats{};
        TJunctionWork work(*map, options, stats);
        int va = WeldVertex(work, c.a);
        int vb = WeldVertex(work, c.b);
        EXPECT_EQ(va, 1);
        EXPECT_EQ(va == vb, c.same);
        const float* p = map->vertexes[vb].point;
        EXPECT_EQ((Vec3{p[0], p[1], p[2]}), c.stored_b);
        EXPECT_EQ(stats.requested_verts, 2);
        EXPECT_EQ(stats.unique_verts, c.same ? 1 : 2);
    }
}

TEST_F(TJunctionTest, WeldingReturnsTheFirstMatchOfTheChainAndStopsAtTheLimit) {
    TJunctionWork work(*map, options, stats);
    int first = WeldVertex(work, Vec3{10, 10, 0});
    int second = WeldVertex(work, Vec3{10.8f, 10, 0});  // 0.8 from the first: a new vertex
    EXPECT_NE(first, second);
    // 0.4 from both: the chain is walked from the newest vertex.
    EXPECT_EQ(WeldVertex(work, Vec3{10.4f, 10, 0}), second);

    map->numvertexes = MAX_MAP_VERTS;
    EXPECT_FATAL(WeldVertex(work, Vec3{500, 500, 0}),
                 "numvertexes == MAX_MAP_VERTS: the map needs more than 65536 vertices");
    EXPECT_EQ(WeldVertex(work, Vec3{10, 10, 0}), first) << "an existing vertex is still found";
}

TEST_F(TJunctionTest, NoVertexWeldGivesEveryPointItsOwnVertex) {
    options.no_vertex_weld = true;
    AddFace(Rect(0, 0, 64, 64));
    AddFace(Rect(64, 0, 128, 64));
    Repair();
    EXPECT_EQ(map->numvertexes, 1 + 8);
    EXPECT_EQ(stats.unique_verts, 8);
    EXPECT_EQ(stats.requested_verts, 8);

    map->numvertexes = MAX_MAP_VERTS;
    AddFace(Rect(0, 0, 64, 64));
    EXPECT_FATAL(Repair(), "MAX_MAP_VERTS: the map needs more than 65536 vertices");
}

TEST_F(TJunctionTest, CornerOnANeighboursEdgeIsInsertedAndTheRingStartsAtAClearCorner) {
    // The two faces left of x = 0 meet at (0, 32), which lies on the square's first edge.
    Face* square = AddFace(Rect(0, 0, 64, 64));
    AddFace(Rect(-64, 0, 0, 32));
    AddFace(Rect(-64, 32, 0, 64));
    Repair();

    EXPECT_EQ(stats.tjunction_edges, 1);
    EXPECT_EQ(square->bad_start, 0);
    std::vector<Vec3> ring = RingPoints(square);
    std::vector<Vec3> expected{{64, 64, 0}, {64, 0, 0}, {0, 0, 0}, {0, 32, 0}, {0, 64, 0}};
    EXPECT_EQ(ring, expected);
}

// Whether a corner of another face is inserted into an edge depends on its distance from the
// edge alone, on any axis; vertices of the same cells far above or beside the edge never are.
TEST_F(TJunctionTest, CornersWithinHalfAUnitOfAnEdgeAreInsertedFromAnyDirection) {
    struct Case {
        const char* what;
        Vec3 corner;  // near the square's edge from (0, 0) to (0, 64)
        bool inserted;
    };
    const Case cases[] = {
        {"on the edge", {0, 32, 0}, true},
        {"0.4 above", {0, 32, 0.4f}, true},
        {"0.4 below", {0, 32, -0.4f}, true},
        {"0.4 outside", {-0.4f, 32, 0}, true},
        {"0.3 outside and 0.3 above (0.42 away)", {-0.3f, 32, 0.3f}, true},
        {"0.6 above", {0, 32, 0.6f}, false},
        {"0.4 outside and 0.4 above (0.57 away)", {-0.4f, 32, 0.4f}, false},
        {"far above in the same cell", {0, 32, 300}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();  // a fresh node and fresh tables for each case
        SetUp();
        Face* square = AddFace(Rect(0, 0, 64, 64));
        const float z = c.corner.z;
        AddFace(MakeWinding({Vec3{-64, 16, z}, Vec3{-64, 48, z}, c.corner}));
        Repair();
        std::vector<Vec3> ring = RingPoints(square);
        const bool has_corner = std::find(ring.begin(), ring.end(), c.corner) != ring.end();
        EXPECT_EQ(has_corner, c.inserted);
        EXPECT_EQ(ring.size(), c.inserted ? 5u : 4u);
    }
}

TEST_F(TJunctionTest, WithoutRepairTheRingKeepsTheWeldedCorners) {
    options.no_tjunction_repair = true;
    Face* square = AddFace(Rect(0, 0, 64, 64));
    AddFace(Rect(-64, 0, 0, 32));
    AddFace(Rect(-64, 32, 0, 64));
    Repair();
    EXPECT_EQ(stats.tjunction_edges, 0);
    EXPECT_EQ(square->vertex_count, 4);
    EXPECT_EQ(stats.unique_verts, 8);  // 4 + 6 + 6 corners, 8 distinct
}

TEST_F(TJunctionTest, FaceWhoseEveryCornerTouchesARepairedEdgeHasABadStart) {
    Face* square = AddFace(Rect(0, 0, 64, 64));
    AddFace(Rect(-64, 0, 0, 32));
    AddFace(Rect(-64, 32, 0, 64));
    AddFace(Rect(64, 0, 128, 32));
    AddFace(Rect(64, 32, 128, 64));
    Repair();
    EXPECT_EQ(square->bad_start, 1);
    EXPECT_EQ(stats.bad_start_verts, 1);
    ASSERT_EQ(square->vertex_count, 6);
    EXPECT_EQ(RingPoints(square)[0], (Vec3{0, 0, 0})) << "the ring keeps position 0 first";

    // The count runs on over the runs (models) that fill one record; the other counters do not.
    const int32_t tjunction_edges = stats.tjunction_edges;
    Repair();
    EXPECT_EQ(stats.bad_start_verts, 2);
    EXPECT_EQ(stats.tjunction_edges, tjunction_edges);
    TJunctionStats fresh;
    RepairTJunctions(node, *map, options, fresh);
    EXPECT_EQ(fresh.bad_start_verts, 1);
}

TEST_F(TJunctionTest, LongRingsAreCutIntoFansOfTwentyVertices) {
    struct Case {
        int n;
        int base;
        std::vector<std::vector<int>> rings;  // ring positions of the final faces, in cut order
    };
    std::vector<int> first20;
    std::vector<int> from5;
    std::vector<int> second20;
    for (int i = 0; i < 20; ++i) {
        first20.push_back(i);
        from5.push_back((5 + i) % 21);
        second20.push_back(19 + i);
    }
    const Case cases[] = {
        {20, 0, {first20}},
        {21, 0, {first20, {19, 20, 0}}},
        {21, 5, {from5, {3, 4, 5}}},
        {39, 0, {first20, second20, {38, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " from " << c.base);
        Face* f = AddFace(nullptr);
        stats = TJunctionStats{};
        TJunctionWork work(*map, options, stats);
        for (int i = 0; i < c.n; ++i) {
            work.ring.ring_vertices[i] = 1000 + i;
        }
        work.ring.ring_vertex_count = c.n;
        AssignFaceVertices(work.ring, node, f, c.base);
        EXPECT_EQ(stats.tjunction_faces, static_cast<int>(c.rings.size()) - 1);
        // Walk the cuts: each cut's piece 0 is a fan, piece 1 carries the rest.
        Face* current = f;
        for (size_t k = 0; k < c.rings.size(); ++k) {
            Face* holder = (k + 1 < c.rings.size()) ? current->pieces[0] : current;
            ASSERT_NE(holder, nullptr);
            std::vector<int> positions;
            for (int i = 0; i < holder->vertex_count; ++i) {
                positions.push_back(holder->vertices[i] - 1000);
            }
            EXPECT_EQ(positions, c.rings[k]) << "piece " << k;
            EXPECT_TRUE(IsFinalFace(holder));
            if (k + 1 < c.rings.size()) {
                current = current->pieces[1];
            }
        }
        EXPECT_EQ(c.rings.size() == 1, IsFinalFace(f));
    }
}

TEST_F(TJunctionTest, DegenerateEdgesAndFacesAreDroppedAndCounted) {
    // (64, 0.3) welds to (64, 0): one edge collapses.
    Face* quad = AddFace(MakeWinding(
        {Vec3{0, 0, 0}, Vec3{0, 64, 0}, Vec3{64, 64, 0}, Vec3{64, 0.3f, 0}, Vec3{64, 0, 0}}));
    Repair();
    EXPECT_EQ(stats.degenerate_edges, 1);
    EXPECT_EQ(stats.degenerate_faces, 0);
    EXPECT_EQ(quad->vertex_count, 4);

    // Two of three corners weld together: fewer than three ring vertices remain.
    Face* sliver = AddFace(MakeWinding({Vec3{200, 0, 0}, Vec3{200, 0.3f, 0}, Vec3{264, 0, 0}}));
    Repair();
    EXPECT_EQ(sliver->vertex_count, 0);
    EXPECT_EQ(stats.degenerate_faces, 1);
}

// Each vertex enters a ring once: a second visit folds the ring back over itself, which a fan
// of triangles draws as a spike or a doubled area.
TEST_F(TJunctionTest, RingsNeverVisitAVertexTwice) {
    struct Case {
        const char* what;
        std::vector<Vec3> corners;
        Vec3 loose;  // a vertex of some other face, welded before the repair
        size_t ring_size;
    };
    const Case cases[] = {
        // (0.6, 0.1) does not weld to the corner (0, 0) but lies within 0.5 of both of its edges
        // (the second one rises at about 10 degrees).
        {"a vertex near an acute corner goes into one of its edges",
         {{0, 0, 0}, {64, 0, 0}, {64, 11.28f, 0}},
         {0.6f, 0.1f, 0},
         4},
        // Welding left (70, 17) 0.23 from the edge (0, 0)-(71, 17) of its own face.
        {"a corner on another edge of its own face stays a single corner",
         {{71, 17, 0}, {70, 17, 0}, {0, 17, 0}, {0, 0, 0}},
         {500, 500, 0},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Face* f = AddFace(MakeWinding(c.corners));
        TJunctionWork work(*map, options, stats);
        WeldVertices(work, node);
        WeldVertex(work, c.loose);
        RepairFaceEdges(work, node, f);
        std::vector<int> ring(f->vertices, f->vertices + f->vertex_count);
        EXPECT_EQ(ring.size(), c.ring_size);
        std::sort(ring.begin(), ring.end());
        EXPECT_EQ(std::adjacent_find(ring.begin(), ring.end()), ring.end());
    }
}

// Without the T-junction pass the welded ring is the one written: corners that welded together
// must not leave an edge of zero length, the one from the last corner back to the first included.
TEST_F(TJunctionTest, WeldedRingsWithoutRepairNeverRepeatAVertexInARow) {
    struct Case {
        const char* what;
        std::vector<Vec3> corners;
        int ring_size;
    };
    const Case cases[] = {
        {"two corners weld in the middle",
         {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0.3f, 0}, {64, 0, 0}},
         4},
        {"the last corner welds to the first",
         {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}, {0.3f, 0, 0}},
         4},
    };
    options.no_tjunction_repair = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Face* f = AddFace(MakeWinding(c.corners));
        Repair();
        ASSERT_EQ(f->vertex_count, c.ring_size);
        EXPECT_EQ(stats.degenerate_edges, 1);
        for (int i = 0; i < f->vertex_count; ++i) {
            EXPECT_NE(f->vertices[i], f->vertices[(i + 1) % f->vertex_count]) << i;
        }
        ClearFaces();
    }
}

// A sliver whose corners snap onto one line keeps three vertices but encloses nothing; it gets no
// vertices, so it is not written, with or without the T-junction pass.
TEST_F(TJunctionTest, FacesWithoutAreaGetNoVertices) {
    struct Case {
        const char* what;
        float middle_y;
        int no_tjunction_repair;
        int without_area;
    };
    const Case cases[] = {
        {"snapped onto one line", 0.004f, 0, 1},
        {"snapped onto one line, without T-junction repair", 0.004f, 1, 1},
        {"a thin face that still encloses an area", 0.02f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options.no_tjunction_repair = c.no_tjunction_repair != 0;
        Face* f = AddFace(MakeWinding({Vec3{0, 0, 0}, Vec3{32, c.middle_y, 0}, Vec3{64, 0, 0}}));
        Repair();
        EXPECT_EQ(stats.faces_without_area, c.without_area);
        EXPECT_EQ(f->vertex_count, c.without_area ? 0 : 3);
        EXPECT_EQ(stats.degenerate_faces, 0);
        ClearFaces();
    }
}

TEST_F(TJunctionTest, ReportPrintsEveryCounterInOrder) {
    AddFace(Rect(0, 0, 64, 64));
    AddFace(Rect(-64, 0, 0, 32));
    AddFace(Rect(-64, 32, 0, 64));
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    Repair();
    std::string out = capture.Finish();
    verbose_output = 0;
    EXPECT_EQ(out,
              "---- snap verts ----\n"
              "8 unique from 12\n"
              "---- tjunc ----\n"
              "    0 edges degenerated\n"
              "    0 faces degenerated\n"
              "    0 faces without area\n"
              "    1 edges added by tjunctions\n"
              "    0 faces added by tjunctions\n"
              "    0 bad start verts\n");
}

TEST_F(TJunctionTest, FacesBeyondTheRingLimitStopWithMaxSuperverts) {
    // A polygon of 513 points cannot be put in the ring.
    Winding* huge = AllocWinding(MAX_SUPERVERTS + 1);
    huge->numpoints = MAX_SUPERVERTS + 1;
    for (int i = 0; i < huge->numpoints; ++i) {
        huge->p[i] = Vec3{static_cast<float>(i), static_cast<float>(i % 7), 0};
    }
    AddFace(huge);
    EXPECT_FATAL(Repair(), "MAX_SUPERVERTS");
}

TEST_F(TJunctionTest, EdgeCarryingMoreThanTheRingLimitStopsWithMaxSuperverts) {
    Face* strip = AddFace(Rect(0, 0, 64, 1000));
    TJunctionWork work(*map, options, stats);
    WeldVertices(work, node);  // weld the corners first
    ASSERT_EQ(strip->vertex_count, 4);
    for (int k = 0; k < 600; ++k) {
        WeldVertex(work, Vec3{0, 1.5f + 1.5f * static_cast<float>(k), 0});
    }
    EXPECT_FATAL(RepairFaceEdges(work, node, strip), "MAX_SUPERVERTS");
}

// A full tree deeper than the walk's top, each node holding a square of its own: the vertices
// are numbered in pre-order of the nodes (a node, then child 0's subtree, then child 1's), the
// order of one walk of the whole tree, whichever subtrees the walk shares out.
TEST_F(TJunctionTest, TheVerticesAreNumberedInPreOrderOfTheNodes) {
    constexpr int depth = 11;
    std::vector<TreeNode*> all;
    std::vector<Face*> preorder_faces;
    int made = 0;
    std::function<TreeNode*(int)> build = [&](int level) {
        TreeNode* n = NewTreeNode();
        all.push_back(n);
        if (level == depth) {
            n->planenum = -1;
            return n;
        }
        n->planenum = FindFloatPlane(Vec3{0, 0, 1}, 0);
        const int column = made % 60;
        const int row = made / 60;
        const float x = static_cast<float>(column) * 130.0f - 3900.0f;
        const float y = static_cast<float>(row) * 130.0f - 3900.0f;
        ++made;
        Face* f = NewFace();
        f->winding = Rect(x, y, x + 64, y + 64);
        f->planenum = n->planenum;
        n->faces = f;
        preorder_faces.push_back(f);
        n->children[0] = build(level + 1);
        n->children[1] = build(level + 1);
        return n;
    };
    TreeNode* head = build(0);
    ASSERT_EQ(made, (1 << depth) - 1);
    const int saved_thread_count = thread_count;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        thread_count = threads;
        map = std::make_unique<CompiledMap>();
        map->numvertexes = 1;
        TJunctionWork work(*map, options, stats);
        WeldVertices(work, head);
        ASSERT_EQ(map->numvertexes, 1 + 4 * made);
        for (size_t k = 0; k < preorder_faces.size(); ++k) {
            const Face* f = preorder_faces[k];
            ASSERT_EQ(f->vertex_count, 4);
            const int first = *std::min_element(f->vertices, f->vertices + 4);
            ASSERT_EQ(first, 1 + 4 * static_cast<int>(k)) << "face " << k;
        }
    }
    thread_count = saved_thread_count;
    for (TreeNode* n : all) {
        if (n->faces != nullptr) {
            DeleteFace(n->faces);
        }
        PoolFree(n);
    }
}

// A chain of nodes, each holding a square whose left edge meets the corners of a few smaller
// faces; one node far down holds a square with so many that its ring is cut into fans, another a
// sliver without area, and two more (one in the first work item, one late) a face of 24 corners
// whose welded ring is cut into fans before the repair. Enough nodes that the repair runs as
// several work items.
class NodeChain {
public:
    explicit NodeChain(int node_count) {
        TreeNode** link = &head_;
        for (int k = 0; k < node_count; ++k) {
            TreeNode* n = NewTreeNode();
            n->planenum = FindFloatPlane(Vec3{0, 0, 1}, 0);
            n->children[1] = NewTreeNode();
            n->children[1]->planenum = -1;
            *link = n;
            link = &n->children[0];
            nodes_.push_back(n);
            const int column = k % 40;
            const int row = k / 40;
            const float x = static_cast<float>(64 * column);
            const float y = static_cast<float>(80 * row);
            const int strips = k == node_count - 7 ? 30 : 1 + k % 5;
            Add(n, Rect(x, y, x + 64, y + 64));
            for (int i = 0; i < strips; ++i) {
                const float y0 = y + 64.0f * static_cast<float>(i) / static_cast<float>(strips);
                const float y1 = y + 64.0f * static_cast<float>(i + 1) / static_cast<float>(strips);
                Add(n, Rect(x - 8, y0, x, y1));
            }
            if (k == 5 || k == node_count - 11) {
                Add(n, Polygon(x + 32, y + 72, 6, 24));
            }
            if (k == node_count - 3) {
                Add(n, MakeWinding({Vec3{x, y + 70, 0}, Vec3{x + 32, y + 70.004f, 0},
                                    Vec3{x + 64, y + 70, 0}}));
            }
        }
        TreeNode* end = NewTreeNode();
        end->planenum = -1;
        *link = end;
        nodes_.push_back(end);
    }
    ~NodeChain() {
        for (TreeNode* n : nodes_) {
            for (Face* f = n->faces; f != nullptr;) {
                Face* next = f->next;
                DeleteFace(f);
                f = next;
            }
            if (n->planenum != -1) {
                PoolFree(n->children[1]);
            }
            PoolFree(n);
        }
    }
    NodeChain(const NodeChain&) = delete;
    NodeChain& operator=(const NodeChain&) = delete;

    TreeNode* Head() const { return head_; }
    // Every node's faces in list order: vertex count, then the ring.
    std::vector<std::vector<int>> Rings() const {
        std::vector<std::vector<int>> rings;
        for (TreeNode* n : nodes_) {
            for (Face* f = n->faces; f != nullptr; f = f->next) {
                std::vector<int> ring{f->vertex_count, f->bad_start, IsFinalFace(f) ? 1 : 0};
                ring.insert(ring.end(), f->vertices, f->vertices + f->vertex_count);
                rings.push_back(ring);
            }
        }
        return rings;
    }

private:
    // A regular polygon of count corners around (cx, cy), counter-clockwise.
    static Winding* Polygon(float cx, float cy, float radius, int count) {
        std::vector<Vec3> points;
        for (int i = 0; i < count; ++i) {
            const double angle = 2.0 * 3.14159265358979 * i / count;
            points.push_back(Vec3{cx + radius * static_cast<float>(std::cos(angle)),
                                  cy + radius * static_cast<float>(std::sin(angle)), 0});
        }
        return MakeWinding(points);
    }
    static void Add(TreeNode* n, Winding* w) {
        Face* f = NewFace();
        f->winding = w;
        f->planenum = n->planenum;
        f->next = n->faces;
        n->faces = f;
    }
    TreeNode* head_ = nullptr;
    std::vector<TreeNode*> nodes_;
};

// The repair of each node's faces runs as work items; the rings, the fan cuts and the counts are
// those of one thread whatever the thread count.
TEST_F(TJunctionTest, RepairOnSeveralThreadsMatchesOneThread) {
    const int saved_thread_count = thread_count;
    struct Result {
        std::vector<std::vector<int>> rings;
        TJunctionStats stats;
        int threads;
        int vertices;
    };
    auto run = [this](int threads) {
        thread_count = threads;
        map = std::make_unique<CompiledMap>();
        map->numvertexes = 1;
        NodeChain chain(700);
        Result result;
        result.threads = RepairTJunctions(chain.Head(), *map, options, result.stats).threads;
        result.rings = chain.Rings();
        result.vertices = map->numvertexes;
        return result;
    };
    const Result one = run(1);
    EXPECT_EQ(one.threads, 1);
    EXPECT_GT(one.stats.tjunction_edges, 1000);
    EXPECT_GT(one.stats.tjunction_faces, 0) << "the rings beside the 30 strips are cut";
    EXPECT_GT(one.stats.faces_without_area, 0);
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        const Result many = run(threads);
        EXPECT_GT(many.threads, 1);
        EXPECT_LE(many.threads, threads);
        EXPECT_EQ(many.vertices, one.vertices);
        EXPECT_EQ(many.rings, one.rings);
        EXPECT_EQ(many.stats.degenerate_edges, one.stats.degenerate_edges);
        EXPECT_EQ(many.stats.degenerate_faces, one.stats.degenerate_faces);
        EXPECT_EQ(many.stats.faces_without_area, one.stats.faces_without_area);
        EXPECT_EQ(many.stats.tjunction_edges, one.stats.tjunction_edges);
        EXPECT_EQ(many.stats.tjunction_faces, one.stats.tjunction_faces);
        EXPECT_EQ(many.stats.bad_start_verts, one.stats.bad_start_verts);
    }
    thread_count = saved_thread_count;
}

// Each run welds into the vertex table it is given, and nothing of one record reaches another.
TEST_F(TJunctionTest, RunsOnTwoCompiledMapsDoNotShareVertices) {
    auto other = std::make_unique<CompiledMap>();
    other->numvertexes = 1;
    AddFace(Rect(0, 0, 64, 64));
    Repair();
    ASSERT_EQ(map->numvertexes, 1 + 4);
    ClearFaces();

    // Within half a unit of the first square's corners: in one table these would weld.
    Face* shifted = AddFace(Rect(0.3f, 0.3f, 64.3f, 64.3f));
    TJunctionStats other_stats;
    RepairTJunctions(node, *other, options, other_stats);
    EXPECT_EQ(other->numvertexes, 1 + 4);
    EXPECT_EQ(other_stats.unique_verts, 4);
    EXPECT_EQ(map->numvertexes, 1 + 4) << "the first table is untouched";
    const float* corner = other->vertexes[shifted->vertices[0]].point;
    EXPECT_FLOAT_EQ(corner[0], 0.3f);
}

// What a weld of a node's faces left: every face's ring, the vertex table from vertex 0, the
// counts, the stop and what was printed.
std::array<uint32_t, 3> VertexBits(const float* p) {
    return {std::bit_cast<uint32_t>(p[0]), std::bit_cast<uint32_t>(p[1]),
            std::bit_cast<uint32_t>(p[2])};
}

struct WeldOutcome {
    std::vector<std::vector<int>> rings;            // in the node's face order
    std::vector<std::array<uint32_t, 3>> vertices;  // the bits: NaN heights compare too
    int32_t requested_verts = 0;
    int32_t unique_verts = 0;
    std::string fatal;
    std::string printed;
    int threads = 1;
};

class WeldSplitByCellTest : public TJunctionTest {
protected:
    // The corners as faces of four corners (the last takes what is left), the first corner's
    // face first in the node's list.
    void AddCornerFaces(const std::vector<Vec3>& corners) {
        for (size_t end = corners.size(); end > 0;) {
            const size_t first = (end - 1) / 4 * 4;
            AddFace(
                MakeWinding(std::vector<Vec3>(corners.begin() + static_cast<std::ptrdiff_t>(first),
                                              corners.begin() + static_cast<std::ptrdiff_t>(end))));
            end = first;
        }
    }

    void KeepTable(WeldOutcome& out) const {
        for (int v = 0; v < map->numvertexes; ++v) {
            out.vertices.push_back(VertexBits(map->vertexes[v].point));
        }
    }

    // One corner after the other through WeldVertex, one index for every cell. A face's ring is
    // its welded corners with a repeat of the one before (and of the first at the end) dropped.
    WeldOutcome WeldCornerByCorner(int first_vertex) {
        map = std::make_unique<CompiledMap>();
        map->numvertexes = first_vertex;
        TJunctionStats counts;
        TJunctionWork work(*map, options, counts);
        WeldOutcome out;
        out.fatal = FATAL_MESSAGE_OF({
            for (const Face* f = node->faces; f != nullptr; f = f->next) {
                std::vector<int> ring;
                for (int i = 0; i < f->winding->numpoints; ++i) {
                    const int v = WeldVertex(work, f->winding->p[i]);
                    if (ring.empty() || ring.back() != v) {
                        ring.push_back(v);
                    }
                }
                while (ring.size() > 1 && ring.back() == ring.front()) {
                    ring.pop_back();
                }
                out.rings.push_back(ring);
            }
        });
        KeepTable(out);
        out.requested_verts = counts.requested_verts;
        out.unique_verts = counts.unique_verts;
        return out;
    }

    WeldOutcome WeldAtThreads(int threads, int first_vertex) {
        const int saved_thread_count = thread_count;
        thread_count = threads;
        map = std::make_unique<CompiledMap>();
        map->numvertexes = first_vertex;
        TJunctionStats counts;
        TJunctionWork work(*map, options, counts);
        WeldOutcome out;
        StdoutCapture capture;
        capture.Start();
        out.fatal = FATAL_MESSAGE_OF(out.threads = WeldVertices(work, node));
        out.printed = capture.Finish();
        thread_count = saved_thread_count;
        for (const Face* f = node->faces; f != nullptr; f = f->next) {
            out.rings.emplace_back(f->vertices, f->vertices + f->vertex_count);
        }
        KeepTable(out);
        out.requested_verts = counts.requested_verts;
        out.unique_verts = counts.unique_verts;
        return out;
    }

    void ExpectSameWeld(const WeldOutcome& weld, const WeldOutcome& expected) {
        EXPECT_EQ(weld.fatal, expected.fatal);
        EXPECT_EQ(weld.vertices, expected.vertices);
        EXPECT_EQ(weld.requested_verts, expected.requested_verts);
        EXPECT_EQ(weld.unique_verts, expected.unique_verts);
        if (expected.fatal == "<no fatal error>") {
            EXPECT_EQ(weld.rings, expected.rings);
        }
    }
};

// The cells are welded on the threads and numbered on the caller; the vertex table and every
// face's ring are those of a weld of one corner after the other.
TEST_F(WeldSplitByCellTest, EveryFaceGetsTheVerticesOfAWeldOfOneCornerAfterTheOther) {
    for (const weld_sets::CornerSet& set : weld_sets::AllCornerSets()) {
        SCOPED_TRACE(set.name);
        ClearFaces();
        AddCornerFaces(set.corners);
        const WeldOutcome expected = WeldCornerByCorner(1);
        ASSERT_EQ(expected.fatal, "<no fatal error>");
        ASSERT_LT(expected.unique_verts, expected.requested_verts) << "some corners must weld";
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            const WeldOutcome weld = WeldAtThreads(threads, 1);
            EXPECT_LE(weld.threads, threads);
            EXPECT_EQ(weld.threads > 1, threads > 1) << "the cells spread over the threads";
            EXPECT_EQ(weld.printed, "");
            ExpectSameWeld(weld, expected);
        }
    }
}

// The vertex table fills up at the same corner, with the same stop and the same counts, whichever
// thread welded that corner's cell; a weld that fills it exactly does not stop.
TEST_F(WeldSplitByCellTest, TheVertexLimitStopsAtTheSameCorner) {
    // Enough corners for the numbering to run in chunks.
    AddCornerFaces(
        weld_sets::EverySetInOne({weld_sets::RandomOverTheGrid(3), weld_sets::RandomOverTheGrid(4),
                                  weld_sets::RandomOverTheGrid(5)})
            .corners);
    const int needed = WeldCornerByCorner(1).unique_verts;
    for (int room : {0, 1, 700, 5000, needed - 1, needed}) {
        SCOPED_TRACE(room);
        const WeldOutcome expected = WeldCornerByCorner(MAX_MAP_VERTS - room);
        ASSERT_EQ(expected.unique_verts, room);
        if (room < needed) {
            ASSERT_EQ(expected.fatal,
                      "numvertexes == MAX_MAP_VERTS: the map needs more than 65536 vertices");
        }
        if (room > 100) {
            ASSERT_GT(expected.requested_verts, room + 1) << "corners weld before the stop";
        }
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            ExpectSameWeld(WeldAtThreads(threads, MAX_MAP_VERTS - room), expected);
        }
    }
}

// The line that names a corner outside the grid, as the weld prints it before the stop.
std::string OutsideGridReport(const Vec3& p) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "A face with texture (none) has a corner at (%g %g %g), outside the vertex grid: "
                  "face corners need x and y from -4096 to 4095\n",
                  static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
    return line;
}

// Only the first corner outside the grid is named, and only when the weld gets that far: a full
// vertex table stops it first. A corner that snapping moves out of the grid is named as given.
TEST_F(WeldSplitByCellTest, TheFirstCornerOutsideTheGridIsNamedBeforeTheStop) {
    const Vec3 outside_once_snapped{4095.995f, 10, 0};
    const Vec3 outside{-5000, 200, 8};
    std::vector<Vec3> corners = weld_sets::RandomOverTheGrid(4).corners;
    corners.insert(corners.begin() + 9000, outside);
    corners.insert(corners.begin() + 6001, outside_once_snapped);
    AddCornerFaces(corners);
    struct Case {
        const char* what;
        int room;  // free entries of the vertex table
        std::string fatal;
        std::string printed;
    };
    const Case cases[] = {
        {"room for every vertex", 60000, "HashVec: point outside valid range",
         OutsideGridReport(outside_once_snapped)},
        {"the table is full before the corner outside", 1000,
         "numvertexes == MAX_MAP_VERTS: the map needs more than 65536 vertices", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WeldOutcome expected = WeldCornerByCorner(MAX_MAP_VERTS - c.room);
        ASSERT_EQ(expected.fatal, c.fatal);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            const WeldOutcome weld = WeldAtThreads(threads, MAX_MAP_VERTS - c.room);
            EXPECT_EQ(weld.printed, c.printed);
            ExpectSameWeld(weld, expected);
        }
    }
}

// Without the weld every corner gets a vertex of its own, as given, whatever the thread count.
TEST_F(WeldSplitByCellTest, WithoutTheWeldEveryCornerKeepsItsOwnVertex) {
    options.no_vertex_weld = true;
    const std::vector<Vec3> corners = weld_sets::NearWholeNumbers().corners;
    AddCornerFaces(corners);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const WeldOutcome weld = WeldAtThreads(threads, 1);
        ASSERT_EQ(weld.fatal, "<no fatal error>");
        ASSERT_EQ(weld.vertices.size(), corners.size() + 1);
        EXPECT_EQ(weld.unique_verts, static_cast<int32_t>(corners.size()));
        // The faces' rings, first face first, run through the corners in order.
        size_t next = 0;
        for (auto ring = weld.rings.begin(); ring != weld.rings.end(); ++ring) {
            for (int v : *ring) {
                const Vec3& p = corners[next++];
                EXPECT_EQ(v, static_cast<int>(next));
                const float given[3] = {p.x, p.y, p.z};
                EXPECT_EQ(weld.vertices[static_cast<size_t>(v)], VertexBits(given));
            }
        }
        EXPECT_EQ(next, corners.size());
    }
}

}  // namespace
