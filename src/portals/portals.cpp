// Portalization: the portal record and its list links, the contents tests of the floods and of
// visibility, and the cutting of a tree's regions into portals from the root down.
#include "portals/portals.h"

#include <cassert>
#include <cstdio>
#include <new>
#include <string>

#include "bsp/bsp_brush.h"
#include "common/block_pool.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/mathlib.h"
#include "common/thread_count.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapsource/map_brush.h"
#include "portals/joined_tree_cut.h"
#include "portals/tree_walk.h"

int live_portal_count = 0;

namespace {

// Clip epsilons: the box faces and a node's bounding portals use the coarse one, the ancestors'
// planes and the portal splits the fine one.
constexpr float OUTSIDE_CLIP_EPSILON = 0.1f;
constexpr float BOUNDING_PORTAL_EPSILON = 0.1f;
constexpr float ANCESTOR_CLIP_EPSILON = 0.001f;
constexpr float SPLIT_EPSILON = 0.001f;

// Beyond these bounds a node's region is taken to be open to the void.
constexpr double VOLUME_WARNING_LOW = -8000.0;
constexpr double VOLUME_WARNING_HIGH = 8000.0;

// Contents that count as empty for visibility once the sides are known to differ.
constexpr int SEE_THROUGH_CONTENTS = CONTENTS_DETAIL | CONTENTS_TRANSLUCENT;

Vec3 Negated(const Vec3& v) {
    return Vec3{-v.x, -v.y, -v.z};
}

// The side (0 or 1) by which node appears in p, or -1 when p does not name it.
int SideOfNode(const Portal* p, const TreeNode* node) {
    if (p->adjacent[0] == node)
        return 0;
    if (p->adjacent[1] == node)
        return 1;
    return -1;
}

int SideOfNodeOrFail(const Portal* p, const TreeNode* node) {
    int side = SideOfNode(p, node);
    if (side < 0)
        FatalError("CutNodePortals_r: mislinked portal");
    return side;
}

// Links a portal that was on `side` of a node to `child` in the node's place, keeping the
// portal's front/back orientation.
void LinkInPlaceOf(Portal* p, int side, TreeNode* child, TreeNode* other) {
    if (side == 0) {
        AddPortalToNode(p, child, other);
    } else {
        AddPortalToNode(p, other, child);
    }
}

// Drops a tiny split piece, counting it.
void DropIfTiny(Winding** piece, PortalizeCounts& counts) {
    if (*piece && IsWindingTiny(*piece)) {
        FreeWinding(*piece);
        *piece = nullptr;
        counts.tiny_portals++;
    }
}

// ": from (x y z) to (x y z)" with the node's bounds, or nothing when it has none (no portals).
std::string NodeBoundsText(const TreeNode* node) {
    const Vec3& lo = node->mins;
    const Vec3& hi = node->maxs;
    if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
        return std::string();
    char text[160];
    std::snprintf(text, sizeof text, ": from (%.0f %.0f %.0f) to (%.0f %.0f %.0f)", lo.x, lo.y,
                  lo.z, hi.x, hi.y, hi.z);
    return text;
}

// The bounds are formatted only for a warning: this runs for every node of every tree.
void PrintVolumeWarnings(const TreeNode* node) {
    if (node->maxs[0] <= node->mins[0]) {
        RepeatedWarning("WARNING: node without a volume", "WARNING: node without a volume%s\n",
                        NodeBoundsText(node).c_str());
    }
    for (int axis = 0; axis < 3; axis++) {
        if (node->mins[axis] < VOLUME_WARNING_LOW || node->maxs[axis] > VOLUME_WARNING_HIGH) {
            RepeatedWarning("WARNING: node with unbounded volume",
                            "WARNING: node with unbounded volume%s\n",
                            NodeBoundsText(node).c_str());
            break;
        }
    }
}

}  // namespace

void ResetPortalCounters() {
    live_portal_count = 0;
}

