// Emission into the compiled map's tables: reserved records, node and leaf numbering, leaf faces
// of merged and cut faces, leaf brushes, brushes with their axial sides, planes and the file.
#include "emit/emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/paths.h"
#include "faces/faces.h"
#include "faces/shared_edges.h"
#include "faces/tjunctions.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "support/bsp_tree_fixtures.h"
#include "support/test_support.h"

namespace {

// The fixture works on tables the tests share: the plane table, compiled_map, map_source, the
// compile settings and live_face_count. SetUp brings them to a known state, and the helpers hang
// hand-made faces and brush fragments on small trees. A test registers each tree in roots, so that
// TearDown can release it even after a run that stopped halfway. A face that hangs on no
// registered tree is never freed and fails the last check of TearDown.
class EmitTest : public ::testing::Test {
protected:
    // The resets come before BeginCompiledMap, which puts the reserved records into the emptied
    // tables, and the two planes are looked up only after ResetPlaneTable, since an index from
    // before it would be stale.
    void SetUp() override {
        ResetPlaneTable();
        ResetBspTables(compiled_map);
        ResetCompileSettings();
        live_face_count = 0;  // faces a stopped run left allocated
        ResetEntities(compiled_map);
        ClearMapSource(map_source);
        compiled_map.num_entities = 1;
        BeginCompiledMap(compiled_map);
        // Both normals point along the positive axis, which gives even plane numbers; the opposite
        // plane is the same number with its low bit set. Nodes need the even one, because WriteBSP
        // stops on an odd node plane.
        x_plane = FindFloatPlane(Vec3{1, 0, 0}, 0);
        y_plane = FindFloatPlane(Vec3{0, 1, 0}, 0);
    }
    // Portals go before nodes because they are linked to the leaves they join. The leak check
    // comes last, when the trees have given back their faces.
    void TearDown() override {
        for (TreeNode* root : roots) {
            DeleteTreePortals(root);
            DeleteTreeNodes(root);
        }
        for (BspBrush* b : loose_fragments) {
            DeleteBspBrush(b);
        }
        ClearMapSource(map_source);
        ResetEntities(compiled_map);
        EXPECT_EQ(live_face_count, 0);
    }

    // A final face with a ring of vertex indices, pushed on the node.
    Face* RingFace(TreeNode* holder, std::vector<int> ring, int contents = 0) {
        Face* f = NewFace();
        // The face starts on the node's own even plane, so it faces the front side unless a test
        // sets the low bit.
        f->planenum = holder->planenum;
        f->contents = contents;
        f->vertex_count = static_cast<int>(ring.size());
        for (size_t i = 0; i < ring.size(); ++i) {
            f->vertices[i] = ring[i];
        }
        // Pushing at the head reverses the order: the face made last is the first in the list and
        // so the first to be written and numbered.
        f->next = holder->faces;
        holder->faces = f;
        return f;
    }
    // A fragment of map brush index k in the leaf's brush list.
    void AddFragment(TreeNode* leaf, int k) {
        BspBrush* b = NewBspBrush(0);
        // The fragment points into map_source.mapbrushes itself, and its index k there is the
        // number the tests expect in the leaf brush table.
        b->map_brush = &map_source.mapbrushes[k];
        // As with faces, the fragment added last is the first in the leaf's list.
        b->next = leaf->brushlist;
        leaf->brushlist = b;
    }

