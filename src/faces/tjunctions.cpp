// Vertex welding through a 64 × 64 grid of 128-unit cells, T-junction repair along face edges,
// fan cuts of long vertex rings, and the shared edge records the emitter asks for.
#include "faces/tjunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "faces/cell_weld.h"
#include "faces/faces.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"

namespace {

constexpr double SNAP_EPSILON = 0.01;
constexpr double ON_EDGE_EPSILON = 0.5;
// A ring enclosing less than this (square units) is a sliver whose corners welded onto one line.
constexpr double MIN_FACE_AREA = 0.01;

Vec3 VertexPosition(const CompiledMap& map, int v) {
    const DiskVertex& vertex = map.vertexes[v];
    return Vec3{vertex.point[0], vertex.point[1], vertex.point[2]};
}

void StoreVertex(CompiledMap& map, int index, const Vec3& point) {
    map.vertexes[index].point[0] = point.x;
    map.vertexes[index].point[1] = point.y;
    map.vertexes[index].point[2] = point.z;
}

void PushFace(TreeNode* node, Face* f) {
    f->next = node->faces;
    node->faces = f;
}

// Drops the candidates that are corners of f or already in its new ring. A vertex near a corner
// lies within ON_EDGE_EPSILON of both edges there, and a corner of a face folded nearly flat by
// welding lies on another of its own edges; a second visit would make the ring fold back over
// itself, so each vertex enters the ring once.
void DropVerticesOfRing(RingWork& work, const Face* f) {
    const int32_t* corners = f->vertices;
    const int32_t* corners_end = f->vertices + f->vertex_count;
    const int32_t* ring_begin = work.ring_vertices;
    const int32_t* ring_end = work.ring_vertices + work.ring_vertex_count;
    std::vector<int32_t>& candidates = work.edge_candidates;
    size_t kept = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int32_t v = candidates[i];
        if (std::find(corners, corners_end, v) == corners_end &&
            std::find(ring_begin, ring_end, v) == ring_end) {
            candidates[kept++] = v;
        }
    }
    candidates.resize(kept);
}

// Twice the area the ring of f encloses (the length of the sum of the corner cross products).
double TwiceRingArea(const CompiledMap& map, const Face* f) {
    double sum[3] = {0, 0, 0};
    const int n = f->vertex_count;
    for (int i = 0; i < n; ++i) {
        const float* a = map.vertexes[f->vertices[i]].point;
        const float* b = map.vertexes[f->vertices[(i + 1) % n]].point;
        sum[0] += static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1];
        sum[1] += static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2];
        sum[2] += static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
    }
    return std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
}

// Appends a welded corner to the ring unless it repeats the one before: two corners that welded
// together leave an edge of zero length. The wrap from the last entry to the first is left to
// the caller.
void AppendRingCorner(RingWork& work, int v) {
    if (work.ring_vertex_count > 0 && work.ring_vertices[work.ring_vertex_count - 1] == v) {
        ++work.stats.degenerate_edges;
        return;
    }
    work.ring_vertices[work.ring_vertex_count++] = v;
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

// The stop that follows names only the grid; this says which face and where, so that the map
// maker can find the brush.
void ReportCornerOutsideGrid(const CompiledMap& map, const Face* f, const Vec3& point) {
    const DiskTexinfo* tex = FaceTexinfo(map, f);
    const char* texture = tex != nullptr ? tex->texture_name : "(none)";
    std::printf(
        "A face with texture %.32s has a corner at (%g %g %g), outside the vertex grid: "
        "face corners need x and y from -4096 to 4095\n",
        texture, static_cast<double>(point.x), static_cast<double>(point.y),
        static_cast<double>(point.z));
}

[[noreturn]] void StopOutsideGrid() {
    FatalError("HashVec: point outside valid range");
}

// A new vertex at the snapped point of a welded corner, in grid cell cell.
int32_t NewWeldedVertex(TJunctionWork& work, const Vec3& snapped, int cell) {
    CompiledMap& map = work.map;
    if (map.numvertexes == MAX_MAP_VERTS) {
        StopAtTableLimit("numvertexes == MAX_MAP_VERTS", MAX_MAP_VERTS, "vertices");
    }
    ++work.stats.unique_verts;
    const int32_t index = map.numvertexes;
    StoreVertex(map, index, snapped);
    work.welded.push_back(WeldedVertex{snapped, index, cell});
    ++map.numvertexes;
    return index;
}

// WeldVertex after the snapping.
int WeldSnappedPoint(TJunctionWork& work, const Vec3& snapped) {
    ++work.stats.requested_verts;
    const int h = HashVec(snapped);
    // The vertices the corners of the faces made.
    const std::vector<WeldedVertex>& welded = work.welded;
    for (size_t k = work.weld_index.Entries().size(); k < welded.size(); ++k) {
        work.weld_index.Add(welded[k].cell, welded[k].vertex, welded[k].point);
    }
    if (int v = work.weld_index.Find(h, snapped); v != 0) {
        return v;
    }
    const int32_t index = NewWeldedVertex(work, snapped, h);
    work.weld_index.Add(h, index, snapped);
    return index;
}

}  // namespace