Portal* NewPortal() {
    if (thread_count == 1)
        live_portal_count++;
    return new (PoolAllocate(sizeof(Portal), "portal")) Portal{};
}

void DeletePortal(Portal* p) {
    if (p->winding)
        FreeWinding(p->winding);
    if (thread_count == 1)
        live_portal_count--;
    PoolFree(p);  // a Portal is a plain record: nothing to destroy
}

void AddPortalToNode(Portal* p, TreeNode* front, TreeNode* back) {
    if (p->adjacent[0] || p->adjacent[1])
        FatalError("AddPortalToNode: allready included");
    p->adjacent[0] = front;
    p->next_in[0] = front->portals;
    front->portals = p;
    p->adjacent[1] = back;
    p->next_in[1] = back->portals;
    back->portals = p;
}

// RemovePortalFromNode; returns the position p had in the list (0: the head).
static int UnlinkFromNode(Portal* p, TreeNode* node) {
    Portal** link = &node->portals;
    int position = 0;
    for (;; position++) {
        Portal* t = *link;
        if (!t)
            FatalError("RemovePortalFromNode: portal not in leaf");
        if (t == p)
            break;
        int side = SideOfNode(t, node);
        if (side < 0)
            FatalError("RemovePortalFromNode: portal not bounding leaf");
        link = &t->next_in[side];
    }
    int side = SideOfNode(p, node);
    if (side < 0)
        FatalError("RemovePortalFromNode: portal not bounding leaf");
    *link = p->next_in[side];
    p->adjacent[side] = nullptr;
    return position;
}

void RemovePortalFromNode(Portal* p, TreeNode* node) {
    UnlinkFromNode(p, node);
}

Portal* NextPortalInNode(const Portal* p, const TreeNode* node) {
    return p->adjacent[0] == node ? p->next_in[0] : p->next_in[1];
}

TreeNode* OtherNodeOfPortal(const Portal* p, const TreeNode* node) {
    return p->adjacent[0] == node ? p->adjacent[1] : p->adjacent[0];
}

int LowestVisibleContent(int contents) {
    for (int bit = CONTENTS_SOLID; bit <= CONTENTS_BIT6; bit <<= 1) {
        if (contents & bit)
            return bit;
    }
    return 0;
}

// A node carries CONTENTS_SOLID only when both children do, so the solid bit survives exactly
// when every leaf below is solid; every other bit is the union over the leaves. Walking the
// leaves gives that result without recursing down a deep tree.
int SubtreeContents(const TreeNode* node) {
    int union_bits = 0;
    bool all_solid = true;
    ForEachLeaf(node, [&](const TreeNode* leaf) {
        union_bits |= leaf->contents;
        if (!(leaf->contents & CONTENTS_SOLID))
            all_solid = false;
    });
    union_bits &= ~CONTENTS_SOLID;
    return all_solid ? union_bits | CONTENTS_SOLID : union_bits;
}

int Portal_VisPasses(const Portal* p) {
    if (!p->owner_node)
        return 0;
    int c0 = SubtreeContents(p->adjacent[0]);
    int c1 = SubtreeContents(p->adjacent[1]);
    if (!LowestVisibleContent(c0 ^ c1))
        return 1;
    if (c0 & SEE_THROUGH_CONTENTS)
        c0 = 0;
    if (c1 & SEE_THROUGH_CONTENTS)
        c1 = 0;
    if ((c0 | c1) & CONTENTS_SOLID)
        return 0;
    if (c0 == c1)
        return 1;
    return LowestVisibleContent(c0 ^ c1) ? 0 : 1;
}

int Portal_EntityFlood(const Portal* p) {
    if (!IsLeafNode(p->adjacent[0]) || !IsLeafNode(p->adjacent[1])) {
        FatalError("Portal_EntityFlood: not a leaf");
    }
    return ((p->adjacent[0]->contents | p->adjacent[1]->contents) & CONTENTS_SOLID) ? 0 : 1;
}

