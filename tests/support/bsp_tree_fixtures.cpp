// Brush BSP test fixtures.
#include "support/bsp_tree_fixtures.h"

#include <cstdio>
#include <utility>

#include "bsp/csg.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "debugview/draw_server.h"
#include "debugview/gl_polygons.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "support/test_support.h"

namespace {

// Builds map text from boxes, loads it into the global map_source and compiled_map, and makes
// brush fragments and tree nodes by hand. Text goes from BoxBrushText through WorldMapText to
// LoadMapText; WorldFragments then reads the loaded globals, so a load has to come before it.
// Those globals outlive a test, which is why BspTestState resets them at both ends of its scope.
// Fragments and nodes are linked through plain pointers, and the helpers here take no ownership of
// them.
void ResetEverything() {
    ResetMapSource(map_source, compiled_map);
    ResetCompileSettings();
    thread_count = 1;
    ResetWindingCounters();
    ResetPortalCounters();
    live_face_count = 0;  // faces a stopped run left allocated
    ResetDrawServer();
    ResetGlPolygons();
}

struct IntPoint {
    int v[3];
};

// The two other axes follow axis cyclically, so axis 1 gives u = 2 and w = 0. The casts drop
// fractions (10.5 becomes 10), so a box needs whole-number bounds to come out exactly.
IntPoint Corner(const Vec3& mins, const Vec3& maxs, int axis, int sign, int u_hi, int v_hi) {
    const int u = (axis + 1) % 3;
    const int w = (axis + 2) % 3;
    IntPoint p{};
    p.v[axis] = static_cast<int>(sign > 0 ? maxs[axis] : mins[axis]);
    p.v[u] = static_cast<int>(u_hi ? maxs[u] : mins[u]);
    p.v[w] = static_cast<int>(v_hi ? maxs[w] : mins[w]);
    return p;
}

// Three corners of the face on axis with outward normal sign, ordered so that
// (p0 - p1) × (p2 - p1) points outward (the brush lies behind its planes).
void FacePoints(const Vec3& mins, const Vec3& maxs, int axis, int sign, IntPoint out[3]) {
    // Worked case: axis 0, sign 1, box 0 to 64 gives (64 0 0), (64 64 0), (64 64 64). Then a = (0
    // -64 0), b = (0 0 64) and cross[0] = -4096, which points inward, so the outer two points are
    // swapped.
    out[0] = Corner(mins, maxs, axis, sign, 0, 0);
    out[1] = Corner(mins, maxs, axis, sign, 1, 0);
    out[2] = Corner(mins, maxs, axis, sign, 1, 1);
    // Wide integers, because a product of two box extents can pass 32 bits: 65536 * 65536 already
    // does.
    long long a[3];
    long long b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = out[0].v[i] - out[1].v[i];
        b[i] = out[2].v[i] - out[1].v[i];
    }
    const long long cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                a[0] * b[1] - a[1] * b[0]};
    // Both edge vectors start at out[1], so exchanging the outer points negates the cross product
    // and leaves the plane itself unchanged.
    if ((cross[axis] > 0) != (sign > 0))
        std::swap(out[0], out[2]);
}

}  // namespace

BspTestState::BspTestState() {
    ResetEverything();
}
// Runs during unwinding too, so a test that catches a fatal error from a load still leaves a clean
// start behind.
BspTestState::~BspTestState() {
    ResetEverything();
}

std::string BoxBrushText(const Vec3& mins, const Vec3& maxs, const std::string& texture,
                         const std::string& triple, const std::vector<std::string>& side_triples) {
    std::string text = "{\n";
    int index = 0;
    for (int axis = 0; axis < 3; axis++) {
        // index moves along with sign and equals axis * 2, plus 1 for the positive side; +y is
        // therefore side 3.
        for (int sign = -1; sign <= 1; sign += 2, index++) {
            IntPoint p[3];
            FacePoints(mins, maxs, axis, sign, p);
            char line[256];
            std::snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1",
                          p[0].v[0], p[0].v[1], p[0].v[2], p[1].v[0], p[1].v[1], p[1].v[2],
                          p[2].v[0], p[2].v[1], p[2].v[2], texture.c_str());
            text += line;
            std::string t = triple;
            // A missing or empty entry falls back to triple, so a short vector is enough: {"", "1
            // 0 0"} changes the +x side alone.
            if (index < static_cast<int>(side_triples.size()) && !side_triples[index].empty()) {
                t = side_triples[index];
            }
            if (!t.empty())
                text += " " + t;
            text += "\n";
        }
    }
    return text + "}\n";
}

