// Brush fragments, tree nodes and trees: allocation, copies, geometric queries and debug outputs.
#include "bsp/bsp_brush.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/block_pool.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/memory.h"
#include "debugview/draw_server.h"
#include "debugview/gl_polygons.h"
#include "geometry/planes.h"
#include "geometry/winding.h"

// Atomic, as the block builds make nodes on several threads at once.
static std::atomic<int32_t> live_tree_nodes{0};

// The relaxed load orders nothing with other threads, so the number is a settled total only while
// no thread is making or freeing nodes.
int32_t LiveTreeNodeCount() {
    return live_tree_nodes.load(std::memory_order_relaxed);
}

namespace {

Vec3 AxisVector(int axis, float sign) {
    Vec3 v = vec3_zero;
    v[axis] = sign;
    return v;
}

}  // namespace

// The sides lie in the same block right behind the header, so n fixes the room for good. The zero
// fill leaves numsides at 0 and each winding null: the caller has to set numsides, as
// BspBrushFromBox does, before other functions see any side.
BspBrush* NewBspBrush(int n) {
    if (n < 0)
        n = 0;
    size_t bytes = sizeof(BspBrush) + static_cast<size_t>(n) * sizeof(BrushSide);
    auto* brush = static_cast<BspBrush*>(PoolAllocate(bytes, "brush fragment"));
    std::memset(static_cast<void*>(brush), 0, bytes);
    return brush;
}

// Only sides below numsides are visited, so numsides must cover each side that owns a winding. The
// brush must not be null, and its next link is not followed.
void DeleteBspBrush(BspBrush* brush) {
    for (int i = 0; i < brush->numsides; i++) {
        if (brush->sides[i].winding)
            FreeWinding(brush->sides[i].winding);
    }
    PoolFree(brush);
}

void DeleteBspBrushList(BspBrush* list) {
    while (list) {
        // The link has to be read first, as the delete gives the brush's memory back to the pool.
        BspBrush* next = list->next;
        DeleteBspBrush(list);
        list = next;
    }
}

// The clone has room for exactly numsides sides, so none can be appended to it. It still shares
// map_brush with the source, and its next still points into the source's list until the caller
// relinks it.
BspBrush* CloneBspBrush(const BspBrush* brush) {
    BspBrush* clone = NewBspBrush(brush->numsides);
    std::memcpy(static_cast<void*>(clone), brush,
                sizeof(BspBrush) + static_cast<size_t>(brush->numsides) * sizeof(BrushSide));
    // The byte copy left both brushes pointing at the same windings. Each gets its own copy here,
    // or deleting both brushes would free a winding twice.
    for (int i = 0; i < clone->numsides; i++) {
        if (clone->sides[i].winding)
            clone->sides[i].winding = CopyWinding(clone->sides[i].winding);
    }
    return clone;
}

int CountBspBrushes(const BspBrush* list) {
    int count = 0;
    for (; list; list = list->next)
        count++;
    return count;
}

// The zero fill leaves planenum at 0, which reads as an interior node on plane 0. The caller must
// set a plane and children, or -1 for a leaf.
TreeNode* NewTreeNode() {
    auto* node = static_cast<TreeNode*>(PoolAllocate(sizeof(TreeNode), "tree node"));
    std::memset(static_cast<void*>(node), 0, sizeof(TreeNode));
    live_tree_nodes.fetch_add(1, std::memory_order_relaxed);
    return node;
}

// Releases the node alone: its children and brushlist stay with the caller, who must have taken or
// freed them before.
void FreeTreeNode(TreeNode* node) {
    live_tree_nodes.fetch_sub(1, std::memory_order_relaxed);
    PoolFree(node);
}

// The tree comes from AllocateOrFail and not from the node pool; CompileBlock releases its shell
// with std::free, never PoolFree. The bounds start cleared so that points can be added to them,
// and head_node starts null.
Tree* NewTree() {
    auto* tree = static_cast<Tree*>(AllocateOrFail(sizeof(Tree), "tree"));
    std::memset(static_cast<void*>(tree), 0, sizeof(Tree));
    ClearBounds(tree->mins, tree->maxs);
    return tree;
}

// Sides without a winding add nothing, so a brush whose sides were all clipped away keeps the
// cleared bounds.
void ComputeBspBrushBounds(BspBrush* brush) {
    ClearBounds(brush->mins, brush->maxs);
    for (int i = 0; i < brush->numsides; i++) {
        const Winding* w = brush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++)
            AddPointToBounds(w->p[j], brush->mins, brush->maxs);
    }
}

