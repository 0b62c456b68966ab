// Vertex welding through a 64 × 64 grid of 128-unit cells, T-junction repair along face edges,
// fan cuts of long vertex rings, and the shared edge records the emitter asks for.
#include "faces/tjunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/world_limits.h"
#include "faces/faces.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"

int32_t c_requested_verts = 0;
int32_t c_unique_verts = 0;
int32_t c_degenerate_edges = 0;
int32_t c_degenerate_faces = 0;
int32_t c_faces_without_area = 0;
int32_t c_tjunction_edges = 0;
int32_t c_tjunction_faces = 0;
int32_t c_bad_start_verts = 0;
int32_t c_edge_lookups = 0;

int32_t ring_vertices[MAX_SUPERVERTS];
int32_t ring_vertex_count = 0;
Face* edge_faces[MAX_MAP_EDGES][2];

namespace {

constexpr double SNAP_EPSILON = 0.01;
constexpr double WELD_EPSILON = 0.5;
constexpr double ON_EDGE_EPSILON = 0.5;
// A ring enclosing less than this (square units) is a sliver whose corners welded onto one line.
constexpr double MIN_FACE_AREA = 0.01;
// A vertex farther than this outside an edge's bounding box on some axis is never within
// ON_EDGE_EPSILON of the edge: the edge point nearest to it lies in the box (up to rounding).
constexpr float EDGE_BOX_MARGIN = 2.0f;
// Cells are 128 units (a shift of 7) and the grid starts at -MAX_WORLD_COORD.
constexpr int CELL_SHIFT = 7;
constexpr int GRID_OFFSET = static_cast<int>(MAX_WORLD_COORD);
static_assert(VERTEX_HASH_SIZE << CELL_SHIFT == 2 * GRID_OFFSET);

int32_t vertex_cells[VERTEX_HASH_SIZE * VERTEX_HASH_SIZE];
int32_t vertex_cell_next[MAX_MAP_VERTS];
int32_t edge_candidates[MAX_MAP_VERTS];
int32_t edge_candidate_count = 0;
Vec3 edge_origin;
Vec3 edge_direction;

// Edges by (start, end), each list in increasing edge index, so that the first match of a
// lookup is the one a scan of the whole table from first_model_edge would find.
std::unordered_map<uint32_t, std::vector<int32_t>> edge_index;
int32_t indexed_edge_count = 1;  // edges below this are in edge_index (edge 0 is reserved)

uint32_t EdgeKey(int start, int end) {
    return (static_cast<uint32_t>(start) << 16) | static_cast<uint32_t>(end & 0xffff);
}

// Cell coordinate of one coordinate value; INT32 limits stand for values far outside the grid.
int CellCoordinate(float v) {
    double shifted = static_cast<double>(v) + 0.5;
    if (!(shifted > -2147483648.0 + GRID_OFFSET)) {  // also catches NaN
        return -1;
    }
    if (shifted >= 2147483647.0 - GRID_OFFSET) {
        return VERTEX_HASH_SIZE;
    }
    int c = static_cast<int>(shifted);  // truncation towards zero
    return (c + GRID_OFFSET) >> CELL_SHIFT;
}

int ClampCell(int c) {
    if (c < 0) {
        return 0;
    }
    if (c >= VERTEX_HASH_SIZE) {
        return VERTEX_HASH_SIZE - 1;
    }
    return c;
}

Vec3 VertexPosition(int v) {
    const DiskVertex& vertex = compiled_map.vertexes[v];
    return Vec3{vertex.point[0], vertex.point[1], vertex.point[2]};
}

void StoreVertex(int index, const Vec3& point) {
    compiled_map.vertexes[index].point[0] = point.x;
    compiled_map.vertexes[index].point[1] = point.y;
    compiled_map.vertexes[index].point[2] = point.z;
}

bool WithinWeld(const Vec3& a, const Vec3& b) {
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(static_cast<double>(a[k]) - static_cast<double>(b[k])) < WELD_EPSILON)) {
            return false;
        }
    }
    return true;
}

void PushFace(TreeNode* node, Face* f) {
    f->next = node->faces;
    node->faces = f;
}

// Faces of every node in pre-order (a node's faces, then child 0's subtree, then child 1's),
// with an explicit stack because trees of real maps can be deep.
template <typename Visit>
void ForEachNodeFace(TreeNode* head, Visit visit) {
    std::vector<TreeNode*> stack;
    stack.push_back(head);
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        if (node->planenum == -1) {
            continue;
        }
        for (Face* f = node->faces; f != nullptr; f = f->next) {
            visit(node, f);
        }
        stack.push_back(node->children[1]);
        stack.push_back(node->children[0]);
    }
}