int HashVec(const Vec3& point) {
    if (!InVertexGrid(point)) {
        StopOutsideGrid();
    }
    return GridCell(point);
}

TJunctionOptions TJunctionOptionsFrom(const CompileSettings& settings) {
    TJunctionOptions options;
    options.no_vertex_weld = settings.no_vertex_weld != 0;
    options.no_tjunction_repair = settings.no_tjunction_repair != 0;
    return options;
}

TJunctionWork::TJunctionWork(CompiledMap& map_, const TJunctionOptions& options_,
                             TJunctionStats& stats_)
    : map(map_), options(options_), stats(stats_), ring(map_, edge_index, stats_) {}

RingWork::RingWork(const CompiledMap& map_, const EdgeIndex& edges_, TJunctionStats& stats_)
    : map(map_), edges(edges_), stats(stats_) {}

int WeldVertex(TJunctionWork& work, const Vec3& point) {
    return WeldSnappedPoint(work, SnapPoint(point));
}

namespace {

// Nodes per work item: enough faces to outweigh handing the item out, and few enough for the
// items of a large tree to spread over every thread.
constexpr size_t NODES_PER_ITEM = 256;
// Items of the weld's cells: enough for the cells' uneven share of the corners to spread over
// every thread, each with corners enough to outweigh handing it out (the few corners of a
// submodel are one item and weld on the calling thread).
constexpr int32_t MAX_CELL_WELD_ITEMS = 64;
constexpr size_t CORNERS_PER_CELL_WELD_ITEM = 1024;

int32_t CellWeldItemCount(size_t corner_count) {
    return static_cast<int32_t>(
        std::clamp<size_t>(corner_count / CORNERS_PER_CELL_WELD_ITEM, 1, MAX_CELL_WELD_ITEMS));
}

int32_t NodeItemCount(size_t node_count) {
    return static_cast<int32_t>((node_count + NODES_PER_ITEM - 1) / NODES_PER_ITEM);
}

// The nodes of one work item, as a range of the node list.
struct ItemNodes {
    size_t first;
    size_t end;
};

ItemNodes NodesOfItem(int32_t item, size_t node_count) {
    const size_t first = static_cast<size_t>(item) * NODES_PER_ITEM;
    return ItemNodes{first, std::min(first + NODES_PER_ITEM, node_count)};
}

// The item function of the run in progress, set by RunNodeItems for its length only.
const std::function<void(int32_t)>* running_item = nullptr;

void RunItemOfPass(int32_t item) {
    (*running_item)(item);
}

// Runs run_item over the items, on the threads when there are several (a small tree, such as a
// submodel's, is one item and runs here). The items must be independent. Returns the number of
// threads the run used.
int RunItemsOnce(int32_t item_count, const std::function<void(int32_t)>& run_item) {
    if (item_count <= 1 || thread_count <= 1) {
        for (int32_t item = 0; item < item_count; ++item) {
            run_item(item);
        }
        return 1;
    }
    const RunPointerScope<const std::function<void(int32_t)>> scope(running_item, &run_item);
    RunWorkItems(item_count, 0, RunItemOfPass);
    return std::min(thread_count, item_count);
}

// RunItemsOnce, its time added to the work's parallel seconds at every thread count (what would
// spread over threads is not the serial part, even when one thread runs it).
int RunNodeItems(TJunctionWork& work, int32_t item_count,
                 const std::function<void(int32_t)>& run_item) {
    const double start = StageClockSeconds();
    const int threads = RunItemsOnce(item_count, run_item);
    work.parallel_seconds += StageClockSeconds() - start;
    return threads;
}

void AddCounts(TJunctionStats& into, const TJunctionStats& from) {
    into.requested_verts += from.requested_verts;
    into.unique_verts += from.unique_verts;
    into.degenerate_edges += from.degenerate_edges;
    into.degenerate_faces += from.degenerate_faces;
    into.faces_without_area += from.faces_without_area;
    into.tjunction_edges += from.tjunction_edges;
    into.tjunction_faces += from.tjunction_faces;
    into.bad_start_verts += from.bad_start_verts;
}

// Leaves the elements of a resize uninitialised: the arrays of the corners are filled by the
// worker threads, which so also take the first touch of their memory, instead of the caller
// clearing it first.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U>
    explicit DefaultInitAllocator(const DefaultInitAllocator<U>& /*other*/) noexcept {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using FilledLater = std::vector<T, DefaultInitAllocator<T>>;

// The corners of the final faces of the nodes, copied in visiting order so that the weld, whose
// vertex numbers follow that order, reads them from one array instead of from faces spread over
// the memory. The items first count, then fill the arrays the caller made: memory a worker
// thread allocates stays with its thread's heap when it is freed, out of reach of later stages.
struct GatheredCorners {
    struct FaceCorners {
        TreeNode* node;
        Face* face;
        int32_t count;  // the winding's points; above MAX_SUPERVERTS none are copied
        size_t first;   // its first point in points
    };
    FilledLater<FaceCorners> faces;
    // When the corners are welded, snapped, but for those outside the vertex grid, kept as given
    // for the report of the one that stops the run.
    FilledLater<Vec3> points;
    FilledLater<int32_t> cells;  // when welded: per point its grid cell, or OUTSIDE_VERTEX_GRID
    // Per item: its first face and its first point, one more entry for the ends.
    std::vector<size_t> item_faces;
    std::vector<size_t> item_points;
    // Per item its faces with more points than a ring holds, which stop the weld.
    std::vector<int32_t> item_long_faces;
};

// The faces the weld takes from a node.
bool HasCorners(const Face* f) {
    return IsFinalFace(f) && f->winding != nullptr;
}

// Points copied for a winding of count points.
size_t CopiedPoints(int32_t count) {
    return count <= MAX_SUPERVERTS ? static_cast<size_t>(count) : 0;
}

void CountCorners(const std::vector<TreeNode*>& nodes, int32_t item, GatheredCorners& out) {
    const ItemNodes range = NodesOfItem(item, nodes.size());
    size_t faces = 0;
    size_t points = 0;
    int32_t long_faces = 0;
    for (size_t i = range.first; i < range.end; ++i) {
        for (const Face* f = nodes[i]->faces; f != nullptr; f = f->next) {
            if (HasCorners(f)) {
                ++faces;
                points += CopiedPoints(f->winding->numpoints);
                long_faces += f->winding->numpoints > MAX_SUPERVERTS ? 1 : 0;
            }
        }
    }
    out.item_faces[static_cast<size_t>(item) + 1] = faces;
    out.item_points[static_cast<size_t>(item) + 1] = points;
    out.item_long_faces[static_cast<size_t>(item)] = long_faces;
}

// Snaps the points first..end and finds their cells, for the weld.
void SnapCorners(GatheredCorners& out, size_t first, size_t end) {
    for (size_t k = first; k < end; ++k) {
        const Vec3 snapped = SnapPoint(out.points[k]);
        if (!InVertexGrid(snapped)) {
            out.cells[k] = OUTSIDE_VERTEX_GRID;
            continue;
        }
        out.points[k] = snapped;
        out.cells[k] = GridCell(snapped);
    }
}

// Copies the corners of the item's faces, snapped when out has room for their cells.
void CopyCorners(const std::vector<TreeNode*>& nodes, int32_t item, GatheredCorners& out) {
    const ItemNodes range = NodesOfItem(item, nodes.size());
    size_t face = out.item_faces[static_cast<size_t>(item)];
    size_t point = out.item_points[static_cast<size_t>(item)];
    for (size_t i = range.first; i < range.end; ++i) {
        for (Face* f = nodes[i]->faces; f != nullptr; f = f->next) {
            if (!HasCorners(f)) {
                continue;
            }
            const Winding* w = f->winding;
            out.faces[face++] = {nodes[i], f, w->numpoints, point};
            const size_t copied = CopiedPoints(w->numpoints);
            std::copy(w->p, w->p + copied, out.points.begin() + static_cast<std::ptrdiff_t>(point));
            if (!out.cells.empty()) {
                SnapCorners(out, point, point + copied);
            }
            point += copied;
        }
    }
}

}  // namespace

// The recursion depth is bounded by MAX_SUPERVERTS: every call that does not split appends one
// ring entry (only the outermost call can be degenerate), and the ring is limited.
static void SplitEdgeAtVertices_r(RingWork& work, float start, float end, int p1, int p2,
                                  int first) {
    if (p1 == p2) {
        ++work.stats.degenerate_edges;
        return;
    }
    const int candidate_count = static_cast<int>(work.edge_candidates.size());
    for (int k = first; k < candidate_count; ++k) {
        int j = work.edge_candidates[k];
        if (j == p1 || j == p2) {
            continue;
        }
        const Vec3 position = VertexPosition(work.map, j);
        Vec3 delta;
        Vec3Subtract(position, work.edge_origin, delta);
        float d = Vec3Dot(delta, work.edge_direction);
        if (!(start < d && d < end)) {
            continue;
        }
        Vec3 nearest;
        Vec3MulAdd(work.edge_origin, d, work.edge_direction, nearest);
        Vec3Subtract(position, nearest, delta);
        if (Vec3Length(delta) > ON_EDGE_EPSILON) {
            continue;
        }
        ++work.stats.tjunction_edges;
        SplitEdgeAtVertices_r(work, start, d, p1, j, k + 1);
        SplitEdgeAtVertices_r(work, d, end, j, p2, k + 1);
        return;
    }
    if (work.ring_vertex_count == MAX_SUPERVERTS) {
        FatalError("MAX_SUPERVERTS");
    }
    work.ring_vertices[work.ring_vertex_count++] = p1;
}

void AssignFaceVertices(RingWork& work, TreeNode* node, Face* f, int base) {
    const int32_t* ring = work.ring_vertices;
    const int n = work.ring_vertex_count;
    int remaining = n;
    while (remaining > MAX_FACE_VERTS) {
        ++work.stats.tjunction_faces;
        Face* fan = CloneFace(f);
        f->pieces[0] = fan;
        PushFace(node, fan);
        fan->vertex_count = MAX_FACE_VERTS;
        for (int i = 0; i < MAX_FACE_VERTS; ++i) {
            fan->vertices[i] = ring[(base + i) % n];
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
        f->vertices[i] = ring[(base + i) % n];
    }
}

// The ring holds one entry per point; a longer polygon is refused before it is written.
static void CheckRingLimit(const GatheredCorners::FaceCorners& face) {
    if (face.count > MAX_SUPERVERTS) {
        FatalError("MAX_SUPERVERTS");
    }
}

// Gives every gathered corner a vertex of its own, in the order one thread meets them.
static void NumberCornersWithoutWeld(TJunctionWork& work, const GatheredCorners& gathered,
                                     FilledLater<int32_t>& corner_vertices) {
    CompiledMap& map = work.map;
    for (const GatheredCorners::FaceCorners& face : gathered.faces) {
        CheckRingLimit(face);
        for (size_t k = face.first; k < face.first + static_cast<size_t>(face.count); ++k) {
            if (map.numvertexes == MAX_MAP_VERTS) {
                StopAtTableLimit("MAX_MAP_VERTS", MAX_MAP_VERTS, "vertices");
            }
            StoreVertex(map, map.numvertexes, gathered.points[k]);
            corner_vertices[k] = map.numvertexes;
            ++map.numvertexes;
            ++work.stats.unique_verts;
            ++work.stats.requested_verts;
        }
    }
}

// Numbers the welded vertex of every gathered corner in the order one thread meets them (the
// vertex numbers depend on that order), from what each corner welds to (weld_to, decided cell by
// cell); writes only the vertex table, the welded vertices, the weld counts and corner_vertices.
// The stops come at the corner where the weld of one corner after the other stops, with the
// counts it had there.
static void NumberWeldedCorners(TJunctionWork& work, const GatheredCorners& gathered,
                                const std::vector<int32_t>& weld_to,
                                FilledLater<int32_t>& corner_vertices) {
    CompiledMap& map = work.map;
    const int32_t requested_before = work.stats.requested_verts;
    // The corners are gathered in the order they are met, so corner k is the (k + 1)th request.
    auto count_requests_to = [&](size_t corner) {
        work.stats.requested_verts = requested_before + static_cast<int32_t>(corner);
    };
    for (const GatheredCorners::FaceCorners& face : gathered.faces) {
        if (face.count > MAX_SUPERVERTS) {
            count_requests_to(face.first);
        }
        CheckRingLimit(face);
        const size_t end = face.first + static_cast<size_t>(face.count);
        for (size_t k = face.first; k < end; ++k) {
            // A corner outside the grid welds to nothing, so only a new vertex can stop.
            if (const int32_t match = weld_to[k]; match != NEW_VERTEX) {
                corner_vertices[k] = corner_vertices[static_cast<size_t>(match)];
                continue;
            }
            const int32_t cell = gathered.cells[k];
            if (cell == OUTSIDE_VERTEX_GRID || map.numvertexes == MAX_MAP_VERTS) {
                count_requests_to(k + 1);
            }
            if (cell == OUTSIDE_VERTEX_GRID) {
                ReportCornerOutsideGrid(map, face.face, gathered.points[k]);
                StopOutsideGrid();
            }
            corner_vertices[k] = NewWeldedVertex(work, gathered.points[k], cell);
        }
    }
    count_requests_to(gathered.points.size());
}

// Where the numbering of the welded corners would stop: at a face with more points than a ring
// holds, at a corner outside the grid, or when the new vertices do not fit the table.
static bool WeldNumberingStops(const TJunctionWork& work, const GatheredCorners& gathered,
                               int32_t new_vertices) {
    if (MAX_MAP_VERTS - work.map.numvertexes < new_vertices) {
        return true;
    }
    if (std::any_of(gathered.item_long_faces.begin(), gathered.item_long_faces.end(),
                    [](int32_t n) { return n != 0; })) {
        return true;
    }
    return std::find(gathered.cells.begin(), gathered.cells.end(), OUTSIDE_VERTEX_GRID) !=
           gathered.cells.end();
}

// NumberWeldedCorners on the threads, for a weld that does not stop, for the corners that make a
// new vertex: each chunk of the corners numbers its own from where the earlier chunks' end (the
// counts per chunk come with the weld). The welded corners take the vertices of the corners they
// weld to (always one that made a vertex) when the faces get their rings.
static void NumberNewVerticesInChunks(TJunctionWork& work, const GatheredCorners& gathered,
                                      const std::vector<int32_t>& weld_to,
                                      const std::vector<int32_t>& chunk_new_vertices,
                                      FilledLater<int32_t>& corner_vertices) {
    const size_t corner_count = gathered.points.size();
    const auto chunk_count = static_cast<int32_t>(chunk_new_vertices.size());
    std::vector<int32_t> chunk_first(chunk_new_vertices.size() + 1, 0);
    std::partial_sum(chunk_new_vertices.begin(), chunk_new_vertices.end(), chunk_first.begin() + 1);
    CompiledMap& map = work.map;
    const int32_t first_vertex = map.numvertexes;
    const size_t first_welded = work.welded.size();
    work.welded.resize(first_welded + static_cast<size_t>(chunk_first.back()));
    RunNodeItems(work, chunk_count, [&](int32_t chunk) {
        const CornerRange range = ChunkCorners(corner_count, chunk, chunk_count);
        int32_t next = chunk_first[static_cast<size_t>(chunk)];
        for (size_t k = range.first; k < range.end; ++k) {
            if (weld_to[k] != NEW_VERTEX) {
                continue;
            }
            const int32_t vertex = first_vertex + next;
            StoreVertex(map, vertex, gathered.points[k]);
            work.welded[first_welded + static_cast<size_t>(next)] =
                WeldedVertex{gathered.points[k], vertex, gathered.cells[k]};
            corner_vertices[k] = vertex;
            ++next;
        }
    });
    map.numvertexes += chunk_first.back();
    work.stats.unique_verts += chunk_first.back();
    work.stats.requested_verts += static_cast<int32_t>(corner_count);
}

static void AssignRepairedRing(RingWork& work, TreeNode* node, Face* f, int base);

// Gives the face's welded corners the vertices of the corners they weld to. Reads only the
// vertices of corners that made one, which no face changes, and writes only the face's own.
static void TakeMatchedVertices(const std::vector<int32_t>& weld_to,
                                const GatheredCorners::FaceCorners& face,
                                FilledLater<int32_t>& corner_vertices) {
    for (size_t k = face.first; k < face.first + static_cast<size_t>(face.count); ++k) {
        if (const int32_t match = weld_to[k]; match != NEW_VERTEX) {
            corner_vertices[k] = corner_vertices[static_cast<size_t>(match)];
        }
    }
}

// Gives f the ring of its welded corners; two corners welded into one leave one entry.
static void RingOfWeldedCorners(RingWork& ring, TreeNode* node, Face* f, const int32_t* vertices,
                                int count) {
    ring.ring_vertex_count = 0;
    for (int i = 0; i < count; ++i) {
        AppendRingCorner(ring, vertices[i]);
    }
    while (ring.ring_vertex_count > 1 &&
           ring.ring_vertices[ring.ring_vertex_count - 1] == ring.ring_vertices[0]) {
        --ring.ring_vertex_count;
        ++ring.stats.degenerate_edges;
    }
    AssignRepairedRing(ring, node, f, 0);
}

// The counts of a run's items, added in item order, and the fan cuts they left, made in item
// order on the caller's thread (the cuts allocate faces and push them onto the nodes).
static void FinishItemRings(TJunctionWork& work, const std::vector<TJunctionStats>& item_stats,
                            std::vector<std::vector<PendingFanCut>>& item_cuts) {
    RingWork& ring = work.ring;
    for (size_t item = 0; item < item_stats.size(); ++item) {
        AddCounts(work.stats, item_stats[item]);
        for (PendingFanCut& cut : item_cuts[item]) {
            std::copy(cut.ring.begin(), cut.ring.end(), ring.ring_vertices);
            ring.ring_vertex_count = static_cast<int32_t>(cut.ring.size());
            AssignFaceVertices(ring, cut.node, cut.face, cut.base);
        }
    }
}

// Appends the nodes of the subtree at head that hold faces in pre-order (a node, then child 0's
// subtree, then child 1's), with an explicit stack because trees of real maps can be deep.
static void AppendNodesWithFaces(TreeNode* head, std::vector<TreeNode*>& nodes) {
    std::vector<TreeNode*> stack{head};
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        if (node->planenum == -1) {
            continue;
        }
        if (node->faces != nullptr) {
            nodes.push_back(node);
        }
        stack.push_back(node->children[1]);
        stack.push_back(node->children[0]);
    }
}

// The depth below which the walk of a tree is shared out: up to 2^8 subtrees, enough for the
// uneven sides of a tree to spread over every thread.
constexpr int NODE_WALK_SPLIT_DEPTH = 8;

// The top of a tree in pre-order down to NODE_WALK_SPLIT_DEPTH: each entry a node of the top
// that holds faces, or the head of a subtree below it, whose nodes come in its place.
struct TreeTop {
    std::vector<TreeNode*> entries;
    std::vector<char> is_subtree;  // per entry
};

static TreeTop WalkTreeTop(TreeNode* head) {
    TreeTop top;
    std::vector<std::pair<TreeNode*, int>> stack{{head, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->planenum == -1) {
            continue;
        }
        if (depth == NODE_WALK_SPLIT_DEPTH) {
            top.entries.push_back(node);
            top.is_subtree.push_back(1);
            continue;
        }
        if (node->faces != nullptr) {
            top.entries.push_back(node);
            top.is_subtree.push_back(0);
        }
        stack.emplace_back(node->children[1], depth + 1);
        stack.emplace_back(node->children[0], depth + 1);
    }
    return top;
}

// The nodes that hold faces in pre-order: the subtrees below the top of the tree are walked on
// the threads, each into a list of its own, and the lists joined here in order.
static std::vector<TreeNode*> NodesWithFaces(TJunctionWork& work, TreeNode* head) {
    const TreeTop top = WalkTreeTop(head);
    std::vector<size_t> subtrees;  // the entries that are subtrees
    for (size_t k = 0; k < top.entries.size(); ++k) {
        if (top.is_subtree[k] != 0) {
            subtrees.push_back(k);
        }
    }
    std::vector<std::vector<TreeNode*>> below(top.entries.size());
    RunNodeItems(work, static_cast<int32_t>(subtrees.size()), [&](int32_t item) {
        const size_t k = subtrees[static_cast<size_t>(item)];
        AppendNodesWithFaces(top.entries[k], below[k]);
    });
    std::vector<TreeNode*> nodes;
    for (size_t k = 0; k < top.entries.size(); ++k) {
        if (top.is_subtree[k] == 0) {
            nodes.push_back(top.entries[k]);
            continue;
        }
        nodes.insert(nodes.end(), below[k].begin(), below[k].end());
    }
    return nodes;
}

// The corners of the nodes' final faces, counted and copied on the threads (snapped, with their
// cells, when they are welded). Returns the threads used.
static int GatherCorners(TJunctionWork& work, const std::vector<TreeNode*>& nodes,
                         GatheredCorners& gathered) {
    const int32_t item_count = NodeItemCount(nodes.size());
    gathered.item_faces.assign(static_cast<size_t>(item_count) + 1, 0);
    gathered.item_points.assign(static_cast<size_t>(item_count) + 1, 0);
    gathered.item_long_faces.assign(static_cast<size_t>(item_count), 0);
    const int threads =
        RunNodeItems(work, item_count, [&](int32_t item) { CountCorners(nodes, item, gathered); });
    for (size_t item = 0; item < static_cast<size_t>(item_count); ++item) {
        gathered.item_faces[item + 1] += gathered.item_faces[item];
        gathered.item_points[item + 1] += gathered.item_points[item];
    }
    gathered.faces.resize(gathered.item_faces.back());
    gathered.points.resize(gathered.item_points.back());
    if (!work.options.no_vertex_weld) {
        gathered.cells.resize(gathered.points.size());
    }
    RunNodeItems(work, item_count, [&](int32_t item) { CopyCorners(nodes, item, gathered); });
    return threads;
}

// The vertex of every gathered corner that makes one (of every corner when the weld stops or
// there is none): each cell welded on the threads, the vertices numbered in corner order. Leaves
// in weld_to what each corner welds to, when the corners are welded. Returns the threads used.
static int WeldGatheredCorners(TJunctionWork& work, const GatheredCorners& gathered,
                               FilledLater<int32_t>& corner_vertices,
                               std::vector<int32_t>& weld_to) {
    if (work.options.no_vertex_weld) {
        NumberCornersWithoutWeld(work, gathered, corner_vertices);
        return 1;
    }
    const CellWeldRun run = [&](int32_t count, const std::function<void(int32_t)>& item) {
        RunNodeItems(work, count, item);
    };
    CellWeld cell_weld(gathered.cells, CellWeldItemCount(gathered.points.size()), run);
    const int threads = RunNodeItems(work, cell_weld.ItemCount(), [&](int32_t item) {
        cell_weld.WeldItem(item, gathered.points);
    });
    if (WeldNumberingStops(work, gathered, cell_weld.NewVertexCount())) {
        NumberWeldedCorners(work, gathered, cell_weld.WeldTo(), corner_vertices);
    } else {
        NumberNewVerticesInChunks(work, gathered, cell_weld.WeldTo(),
                                  cell_weld.ChunkNewVertexCounts(), corner_vertices);
    }
    weld_to = cell_weld.TakeWeldTo();
    return threads;
}

// The corners are gathered and welded cell by cell on the threads, numbered here in tree order,
// and the faces given their rings on the threads again. Returns the threads used.
static int WeldNodeFaces(TJunctionWork& work, const std::vector<TreeNode*>& nodes) {
    GatheredCorners gathered;
    int threads = GatherCorners(work, nodes, gathered);
    FilledLater<int32_t> corner_vertices(gathered.points.size());
    std::vector<int32_t> weld_to;
    threads = std::max(threads, WeldGatheredCorners(work, gathered, corner_vertices, weld_to));
    const int32_t item_count = NodeItemCount(nodes.size());
    std::vector<TJunctionStats> item_stats(static_cast<size_t>(item_count));
    std::vector<std::vector<PendingFanCut>> item_cuts(static_cast<size_t>(item_count));
    RunNodeItems(work, item_count, [&](int32_t item) {
        const size_t k = static_cast<size_t>(item);
        RingWork ring(work.map, work.edge_index, item_stats[k]);
        ring.pending_cuts = &item_cuts[k];
        for (size_t i = gathered.item_faces[k]; i < gathered.item_faces[k + 1]; ++i) {
            const GatheredCorners::FaceCorners& face = gathered.faces[i];
            if (!weld_to.empty()) {
                TakeMatchedVertices(weld_to, face, corner_vertices);
            }
            RingOfWeldedCorners(ring, face.node, face.face, corner_vertices.data() + face.first,
                                face.count);
        }
    });
    FinishItemRings(work, item_stats, item_cuts);
    return threads;
}

int WeldVertices(TJunctionWork& work, TreeNode* head_node) {
    return WeldNodeFaces(work, NodesWithFaces(work, head_node));
}

// The edge index of the vertices welded so far.
static void UpdateEdgeIndex(TJunctionWork& work) {
    if (work.edge_index.IndexedCount() != work.welded.size()) {
        work.edge_index.Build(work.welded);
    }
}

// Gives f its repaired ring from base on, or keeps the ring for a cut on the caller's thread.
static void AssignRepairedRing(RingWork& work, TreeNode* node, Face* f, int base) {
    if (work.pending_cuts == nullptr || work.ring_vertex_count <= MAX_FACE_VERTS) {
        AssignFaceVertices(work, node, f, base);
        return;
    }
    work.pending_cuts->push_back(PendingFanCut{
        node, f, base,
        std::vector<int32_t>(work.ring_vertices, work.ring_vertices + work.ring_vertex_count)});
}

// Reads the vertex positions and the edge index, writes f only (and the pending cuts).
static void RepairRingEdges(RingWork& work, TreeNode* node, Face* f) {
    if (!IsFinalFace(f)) {
        return;
    }
    int start[MAX_FACE_VERTS];
    int count[MAX_FACE_VERTS];
    const int n = f->vertex_count;
    work.ring_vertex_count = 0;
    for (int i = 0; i < n; ++i) {
        int p1 = f->vertices[i];
        int p2 = f->vertices[(i + 1) % n];
        work.edge_origin = VertexPosition(work.map, p1);
        Vec3 end_point = VertexPosition(work.map, p2);
        work.edges.GatherNearEdge(work.edge_origin, end_point, work.edge_candidates);
        DropVerticesOfRing(work, f);
        Vec3Subtract(end_point, work.edge_origin, work.edge_direction);
        float len = Vec3Normalize(work.edge_direction, work.edge_direction);
        start[i] = work.ring_vertex_count;
        SplitEdgeAtVertices_r(work, 0.0f, len, p1, p2, 0);
        count[i] = work.ring_vertex_count - start[i];
    }
    if (work.ring_vertex_count < 3) {
        f->vertex_count = 0;
        ++work.stats.degenerate_faces;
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
        ++work.stats.bad_start_verts;
        base = 0;
    }
    AssignRepairedRing(work, node, f, base);
}

void RepairFaceEdges(TJunctionWork& work, TreeNode* node, Face* f) {
    UpdateEdgeIndex(work);
    RepairRingEdges(work.ring, node, f);
}

// A final face whose ring encloses no area (its corners welded onto one line) gets no vertices,
// so it is not written; counted in faces_without_area.
static void DropFaceWithoutArea(const CompiledMap& map, TJunctionStats& stats, Face* f) {
    if (!IsFinalFace(f) || f->vertex_count < 3) {
        return;
    }
    if (TwiceRingArea(map, f) < 2 * MIN_FACE_AREA) {
        f->vertex_count = 0;
        ++stats.faces_without_area;
    }
}

// The repair of every final face of the nodes; the fan cuts of rings that grew too long wait for
// the end of the run and are made in tree order.
static int RepairNodeFaces(TJunctionWork& work, const std::vector<TreeNode*>& nodes) {
    UpdateEdgeIndex(work);
    const int32_t item_count = NodeItemCount(nodes.size());
    std::vector<TJunctionStats> item_stats(static_cast<size_t>(item_count));
    std::vector<std::vector<PendingFanCut>> item_cuts(static_cast<size_t>(item_count));
    const int threads = RunNodeItems(work, item_count, [&](int32_t item) {
        RingWork ring(work.map, work.edge_index, item_stats[static_cast<size_t>(item)]);
        ring.pending_cuts = &item_cuts[static_cast<size_t>(item)];
        const ItemNodes range = NodesOfItem(item, nodes.size());
        for (size_t i = range.first; i < range.end; ++i) {
            for (Face* f = nodes[i]->faces; f != nullptr; f = f->next) {
                RepairRingEdges(ring, nodes[i], f);
            }
        }
    });
    FinishItemRings(work, item_stats, item_cuts);
    return threads;
}

static int DropNodeFacesWithoutArea(TJunctionWork& work, const std::vector<TreeNode*>& nodes) {
    const int32_t item_count = NodeItemCount(nodes.size());
    std::vector<TJunctionStats> item_stats(static_cast<size_t>(item_count));
    const int threads = RunNodeItems(work, item_count, [&](int32_t item) {
        const ItemNodes range = NodesOfItem(item, nodes.size());
        for (size_t i = range.first; i < range.end; ++i) {
            for (Face* f = nodes[i]->faces; f != nullptr; f = f->next) {
                DropFaceWithoutArea(work.map, item_stats[static_cast<size_t>(item)], f);
            }
        }
    });
    for (const TJunctionStats& counts : item_stats) {
        AddCounts(work.stats, counts);
    }
    return threads;
}

TJunctionRun RepairTJunctions(TreeNode* head_node, CompiledMap& map,
                              const TJunctionOptions& options, TJunctionStats& stats) {
    const double start = StageClockSeconds();
    VerbosePrint("---- snap verts ----\n");
    // bad_start_verts runs on over the compile.
    const int32_t bad_start_verts = stats.bad_start_verts;
    stats = TJunctionStats{};
    stats.bad_start_verts = bad_start_verts;
    TJunctionWork work(map, options, stats);
    // The faces stay on their nodes, so one list of the nodes that hold them serves every pass.
    const std::vector<TreeNode*> nodes = NodesWithFaces(work, head_node);
    // Welding drops the edges whose two ends became one vertex.
    int threads = WeldNodeFaces(work, nodes);
    VerbosePrint("%i unique from %i\n", stats.unique_verts, stats.requested_verts);
    VerbosePrint("---- tjunc ----\n");
    if (!options.no_tjunction_repair) {
        threads = std::max(threads, RepairNodeFaces(work, nodes));
    }
    // With or without the repair, a ring whose corners welded onto one line is not written.
    threads = std::max(threads, DropNodeFacesWithoutArea(work, nodes));
    VerbosePrint("%5i edges degenerated\n", stats.degenerate_edges);
    VerbosePrint("%5i faces degenerated\n", stats.degenerate_faces);
    VerbosePrint("%5i faces without area\n", stats.faces_without_area);
    VerbosePrint("%5i edges added by tjunctions\n", stats.tjunction_edges);
    VerbosePrint("%5i faces added by tjunctions\n", stats.tjunction_faces);
    VerbosePrint("%5i bad start verts\n", stats.bad_start_verts);
    return TJunctionRun{threads, StageClockSeconds() - start - work.parallel_seconds};
}