// Each side starts as the large polygon of its own plane and is cut down by the other sides.
// Windings already held are overwritten and not freed, so the sides should come in without any. A
// side with nothing left ends with a null winding, which the other functions here test for.
void BuildBspBrushWindings(BspBrush* brush) {
    for (int i = 0; i < brush->numsides; i++) {
        BrushSide& side = brush->sides[i];
        const Plane& plane = planes[side.planenum];
        Winding* w = BaseWindingForPlane(plane.normal, plane.dist);
        for (int j = 0; j < brush->numsides && w; j++) {
            // A bevel side gets a winding of its own but cuts no other side.
            if (j == i || brush->sides[j].bevel)
                continue;
            // Side planes face out of the brush. Flipping the lowest bit picks the plane facing
            // the other way, whose front is the brush's inside, the part to keep.
            const Plane& clip = planes[brush->sides[j].planenum ^ 1];
            ClipWindingInPlace(&w, clip.normal, clip.dist, 0.0f);
        }
        side.winding = w;
    }
    ComputeBspBrushBounds(brush);
}

float ComputeBspBrushVolume(const BspBrush* brush) {
    if (!brush)
        return 0.0f;
    int first = 0;
    while (first < brush->numsides && !brush->sides[first].winding)
        first++;
    if (first == brush->numsides)
        return 0.0f;

    // Sum of the pyramids from one corner to every side polygon.
    const Vec3 corner = brush->sides[first].winding->p[0];
    // The corner lies behind or on each outward plane, so the negated distance is a height of zero
    // or more. For a cube of edge 4, the three faces through the corner add 0 and the other three
    // add 4 * 16 = 64 each; 192 / 3 gives 64.
    float volume = 0.0f;
    for (int i = first; i < brush->numsides; i++) {
        const Winding* w = brush->sides[i].winding;
        if (!w)
            continue;
        const Plane& plane = planes[brush->sides[i].planenum];
        float d = -PlaneDistance(corner, plane.normal, plane.dist);
        float area = WindingArea(w);
        volume += d * area;
    }
    return static_cast<float>(volume / 3.0);
}

// The upper sides take slots 0 to 2 and the lower ones 3 to 5. A lower side faces down its axis,
// so its distance is negated too: mins.x = -1024 gives normal (-1, 0, 0) and distance 1024. The
// lookups can add planes to the table, which is why PrepareBlockLists makes such a box just to
// delete it.
BspBrush* BspBrushFromBox(const Vec3& mins, const Vec3& maxs) {
    BspBrush* brush = NewBspBrush(6);
    brush->numsides = 6;
    for (int i = 0; i < 3; i++) {
        brush->sides[i].planenum = FindFloatPlane(AxisVector(i, 1.0f), maxs[i]);
        brush->sides[3 + i].planenum = FindFloatPlane(AxisVector(i, -1.0f), -mins[i]);
    }
    BuildBspBrushWindings(brush);
    return brush;
}

TreeNode* LocateLeafTieToFront(TreeNode* node, const Vec3& point) {
    while (node->planenum != -1) {
        const Plane& plane = planes[node->planenum];
        float d = PlaneDistance(point, plane.normal, plane.dist);
        // A point exactly on the plane goes to children[0], the front.
        node = d >= 0 ? node->children[0] : node->children[1];
    }
    return node;
}

int ClassifyBoxToPlane(const Vec3& mins, const Vec3& maxs, const Plane& plane) {
    int side = 0;
    // For an axial plane the type doubles as the axis index. The normal's sign is not read, so the
    // answer holds for a plane facing up its axis. A box within the epsilon on both sides gets 0,
    // neither front nor behind.
    if (plane.type < 3) {
        const int t = plane.type;
        if (maxs[t] > plane.dist + BOX_PLANE_EPSILON)
            side = PSIDE_IN_FRONT;
        if (mins[t] < plane.dist - BOX_PLANE_EPSILON)
            side |= PSIDE_BEHIND;
        return side;
    }

    // Only two corners matter: the one farthest back along the normal and the one farthest
    // forward. With normal (0.6, -0.8, 0), distance 0 and a box from 0 to 10, near is (0, 10, 0)
    // at -8 and far is (10, 0, 10) at 6, so the box crosses.
    Vec3 near_corner;
    Vec3 far_corner;
    for (int i = 0; i < 3; i++) {
        if (plane.normal[i] < 0) {
            near_corner[i] = maxs[i];
            far_corner[i] = mins[i];
        } else {
            near_corner[i] = mins[i];
            far_corner[i] = maxs[i];
        }
    }
    float near_d = PlaneDistance(near_corner, plane.normal, plane.dist);
    float far_d = PlaneDistance(far_corner, plane.normal, plane.dist);
    if (far_d >= BOX_PLANE_EPSILON)
        side = PSIDE_IN_FRONT;
    // Deliberately +epsilon: a box reaching only up to epsilon in front still counts as behind.
    if (near_d < BOX_PLANE_EPSILON)
        side |= PSIDE_BEHIND;
    return side;
}