std::string WorldMapText(const std::vector<std::string>& brush_texts,
                         const std::vector<std::string>& more_entities) {
    // The world is written first so that it loads as entity 0, the one WorldFragments reads.
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (const std::string& b : brush_texts)
        text += b;
    text += "}\n";
    for (const std::string& e : more_entities)
        text += e;
    return text;
}

void LoadMapText(const std::string& text) {
    ScratchDir dir;
    const std::string path = dir.File("test.map");
    WriteTextFile(path, text);
    // The options are taken from compile_settings at this moment, so a test has to change its
    // settings before it loads.
    LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
}

BspBrush* WorldFragments(const Vec3& mins, const Vec3& maxs) {
    // The range starts at brush 0 because the world's brushes come first in the text; brush_count
    // ends it before those of later entities.
    return BuildBspBrushList(map_source, 0, compiled_map.entities[0].brush_count, mins, maxs);
}

MapBrush* MapBrushPool::Add(int contents, int brushnum, int entitynum) {
    MapBrush b{};
    b.contents = contents;
    b.brushnum = brushnum;
    b.entitynum = entitynum;
    // A deque keeps its elements in place when it grows at the end, so pointers returned earlier
    // stay valid for as long as the pool lives.
    brushes_.push_back(b);
    return &brushes_.back();
}

BspBrush* BoxFragment(const Vec3& mins, const Vec3& maxs, MapBrush* owner) {
    BspBrush* b = BspBrushFromBox(mins, maxs);
    // The owner is stored as a pointer, so its pool has to outlive the fragment.
    b->map_brush = owner;
    for (int i = 0; i < b->numsides; i++)
        b->sides[i].visible = 1;
    return b;
}

// The next links are left as they are, so the list can still be walked or freed through its head.
std::vector<BspBrush*> ListToVector(BspBrush* list) {
    std::vector<BspBrush*> out;
    for (; list; list = list->next)
        out.push_back(list);
    return out;
}

// Links from the back so that each next points at the part already built: {a, b} gives a, b, null.
// Old next values are overwritten, an empty vector gives null, and a fragment listed twice would
// close a loop.
BspBrush* VectorToList(const std::vector<BspBrush*>& fragments) {
    BspBrush* head = nullptr;
    for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) {
        (*it)->next = head;
        head = *it;
    }
    return head;
}

namespace {

void CollectNodes(TreeNode* node, bool leaves, std::vector<TreeNode*>& out) {
    std::vector<TreeNode*> stack{node};
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        // planenum -1 is the mark of a leaf; its children are not followed.
        if (n->planenum == -1) {
            if (leaves)
                out.push_back(n);
            continue;
        }
        if (!leaves)
            out.push_back(n);
        // The back child goes on the stack first so that the front child is popped first, which
        // gives the front-first order.
        stack.push_back(n->children[1]);
        stack.push_back(n->children[0]);
    }
}

}  // namespace

std::vector<TreeNode*> TreeLeaves(TreeNode* node) {
    std::vector<TreeNode*> out;
    CollectNodes(node, true, out);
    return out;
}

std::vector<TreeNode*> TreeInnerNodes(TreeNode* node) {
    std::vector<TreeNode*> out;
    CollectNodes(node, false, out);
    return out;
}

TreeNode* HandLeaf(int contents, BspBrush* brushlist) {
    TreeNode* leaf = NewTreeNode();
    // Without this mark CollectNodes would take the leaf for an inner node and follow its
    // children.
    leaf->planenum = -1;
    leaf->contents = contents;
    leaf->brushlist = brushlist;
    return leaf;
}

TreeNode* HandNode(int planenum, TreeNode* front, TreeNode* back) {
    TreeNode* node = NewTreeNode();
    node->planenum = planenum;
    node->children[0] = front;
    node->children[1] = back;
    // The parent links are set from here, so both children have to be real nodes, and a node can
    // hang under one parent only.
    front->parent = node;
    back->parent = node;
    return node;
}

int AxialPlane(int axis, float dist) {
    Vec3 normal = vec3_zero;
    normal[axis] = 1.0f;
    return FindFloatPlane(normal, dist);
}
