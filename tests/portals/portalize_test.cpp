// Portalization: the six box portals, the cutting of portals down the tree, tiny pieces, the
// volume warnings, the contents tests and the list operations' fatal checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/console.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapsource/map_brush.h"
#include "portals/portals.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

class PortalizeTest : public TreeTest {
protected:
    Tree* HandTree(TreeNode* head, Vec3 mins, Vec3 maxs) {
        Tree* tree = Keep(NewTree());
        tree->head_node = head;
        tree->mins = mins;
        tree->maxs = maxs;
        return tree;
    }

    PortalizeCounts counts_;  // for the calls whose counts a test does not look at
};

Vec3 Axis(int axis, float sign) {
    Vec3 v{0, 0, 0};
    v[axis] = sign;
    return v;
}

void ExpectBounds(const Winding* w, Vec3 mins, Vec3 maxs) {
    Vec3 lo, hi;
    WindingBounds(w, lo, hi);
    EXPECT_EQ(lo, mins);
    EXPECT_EQ(hi, maxs);
}

Portal* FindPortal(const TreeNode* node, Vec3 normal, float dist) {
    for (Portal* p : PortalsOf(node)) {
        if (p->plane.normal == normal && p->plane.dist == dist)
            return p;
    }
    return nullptr;
}

std::vector<Portal*> PortalsOwnedBy(const TreeNode* holder, const TreeNode* owner) {
    std::vector<Portal*> owned;
    for (Portal* p : PortalsOf(holder)) {
        if (p->owner_node == owner)
            owned.push_back(p);
    }
    return owned;
}

TEST_F(PortalizeTest, SingleLeafTreeGetsTheSixFacesOfTheEnlargedBox) {
    TreeNode* head = HandLeaf(0);
    Tree* tree = HandTree(head, Vec3{-10, 0, 5}, Vec3{20, 30, 40});
    tree->outside_node.planenum = 7;  // whatever was there before
    tree->outside_node.contents = CONTENTS_SOLID;

    StdoutCapture out;
    out.Start();
    PortalizeTree(tree);
    EXPECT_EQ(out.Finish(), "");

    const Vec3 lo{-18, -8, -3}, hi{28, 38, 48};
    EXPECT_EQ(tree->outside_node.planenum, -1);
    EXPECT_EQ(tree->outside_node.contents, 0);
    EXPECT_EQ(head->mins, lo);
    EXPECT_EQ(head->maxs, hi);

    // Made for axis 0, 1, 2 and side 0 (facing +axis at lo) then side 1 (facing -axis at -hi);
    // each went to the head of both lists.
    struct Face {
        int axis;
        float sign;
    };
    const Face expected_order[6] = {{2, -1}, {2, 1}, {1, -1}, {1, 1}, {0, -1}, {0, 1}};
    std::vector<Portal*> list = PortalsOf(head);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(PortalsOf(&tree->outside_node), list);
    for (int n = 0; n < 6; n++) {
        SCOPED_TRACE(n);
        const Face& face = expected_order[n];
        const Portal* p = list[n];
        float coordinate = face.sign > 0 ? lo[face.axis] : hi[face.axis];
        EXPECT_EQ(p->plane.normal, Axis(face.axis, face.sign));
        EXPECT_EQ(p->plane.dist, face.sign > 0 ? lo[face.axis] : -hi[face.axis]);
        EXPECT_EQ(p->owner_node, nullptr);
        EXPECT_EQ(p->adjacent[0], head);
        EXPECT_EQ(p->adjacent[1], &tree->outside_node);
        ASSERT_EQ(p->winding->numpoints, 4);
        Vec3 face_lo = lo, face_hi = hi;
        face_lo[face.axis] = face_hi[face.axis] = coordinate;
        ExpectBounds(p->winding, face_lo, face_hi);
        // Wound to face the inside of the box, where the head node lies.
        Vec3 normal;
        float dist;
        WindingPlane(p->winding, normal, dist);
        EXPECT_EQ(normal, p->plane.normal);
    }
}