void ClearEdgeIndex() {
    edge_index.clear();
    indexed_edge_count = 1;
}

// Brings the index up to date with the edge table: a table that shrank was started anew, and
// edges added by other code have no face and are never shared.
void SyncEdgeIndex() {
    if (compiled_map.numedges < indexed_edge_count) {
        ClearEdgeIndex();
    }
    for (int i = indexed_edge_count; i < compiled_map.numedges; ++i) {
        edge_faces[i][0] = nullptr;
        edge_faces[i][1] = nullptr;
        edge_index[EdgeKey(compiled_map.edges[i].vertices[0], compiled_map.edges[i].vertices[1])]
            .push_back(i);
    }
    if (compiled_map.numedges > indexed_edge_count) {
        indexed_edge_count = compiled_map.numedges;
    }
}

// The edge b→a that f may share, or 0.
int FindSharedEdge(int a, int b, const Face* f, int first_model_edge) {
    auto found = edge_index.find(EdgeKey(b, a));
    if (found == edge_index.end()) {
        return 0;
    }
    std::vector<int32_t>& list = found->second;
    for (size_t k = 0; k < list.size(); ++k) {
        int i = list[k];
        if (i < first_model_edge || i >= compiled_map.numedges) {
            continue;
        }
        if (compiled_map.edges[i].vertices[0] != b || compiled_map.edges[i].vertices[1] != a) {
            continue;
        }
        const Face* maker = edge_faces[i][0];
        if (edge_faces[i][1] != nullptr || maker == nullptr || maker->contents != f->contents) {
            continue;
        }
        // A shared edge is never shared again, so it leaves the list.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        return i;
    }
    return 0;
}

// Drops the candidates that cannot lie on the edge a-b, keeping the order of the others. The
// cells of an edge hold every vertex above and below it, and each split rescans the rest, so
// the exact test would otherwise run many times on vertices far from the edge.
void KeepCandidatesNearEdge(const Vec3& a, const Vec3& b) {
    Vec3 lo;
    Vec3 hi;
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(a[k], b[k]) - EDGE_BOX_MARGIN;
        hi[k] = std::max(a[k], b[k]) + EDGE_BOX_MARGIN;
    }
    int kept = 0;
    for (int i = 0; i < edge_candidate_count; ++i) {
        const Vec3 v = VertexPosition(edge_candidates[i]);
        if (v.x >= lo.x && v.x <= hi.x && v.y >= lo.y && v.y <= hi.y && v.z >= lo.z &&
            v.z <= hi.z) {
            edge_candidates[kept++] = edge_candidates[i];
        }
    }
    edge_candidate_count = kept;
}

// Drops the candidates that are corners of f or already in its new ring. A vertex near a corner
// lies within ON_EDGE_EPSILON of both edges there, and a corner of a face folded nearly flat by
// welding lies on another of its own edges; a second visit would make the ring fold back over
// itself, so each vertex enters the ring once.
void DropVerticesOfRing(const Face* f) {
    const int32_t* corners = f->vertices;
    const int32_t* corners_end = f->vertices + f->vertex_count;
    const int32_t* ring_begin = ring_vertices;
    const int32_t* ring_end = ring_vertices + ring_vertex_count;
    int kept = 0;
    for (int i = 0; i < edge_candidate_count; ++i) {
        const int32_t v = edge_candidates[i];
        if (std::find(corners, corners_end, v) == corners_end &&
            std::find(ring_begin, ring_end, v) == ring_end) {
            edge_candidates[kept++] = v;
        }
    }
    edge_candidate_count = kept;
}

// Twice the area the ring of f encloses (the length of the sum of the corner cross products).
double TwiceRingArea(const Face* f) {
    double sum[3] = {0, 0, 0};
    const int n = f->vertex_count;
    for (int i = 0; i < n; ++i) {
        const float* a = compiled_map.vertexes[f->vertices[i]].point;
        const float* b = compiled_map.vertexes[f->vertices[(i + 1) % n]].point;
        sum[0] += static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1];
        sum[1] += static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2];
        sum[2] += static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
    }
    return std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
}