namespace {

// PSIDE_BEHIND | PSIDE_FACING when a side lies on the plane, PSIDE_IN_FRONT | PSIDE_FACING when
// one lies on its opposite, otherwise 0. Fatal on a corrupt plane number.
int FacingCode(const BspBrush* brush, int planenum) {
    for (int i = 0; i < brush->numsides; i++) {
        const int num = brush->sides[i].planenum;
        if (num >= BSP_MAX_PLANENUM)
            FatalError("bad planenum");
        if (num == planenum)
            return PSIDE_BEHIND | PSIDE_FACING;
        // Opposite planes are numbered in pairs that differ in the lowest bit, such as 6 and 7. As
        // sides face outward, a brush with a side on 6 lies behind 6 and in front of 7.
        if (num == (planenum ^ 1))
            return PSIDE_IN_FRONT | PSIDE_FACING;
    }
    return 0;
}

}  // namespace

// The winding test also protects the caller: ClassifyCrossingBrushToPlane reads the points of each
// side that passes.
bool CountsForSplits(const BrushSide& side) {
    return side.texinfo != TEXINFO_NONE && side.visible && side.winding;
}

int QuickClassifyBrushToPlane(const BspBrush* brush, int planenum, int* split_estimate) {
    *split_estimate = 0;
    int facing = FacingCode(brush, planenum);
    if (facing)
        return facing;
    int side = ClassifyBoxToPlane(brush->mins, brush->maxs, planes[planenum]);
    // A fixed guess stands in for the count, so no winding is walked; ClassifyBrushToPlane gives
    // the real number at a higher cost.
    if (side == PSIDE_CROSSES)
        *split_estimate = 3;
    return side;
}

// split_count and hint_split are reset on each call, but near_plane_count is a running total over
// many brushes: the caller must zero it, and the early returns leave it as it was.
int ClassifyBrushToPlane(const BspBrush* brush, int planenum, int* split_count, int* hint_split,
                         int* near_plane_count) {
    *split_count = 0;
    *hint_split = 0;
    int facing = FacingCode(brush, planenum);
    if (facing)
        return facing;

    const Plane& plane = planes[planenum];
    int side = ClassifyBoxToPlane(brush->mins, brush->maxs, plane);
    if (side != PSIDE_CROSSES)
        return side;
    return ClassifyCrossingBrushToPlane(brush, plane, split_count, hint_split, near_plane_count);
}

// For a brush whose box is already known to cross the plane. It returns PSIDE_CROSSES even when no
// counted side is cut and split_count stays 0.
int ClassifyCrossingBrushToPlane(const BspBrush* brush, const Plane& plane, int* split_count,
                                 int* hint_split, int* near_plane_count) {
    *split_count = 0;
    *hint_split = 0;
    // Count the visible textured sides that the plane really cuts.
    float d_front = 0.0f;
    float d_back = 0.0f;
    for (int i = 0; i < brush->numsides; i++) {
        const BrushSide& s = brush->sides[i];
        if (!CountsForSplits(s))
            continue;
        const Winding* w = s.winding;
        bool reaches_front = false;
        bool reaches_back = false;
        for (int j = 0; j < w->numpoints; j++) {
            float d = PlaneDistance(w->p[j], plane.normal, plane.dist);
            if (d > d_front)
                d_front = d;
            if (d < d_back)
                d_back = d;
            if (d > SIDE_SPLIT_EPSILON)
                reaches_front = true;
            if (d < -SIDE_SPLIT_EPSILON)
                reaches_back = true;
        }
        // A skip side is not counted as a split, though its points have already widened d_front
        // and d_back.
        if (reaches_front && reaches_back && !(s.surface_flags & SURF_SKIP)) {
            (*split_count)++;
            if (s.surface_flags & SURF_HINT)
                *hint_split = 1;
        }
    }
    // Finds planes that would shave off a sliver less than one unit deep. Depths of 0.4 in front
    // and -30 behind add one; 0 or 1 and more in front with -30 behind add none. A brush adds at
    // most one, even when thin on both sides.
    if ((d_front > 0 && d_front < 1) || (d_back < 0 && d_back > -1))
        (*near_plane_count)++;
    return PSIDE_CROSSES;
}

// An edge longer than TINY_EDGE_LENGTH, as the float length rounds it. Clear squared lengths
// are decided without the root, which is monotone, so the answer is the same.
static bool IsLongEdge(const Vec3& from, const Vec3& to) {
    // The 0.1 percent margins leave a narrow band around the limit, and only there can float
    // rounding change the answer, so only there is the root taken.
    constexpr double SURELY_LONG = (TINY_EDGE_LENGTH * 1.001) * (TINY_EDGE_LENGTH * 1.001);
    constexpr double SURELY_SHORT = (TINY_EDGE_LENGTH * 0.999) * (TINY_EDGE_LENGTH * 0.999);
    Vec3 delta;
    Vec3Subtract(to, from, delta);
    const double x = delta.x;
    const double y = delta.y;
    const double z = delta.z;
    const double squared = x * x + y * y + z * z;
    if (squared > SURELY_LONG)
        return true;
    if (squared < SURELY_SHORT)
        return false;
    return static_cast<float>(std::sqrt(squared)) > TINY_EDGE_LENGTH;
}