// A tree split on x = 0 with the back half split on y = 0: front leaf F, back node N with the
// leaves NF (y > 0) and NB (y < 0), in a box of ±64.
struct TwoLevelTree {
    TreeNode* f;
    TreeNode* n;
    TreeNode* nf;
    TreeNode* nb;
    TreeNode* head;
};

TwoLevelTree MakeTwoLevelTree() {
    TwoLevelTree t;
    t.f = HandLeaf(0);
    t.nf = HandLeaf(0);
    t.nb = HandLeaf(0);
    t.n = HandNode(AxialPlane(1, 0), t.nf, t.nb);
    t.head = HandNode(AxialPlane(0, 0), t.f, t.n);
    return t;
}

TEST_F(PortalizeTest, PortalsMoveWholeOrAreCutInTwoKeepingTheirOrientation) {
    TwoLevelTree t = MakeTwoLevelTree();
    Tree* tree = HandTree(t.head, Vec3{-64, -64, -64}, Vec3{64, 64, 64});
    TreeNode* outside = &tree->outside_node;
    MakeOutsidePortals(tree);
    Portal* east_face = FindPortal(t.head, Axis(0, -1), -72);  // x = 72, wholly in front of x = 0
    ASSERT_NE(east_face, nullptr);
    const Winding* east_winding = east_face->winding;

    StdoutCapture out;
    out.Start();
    CutNodePortals(t.head, counts_);
    EXPECT_EQ(out.Finish(), "");

    EXPECT_EQ(t.head->portals, nullptr);
    EXPECT_EQ(t.n->portals, nullptr);

    // Moved whole: the same record and winding, the front child in the head node's place.
    EXPECT_EQ(FindPortal(t.f, Axis(0, -1), -72), east_face);
    EXPECT_EQ(east_face->winding, east_winding);
    EXPECT_EQ(east_face->adjacent[0], t.f);
    EXPECT_EQ(east_face->adjacent[1], outside);
    ExpectBounds(east_face->winding, Vec3{72, -72, -72}, Vec3{72, 72, 72});

    // The head node's portal on x = 0 went to N's back side and was cut by y = 0: two portals
    // with the same plane and owner, F still in front.
    std::vector<Portal*> upper = PortalsOwnedBy(t.nf, t.head);
    std::vector<Portal*> lower = PortalsOwnedBy(t.nb, t.head);
    ASSERT_EQ(upper.size(), 1u);
    ASSERT_EQ(lower.size(), 1u);
    for (Portal* piece : {upper[0], lower[0]}) {
        EXPECT_EQ(piece->plane.normal, Axis(0, 1));
        EXPECT_EQ(piece->plane.dist, 0.0f);
        EXPECT_EQ(piece->adjacent[0], t.f);
    }
    EXPECT_EQ(upper[0]->adjacent[1], t.nf);
    EXPECT_EQ(lower[0]->adjacent[1], t.nb);
    ExpectBounds(upper[0]->winding, Vec3{0, 0, -72}, Vec3{0, 72, 72});
    ExpectBounds(lower[0]->winding, Vec3{0, -72, -72}, Vec3{0, 0, 72});

    // N's own portal is its plane clipped to the back of x = 0.
    std::vector<Portal*> own = PortalsOwnedBy(t.nf, t.n);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->adjacent[0], t.nf);
    EXPECT_EQ(own[0]->adjacent[1], t.nb);
    ExpectBounds(own[0]->winding, Vec3{-72, 0, -72}, Vec3{0, 0, 72});

    // The west face went to N whole, then was cut in two: both pieces keep the outside behind.
    Portal* west_upper = FindPortal(t.nf, Axis(0, 1), -72);
    Portal* west_lower = FindPortal(t.nb, Axis(0, 1), -72);
    ASSERT_NE(west_upper, nullptr);
    ASSERT_NE(west_lower, nullptr);
    EXPECT_EQ(west_upper->adjacent[1], outside);
    EXPECT_EQ(west_lower->adjacent[1], outside);
    ExpectBounds(west_upper->winding, Vec3{-72, 0, -72}, Vec3{-72, 72, 72});

    // Leaf bounds come from their portals.
    EXPECT_EQ(t.nb->mins, (Vec3{-72, -72, -72}));
    EXPECT_EQ(t.nb->maxs, (Vec3{0, 0, 72}));
}