// Appends a welded corner to the ring unless it repeats the one before: two corners that welded
// together leave an edge of zero length. The wrap from the last entry to the first is left to
// the caller.
void AppendRingCorner(int v) {
    if (ring_vertex_count > 0 && ring_vertices[ring_vertex_count - 1] == v) {
        ++c_degenerate_edges;
        return;
    }
    ring_vertices[ring_vertex_count++] = v;
}

// Coordinates within SNAP_EPSILON of a whole number become that number.
Vec3 SnapPoint(const Vec3& point) {
    Vec3 snapped = point;
    for (int k = 0; k < 3; ++k) {
        float rounded = RoundToNearest(snapped[k]);
        if (std::fabs(static_cast<double>(snapped[k]) - static_cast<double>(rounded)) <
            SNAP_EPSILON) {
            snapped[k] = rounded;
        }
    }
    return snapped;
}

bool InVertexGrid(const Vec3& point) {
    int x = CellCoordinate(point.x);
    int y = CellCoordinate(point.y);
    return x >= 0 && x < VERTEX_HASH_SIZE && y >= 0 && y < VERTEX_HASH_SIZE;
}

// The stop that follows names only the grid; this says which face and where, so that the map
// maker can find the brush.
void ReportCornerOutsideGrid(const Face* f, const Vec3& point) {
    const DiskTexinfo* tex = FaceTexinfo(compiled_map, f);
    const char* texture = tex != nullptr ? tex->texture_name : "(none)";
    std::printf(
        "A face with texture %.32s has a corner at (%g %g %g), outside the vertex grid: "
        "face corners need x and y from -4096 to 4095\n",
        texture, static_cast<double>(point.x), static_cast<double>(point.y),
        static_cast<double>(point.z));
}

// WeldVertex after the snapping.
int WeldSnappedPoint(const Vec3& snapped) {
    ++c_requested_verts;
    int h = HashVec(snapped);
    for (int v = vertex_cells[h]; v != 0; v = vertex_cell_next[v]) {
        if (WithinWeld(VertexPosition(v), snapped)) {
            return v;
        }
    }
    if (compiled_map.numvertexes == MAX_MAP_VERTS) {
        StopAtTableLimit("numvertexes == MAX_MAP_VERTS", MAX_MAP_VERTS, "vertices");
    }
    ++c_unique_verts;
    int index = compiled_map.numvertexes;
    StoreVertex(index, snapped);
    vertex_cell_next[index] = vertex_cells[h];
    vertex_cells[h] = index;
    ++compiled_map.numvertexes;
    return index;
}

}  // namespace

int HashVec(const Vec3& point) {
    if (!InVertexGrid(point)) {
        FatalError("HashVec: point outside valid range");
    }
    return VERTEX_HASH_SIZE * CellCoordinate(point.y) + CellCoordinate(point.x);
}

int WeldVertex(const Vec3& point) {
    return WeldSnappedPoint(SnapPoint(point));
}

// Fills the edge candidates with the vertices of the cells between the two points.
static void GatherEdgeCellVertices(const Vec3& a, const Vec3& b) {
    int x1 = CellCoordinate(a.x);
    int y1 = CellCoordinate(a.y);
    int x2 = CellCoordinate(b.x);
    int y2 = CellCoordinate(b.y);
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    // Cells outside the grid hold no vertex; clamping keeps the walk inside the table.
    x1 = ClampCell(x1);
    x2 = ClampCell(x2);
    y1 = ClampCell(y1);
    y2 = ClampCell(y2);
    edge_candidate_count = 0;
    for (int x = x1; x <= x2; ++x) {
        for (int y = y1; y <= y2; ++y) {
            for (int v = vertex_cells[VERTEX_HASH_SIZE * y + x]; v != 0; v = vertex_cell_next[v]) {
                edge_candidates[edge_candidate_count++] = v;
            }
        }
    }
}

