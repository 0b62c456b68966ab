// Faces made from the portals of a tree, merged with their coplanar neighbours on each node and
// cut along the texture axes so that no face is wider than the subdivision size.
#include "faces/faces.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"

namespace {

// Two points of neighbouring windings are the same corner within this distance per axis.
constexpr double MERGE_POINT_EPSILON = 0.001;
// Slack of the convexity test at the two ends of the shared edge.
constexpr double MERGE_CONVEX_EPSILON = 0.001;
// The cut lies this far inside the allowed width.
constexpr double SUBDIVIDE_CUT_OFFSET = 16.0;
constexpr float SUBDIVIDE_CLIP_EPSILON = 0.1f;
// Cuts of one model's faces; at most about 150 MB of pieces.
constexpr int MAX_SUBDIVIDE_CUTS = 4 * MAX_MAP_FACES;
// Faces whose texinfo carries these surface bits are never cut.
constexpr int32_t NO_SUBDIVIDE_SURFACES = SURF_BIT2 | SURF_BIT3;

bool PointsMatch(const Vec3& a, const Vec3& b) {
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(static_cast<double>(a[k]) - static_cast<double>(b[k])) >
            MERGE_POINT_EPSILON) {
            return false;
        }
    }
    return true;
}

// Height of point above the edge plane through corner whose outward direction is
// normal × edge_direction, as a float.
float HeightAboveEdge(const Vec3& normal, const Vec3& edge_direction, const Vec3& corner,
                      const Vec3& point) {
    Vec3 out_direction;
    Vec3Cross(normal, edge_direction, out_direction);
    Vec3Normalize(out_direction, out_direction);
    Vec3 delta;
    Vec3Subtract(point, corner, delta);
    return Vec3Dot(delta, out_direction);
}

void PushFace(TreeNode* node, Face* f) {
    f->next = node->faces;
    node->faces = f;
}

void AppendFace(TreeNode* node, Face* f) {
    f->next = nullptr;
    Face** link = &node->faces;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = f;
}

bool FaceMayMerge(const Face* f) {
    return IsFinalFace(f);
}

// A face made in a piece of the tree for a portal that joins pieces: its owner is an upper node,
// which the piece's thread must not touch, so the push waits for the calling thread.
struct UpperPush {
    TreeNode* node;
    Face* face;
};

// Where the faces of a piece go: those owned by upper nodes are recorded for the calling thread.
struct PieceFaces {
    const TreePieces& pieces;
    std::vector<UpperPush>& join_pushes;
};

// Pushes the leaf's portal faces onto the portals' owners; in a piece, those owned by an upper
// node are recorded instead.
void MakeLeafFaces(TreeNode* leaf, FaceStats& stats, const PieceFaces* piece) {
    if (leaf->contents & CONTENTS_SOLID) {
        return;
    }
    for (Portal* p = leaf->portals; p != nullptr;) {
        int s = (p->adjacent[1] == leaf) ? 1 : 0;
        Portal* next = p->next_in[s];
        Face* f = PortalToFace(p, s);
        p->side_faces[s] = f;
        if (f != nullptr) {
            ++stats.made;
            if (piece != nullptr && piece->pieces.IsUpper(p->owner_node)) {
                piece->join_pushes.push_back(UpperPush{p->owner_node, f});
            } else {
                PushFace(p->owner_node, f);
            }
        }
        p = next;
    }
}

void FinishNodeFaces(TreeNode* node, const SubdivideInputs& in, const FaceOptions& options,
                     FaceStats& stats) {
    if (!options.no_face_merge) {
        MergeFacesOnNode(node, stats);
    }
    if (!options.no_subdivide) {
        SubdivideFacesOnNode(node, in, stats);
    }
}

}  // namespace

FaceOptions FaceOptionsFrom(const CompileSettings& settings) {
    FaceOptions options;
    options.no_face_merge = settings.no_face_merge != 0;
    options.no_subdivide = settings.no_subdivide != 0;
    options.subdivide_size = settings.subdivide_size;
    return options;
}

const DiskTexinfo* FaceTexinfo(const CompiledMap& map, const Face* f) {
    if (f->texinfo < 0 || f->texinfo >= map.numtexinfo) {
        return nullptr;
    }
    return &map.texinfo[f->texinfo];
}