TEST_F(PortalizeTest, TinyPiecesOfASplitAreDroppedAndCounted) {
    // A split 0.15 inside the enlarged box's east face leaves slivers of the four side faces in
    // front: they are dropped, and each side face keeps its whole winding on the back child.
    TreeNode* front = HandLeaf(0);
    TreeNode* back = HandLeaf(0);
    TreeNode* head = HandNode(AxialPlane(0, 71.85f), front, back);
    Tree* tree = HandTree(head, Vec3{-64, -64, -64}, Vec3{64, 64, 64});
    MakeOutsidePortals(tree);
    Portal* north_face = FindPortal(head, Axis(1, -1), -72);
    const Winding* north_winding = north_face->winding;

    PortalizeCounts counts;
    CutNodePortals(head, counts);

    EXPECT_EQ(counts.tiny_portals, 4);
    EXPECT_EQ(north_face->adjacent[0], back);
    EXPECT_EQ(north_face->winding, north_winding);
    ExpectBounds(north_face->winding, Vec3{-72, 72, -72}, Vec3{72, 72, 72});
    std::vector<Portal*> front_portals = PortalsOf(front);
    ASSERT_EQ(front_portals.size(), 2u);  // the east face, moved last, and the split's own portal
    EXPECT_EQ(front_portals[0]->plane.normal, Axis(0, -1));
    EXPECT_EQ(front_portals[1]->owner_node, head);
}

TEST_F(PortalizeTest, APortalWhosePiecesAreBothTinyDisappears) {
    TreeNode* front = HandLeaf(0);
    TreeNode* back = HandLeaf(0);
    TreeNode* node = Loose(HandNode(AxialPlane(0, 0), front, back));
    TreeNode* other = Loose(HandLeaf(0));
    // 0.3 on a side: not tiny itself, but each half has only its two 0.3 edges.
    Portal* p = NewPortal();
    p->plane.normal = Axis(2, 1);
    p->winding = AxialRectangle(2, 0, -0.15f, 0.15f, 0, 0.3f);
    ASSERT_FALSE(IsWindingTiny(p->winding));
    AddPortalToNode(p, node, other);
    int live = live_portal_count;

    PortalizeCounts counts;
    SplitPortalsToChildren(node, counts);

    EXPECT_EQ(counts.tiny_portals, 2);
    EXPECT_EQ(live_portal_count, live - 1);
    for (const TreeNode* n : {node, front, back, other})
        EXPECT_EQ(n->portals, nullptr);
}

TEST_F(PortalizeTest, ANodeWindingThatEndsTinyMakesNoPortal) {
    TreeNode* front = HandLeaf(0);
    TreeNode* back = HandLeaf(0);
    TreeNode* node = Loose(HandNode(AxialPlane(0, 0), front, back));
    TreeNode* below = Loose(HandLeaf(0));
    TreeNode* above = Loose(HandLeaf(0));
    // The node lies between y = 0 and y = 0.15: in front of the first portal, behind the second.
    LinkAxialPortal(1, 0, -64, 64, node, below, nullptr);
    LinkAxialPortal(1, 0.15f, -64, 64, above, node, nullptr);

    PortalizeCounts counts;
    CreateNodePortal(node, counts);

    EXPECT_EQ(counts.tiny_portals, 1);
    EXPECT_EQ(front->portals, nullptr);
    EXPECT_EQ(back->portals, nullptr);
}

struct VolumeCase {
    const char* name;
    bool has_portal;
    int axis;            // plane of the one portal's rectangle
    float lo, hi;        // its extent on the other two axes
    const char* output;  // the warnings printed for the leaf
};