// The recursion depth is bounded by MAX_SUPERVERTS: every call that does not split appends one
// ring entry (only the outermost call can be degenerate), and the ring is limited.
static void SplitEdgeAtVertices_r(float start, float end, int p1, int p2, int first) {
    if (p1 == p2) {
        ++c_degenerate_edges;
        return;
    }
    for (int k = first; k < edge_candidate_count; ++k) {
        int j = edge_candidates[k];
        if (j == p1 || j == p2) {
            continue;
        }
        Vec3 delta;
        Vec3Subtract(VertexPosition(j), edge_origin, delta);
        float d = Vec3Dot(delta, edge_direction);
        if (!(start < d && d < end)) {
            continue;
        }
        Vec3 nearest;
        Vec3MulAdd(edge_origin, d, edge_direction, nearest);
        Vec3Subtract(VertexPosition(j), nearest, delta);
        if (Vec3Length(delta) > ON_EDGE_EPSILON) {
            continue;
        }
        ++c_tjunction_edges;
        SplitEdgeAtVertices_r(start, d, p1, j, k + 1);
        SplitEdgeAtVertices_r(d, end, j, p2, k + 1);
        return;
    }
    if (ring_vertex_count == MAX_SUPERVERTS) {
        FatalError("MAX_SUPERVERTS");
    }
    ring_vertices[ring_vertex_count++] = p1;
}

void AssignFaceVertices(TreeNode* node, Face* f, int base) {
    const int n = ring_vertex_count;
    int remaining = n;
    while (remaining > MAX_FACE_VERTS) {
        ++c_tjunction_faces;
        Face* fan = CloneFace(f);
        f->pieces[0] = fan;
        PushFace(node, fan);
        fan->vertex_count = MAX_FACE_VERTS;
        for (int i = 0; i < MAX_FACE_VERTS; ++i) {
            fan->vertices[i] = ring_vertices[(base + i) % n];
        }
        Face* rest = CloneFace(f);
        f->pieces[1] = rest;
        PushFace(node, rest);
        // The rest keeps the fan's last and first vertex.
        base = (base + MAX_FACE_VERTS - 1) % n;
        remaining -= MAX_FACE_VERTS - 2;
        f = rest;
    }
    f->vertex_count = remaining;
    for (int i = 0; i < remaining; ++i) {
        f->vertices[i] = ring_vertices[(base + i) % n];
    }
}

static void WeldFaceVertices(TreeNode* node, Face* f) {
    if (!IsFinalFace(f) || f->winding == nullptr) {
        return;
    }
    const Winding* w = f->winding;
    // The ring holds one entry per point; a longer polygon is refused before it is written.
    if (w->numpoints > MAX_SUPERVERTS) {
        FatalError("MAX_SUPERVERTS");
    }
    ring_vertex_count = 0;
    for (int i = 0; i < w->numpoints; ++i) {
        if (compile_settings.no_vertex_weld) {
            if (compiled_map.numvertexes == MAX_MAP_VERTS) {
                StopAtTableLimit("MAX_MAP_VERTS", MAX_MAP_VERTS, "vertices");
            }
            StoreVertex(compiled_map.numvertexes, w->p[i]);
            AppendRingCorner(compiled_map.numvertexes);
            ++compiled_map.numvertexes;
            ++c_unique_verts;
            ++c_requested_verts;
        } else {
            Vec3 snapped = SnapPoint(w->p[i]);
            if (!InVertexGrid(snapped)) {
                ReportCornerOutsideGrid(f, w->p[i]);
            }
            AppendRingCorner(WeldSnappedPoint(snapped));
        }
    }
    while (ring_vertex_count > 1 && ring_vertices[ring_vertex_count - 1] == ring_vertices[0]) {
        --ring_vertex_count;
        ++c_degenerate_edges;
    }
    AssignFaceVertices(node, f, 0);
}

static void WeldVertices(TreeNode* node) {
    ForEachNodeFace(node, [](TreeNode* holder, Face* f) { WeldFaceVertices(holder, f); });
}

void RepairFaceEdges(TreeNode* node, Face* f) {
    if (!IsFinalFace(f)) {
        return;
    }
    int start[MAX_FACE_VERTS];
    int count[MAX_FACE_VERTS];
    const int n = f->vertex_count;
    ring_vertex_count = 0;
    for (int i = 0; i < n; ++i) {
        int p1 = f->vertices[i];
        int p2 = f->vertices[(i + 1) % n];
        edge_origin = VertexPosition(p1);
        Vec3 end_point = VertexPosition(p2);
        GatherEdgeCellVertices(edge_origin, end_point);
        KeepCandidatesNearEdge(edge_origin, end_point);
        DropVerticesOfRing(f);
        Vec3Subtract(end_point, edge_origin, edge_direction);
        float len = Vec3Normalize(edge_direction, edge_direction);
        start[i] = ring_vertex_count;
        SplitEdgeAtVertices_r(0.0f, len, p1, p2, 0);
        count[i] = ring_vertex_count - start[i];
    }
    if (ring_vertex_count < 3) {
        f->vertex_count = 0;
        ++c_degenerate_faces;
        return;
    }
    // Start at a corner of the face's own outline whose two edges received nothing, so that the
    // fan cuts of a long ring begin at a true corner.
    int base = -1;
    for (int i = 0; i < n; ++i) {
        if (count[i] == 1 && count[(i + n - 1) % n] == 1) {
            base = start[i];
            break;
        }
    }
    if (base < 0) {
        f->bad_start = 1;
        ++c_bad_start_verts;
        base = 0;
    }
    AssignFaceVertices(node, f, base);
}