// A polygon needs three long edges to count as more than a sliver, so a long strip with two long
// sides and very short ends is tiny. The last point is joined back to the first.
bool IsWindingTiny(const Winding* w) {
    int long_edges = 0;
    for (int i = 0; i < w->numpoints; i++) {
        const int j = i == w->numpoints - 1 ? 0 : i + 1;
        if (IsLongEdge(w->p[i], w->p[j]) && ++long_edges == 3)
            return false;
    }
    return true;
}

bool IsWindingHuge(const Winding* w) {
    for (int i = 0; i < w->numpoints; i++) {
        for (int j = 0; j < 3; j++) {
            // One coordinate beyond the limit is enough; a point exactly on it still passes.
            if (w->p[i][j] < -HUGE_WINDING_COORD || w->p[i][j] > HUGE_WINDING_COORD)
                return true;
        }
    }
    return false;
}

namespace {

// All its faces already lie on node planes, so a solid fragment like this fills the leaf.
bool AllSidesUntextured(const BspBrush* brush) {
    for (int i = 0; i < brush->numsides; i++) {
        if (brush->sides[i].texinfo != TEXINFO_NONE)
            return false;
    }
    return true;
}

}  // namespace

// The leaf keeps the list itself, not a copy, and an empty list gives contents 0. Each brush must
// have its map_brush set.
void MakeLeaf(TreeNode* node, BspBrush* list) {
    node->planenum = -1;
    node->contents = 0;
    for (const BspBrush* b = list; b; b = b->next) {
        const int c = b->map_brush->contents;
        // A solid fragment that fills the leaf replaces the bits gathered so far and ends the
        // search. One that still has a textured side is only merged in like any other.
        if ((c & CONTENTS_SOLID) && AllSidesUntextured(b)) {
            node->contents = CONTENTS_SOLID;
            break;
        }
        node->contents |= c;
    }
    node->brushlist = list;
}

void PrintBspBrush(const BspBrush* brush) {
    std::printf("brush: %p\n", static_cast<const void*>(brush));
    for (int i = 0; i < brush->numsides; i++) {
        if (brush->sides[i].winding)
            PrintWinding(brush->sides[i].winding);
        std::printf("\n");
    }
}

void ReportBrushInLeaves(TreeNode* node, int brushnum) {
    // Front child first, without recursion: trees of real maps can be deep.
    std::vector<const TreeNode*> stack{node};
    while (!stack.empty()) {
        const TreeNode* n = stack.back();
        stack.pop_back();
        if (n->planenum != -1) {
            // The stack hands back the last entry first, so the back child goes in before the
            // front one.
            stack.push_back(n->children[1]);
            stack.push_back(n->children[0]);
            continue;
        }
        for (const BspBrush* b = n->brushlist; b; b = b->next) {
            if (b->map_brush && b->map_brush->brushnum == brushnum)
                std::printf("here\n");
        }
    }
}

void WriteBspBrushListGL(const char* path, const BspBrush* list, int only_visible) {
    VerbosePrint("writing %s\n", path);
    AtomicOutput out;
    BeginAtomicOutput(out, path);
    for (const BspBrush* b = list; b; b = b->next) {
        for (int i = 0; i < b->numsides; i++) {
            const BrushSide& s = b->sides[i];
            if (!s.winding)
                continue;
            if (only_visible && !s.visible)
                continue;
            WriteGlWinding(s.winding, out.stream);
        }
    }
    FinishAtomicOutput(out);
}

void DrawBspBrushList(const BspBrush* list) {
    // The connection takes the work lock itself while several worker threads run.
    ConnectDrawServer();
    for (const BspBrush* b = list; b; b = b->next) {
        for (int i = 0; i < b->numsides; i++) {
            const BrushSide& s = b->sides[i];
            if (!s.winding)
                continue;
            int code = DRAW_CODE_VISIBLE;
            // The texture test comes first, so a side with no texture that is also hidden is sent
            // with the no-texture code.
            if (s.texinfo == TEXINFO_NONE) {
                code = DRAW_CODE_NO_TEXTURE;
            } else if (!s.visible) {
                code = DRAW_CODE_HIDDEN;
            }
            SendDrawWinding(s.winding, code);
        }
    }
    DisconnectDrawServer();
}