TEST_F(PortalizeTest, VolumeWarnings) {
    const VolumeCase cases[] = {
        {"flat in x", true, 0, 0, 64,
         "WARNING: node without a volume: from (5 0 0) to (5 64 64)\n"},
        {"flat in y", true, 1, 0, 64, ""},
        {"flat in z", true, 2, 0, 64, ""},
        {"below -8000 in x and above 8000 in y", true, 2, -9000, 9000,
         "WARNING: node with unbounded volume: from (-9000 -9000 5) to (9000 9000 5)\n"},
        {"flat in x and unbounded", true, 0, -9000, 9000,
         "WARNING: node without a volume: from (5 -9000 -9000) to (5 9000 9000)\n"
         "WARNING: node with unbounded volume: from (5 -9000 -9000) to (5 9000 9000)\n"},
        {"no portals: no bounds to name", false, 0, 0, 0, "WARNING: node without a volume\n"},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConsole();
        TreeNode* leaf = Loose(HandLeaf(0));
        TreeNode* other = Loose(HandLeaf(0));
        if (c.has_portal)
            LinkAxialPortal(c.axis, 5, c.lo, c.hi, leaf, other, nullptr);
        StdoutCapture out;
        out.Start();
        CutNodePortals(leaf, counts_);
        EXPECT_EQ(out.Finish(), c.output);
        if (!c.has_portal) {
            EXPECT_EQ(leaf->mins, (Vec3{99999, 99999, 99999}));
            EXPECT_EQ(leaf->maxs, (Vec3{-99999, -99999, -99999}));
        }
    }
}

TEST_F(PortalizeTest, LowestVisibleContent) {
    const struct {
        int contents, lowest;
    } cases[] = {
        {0, 0},
        {CONTENTS_SOLID | CONTENTS_LIQUID1, CONTENTS_SOLID},
        {CONTENTS_LIQUID1 | CONTENTS_LIQUID3, CONTENTS_LIQUID1},
        {CONTENTS_BIT6, CONTENTS_BIT6},
        {0x80 | CONTENTS_DETAIL, 0},
        {CONTENTS_AREAPORTAL | CONTENTS_WINDOW, CONTENTS_WINDOW},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LowestVisibleContent(c.contents), c.lowest) << c.contents;
}