void MakeOutsidePortals(Tree* tree) {
    Vec3 lo, hi;
    for (int i = 0; i < 3; i++) {
        // A tree without bounds on an axis (a model whose brushes were all dropped) gets the box
        // around 0 there: an inverted box would clip the portals' windings away.
        bool bounded = tree->mins[i] <= tree->maxs[i];
        lo[i] = static_cast<float>((bounded ? tree->mins[i] : 0.0f) - OUTSIDE_PAD);
        hi[i] = static_cast<float>((bounded ? tree->maxs[i] : 0.0f) + OUTSIDE_PAD);
    }

    TreeNode* outside = &tree->outside_node;
    outside->planenum = -1;
    outside->contents = 0;
    outside->brushlist = nullptr;
    outside->portals = nullptr;

    Portal* box[6];
    for (int i = 0; i < 3; i++) {
        for (int s = 0; s < 2; s++) {
            Portal* p = NewPortal();
            p->plane = Plane{};
            p->plane.normal[i] = s == 0 ? 1.0f : -1.0f;
            p->plane.dist = s == 0 ? lo[i] : -hi[i];
            p->winding = BaseWindingForPlane(p->plane.normal, p->plane.dist);
            AddPortalToNode(p, tree->head_node, outside);
            box[3 * s + i] = p;
        }
    }
    for (int n = 0; n < 6; n++) {
        for (int m = 0; m < 6; m++) {
            if (m == n)
                continue;
            ClipWindingInPlace(&box[n]->winding, box[m]->plane.normal, box[m]->plane.dist,
                               OUTSIDE_CLIP_EPSILON);
        }
    }
}

// The node's split plane clipped to the node's region by its ancestors' planes, or none.
static Winding* NodeWinding(TreeNode* node) {
    const Plane& own = planes[node->planenum];
    Winding* w = BaseWindingForPlane(own.normal, own.dist);
    const TreeNode* child = node;
    for (const TreeNode* a = node->parent; a && w; child = a, a = a->parent) {
        const Plane& plane = planes[a->planenum];
        if (a->children[0] == child) {
            ClipWindingInPlace(&w, plane.normal, plane.dist, ANCESTOR_CLIP_EPSILON);
        } else {
            ClipWindingInPlace(&w, Negated(plane.normal), -plane.dist, ANCESTOR_CLIP_EPSILON);
        }
    }
    return w;
}

void CreateNodePortal(TreeNode* node, PortalizeCounts& counts) {
    Winding* w = NodeWinding(node);
    for (Portal* p = node->portals; p && w;) {
        int side = SideOfNode(p, node);
        if (side < 0) {
            FreeWinding(w);
            FatalError("CutNodePortals_r: mislinked portal");
        }
        if (side == 0) {
            ClipWindingInPlace(&w, p->plane.normal, p->plane.dist, BOUNDING_PORTAL_EPSILON);
        } else {
            ClipWindingInPlace(&w, Negated(p->plane.normal), -p->plane.dist,
                               BOUNDING_PORTAL_EPSILON);
        }
        p = p->next_in[side];
    }
    if (!w)
        return;
    if (IsWindingTiny(w)) {
        FreeWinding(w);
        counts.tiny_portals++;
        return;
    }
    Portal* p = NewPortal();
    p->plane = planes[node->planenum];
    p->owner_node = node;
    p->winding = w;
    AddPortalToNode(p, node->children[0], node->children[1]);
}

// Links side `side` of a stand-in at the head of node's list; its other side names no node.
static void LinkStandIn(Portal* p, int side, TreeNode* node) {
    p->adjacent[side] = node;
    p->next_in[side] = node->portals;
    node->portals = p;
}

// Links a piece of a portal that was on `side` of the node handing down to child in the node's
// place, and to other beyond it (none for a stand-in).
static void LinkPiece(Portal* p, int side, TreeNode* child, TreeNode* other,
                      SplitTracker* tracker) {
    if (!other) {
        LinkStandIn(p, side, child);
        return;
    }
    LinkInPlaceOf(p, side, child, other);
    if (tracker)
        tracker->PushedOnFarList(other);
}