Face* PortalToFace(Portal* p, int s) {
    // An outside portal has neither a side nor a node to hold a face.
    if (p->brush_side == nullptr || p->owner_node == nullptr) {
        return nullptr;
    }
    const TreeNode* leaf = p->adjacent[s];
    const TreeNode* other = p->adjacent[1 - s];
    // A window leaf shows no face towards a leaf that differs from it only from the window bit up.
    if ((leaf->contents & CONTENTS_WINDOW) &&
        LowestVisibleContent(other->contents ^ leaf->contents) == CONTENTS_WINDOW) {
        return nullptr;
    }
    Face* f = NewFace();
    f->texinfo = p->brush_side->texinfo;
    // The polygon lies on the plane of the node that made the portal. The side found for it
    // normally lies on that plane too, but when no side does, the nearest side in direction is
    // taken, which may be a parallel plane elsewhere; the face keeps the plane its polygon is on.
    f->planenum = (p->owner_node->planenum & ~1) | s;
    f->portal = p;
    f->winding = (s == 0) ? CopyWinding(p->winding) : ReverseWinding(p->winding);
    f->contents = leaf->contents;
    return f;
}

namespace {

// The box of a winding's points, for a quick refusal of points that match none of them.
struct PointBox {
    Vec3 mins;
    Vec3 maxs;

    explicit PointBox(const Winding* w) { WindingBounds(w, mins, maxs); }