TEST_F(PortalizeTest, SubtreeContentsKeepsSolidOnlyWhenEveryLeafIsSolid) {
    const int solid_detail = CONTENTS_SOLID | CONTENTS_DETAIL;
    const struct {
        int a, b, expected;
    } pairs[] = {
        {CONTENTS_SOLID, 0, 0},
        {CONTENTS_SOLID, CONTENTS_SOLID, CONTENTS_SOLID},
        {CONTENTS_SOLID, solid_detail, solid_detail},
        {CONTENTS_SOLID, CONTENTS_LIQUID1, CONTENTS_LIQUID1},
        {CONTENTS_LIQUID1, CONTENTS_LIQUID2, CONTENTS_LIQUID1 | CONTENTS_LIQUID2},
    };
    for (const auto& c : pairs) {
        TreeNode* node = Loose(HandNode(AxialPlane(0, 0), HandLeaf(c.a), HandLeaf(c.b)));
        EXPECT_EQ(SubtreeContents(node), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(SubtreeContents(node->children[0]), c.a);
    }
    // Three levels: one water leaf among solid ones takes the solid bit away.
    TreeNode* solid_pair =
        HandNode(AxialPlane(1, 0), HandLeaf(CONTENTS_SOLID), HandLeaf(CONTENTS_SOLID));
    TreeNode* mixed = HandNode(AxialPlane(1, 0), HandLeaf(CONTENTS_SOLID),
                               HandLeaf(CONTENTS_LIQUID1 | CONTENTS_SOLID));
    TreeNode* all_solid = Loose(HandNode(AxialPlane(0, 0), solid_pair, mixed));
    EXPECT_EQ(SubtreeContents(all_solid), CONTENTS_SOLID | CONTENTS_LIQUID1);
    mixed->children[1]->contents = CONTENTS_LIQUID1;
    EXPECT_EQ(SubtreeContents(all_solid), CONTENTS_LIQUID1);
}

TEST_F(PortalizeTest, VisibilityPassesPortals) {
    const int solid_detail = CONTENTS_SOLID | CONTENTS_DETAIL;
    const struct {
        const char* name;
        int c0, c1;
        bool outside;
        int passes;
    } cases[] = {
        {"empty and empty", 0, 0, false, 1},
        {"empty and detail solid", 0, solid_detail, false, 1},
        {"detail solid and empty", solid_detail, 0, false, 1},
        {"empty and solid", 0, CONTENTS_SOLID, false, 0},
        {"empty and water", 0, CONTENTS_LIQUID1, false, 0},
        {"empty and translucent water", 0, CONTENTS_LIQUID1 | CONTENTS_TRANSLUCENT, false, 1},
        {"water and solid", CONTENTS_LIQUID1, CONTENTS_SOLID, false, 0},
        {"detail solid and water", solid_detail, CONTENTS_LIQUID1, false, 0},
        {"solid and solid", CONTENTS_SOLID, CONTENTS_SOLID, false, 1},
        {"area portal and empty", CONTENTS_AREAPORTAL, 0, false, 1},
        {"outside portal between empty leaves", 0, 0, true, 0},
    };
    TreeNode* owner = Loose(HandLeaf(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeNode* a = Loose(HandLeaf(c.c0));
        TreeNode* b = Loose(HandLeaf(c.c1));
        Portal* p = LinkAxialPortal(0, 0, 0, 64, a, b, c.outside ? nullptr : owner);
        EXPECT_EQ(Portal_VisPasses(p), c.passes);
    }
    // Cluster nodes count by their subtree: a solid and an empty leaf make an empty side.
    TreeNode* cluster = Loose(HandNode(AxialPlane(1, 0), HandLeaf(CONTENTS_SOLID), HandLeaf(0)));
    TreeNode* solid = Loose(HandLeaf(CONTENTS_SOLID));
    TreeNode* empty = Loose(HandLeaf(0));
    EXPECT_EQ(Portal_VisPasses(LinkAxialPortal(0, 0, 0, 64, cluster, empty, owner)), 1);
    EXPECT_EQ(Portal_VisPasses(LinkAxialPortal(0, 0, 0, 64, cluster, solid, owner)), 0);
}

TEST_F(PortalizeTest, EntityFloodPassesUnlessALeafIsSolid) {
    const struct {
        int c0, c1, passes;
    } cases[] = {
        {0, 0, 1},
        {0, CONTENTS_LIQUID1, 1},
        {CONTENTS_AREAPORTAL, 0, 1},
        {0, CONTENTS_SOLID, 0},
        {CONTENTS_SOLID | CONTENTS_DETAIL, 0, 0},
    };
    for (const auto& c : cases) {
        Portal* p =
            LinkAxialPortal(0, 0, 0, 64, Loose(HandLeaf(c.c0)), Loose(HandLeaf(c.c1)), nullptr);
        EXPECT_EQ(Portal_EntityFlood(p), c.passes) << c.c0 << " " << c.c1;
    }
}

TEST_F(PortalizeTest, ListOperationsStopOnMislinkedPortals) {
    TreeNode* a = Loose(HandLeaf(0));
    TreeNode* b = Loose(HandLeaf(0));
    TreeNode* c = Loose(HandLeaf(0));
    Portal* ab = LinkAxialPortal(0, 0, 0, 64, a, b, nullptr);
    EXPECT_FATAL(AddPortalToNode(ab, a, b), "AddPortalToNode: allready included");
    EXPECT_FATAL(RemovePortalFromNode(ab, c), "RemovePortalFromNode: portal not in leaf");

    // Removing one side leaves the other linked; adding again then still refuses.
    RemovePortalFromNode(ab, a);
    EXPECT_EQ(a->portals, nullptr);
    EXPECT_EQ(b->portals, ab);
    EXPECT_EQ(ab->adjacent[0], nullptr);
    EXPECT_EQ(ab->adjacent[1], b);
    EXPECT_FATAL(AddPortalToNode(ab, a, c), "AddPortalToNode: allready included");
    RemovePortalFromNode(ab, b);
    DeletePortal(ab);

    // c's list holds a portal that names neither a nor c.
    Portal* stray = LinkAxialPortal(0, 0, 0, 64, a, b, nullptr);
    Portal* ac = LinkAxialPortal(0, 0, 0, 64, a, c, nullptr);
    stray->next_in[0] = nullptr;
    c->portals = stray;
    ac->next_in[1] = nullptr;
    EXPECT_FATAL(RemovePortalFromNode(ac, c), "RemovePortalFromNode: portal not bounding leaf");
    c->portals = ac;

    TreeNode* node = Loose(HandNode(AxialPlane(0, 0), HandLeaf(0), HandLeaf(0)));
    node->portals = stray;  // stray names a and b, not the node
    EXPECT_FATAL(CreateNodePortal(node, counts_), "CutNodePortals_r: mislinked portal");
    EXPECT_FATAL(SplitPortalsToChildren(node, counts_), "CutNodePortals_r: mislinked portal");
    node->portals = nullptr;
    a->portals = ac;
    ac->next_in[0] = stray;

    Portal* to_node = NewPortal();
    to_node->winding = AxialRectangle(0, 0, 0, 64);
    AddPortalToNode(to_node, node, a);
    EXPECT_FATAL(Portal_EntityFlood(to_node), "Portal_EntityFlood: not a leaf");
}

// A sealed room from a map source: every portal joins two leaves and sits in exactly their two
// lists, on the owner's plane, with the front leaf under the owner's front child; the room's
// leaves are closed by portals to solid leaves that cover its whole surface.
TEST_F(PortalizeTest, SealedRoomPortalsJoinLeavesOnTheirOwnersPlanes) {
    ScratchDir dir;
    CellPlan plan{{"#####", "#...#", "#...#", "#####"}};
    LoadMapSource(dir.path(), PlanMapText(plan, {}));
    Tree* tree = Keep(PortalizedWorldTree());

    auto below = [](const TreeNode* ancestor, const TreeNode* node) {
        for (; node; node = node->parent) {
            if (node == ancestor)
                return true;
        }
        return false;
    };
    std::vector<Portal*> all = AllPortals(tree);
    ASSERT_GT(all.size(), 6u);
    for (const Portal* p : all) {
        for (int side = 0; side < 2; side++) {
            const TreeNode* n = p->adjacent[side];
            ASSERT_EQ(n->planenum, -1);
            std::vector<Portal*> list = PortalsOf(n);
            EXPECT_EQ(std::count(list.begin(), list.end(), p), 1);
        }
        for (int i = 0; i < p->winding->numpoints; i++) {
            EXPECT_LT(std::fabs(PlaneDistance(p->winding->p[i], p->plane.normal, p->plane.dist)),
                      0.01f);
        }
        if (!p->owner_node) {
            EXPECT_EQ(p->adjacent[1], &tree->outside_node);
            continue;
        }
        const Plane& own = planes[p->owner_node->planenum];
        EXPECT_EQ(p->plane.normal, own.normal);
        EXPECT_EQ(p->plane.dist, own.dist);
        EXPECT_TRUE(below(p->owner_node->children[0], p->adjacent[0]));
        EXPECT_TRUE(below(p->owner_node->children[1], p->adjacent[1]));
    }

    // The room's leaves, and the portals that close them: together they cover the room's surface.
    const Vec3 room_mins{64, 64, 0}, room_maxs{256, 192, 64};
    auto inside_room = [&](const TreeNode* leaf) {
        for (int axis = 0; axis < 3; axis++) {
            if (leaf->mins[axis] < room_mins[axis] || leaf->maxs[axis] > room_maxs[axis]) {
                return false;
            }
        }
        return true;
    };
    std::set<const TreeNode*> room;
    for (int row = 1; row <= 2; row++) {
        for (int column = 1; column <= 3; column++) {
            const TreeNode* leaf = LeafAt(tree->head_node, CellCenter(plan, row, column));
            EXPECT_EQ(leaf->contents, 0);
            EXPECT_TRUE(inside_room(leaf));
            room.insert(leaf);
        }
    }
    double area = 0;
    for (const TreeNode* leaf : room) {
        for (const Portal* p : PortalsOf(leaf)) {
            const TreeNode* other = OtherNodeOfPortal(p, leaf);
            if (room.count(other))
                continue;
            EXPECT_TRUE(other->contents & CONTENTS_SOLID);
            area += WindingArea(p->winding);
        }
    }
    EXPECT_DOUBLE_EQ(area, 2.0 * (192 * 128 + 192 * 64 + 128 * 64));
}

}  // namespace