    int x_plane = 0;
    int y_plane = 0;
    std::vector<TreeNode*> roots;
    std::vector<BspBrush*> loose_fragments;
};

// The counters are first set to leftovers of an imagined earlier map, to show that
// BeginCompiledMap overwrites them instead of adding to them. Vertexes, edges and leafs then start
// at 1 because record 0 is taken. Edge 0 has to stay unused since a surface edge gives its
// direction by its sign, and zero has none.
TEST_F(EmitTest, BeginReservesVertexEdgeAndSolidLeafZero) {
    compiled_map.nummodels = 5;
    compiled_map.numfaces = 7;
    compiled_map.numnodes = 3;
    compiled_map.numleafs = 9;
    BeginCompiledMap(compiled_map);
    EXPECT_EQ(compiled_map.nummodels, 0);
    EXPECT_EQ(compiled_map.numfaces, 0);
    EXPECT_EQ(compiled_map.numnodes, 0);
    EXPECT_EQ(compiled_map.numleafs, 1);
    EXPECT_EQ(compiled_map.numvertexes, 1);
    EXPECT_EQ(compiled_map.numedges, 1);
    EXPECT_EQ(compiled_map.leafs[0].contents, CONTENTS_SOLID);

    ScratchDir dir;
    std::string path = dir.File("reserved.bsp");
    SaveBSPFile(compiled_map, path.c_str());
    // The tables are emptied between saving and loading, so the values checked below can only come
    // from the file.
    ResetBspTables(compiled_map);
    LoadBSPFile(path.c_str(), compiled_map);
    EXPECT_EQ(compiled_map.numleafs, 1);
    EXPECT_EQ(compiled_map.numvertexes, 1);
    EXPECT_EQ(compiled_map.numedges, 1);
    EXPECT_EQ(compiled_map.leafs[0].contents, CONTENTS_SOLID);
    EXPECT_EQ(compiled_map.leafs[0].cluster, 0);
    EXPECT_EQ(compiled_map.leafs[0].mins[0], 0);
    EXPECT_EQ(compiled_map.vertexes[0].point[0], 0.0f);
    EXPECT_EQ(compiled_map.edges[0].vertices[1], 0);
}

// A child or head node that is a leaf is stored as -(leaf number + 1). Leaf 0 is reserved, so the
// only leaf of this tree is number 1 and is stored as -2, and numleafs ends at 2 with no node
// written.
TEST_F(EmitTest, ATreeOfOneLeafGivesHeadNodeMinusTwo) {
    TreeNode* leaf = HandLeaf(0);
    roots.push_back(leaf);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(leaf, compiled_map, map_source, false);
    FinishModel(compiled_map);
    EXPECT_EQ(compiled_map.models[0].head_node, -2);
    EXPECT_EQ(compiled_map.numleafs, 2);
    EXPECT_EQ(compiled_map.numnodes, 0);
    EXPECT_EQ(compiled_map.nummodels, 1);
}

// The head takes node 0 and its front child node 1. The leaves of that front subtree become 1 and
// 2, stored as -2 and -3, and only then is the back leaf reached, as leaf 3, stored as -4.
TEST_F(EmitTest, NodesArePreOrderAndLeafChildrenAreWrittenWhenReached) {
    // head: front = inner node (two leaves), back = leaf.
    TreeNode* a = HandLeaf(0);
    TreeNode* b = HandLeaf(CONTENTS_LIQUID1);
    TreeNode* c = HandLeaf(CONTENTS_SOLID);
    TreeNode* inner = HandNode(y_plane, a, b);
    TreeNode* head = HandNode(x_plane, inner, c);
    roots.push_back(head);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    EXPECT_EQ(compiled_map.models[0].head_node, 0);
    ASSERT_EQ(compiled_map.numnodes, 2);
    EXPECT_EQ(compiled_map.nodes[0].children[0], 1);
    EXPECT_EQ(compiled_map.nodes[0].children[1], -4)
        << "the back leaf comes after the front subtree";
    EXPECT_EQ(compiled_map.nodes[1].children[0], -2);
    EXPECT_EQ(compiled_map.nodes[1].children[1], -3);
    EXPECT_EQ(compiled_map.nodes[0].planenum, x_plane);
    EXPECT_EQ(compiled_map.leafs[1].contents, 0);
    EXPECT_EQ(compiled_map.leafs[2].contents, CONTENTS_LIQUID1);
    EXPECT_EQ(compiled_map.leafs[3].contents, CONTENTS_SOLID);
}

TEST_F(EmitTest, FirstNodeWithTwoLeafChildrenGetsMinusTwoAndMinusThree) {
    TreeNode* head = HandNode(x_plane, HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    roots.push_back(head);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    EXPECT_EQ(compiled_map.nodes[0].children[0], -2);
    EXPECT_EQ(compiled_map.nodes[0].children[1], -3);
}

// The conversion drops the fraction instead of rounding down, so -1.7 becomes -1 and -0.9 becomes
// 0. A value beyond sixteen bits wraps without an error: 40000 turns into 40000 - 65536 = -25536,
// and -40000 into 25536.
TEST_F(EmitTest, BoundsAreTruncatedTowardZeroToSixteenBits) {
    TreeNode* head = HandNode(x_plane, HandLeaf(0), HandLeaf(0));
    roots.push_back(head);
    head->mins = Vec3{-0.5f, -1.7f, 40000.0f};
    head->maxs = Vec3{0.7f, 1.7f, -40000.0f};
    // Leaf bounds go through the same conversion as node bounds: -0.9, 2.9 and -3.999 are stored
    // as 0, 2 and -3.
    head->children[0]->mins = Vec3{-0.9f, 2.9f, -3.999f};
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    EXPECT_EQ(compiled_map.nodes[0].mins[0], 0);
    EXPECT_EQ(compiled_map.nodes[0].maxs[0], 0);
    EXPECT_EQ(compiled_map.nodes[0].mins[1], -1);
    EXPECT_EQ(compiled_map.nodes[0].maxs[1], 1);
    EXPECT_EQ(compiled_map.nodes[0].mins[2], static_cast<int16_t>(40000 - 65536))
        << "low 16 bits kept";
    EXPECT_EQ(compiled_map.nodes[0].maxs[2], static_cast<int16_t>(65536 - 40000));
    EXPECT_EQ(compiled_map.leafs[1].mins[0], 0);
    EXPECT_EQ(compiled_map.leafs[1].mins[1], 2);
    EXPECT_EQ(compiled_map.leafs[1].mins[2], -3);
}

// Three faces hang on one node, and two must be passed over: one has only two vertices, the other
// was merged into the third. Both keep output_index -1, while the face that is written gets index
// 0 and is the only one the node counts.
TEST_F(EmitTest, OnlyFinalFacesWithThreeVerticesAreWritten) {
    TreeNode* head = HandNode(x_plane, HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    roots.push_back(head);
    // Vertex 0 is reserved, so rings use indices from 1 up, and the count is raised by hand to
    // cover the highest one, here 4.
    compiled_map.numvertexes = 5;
    Face* degenerate = RingFace(head, {1, 2});
    Face* merged = RingFace(head, {1, 2, 3});
    Face* kept = RingFace(head, {2, 3, 4});
    // The low bit selects the back side of the plane. The written record splits this into the even
    // plane number and side 1.
    kept->planenum = x_plane | 1;
    kept->texinfo = 3;
    merged->merged_into = kept;
    StartModel(compiled_map, map_source, 0);
    const EmitStats stats = WriteBSP(head, compiled_map, map_source, false);
    EXPECT_EQ(degenerate->output_index, -1);
    EXPECT_EQ(merged->output_index, -1);
    EXPECT_EQ(kept->output_index, 0);
    ASSERT_EQ(compiled_map.numfaces, 1);
    EXPECT_EQ(compiled_map.nodes[0].first_face, 0);
    EXPECT_EQ(compiled_map.nodes[0].face_count, 1);
    EXPECT_EQ(compiled_map.faces[0].planenum, x_plane);
    EXPECT_EQ(compiled_map.faces[0].side, 1);
    EXPECT_EQ(compiled_map.faces[0].texinfo, 3);
    EXPECT_EQ(compiled_map.faces[0].edge_count, 3);
    EXPECT_EQ(compiled_map.faces[0].first_edge, 0);
    ASSERT_EQ(compiled_map.numsurfedges, 3);
    // The ring 2, 3, 4 gives the edges 2→3, 3→4 and 4→2, the last one closing the ring. All three
    // are new, so their surface edges are positive and can index the edge table directly.
    EXPECT_EQ(compiled_map.edges[compiled_map.surfedges[0]].vertices[0], 2);
    EXPECT_EQ(compiled_map.edges[compiled_map.surfedges[2]].vertices[0], 4);
    EXPECT_EQ(compiled_map.edges[compiled_map.surfedges[2]].vertices[1], 2);
    EXPECT_EQ(stats.nodes_with_faces, 1);
    EXPECT_EQ(stats.nodes_without_faces, 0);
}

TEST_F(EmitTest, NeighbouringFacesShareTheirCommonEdgeInReverse) {
    TreeNode* head = HandNode(x_plane, HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    roots.push_back(head);
    compiled_map.numvertexes = 5;
    RingFace(head, {1, 2, 3});
    RingFace(head, {3, 2, 4});  // written first: it is the head of the list
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    // The first face makes edges 1 to 3 as 3→2, 2→4 and 4→3. The second adds only 1→2 and 3→1,
    // which makes five beside the reserved edge 0. Its middle side is the fifth surface edge, at
    // index 4, and holds -1: edge 1 walked backwards.
    EXPECT_EQ(compiled_map.numedges, 1 + 5);
    // The face written second uses 2→3, the reverse of the first face's 3→2.
    EXPECT_EQ(compiled_map.surfedges[4], -1);
}

// A model moves on its own: the faces of its tree share no edge with those of an earlier model.
TEST_F(EmitTest, FacesShareNoEdgeWithAnEarlierModel) {
    compiled_map.num_entities = 2;
    compiled_map.numvertexes = 4;
    TreeNode* first = HandNode(x_plane, HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    TreeNode* second = HandNode(x_plane, HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    roots.push_back(first);
    roots.push_back(second);
    RingFace(first, {1, 2, 3});
    RingFace(second, {3, 2, 1});  // every edge the reverse of one of the first model's
    StartModel(compiled_map, map_source, 0);
    WriteBSP(first, compiled_map, map_source, false);
    FinishModel(compiled_map);
    StartModel(compiled_map, map_source, 1);
    WriteBSP(second, compiled_map, map_source, false);
    FinishModel(compiled_map);
    // Within one model the three reversed edges would have been shared and the total would be 4.
    // Each model makes its own three instead, which gives 7 with the reserved edge.
    EXPECT_EQ(compiled_map.numedges, 1 + 3 + 3);
    ASSERT_EQ(compiled_map.numsurfedges, 6);
    for (int i = 3; i < 6; ++i) {
        // Edges 1 to 3 belong to the first model. A value of 4 or more rules out both a reversed
        // edge, which would be negative, and a reused one.
        EXPECT_GE(compiled_map.surfedges[i], 4) << i;
    }
}

// A portal still refers to the face it was given at first, which may since have been merged or
// cut. The leaf has to follow merged_into and then pieces down to faces that were really written,
// because only those have an index to list.
TEST_F(EmitTest, LeafFacesFollowMergesAndCutsToTheWrittenFaces) {
    TreeNode* open = HandLeaf(0);
    TreeNode* solid = HandLeaf(CONTENTS_SOLID);
    TreeNode* head = HandNode(x_plane, open, solid);
    roots.push_back(head);
    compiled_map.numvertexes = 8;
    // original → merged into m → m cut into p0 and p1; p1 cut again into q0, q1.
    Face* q1 = RingFace(head, {1, 2, 3});
    Face* q0 = RingFace(head, {1, 3, 4});
    Face* p1 = RingFace(head, {4, 5, 6});
    Face* p0 = RingFace(head, {5, 6, 7});
    Face* m = RingFace(head, {1, 2, 3, 4});
    Face* original = RingFace(head, {1, 2, 3});
    Face* other = RingFace(head, {2, 6, 7});
    // Both starting faces lead to m, so the two portals reach the same three written faces, and
    // the leaf must not list them twice.
    original->merged_into = m;
    other->merged_into = m;
    m->pieces[0] = p0;
    m->pieces[1] = p1;
    p1->pieces[0] = q0;
    p1->pieces[1] = q1;
    Portal* a = NewPortal();
    // The portal's front leaf is given first to AddPortalToNode and sees side_faces[0]. That is
    // why the open leaf gets the faces.
    a->owner_node = head;
    a->side_faces[0] = original;
    AddPortalToNode(a, open, solid);
    Portal* b = NewPortal();
    b->owner_node = head;
    b->side_faces[0] = other;  // leads to the same faces: listed once
    AddPortalToNode(b, open, solid);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    // Seven faces hang on the node. Two are merged away, and m and p1 are replaced by their
    // pieces, which leaves p0, q0 and q1.
    ASSERT_EQ(compiled_map.numfaces, 3);  // p0, q0, q1
    const DiskLeaf& leaf = compiled_map.leafs[1];
    ASSERT_EQ(leaf.leaf_face_count, 3);
    std::vector<int> listed(compiled_map.leaffaces + leaf.first_leaf_face,
                            compiled_map.leaffaces + leaf.first_leaf_face + leaf.leaf_face_count);
    // Pieces are followed depth first with pieces[0] ahead of pieces[1]: p0 comes first, then p1
    // leads to q0 and q1.
    std::vector<int> expected{p0->output_index, q0->output_index, q1->output_index};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(compiled_map.leafs[2].leaf_face_count, 0);
}

// Repeated fragments of one map brush collapse into one entry, kept in the order of first meeting.
// The open leaf's list reads 2, 2, 5, 2 after the pushes and yields 2, 5. A solid leaf still
// records its brushes but no faces.
TEST_F(EmitTest, LeafBrushesListEachMapBrushOnceAndSolidLeavesGetNoFaces) {
    map_source.nummapbrushes = 6;
    TreeNode* open = HandLeaf(0);
    TreeNode* solid = HandLeaf(CONTENTS_SOLID);
    TreeNode* head = HandNode(x_plane, open, solid);
    roots.push_back(head);
    for (int k : {2, 5, 2, 2}) {
        AddFragment(open, k);
    }
    for (int k : {4, 4}) {
        AddFragment(solid, k);
    }
    compiled_map.numvertexes = 4;
    Face* f = RingFace(head, {1, 2, 3});
    Portal* p = NewPortal();
    p->owner_node = head;
    // The face is put on both sides of the portal, so the solid leaf would list it too if solid
    // leaves were not left out.
    p->side_faces[0] = f;
    p->side_faces[1] = f;
    AddPortalToNode(p, open, solid);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(head, compiled_map, map_source, false);
    const DiskLeaf& o = compiled_map.leafs[1];
    const DiskLeaf& s = compiled_map.leafs[2];
    ASSERT_EQ(o.leaf_brush_count, 2);
    EXPECT_EQ(compiled_map.leafbrushes[o.first_leaf_brush], 2);
    EXPECT_EQ(compiled_map.leafbrushes[o.first_leaf_brush + 1], 5);
    ASSERT_EQ(s.leaf_brush_count, 1);
    EXPECT_EQ(compiled_map.leafbrushes[s.first_leaf_brush], 4);
    EXPECT_EQ(o.leaf_face_count, 1);
    EXPECT_EQ(s.leaf_face_count, 0);
    // One leaf face is already in the table when the solid leaf is written, yet its first index
    // stays 0: the face fields of a solid leaf are not filled in.
    EXPECT_EQ(s.first_leaf_face, 0);
    EXPECT_EQ(compiled_map.numleaffaces, 1);
}

// The model's bounds are the union over the entity's brushes that have sides: brushes 0 and 2 give
// a lowest z of -32 and a highest y of 200. The huge box of brush 1 would show at once if it were
// counted.
TEST_F(EmitTest, ModelRecordsTakeTheBoundsAndFacesOfTheirModel) {
    map_source.nummapbrushes = 3;
    map_source.mapbrushes[0].numsides = 6;
    map_source.mapbrushes[0].mins = Vec3{-64, -64, 0};
    map_source.mapbrushes[0].maxs = Vec3{64, 64, 16};
    map_source.mapbrushes[1].numsides = 0;  // dropped brush: ignored
    map_source.mapbrushes[1].mins = Vec3{-9000, -9000, -9000};
    map_source.mapbrushes[1].maxs = Vec3{9000, 9000, 9000};
    map_source.mapbrushes[2].numsides = 6;
    map_source.mapbrushes[2].mins = Vec3{0, 100, -32};
    map_source.mapbrushes[2].maxs = Vec3{8, 200, 0};
    compiled_map.entities[0].first_brush = 0;
    compiled_map.entities[0].brush_count = 3;
    compiled_map.numedges = 17;
    compiled_map.numfaces = 4;
    StartModel(compiled_map, map_source, 0);
    EXPECT_EQ(compiled_map.models[0].first_face, 4);
    EXPECT_EQ(compiled_map.models[0].mins[0], -64.0f);
    EXPECT_EQ(compiled_map.models[0].mins[2], -32.0f);
    EXPECT_EQ(compiled_map.models[0].maxs[1], 200.0f);
    EXPECT_EQ(compiled_map.models[0].maxs[2], 16.0f);
    // StartModel notes the face count at the start and FinishModel takes the difference: 9 - 4 = 5
    // faces. The two calls must therefore enclose all the faces of the model.
    compiled_map.numfaces = 9;
    FinishModel(compiled_map);
    EXPECT_EQ(compiled_map.models[0].face_count, 5);
    EXPECT_EQ(compiled_map.nummodels, 1);

    compiled_map.entities[1].first_brush = 1;
    compiled_map.entities[1].brush_count = 1;
    StartModel(compiled_map, map_source, 1);
    // With no brush to extend them, the bounds keep their inverted starting values, with mins
    // above maxs.
    EXPECT_EQ(compiled_map.models[1].mins[0], 99999.0f) << "an entity whose brushes have no sides";
    EXPECT_EQ(compiled_map.models[1].maxs[0], -99999.0f);
}

// Sides of a box brush on its six axial planes, with texinfo 7 + side number.
void BoxSides(MapBrush& b, BrushSide* sides, const Vec3& mins, const Vec3& maxs, bool skip_top) {
    // The brush only points to the caller's array, so sides must hold at least six entries and
    // outlive the brush.
    b.mins = mins;
    b.maxs = maxs;
    b.sides = sides;
    b.numsides = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // The sides come out as -x, +x, -y, +y, -z, +z. Leaving out the top therefore drops only
        // the last one and leaves the others in place with their numbers and texinfos.
        for (int dir = -1; dir <= 1; dir += 2) {
            if (skip_top && axis == 2 && dir == 1) {
                continue;
            }
            Vec3 normal = vec3_zero;
            normal[axis] = static_cast<float>(dir);
            BrushSide& s = sides[b.numsides];
            s = BrushSide{};
            // A plane's distance is measured along its own normal, so the low side negates the
            // bound: a box starting at x = 1 has the plane with normal -1 and distance -1.
            s.planenum = FindFloatPlane(normal, dir < 0 ? -mins[axis] : maxs[axis]);
            s.texinfo = 7 + b.numsides;
            ++b.numsides;
        }
    }
}

// The three brushes have six, five and no sides of their own, and each ends with six in the table,
// 18 in all. Missing sides are built from the brush's mins and maxs, so those must be right even
// for a brush without sides.
TEST_F(EmitTest, BrushesGetTheAxialSidesTheyLack) {
    map_source.nummapbrushes = 3;
    map_source.nummapbrushsides = 12;
    BoxSides(map_source.mapbrushes[0], &map_source.mapbrushsides[0], Vec3{0, 0, 0},
             Vec3{64, 64, 64}, false);
    BoxSides(map_source.mapbrushes[1], &map_source.mapbrushsides[6], Vec3{0, 0, 0},
             Vec3{32, 32, 32}, true);
    map_source.mapbrushes[2].numsides = 0;  // a brush without sides of its own
    map_source.mapbrushes[2].mins = Vec3{1, 2, 3};
    map_source.mapbrushes[2].maxs = Vec3{4, 5, 6};
    map_source.mapbrushes[1].contents = CONTENTS_LIQUID1;
    WriteBrushes(compiled_map, map_source);
    ASSERT_EQ(compiled_map.numbrushes, 3);
    EXPECT_EQ(compiled_map.brushes[0].side_count, 6);
    EXPECT_EQ(compiled_map.brushes[1].first_side, 6);
    EXPECT_EQ(compiled_map.brushes[1].contents, CONTENTS_LIQUID1);
    ASSERT_EQ(compiled_map.brushes[1].side_count, 6);
    // The second brush has five sides, numbered 0 to 4, so the added top is number 5. Its plane
    // lies at maxs z = 32 and its texinfo of 11 comes from side 4.
    const DiskBrushSide& added = compiled_map.brushsides[compiled_map.brushes[1].first_side + 5];
    EXPECT_EQ(added.planenum, FindFloatPlane(Vec3{0, 0, 1}, 32));
    EXPECT_EQ(added.texinfo, 7 + 4) << "copies the texinfo of the side before it";
    ASSERT_EQ(compiled_map.brushes[2].side_count, 6);
    for (int s = 0; s < 6; ++s) {
        // These sides have no earlier side to copy a texinfo from, so all six get TEXINFO_NONE.
        EXPECT_EQ(compiled_map.brushsides[compiled_map.brushes[2].first_side + s].texinfo,
                  TEXINFO_NONE);
    }
    EXPECT_EQ(compiled_map.brushsides[compiled_map.brushes[2].first_side].planenum,
              FindFloatPlane(Vec3{-1, 0, 0}, -1));
    EXPECT_EQ(compiled_map.numbrushsides, 18);
}

// Brushes without sides of their own share heights, walls and boxes, and -0 is a distance of
// its own bits: each added side is the plane of its own axis, direction and distance, whether
// an earlier brush made that plane or found it.
TEST_F(EmitTest, BrushesSharingBoundsGetThePlanesOfTheirOwnSides) {
    struct Box {
        Vec3 mins, maxs;
    };
    const Box boxes[] = {
        {{0, 0, 0}, {32, 32, 32}},   {{0, 0, 0}, {32, 32, 32}},     {{32, 0, 0}, {64, 32, 32}},
        {{-32, -32, 0}, {0, 0, 32}}, {{-0.0f, 0, 0}, {32, 32, 64}}, {{0, 0, 0}, {32, 32, 32}},
    };
    const int count = static_cast<int>(std::size(boxes));
    map_source.nummapbrushes = count;
    for (int i = 0; i < count; ++i) {
        map_source.mapbrushes[i].numsides = 0;
        map_source.mapbrushes[i].mins = boxes[i].mins;
        map_source.mapbrushes[i].maxs = boxes[i].maxs;
    }
    const int planes_before = numplanes;
    WriteBrushes(compiled_map, map_source);
    ASSERT_EQ(compiled_map.numbrushsides, 6 * count);
    EXPECT_GT(numplanes, planes_before) << "no brush made a plane";
    // FindFloatPlane adds a plane it can't find, so the checks below could themselves enlarge the
    // table. The count is kept here to show at the end that they only found planes already made.
    const int planes_after = numplanes;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = -1; dir <= 1; dir += 2) {
                // This is the place of a side among the six: -x is 0, +x is 1, up to +z at 5. No
                // brush here has sides of its own, so the sides of brush i start at 6 * i.
                const int s = 2 * axis + (dir == 1 ? 1 : 0);
                Vec3 normal = vec3_zero;
                normal[axis] = static_cast<float>(dir);
                const float dist = dir == -1 ? -boxes[i].mins[axis] : boxes[i].maxs[axis];
                EXPECT_EQ(compiled_map.brushsides[6 * i + s].planenum, FindFloatPlane(normal, dist))
                    << "side " << s;
            }
        }
    }
    EXPECT_EQ(numplanes, planes_after) << "a side was left without its plane";
}

TEST_F(EmitTest, PlanesAreAppendedToThePlanesLump) {
    // The planes are appended, so only an empty lump keeps each plane at its own table index.
    // Nodes, faces and brush sides refer to planes by that index.
    compiled_map.numdiskplanes = 0;
    CopyPlanesToLump(compiled_map);
    ASSERT_EQ(compiled_map.numdiskplanes, numplanes);
    EXPECT_EQ(compiled_map.diskplanes[x_plane].normal[0], 1.0f);
    EXPECT_EQ(compiled_map.diskplanes[x_plane ^ 1].normal[0], -1.0f);
    EXPECT_EQ(compiled_map.diskplanes[y_plane].type, PLANE_Y);
}

TEST_F(EmitTest, FinishCompiledMapWritesTheFileBesideTheSource) {
    ScratchDir dir;
    // The source name carries no extension; the file written gets .bsp added to it.
    std::snprintf(source_name, sizeof(source_name), "%s/room", dir.path().c_str());
    compiled_map.num_entities = 1;
    SetEntityValue(&compiled_map.entities[0], "classname", "worldspawn");
    StdoutCapture capture;
    capture.Start();
    FinishCompiledMap(compiled_map, map_source);
    std::string out = capture.Finish();
    EXPECT_EQ(out, "Writing " + dir.File("room.bsp") + "\n");
    ASSERT_TRUE(FileExists(dir.File("room.bsp")));
    // Clearing the tables first makes the entity text and the plane count below proof of what the
    // file holds. They also show that FinishCompiledMap itself puts both into the map.
    ResetBspTables(compiled_map);
    LoadBSPFile(dir.File("room.bsp").c_str(), compiled_map);
    EXPECT_EQ(std::string(compiled_map.entdata), "{\n\"classname\" \"worldspawn\"\n}\n");
    EXPECT_EQ(compiled_map.numdiskplanes, numplanes);
}

// Each case takes the same small tree, which needs one node, a face, surface edges, a leaf face
// and a leaf brush, and then spoils one thing. A table is marked full through its counter alone,
// without filling it.
TEST_F(EmitTest, LimitsStopWithTheirMessages) {
    struct Case {
        const char* message;
        void (*arrange)(TreeNode* head);
    };
    const Case cases[] = {
        {"MAX_MAP_NODES: the map needs more than 65536 nodes",
         [](TreeNode*) { compiled_map.numnodes = MAX_MAP_NODES; }},
        {"MAX_MAP_LEAFS: the map needs more than 65536 leafs",
         [](TreeNode*) { compiled_map.numleafs = MAX_MAP_LEAFS; }},
        {"WriteDrawNodes_r: odd planenum", [](TreeNode* head) { head->planenum |= 1; }},
        {"numfaces == MAX_MAP_FACES: the map needs more than 65536 faces",
         [](TreeNode*) { compiled_map.numfaces = MAX_MAP_FACES; }},
        {"numsurfedges == MAX_MAP_SURFEDGES: the map needs more than 256000 surface edges",
         [](TreeNode*) { compiled_map.numsurfedges = MAX_MAP_SURFEDGES; }},
        {"MAX_MAP_LEAFFACES: the map needs more than 65536 leaf faces",
         [](TreeNode*) { compiled_map.numleaffaces = MAX_MAP_LEAFFACES; }},
        {"MAX_MAP_LEAFBRUSHES: the map needs more than 65536 leaf brushes",
         [](TreeNode*) { compiled_map.numleafbrushes = MAX_MAP_LEAFBRUSHES; }},
        // A face seen from the leaf that no node above it holds, claiming a record never
        // written (the solid leaf holds it so that the tree's release frees it).
        {"Bad leafface",
         [](TreeNode* head) {
             Face* f = head->faces;
             head->faces = nullptr;
             head->children[1]->faces = f;
             f->output_index = 5;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The previous case stopped in the middle of writing and left a counter at its limit, so
        // each case starts the map afresh.
        BeginCompiledMap(compiled_map);
        map_source.nummapbrushes = 1;
        TreeNode* open = HandLeaf(0);
        TreeNode* solid = HandLeaf(CONTENTS_SOLID);
        TreeNode* head = HandNode(x_plane, open, solid);
        // The tree is registered before the run, because WriteBSP is expected to stop and TearDown
        // must still find it.
        roots.push_back(head);
        AddFragment(open, 0);
        compiled_map.numvertexes = 4;
        Face* f = RingFace(head, {1, 2, 3});
        Portal* p = NewPortal();
        p->owner_node = head;
        p->side_faces[0] = f;
        AddPortalToNode(p, open, solid);
        // This has to come last: BeginCompiledMap would clear a counter set earlier, and the last
        // case moves the face that was just hung on the head.
        c.arrange(head);
        EXPECT_FATAL(WriteBSP(head, compiled_map, map_source, false), c.message);
    }
}

// The leaf brush table is tested full as each fragment is looked at, a fragment of a brush the
// leaf lists already included: a leaf stops when its last fragment finds the table full.
TEST_F(EmitTest, TheLeafBrushLimitIsTestedAtEveryFragment) {
    struct Case {
        int free_entries;          // left in the table before the leaf
        std::vector<int> brushes;  // of the leaf's fragments, in list order
        const char* message;
    };
    const Case cases[] = {
        {0, {}, "<no fatal error>"},
        {0, {0}, "MAX_MAP_LEAFBRUSHES: the map needs more than 65536 leaf brushes"},
        {1, {0}, "<no fatal error>"},
        {1, {0, 0}, "MAX_MAP_LEAFBRUSHES: the map needs more than 65536 leaf brushes"},
        {2, {0, 0}, "<no fatal error>"},
        {2, {0, 1, 0}, "MAX_MAP_LEAFBRUSHES: the map needs more than 65536 leaf brushes"},
        {2, {0, 0, 1}, "<no fatal error>"},
    };
    map_source.nummapbrushes = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.brushes) + " with " + std::to_string(c.free_entries) +
                     " free");
        BeginCompiledMap(compiled_map);
        TreeNode* open = HandLeaf(0);
        TreeNode* head = HandNode(x_plane, open, HandLeaf(CONTENTS_SOLID));
        roots.push_back(head);
        // AddFragment pushes at the head, so the brushes are added backwards to leave the list in
        // the order the case gives.
        for (auto k = c.brushes.rbegin(); k != c.brushes.rend(); ++k) {
            AddFragment(open, *k);
        }
        const int first = MAX_MAP_LEAFBRUSHES - c.free_entries;
        compiled_map.numleafbrushes = first;
        // A run that isn't stopped yields the text "<no fatal error>", so both outcomes are
        // compared in the same way.
        EXPECT_EQ(FATAL_MESSAGE_OF(WriteBSP(head, compiled_map, map_source, false)), c.message);
        if (std::string(c.message) == "<no fatal error>") {
            std::vector<int> distinct;
            for (int k : c.brushes) {
                if (std::find(distinct.begin(), distinct.end(), k) == distinct.end())
                    distinct.push_back(k);
            }
            EXPECT_EQ(std::vector<int>(compiled_map.leafbrushes + first,
                                       compiled_map.leafbrushes + compiled_map.numleafbrushes),
                      distinct);
        }
    }
}

// Both limits may be reached but not passed. The model table is marked full through its counter,
// while the brush side table is really filled.
TEST_F(EmitTest, ModelAndBrushSideLimits) {
    compiled_map.nummodels = MAX_MAP_MODELS;
    EXPECT_FATAL(StartModel(compiled_map, map_source, 0),
                 "MAX_MAP_MODELS: the map needs more than 1024 models");
    compiled_map.nummodels = 0;

    // 8192 brushes of 8 sides each fill the brush side table exactly.
    struct Case {
        bool lacks_top;
        const char* message;
    };
    const Case cases[] = {{false, "<no fatal error>"},
                          {true, "MAX_MAP_BRUSHSIDES: the map needs more than 65536 brush sides"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BrushSide shared[8];
        MapBrush box{};
        BoxSides(box, shared, Vec3{0, 0, 0}, Vec3{8, 8, 8}, c.lacks_top);
        // Slanted planes at different distances bring the brush to eight sides. They are not
        // axial, so they can't stand in for a missing top: that brush needs a ninth side, and 8192
        // * 9 is more than the table's 65536.
        while (box.numsides < 8) {
            shared[box.numsides] = BrushSide{};
            shared[box.numsides].planenum =
                FindFloatPlane(Vec3{0.6f, 0.8f, 0}, 3.0f + box.numsides);
            ++box.numsides;
        }
        map_source.nummapbrushes = MAX_MAPBRUSHES;
        for (int i = 0; i < map_source.nummapbrushes; ++i) {
            // All the brushes share the one array of sides, which keeps the setup small.
            map_source.mapbrushes[i] = box;
        }
        EXPECT_EQ(FATAL_MESSAGE_OF(WriteBrushes(compiled_map, map_source)), c.message);
        if (!c.lacks_top) {
            EXPECT_EQ(compiled_map.numbrushsides, MAX_MAP_BRUSHSIDES);
        }
        // The brushes point into shared, which ends with this pass of the loop, so they are
        // cleared before the pointers go stale.
        for (int i = 0; i < map_source.nummapbrushes; ++i) {
            map_source.mapbrushes[i] = MapBrush{};
        }
        map_source.nummapbrushes = 0;
    }
}

}  // namespace