static void RepairEdges(TreeNode* node) {
    ForEachNodeFace(node, [](TreeNode* holder, Face* f) { RepairFaceEdges(holder, f); });
}

// A final face whose ring encloses no area (its corners welded onto one line) gets no vertices,
// so it is not written; counted in c_faces_without_area.
static void DropFaceWithoutArea(Face* f) {
    if (!IsFinalFace(f) || f->vertex_count < 3) {
        return;
    }
    if (TwiceRingArea(f) < 2 * MIN_FACE_AREA) {
        f->vertex_count = 0;
        ++c_faces_without_area;
    }
}

void RepairTJunctions(TreeNode* head_node) {
    VerbosePrint("---- snap verts ----\n");
    std::memset(vertex_cells, 0, sizeof(vertex_cells));
    c_requested_verts = 0;
    c_unique_verts = 0;
    c_tjunction_faces = 0;
    // Welding drops the edges whose two ends became one vertex.
    c_degenerate_edges = 0;
    WeldVertices(head_node);
    VerbosePrint("%i unique from %i\n", c_unique_verts, c_requested_verts);
    VerbosePrint("---- tjunc ----\n");
    c_edge_lookups = 0;
    c_degenerate_faces = 0;
    c_tjunction_edges = 0;
    c_faces_without_area = 0;
    if (!compile_settings.no_tjunction_repair) {
        RepairEdges(head_node);
    }
    // With or without the repair, a ring whose corners welded onto one line is not written.
    ForEachNodeFace(head_node, [](TreeNode*, Face* f) { DropFaceWithoutArea(f); });
    VerbosePrint("%5i edges degenerated\n", c_degenerate_edges);
    VerbosePrint("%5i faces degenerated\n", c_degenerate_faces);
    VerbosePrint("%5i faces without area\n", c_faces_without_area);
    VerbosePrint("%5i edges added by tjunctions\n", c_tjunction_edges);
    VerbosePrint("%5i faces added by tjunctions\n", c_tjunction_faces);
    VerbosePrint("%5i bad start verts\n", c_bad_start_verts);
}

int FindOrAddEdge(int a, int b, Face* f, int first_model_edge) {
    ++c_edge_lookups;
    SyncEdgeIndex();
    if (!compile_settings.no_edge_sharing) {
        int shared = FindSharedEdge(a, b, f, first_model_edge);
        if (shared != 0) {
            edge_faces[shared][1] = f;
            return -shared;
        }
    }
    if (compiled_map.numedges == MAX_MAP_EDGES) {
        StopAtTableLimit("numedges == MAX_MAP_EDGES", MAX_MAP_EDGES, "edges");
    }
    int index = compiled_map.numedges;
    compiled_map.edges[index].vertices[0] = static_cast<uint16_t>(a);
    compiled_map.edges[index].vertices[1] = static_cast<uint16_t>(b);
    edge_faces[index][0] = f;
    edge_faces[index][1] = nullptr;
    edge_index[EdgeKey(a, b)].push_back(index);
    ++compiled_map.numedges;
    indexed_edge_count = compiled_map.numedges;
    return index;
}

void ResetTJunctions() {
    c_requested_verts = 0;
    c_unique_verts = 0;
    c_degenerate_edges = 0;
    c_degenerate_faces = 0;
    c_faces_without_area = 0;
    c_tjunction_edges = 0;
    c_tjunction_faces = 0;
    c_bad_start_verts = 0;
    c_edge_lookups = 0;
    ring_vertex_count = 0;
    edge_candidate_count = 0;
    std::memset(vertex_cells, 0, sizeof(vertex_cells));
    std::memset(vertex_cell_next, 0, sizeof(vertex_cell_next));
    std::memset(edge_faces, 0, sizeof(edge_faces));
    ClearEdgeIndex();
}