void SplitPortalsToChildren(TreeNode* node, PortalizeCounts& counts, SplitTracker* tracker) {
    const Plane& split = planes[node->planenum];
    TreeNode* front_child = node->children[0];
    TreeNode* back_child = node->children[1];
    // A stand-in's pieces are counted by the part that holds the portal it stands for.
    PortalizeCounts stand_in_counts;

    Portal* next = nullptr;
    for (Portal* p = node->portals; p; p = next) {
        int side = SideOfNodeOrFail(p, node);
        next = p->next_in[side];
        TreeNode* other = p->adjacent[1 - side];
        assert(other || tracker);

        UnlinkFromNode(p, node);
        if (other) {
            int position = UnlinkFromNode(p, other);
            if (tracker)
                tracker->LeftFarList(other, position);
        }

        PortalizeCounts& piece_counts = other ? counts : stand_in_counts;
        Winding* front = nullptr;
        Winding* back = nullptr;
        const int whole_side =
            SplitWinding(p->winding, split.normal, split.dist, SPLIT_EPSILON, &front, &back);
        if (whole_side != SIDE_CROSS) {
            // Most portals lie on one side; they keep their winding unless it is tiny.
            if (IsWindingTiny(p->winding)) {
                piece_counts.tiny_portals++;
                DeletePortal(p);
                continue;
            }
            LinkPiece(p, side, whole_side == SIDE_FRONT ? front_child : back_child, other, tracker);
            continue;
        }
        DropIfTiny(&front, piece_counts);
        DropIfTiny(&back, piece_counts);

        if (!front && !back) {
            DeletePortal(p);
            continue;
        }
        if (!back) {
            FreeWinding(front);
            LinkPiece(p, side, front_child, other, tracker);
            continue;
        }
        if (!front) {
            FreeWinding(back);
            LinkPiece(p, side, back_child, other, tracker);
            continue;
        }

        Portal* q = NewPortal();
        *q = *p;
        q->winding = back;
        FreeWinding(p->winding);
        p->winding = front;
        if (tracker) {
            if (other) {
                tracker->MadeBackPiece(q);
            } else {
                tracker->MadeBackStandIn(q, 1 - side);
            }
        }
        LinkPiece(p, side, front_child, other, tracker);
        LinkPiece(q, side, back_child, other, tracker);
    }
    assert(!node->portals);
}

// Sets the node's mins and maxs from the points of its portals.
static void NodeBoundsFromPortals(TreeNode* node) {
    ClearBounds(node->mins, node->maxs);
    for (const Portal* p = node->portals; p; p = NextPortalInNode(p, node)) {
        for (int i = 0; i < p->winding->numpoints; i++) {
            AddPointToBounds(p->winding->p[i], node->mins, node->maxs);
        }
    }
}

bool CutNode(TreeNode* node, PortalizeCounts& counts, SplitTracker* tracker) {
    NodeBoundsFromPortals(node);
    PrintVolumeWarnings(node);
    if (IsLeafNode(node))
        return false;
    CreateNodePortal(node, counts);
    SplitPortalsToChildren(node, counts, tracker);
    return true;
}

// Node before its subtree, front subtree before back subtree, however deep the tree is.
void CutNodePortals(TreeNode* node, PortalizeCounts& counts, SplitTracker* tracker) {
    VisitPreOrder(node, [&counts, tracker](TreeNode* n) { return CutNode(n, counts, tracker); });
}

PortalizeCounts PortalizeTree(Tree* tree) {
    PortalizeCounts counts;
    MakeOutsidePortals(tree);
    if (thread_count > 1 && tree->block_root_count > 0) {
        counts.threads = CutJoinedTreePortals(tree, counts);
    } else {
        CutNodePortals(tree->head_node, counts);
    }
    return counts;
}