    // False only when PointsMatch fails for every point in the box. The difference to the box's
    // edge is rounded no larger than to any point inside it, so the refusal is exact.
    bool MayMatch(const Vec3& point) const {
        for (int k = 0; k < 3; ++k) {
            const double value = point[k];
            if (value - static_cast<double>(maxs[k]) > MERGE_POINT_EPSILON ||
                static_cast<double>(mins[k]) - value > MERGE_POINT_EPSILON) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

Winding* MergeWindingsAcrossEdge(const Winding* w1, const Winding* w2, const Vec3& normal) {
    const int a = w1->numpoints;
    const int b = w2->numpoints;
    const PointBox box2(w2);
    int i = 0;
    int j = 0;
    bool found = false;
    for (i = 0; i < a && !found; ++i) {
        const Vec3& p1 = w1->p[i];
        const Vec3& p2 = w1->p[(i + 1) % a];
        if (!box2.MayMatch(p1) || !box2.MayMatch(p2)) {
            continue;
        }
        for (j = 0; j < b; ++j) {
            if (PointsMatch(p1, w2->p[(j + 1) % b]) && PointsMatch(p2, w2->p[j])) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        return nullptr;
    }
    --i;  // the outer loop advanced past the matching edge

    const Vec3& p1 = w1->p[i];
    const Vec3& p2 = w1->p[(i + 1) % a];

    Vec3 edge;
    Vec3Subtract(p1, w1->p[(i + a - 1) % a], edge);
    float d = HeightAboveEdge(normal, edge, p1, w2->p[(j + 2) % b]);
    if (d > MERGE_CONVEX_EPSILON) {
        return nullptr;
    }
    const bool keep1 = d < -MERGE_CONVEX_EPSILON;

    Vec3Subtract(w1->p[(i + 2) % a], p2, edge);
    d = HeightAboveEdge(normal, edge, p2, w2->p[(j + b - 1) % b]);
    if (d > MERGE_CONVEX_EPSILON) {
        return nullptr;
    }
    const bool keep2 = d < -MERGE_CONVEX_EPSILON;

    // Refuse a union that later stages could not clip.
    const int count = (a - 1) + (b - 1) - (keep1 ? 0 : 1) - (keep2 ? 0 : 1);
    if (count > MAX_POINTS_ON_WINDING) {
        return nullptr;
    }

    Winding* w = AllocWinding(a + b);
    int n = 0;
    for (int k = (i + 1) % a; k != i; k = (k + 1) % a) {
        if (k == (i + 1) % a && !keep2) {
            continue;
        }
        w->p[n++] = w1->p[k];
    }
    for (int l = (j + 1) % b; l != j; l = (l + 1) % b) {
        if (l == (j + 1) % b && !keep1) {
            continue;
        }
        w->p[n++] = w2->p[l];
    }
    w->numpoints = n;
    return w;
}

static Face* MergeFacePair(Face* f1, Face* f2, const Vec3& normal, FaceStats& stats) {
    if (f1->winding == nullptr || f2->winding == nullptr) {
        return nullptr;
    }
    if (f1->texinfo != f2->texinfo || f1->planenum != f2->planenum ||
        f1->contents != f2->contents) {
        return nullptr;
    }
    Winding* w = MergeWindingsAcrossEdge(f1->winding, f2->winding, normal);
    if (w == nullptr) {
        return nullptr;
    }
    ++stats.merged;
    Face* m = CloneFace(f1);
    m->winding = w;
    f1->merged_into = m;
    f2->merged_into = m;
    return m;
}

void MergeFacesOnNode(TreeNode* node, FaceStats& stats) {
    for (Face* f1 = node->faces; f1 != nullptr; f1 = f1->next) {
        if (!FaceMayMerge(f1)) {
            continue;
        }
        // The faces on the back of the node have reversed windings: the convexity test needs
        // the normal of the plane they face, not the node's, or it turns inside out.
        const Vec3 normal = planes[f1->planenum].normal;
        for (Face* f2 = node->faces; f2 != f1; f2 = f2->next) {
            if (!FaceMayMerge(f2)) {
                continue;
            }
            Face* m = MergeFacePair(f1, f2, normal, stats);
            if (m != nullptr) {
                AppendFace(node, m);
                break;
            }
        }
    }
}

namespace {

// Extent of the winding along a texture axis. It starts from the first point: fixed start values
// fail for a tiny texture scale, whose texture coordinates lie beyond a million.
void TextureExtent(const Winding* w, const Vec3& axis, float& lo, float& hi) {
    lo = Vec3Dot(w->p[0], axis);
    hi = lo;
    for (int k = 1; k < w->numpoints; ++k) {
        float d = Vec3Dot(w->p[k], axis);
        if (d < lo) {
            lo = d;
        }
        if (d > hi) {
            hi = d;
        }
    }
}

// The map brush whose side made the face, or null (a side the tree build cut in has none).
const MapBrush* FaceMapBrush(const MapSource& source, const Face* f) {
    if (f->portal == nullptr || f->portal->brush_side == nullptr) {
        return nullptr;
    }
    const BrushSide* side = f->portal->brush_side;
    for (int i = 0; i < source.nummapbrushes; ++i) {
        const MapBrush& brush = source.mapbrushes[i];
        if (side >= brush.sides && side < brush.sides + brush.numsides) {
            return &brush;
        }
    }
    return nullptr;
}

// A face whose far end lies within the clip epsilon of the cut (a texture scaled to far more than
// one texel per unit, on a face a fraction of a unit wide) cannot be cut there. It stays whole,
// wider than the subdivision size, rather than stopping the compile of a sound map.
void ReportUncutFace(const SubdivideInputs& in, const Face* f) {
    const DiskTexinfo* tex = FaceTexinfo(in.map, f);
    const char* texture = tex != nullptr ? tex->texture_name : "(none)";
    const MapBrush* brush = FaceMapBrush(in.source, f);
    if (brush != nullptr) {
        ConsolePrint(
            "WARNING: entity %i, brush %i, texture %.32s: SubdivideFace: didn't split the "
            "polygon; the face stays whole\n",
            brush->entitynum, brush->brushnum, texture);
        return;
    }
    ConsolePrint(
        "WARNING: texture %.32s: SubdivideFace: didn't split the polygon; the face stays "
        "whole\n",
        texture);
}

// Cuts f once along the first texture axis on which it is too wide; returns false when f needs no
// cut (or cannot be cut).
bool CutFaceOnce(TreeNode* node, Face* f, const SubdivideInputs& in, FaceStats& stats) {
    // Only faces that are still whole and have a polygon can be cut.
    if (f->merged_into != nullptr || f->pieces[0] != nullptr || f->pieces[1] != nullptr ||
        f->winding == nullptr || f->winding->numpoints == 0) {
        return false;
    }
    const DiskTexinfo* tex = FaceTexinfo(in.map, f);
    if (tex == nullptr || (tex->surface_flags & NO_SUBDIVIDE_SURFACES)) {
        return false;
    }
    for (int axis = 0; axis < 2; ++axis) {
        Vec3 v{tex->texture_axes[axis][0], tex->texture_axes[axis][1], tex->texture_axes[axis][2]};
        float lo = 0;
        float hi = 0;
        TextureExtent(f->winding, v, lo, hi);
        if (hi - lo <= in.subdivide_size) {
            continue;
        }
        // Every cut adds a face to the model. Far past the face table no compile can succeed,
        // and a small size on a large face would fill the memory long before the table limits
        // of welding and emission are checked; below this the compile goes on to those limits.
        const int32_t cuts = in.model_cuts != nullptr
                                 ? in.model_cuts->load(std::memory_order_relaxed)
                                 : stats.subdivided;
        if (cuts >= MAX_SUBDIVIDE_CUTS) {
            FatalError(
                "SubdivideFace: cutting faces every %g texture units makes more than %i "
                "pieces, and a compiled map holds %i faces (MAX_MAP_FACES); use a larger "
                "-subdiv",
                static_cast<double>(in.subdivide_size), MAX_SUBDIVIDE_CUTS, MAX_MAP_FACES);
        }
        float len = Vec3Normalize(v, v);
        float dist = static_cast<float>(
            (static_cast<double>(in.subdivide_size) + lo - SUBDIVIDE_CUT_OFFSET) / len);
        Winding* front = nullptr;
        Winding* back = nullptr;
        ClipWinding(f->winding, v, dist, SUBDIVIDE_CLIP_EPSILON, &front, &back);
        if (front == nullptr || back == nullptr) {
            FreeWinding(front != nullptr ? front : back);
            ReportUncutFace(in, f);
            return false;
        }
        ++stats.subdivided;
        if (in.model_cuts != nullptr) {
            in.model_cuts->fetch_add(1, std::memory_order_relaxed);
        }
        f->pieces[0] = CloneFace(f);
        f->pieces[0]->winding = front;
        PushFace(node, f->pieces[0]);
        f->pieces[1] = CloneFace(f);
        f->pieces[1]->winding = back;
        PushFace(node, f->pieces[1]);
        return true;
    }
    return false;
}

}  // namespace

void SubdivideFace(TreeNode* node, Face* f, const SubdivideInputs& in, FaceStats& stats) {
    // Piece 0 and all its pieces before piece 1, with an explicit stack: a large face cut into
    // thin strips makes a chain of pieces as long as the strip count.
    std::vector<Face*> pending{f};
    while (!pending.empty()) {
        Face* current = pending.back();
        pending.pop_back();
        if (CutFaceOnce(node, current, in, stats)) {
            pending.push_back(current->pieces[1]);
            pending.push_back(current->pieces[0]);
        }
    }
}

void SubdivideFacesOnNode(TreeNode* node, const SubdivideInputs& in, FaceStats& stats) {
    for (Face* f = node->faces; f != nullptr; f = f->next) {
        SubdivideFace(node, f, in, stats);
    }
}

static void MakeNodeFaces(TreeNode* node, const SubdivideInputs& in, const FaceOptions& options,
                          FaceStats& stats, const PieceFaces* piece) {
    // Children before their parent, child 0 first, with an explicit stack: trees of real maps
    // can be deep.
    struct Frame {
        TreeNode* node;
        int next_child;
    };
    std::vector<Frame> stack;
    stack.push_back({node, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        TreeNode* current = top.node;
        if (current->planenum == -1) {
            MakeLeafFaces(current, stats, piece);
            stack.pop_back();
            continue;
        }
        if (top.next_child < 2) {
            TreeNode* child = current->children[top.next_child++];
            stack.push_back({child, 0});
            continue;
        }
        FinishNodeFaces(current, in, options, stats);
        stack.pop_back();
    }
}

namespace {

// What the faces of one piece leave for the calling thread.
struct PieceFaceWork {
    std::vector<UpperPush> join_pushes;  // in the order made
    FaceStats stats;
    ConsoleCapture output;
};

// The piece run in progress: the dispatcher hands an item only its index.
struct PieceFaceRun {
    const TreePieces* pieces;
    const SubdivideInputs* in;
    const FaceOptions* options;
    std::vector<PieceFaceWork>* works;
};
const PieceFaceRun* running_faces = nullptr;

void MakePieceFacesOfRun(int32_t n) {
    const PieceFaceRun& run = *running_faces;
    PieceFaceWork& work = (*run.works)[static_cast<size_t>(n)];
    // Kept apart from the item's own capture: it prints in the piece's place among the upper
    // nodes, not when the items end.
    ConsoleCapture* item_capture = SetThreadCapture(&work.output);
    const PieceFaces piece{*run.pieces, work.join_pushes};
    MakeNodeFaces(run.pieces->roots[static_cast<size_t>(n)], *run.in, *run.options, work.stats,
                  &piece);
    SetThreadCapture(item_capture);
}

// What finishing the upper nodes reads and sums.
struct UpperFinish {
    const TreePieces& pieces;
    std::vector<PieceFaceWork>& works;
    const SubdivideInputs& in;
    const FaceOptions& options;
    FaceStats& stats;
    int next_piece = 0;
};

// The upper nodes from node down, children before parent, front first, with each piece root
// taking its piece's output and faces in its place: the order of one post-order walk of the whole
// tree. A face owned by an upper node comes from a leaf below it, so all are pushed before its
// merge, in the order of the leaves (the pieces in pre-order, each in its own leaf order).
void FinishUpperNodes(TreeNode* node, UpperFinish& finish) {
    if (!finish.pieces.IsUpper(node)) {
        assert(node == finish.pieces.roots[static_cast<size_t>(finish.next_piece)]);
        PieceFaceWork& work = finish.works[static_cast<size_t>(finish.next_piece++)];
        ReplayCapture(work.output);
        for (const UpperPush& push : work.join_pushes) {
            PushFace(push.node, push.face);
        }
        finish.stats.made += work.stats.made;
        finish.stats.merged += work.stats.merged;
        finish.stats.subdivided += work.stats.subdivided;
        return;
    }
    FinishUpperNodes(node->children[0], finish);
    FinishUpperNodes(node->children[1], finish);
    FinishNodeFaces(node, finish.in, finish.options, finish.stats);
}

// The faces of a tree joined from blocks: each piece's on the worker threads, then those of the
// upper nodes on the calling thread.
FaceStats MakePieceFaces(const Tree* tree, const SubdivideInputs& in, const FaceOptions& options) {
    if (thread_count == -1) {
        SetDefaultThreadCount();
    }
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    const int count = static_cast<int>(pieces.roots.size());
    std::vector<PieceFaceWork> works(pieces.roots.size());
    {
        const PieceFaceRun run{&pieces, &in, &options, &works};
        const RunPointerScope<const PieceFaceRun> scope(running_faces, &run);
        RunWorkItems(count, 0, MakePieceFacesOfRun);
    }
    FaceStats stats;
    UpperFinish finish{pieces, works, in, options, stats};
    FinishUpperNodes(tree->head_node, finish);
    assert(finish.next_piece == count);
    stats.threads = std::max(1, std::min(thread_count, count));
    return stats;
}

void PrintFaceStats(const FaceStats& stats) {
    VerbosePrint("%5i makefaces\n", stats.made);
    VerbosePrint("%5i merged\n", stats.merged);
    VerbosePrint("%5i subdivided\n", stats.subdivided);
}

}  // namespace

FaceStats MakeFaces(TreeNode* head_node, const CompiledMap& map, const MapSource& source,
                    const FaceOptions& options) {
    VerbosePrint("--- MakeFaces ---\n");
    FaceStats stats;
    const SubdivideInputs in{map, source, options.subdivide_size};
    MakeNodeFaces(head_node, in, options, stats, nullptr);
    PrintFaceStats(stats);
    return stats;
}

FaceStats MakeFaces(Tree* tree, const CompiledMap& map, const MapSource& source,
                    const FaceOptions& options) {
    if (tree->block_root_count == 0) {
        return MakeFaces(tree->head_node, map, source, options);
    }
    VerbosePrint("--- MakeFaces ---\n");
    // The cut limit is the model's, whichever thread makes the cut.
    std::atomic<int32_t> model_cuts{0};
    const SubdivideInputs in{map, source, options.subdivide_size, &model_cuts};
    const FaceStats stats = MakePieceFaces(tree, in, options);
    PrintFaceStats(stats);
    return stats;
}
