// Emission into the compiled map's tables: one model record per compiled entity, its tree as
// nodes and leaves in depth-first order with their faces, edges, leaf faces and leaf brushes, and
// at the end the brushes (with their axial sides), the planes, the entity text and the file.
#include "emit/emit.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bsp/face.h"
#include "common/errors.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "emit/record_lists.h"
#include "emit/records_on_workers.h"
#include "faces/shared_edges.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/areas.h"

namespace {

// Where the numbering pass is in the lists of the chunk it reads: a node's entries follow those
// of the nodes before it.
struct ChunkCursor {
    const NodeChunk* chunk = nullptr;
    size_t face = 0;
    size_t face_without_record = 0;
    size_t vertex = 0;
    size_t brush = 0;
    size_t leaf_face = 0;
};

// What the emission of one tree writes to and reads: the compiled map, the gathered nodes of the
// tree, the edges the tree's faces made so far, and the counters.
struct TreeEmission {
    CompiledMap& map;
    const RecordLists& lists;
    SharedEdges edges;
    EmitStats stats;
    ChunkCursor at;
    // The first face record of the model: its leaves list only the faces written for it.
    int32_t first_face;
    // By face record from first_face on: 1 + the node (in pre-order) of the leaf that listed it
    // last, 0 for none; grown on demand, so a model of few faces pays for few, wherever its faces
    // start in the table.
    std::vector<int32_t> leaf_listing_face;
};

// The gathered node of pre-order number n; moves the cursor to its chunk when n starts one.
const GatheredNode& NodeAt(TreeEmission& emission, int32_t n) {
    const NodeChunk& chunk = emission.lists.chunks[static_cast<size_t>(n / NODES_PER_CHUNK)];
    if (n % NODES_PER_CHUNK == 0) {
        emission.at = ChunkCursor{&chunk};
    }
    assert(emission.at.chunk == &chunk);
    return chunk.nodes[static_cast<size_t>(n % NODES_PER_CHUNK)];
}

// How far ahead of the face being written, and of the leaf face being listed, the faces are
// fetched: they were made all over the heap, and the pass writes and reads their record
// numbers.
constexpr size_t FACE_PREFETCH_DISTANCE = 8;

void PrefetchFace(const std::vector<GatheredFace>& faces, size_t index) {
    if (index + FACE_PREFETCH_DISTANCE < faces.size()) {
        __builtin_prefetch(faces[index + FACE_PREFETCH_DISTANCE].face, 1);
    }
}

void PrefetchFace(const std::vector<Face*>& faces, size_t index) {
    if (index + FACE_PREFETCH_DISTANCE < faces.size()) {
        __builtin_prefetch(faces[index + FACE_PREFETCH_DISTANCE]);
    }
}

// Emits the next gathered face with its surface edges.
void WriteFace(TreeEmission& emission) {
    ChunkCursor& at = emission.at;
    PrefetchFace(at.chunk->faces, at.face);
    const GatheredFace& g = at.chunk->faces[at.face++];
    const int32_t* ring = &at.chunk->vertices[at.vertex];
    at.vertex += static_cast<size_t>(g.vertex_count);
    CompiledMap& map = emission.map;
    g.face->output_index = map.numfaces;
    if (map.numfaces >= MAX_MAP_FACES) {
        StopAtTableLimit("numfaces == MAX_MAP_FACES", MAX_MAP_FACES, "faces");
    }
    DiskFace& out = map.faces[map.numfaces++];
    out = DiskFace{};
    out.planenum = static_cast<uint16_t>(g.planenum & ~1);
    out.side = static_cast<int16_t>(g.planenum & 1);
    out.first_edge = map.numsurfedges;
    out.edge_count = g.vertex_count;
    out.texinfo = g.texinfo;
    for (int i = 0; i < g.vertex_count; ++i) {
        int e = FindOrAddEdge(emission.edges, ring[i], ring[(i + 1) % g.vertex_count], g.contents);
        if (map.numsurfedges >= MAX_MAP_SURFEDGES) {
            StopAtTableLimit("numsurfedges == MAX_MAP_SURFEDGES", MAX_MAP_SURFEDGES,
                             "surface edges");
        }
        map.surfedges[map.numsurfedges++] = e;
    }
}

// Writes the record of an interior node with its faces; its children are filled by the caller.
// The node's faces without a record get output_index -1.
int BeginNodeRecord(TreeEmission& emission, const GatheredNode& node) {
    CompiledMap& map = emission.map;
    if (map.numnodes == MAX_MAP_NODES) {
        StopAtTableLimit("MAX_MAP_NODES", MAX_MAP_NODES, "nodes");
    }
    int index = map.numnodes++;
    DiskNode& n = map.nodes[index];
    n = DiskNode{};
    std::copy_n(node.mins, 3, n.mins);
    std::copy_n(node.maxs, 3, n.maxs);
    if (node.planenum & 1) {
        FatalError("WriteDrawNodes_r: odd planenum");
    }
    n.planenum = node.planenum;
    int first_face = map.numfaces;
    n.first_face = static_cast<uint16_t>(first_face);
    if (node.face_count == 0 && node.faces_without_record == 0) {
        ++emission.stats.nodes_without_faces;
    } else {
        ++emission.stats.nodes_with_faces;
    }
    ChunkCursor& at = emission.at;
    for (int32_t i = 0; i < node.faces_without_record; ++i) {
        PrefetchFace(at.chunk->faces_without_record, at.face_without_record);
        at.chunk->faces_without_record[at.face_without_record++]->output_index = -1;
    }
    for (int32_t i = 0; i < node.face_count; ++i) {
        WriteFace(emission);
    }
    n.face_count = static_cast<uint16_t>(map.numfaces - first_face);
    return index;
}

bool SideListHasPlane(const MapBrush& brush, int planenum) {
    for (int s = 0; s < brush.numsides; ++s) {
        if (brush.sides[s].planenum == planenum) {
            return true;
        }
    }
    return false;
}

void AppendBrushSide(CompiledMap& map, int planenum, int texinfo_index) {
    if (map.numbrushsides == MAX_MAP_BRUSHSIDES) {
        StopAtTableLimit("MAX_MAP_BRUSHSIDES", MAX_MAP_BRUSHSIDES, "brush sides");
    }
    DiskBrushSide& side = map.brushsides[map.numbrushsides++];
    side.planenum = static_cast<uint16_t>(planenum);
    side.texinfo = static_cast<int16_t>(texinfo_index);
}

// Appends the leaf's brushes; the limit is tested as each fragment is looked at, so a leaf
// whose last fragment finds the table full stops even when that fragment's brush is listed.
void CopyLeafBrushes(TreeEmission& emission, const GatheredNode& leaf) {
    CompiledMap& map = emission.map;
    ChunkCursor& at = emission.at;
    if (leaf.brushes_before_last >= 0 &&
        map.numleafbrushes + leaf.brushes_before_last >= MAX_MAP_LEAFBRUSHES) {
        StopAtTableLimit("MAX_MAP_LEAFBRUSHES", MAX_MAP_LEAFBRUSHES, "leaf brushes");
    }
    std::copy_n(at.chunk->brushes.begin() + static_cast<std::ptrdiff_t>(at.brush), leaf.brush_count,
                map.leafbrushes + map.numleafbrushes);
    at.brush += leaf.brush_count;
    map.numleafbrushes += leaf.brush_count;
}

// Appends the record of each face the leaf's portals became, once. A face's record is the one
// written so far: the faces a leaf sees lie on the nodes above it.
void CopyLeafFaces(TreeEmission& emission, const GatheredNode& leaf, int32_t mark) {
    CompiledMap& map = emission.map;
    ChunkCursor& at = emission.at;
    for (int32_t i = 0; i < leaf.face_count; ++i) {
        PrefetchFace(at.chunk->leaf_faces, at.leaf_face);
        const int k = at.chunk->leaf_faces[at.leaf_face++]->output_index;
        if (k == -1) {
            continue;
        }
        if (k < emission.first_face || k >= map.numfaces) {
            FatalError("Bad leafface");
        }
        const auto slot = static_cast<size_t>(k - emission.first_face);
        if (slot >= emission.leaf_listing_face.size()) {
            emission.leaf_listing_face.resize(
                static_cast<size_t>(map.numfaces - emission.first_face), 0);
        }
        int32_t& listed_by = emission.leaf_listing_face[slot];
        if (listed_by == mark) {
            continue;
        }
        if (map.numleaffaces >= MAX_MAP_LEAFFACES) {
            StopAtTableLimit("MAX_MAP_LEAFFACES", MAX_MAP_LEAFFACES, "leaf faces");
        }
        listed_by = mark;
        map.leaffaces[map.numleaffaces++] = static_cast<uint16_t>(k);
    }
}

// Emits the leaf of pre-order number n with its brushes and, unless solid, the faces seen from
// it.
void WriteLeaf(TreeEmission& emission, const GatheredNode& leaf, int32_t n) {
    CompiledMap& map = emission.map;
    if (map.numleafs == MAX_MAP_LEAFS) {
        StopAtTableLimit("MAX_MAP_LEAFS", MAX_MAP_LEAFS, "leafs");
    }
    DiskLeaf& l = map.leafs[map.numleafs++];
    StartLeafRecord(leaf, l);
    l.first_leaf_brush = static_cast<uint16_t>(map.numleafbrushes);
    CopyLeafBrushes(emission, leaf);
    l.leaf_brush_count = leaf.brush_count;

    if (l.contents & CONTENTS_SOLID) {
        return;
    }
    // The record holds the first entry in 16 bits; the run is gathered from its full width.
    const int first_face = map.numleaffaces;
    l.first_leaf_face = static_cast<uint16_t>(first_face);
    CopyLeafFaces(emission, leaf, n + 1);
    l.leaf_face_count = static_cast<uint16_t>(map.numleaffaces - first_face);
}

// Emits the gathered nodes; returns the head's node index, or a leaf reference for a lone leaf.
int WriteDrawNodes(TreeEmission& emission) {
    CompiledMap& map = emission.map;
    assert(emission.lists.node_count > 0);
    const GatheredNode& head = NodeAt(emission, 0);
    if (head.planenum == -1) {
        WriteLeaf(emission, head, 0);
        return -map.numleafs;
    }
    // The nodes come in pre-order: each after its parent, child 0's subtree before child 1's. A
    // leaf is written when its parent gets to it.
    struct Frame {
        int index;
        int next_child;
    };
    std::vector<Frame> stack;
    stack.push_back({BeginNodeRecord(emission, head), 0});
    for (int32_t n = 1; n < emission.lists.node_count; ++n) {
        while (stack.back().next_child == 2) {
            stack.pop_back();
        }
        Frame& parent = stack.back();
        const int i = parent.next_child++;
        const GatheredNode& node = NodeAt(emission, n);
        if (node.planenum == -1) {
            map.nodes[parent.index].children[i] = -1 - map.numleafs;
            WriteLeaf(emission, node, n);
            continue;
        }
        map.nodes[parent.index].children[i] = map.numnodes;
        stack.push_back({BeginNodeRecord(emission, node), 0});
    }
    return stack.front().index;
}

}  // namespace

void BeginCompiledMap(CompiledMap& map) {
    map.nummodels = 0;
    map.numfaces = 0;
    map.numnodes = 0;
    map.numbrushsides = 0;
    map.numleaffaces = 0;
    map.numleafbrushes = 0;
    map.numsurfedges = 0;
    map.numedges = 1;
    map.numvertexes = 1;
    map.numleafs = 1;
    map.vertexes[0] = DiskVertex{};
    map.edges[0] = DiskEdge{};
    map.leafs[0] = DiskLeaf{};
    map.leafs[0].contents = CONTENTS_SOLID;
}

void StartModel(CompiledMap& map, const MapSource& source, int entity_index) {
    if (map.nummodels == MAX_MAP_MODELS) {
        StopAtTableLimit("MAX_MAP_MODELS", MAX_MAP_MODELS, "models");
    }
    DiskModel& m = map.models[map.nummodels];
    m = DiskModel{};
    m.first_face = map.numfaces;

    Vec3 mins;
    Vec3 maxs;
    ClearBounds(mins, maxs);
    const Entity& e = map.entities[entity_index];
    for (int i = e.first_brush; i < e.first_brush + e.brush_count; ++i) {
        const MapBrush& b = source.mapbrushes[i];
        if (b.numsides == 0) {
            continue;
        }
        AddPointToBounds(b.mins, mins, maxs);
        AddPointToBounds(b.maxs, mins, maxs);
    }
    for (int k = 0; k < 3; ++k) {
        m.mins[k] = mins[k];
        m.maxs[k] = maxs[k];
    }
}

// The numbering in pre-order on the calling thread.
static TreeRecords WriteRecordsInOrder(const RecordLists& lists, CompiledMap& map,
                                       bool no_edge_sharing) {
    TreeEmission emission{map,          lists, SharedEdges(map, no_edge_sharing), EmitStats{}, {},
                          map.numfaces, {}};
    ExpectSurfaceEdges(emission.edges, lists.surface_edge_count);
    const int head_node = WriteDrawNodes(emission);
    return TreeRecords{head_node, emission.stats};
}

EmitStats WriteBSP(const RecordLists& lists, CompiledMap& map, bool no_edge_sharing) {
    VerbosePrint("--- WriteBSP ---\n");
    const double start = StageClockSeconds();
    const int first_face = map.numfaces;
    TreeRecords records;
    // One thread numbers in pre-order, which does the same work in one pass.
    const bool parallel = lists.chunks.size() > 1;
    const bool on_workers =
        parallel && thread_count > 1 && WriteRecordsOnWorkers(lists, map, no_edge_sharing, records);
    if (!on_workers) {
        records = WriteRecordsInOrder(lists, map, no_edge_sharing);
    }
    const double tables_start = StageClockSeconds();
    map.models[map.nummodels].head_node = records.head_node;
    EmitAreaTables(map);
    VerbosePrint("%5i nodes with faces\n", records.stats.nodes_with_faces);
    VerbosePrint("%5i nodes without faces\n", records.stats.nodes_without_faces);
    VerbosePrint("%5i faces\n", map.numfaces - first_face);
    EmitStats stats = records.stats;
    const double end = StageClockSeconds();
    stats.parallel = parallel;
    if (on_workers) {
        stats.threads = std::min(thread_count, static_cast<int>(lists.chunks.size()));
        stats.serial_seconds = records.serial_seconds + (end - tables_start);
    } else {
        stats.serial_seconds = parallel ? end - tables_start : end - start;
    }
    return stats;
}

EmitStats WriteBSP(TreeNode* head_node, CompiledMap& map, const MapSource& source,
                   bool no_edge_sharing) {
    return WriteBSP(GatherRecordLists(head_node, source), map, no_edge_sharing);
}

void FinishModel(CompiledMap& map) {
    DiskModel& m = map.models[map.nummodels];
    m.face_count = map.numfaces - m.first_face;
    ++map.nummodels;
}

namespace {

// The axial planes the brushes' added sides are looked up by, remembered while the plane table
// keeps its size: a table that has not grown finds the same plane for the same normal and
// distance, so a repeated lookup is answered without the table's lock and search. Most brushes
// of a map share a few heights and walls.
class AxialPlaneLookups {
public:
    int Find(int axis, int dir, float dist) {
        const int side = 2 * axis + (dir > 0 ? 1 : 0);
        const auto bits = std::bit_cast<uint32_t>(dist);
        const uint64_t mixed = (static_cast<uint64_t>(bits) << 3 | static_cast<uint64_t>(side)) *
                               0x9E3779B97F4A7C15ull;
        Entry& e = entries_[static_cast<size_t>(mixed >> (64 - ENTRY_BITS))];
        if (e.table_size == numplanes && e.dist_bits == bits && e.side == side) {
            return e.planenum;
        }
        Vec3 normal = vec3_zero;
        normal[axis] = static_cast<float>(dir);
        const int planenum = FindFloatPlane(normal, dist);
        e = Entry{bits, side, planenum, numplanes};
        return planenum;
    }

private:
    struct Entry {
        uint32_t dist_bits = 0;
        int32_t side = 0;
        int32_t planenum = 0;
        int32_t table_size = -1;  // of the plane table when found; -1 for an empty entry
    };
    static constexpr int ENTRY_BITS = 12;
    std::vector<Entry> entries_ = std::vector<Entry>(size_t{1} << ENTRY_BITS);
};

}  // namespace

void WriteBrushes(CompiledMap& map, const MapSource& source) {
    AxialPlaneLookups axial_planes;
    map.numbrushsides = 0;
    map.numbrushes = source.nummapbrushes;
    for (int i = 0; i < source.nummapbrushes; ++i) {
        const MapBrush& mb = source.mapbrushes[i];
        DiskBrush& db = map.brushes[i];
        db.contents = mb.contents;
        db.first_side = map.numbrushsides;
        db.side_count = mb.numsides;
        for (int s = 0; s < mb.numsides; ++s) {
            AppendBrushSide(map, mb.sides[s].planenum, mb.sides[s].texinfo);
        }
        // Collision code expects the six axial planes among every brush's sides. Added sides
        // copy the texinfo of the side before them; a brush without sides of its own has none
        // to copy, so its added sides carry no texinfo.
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = -1; dir <= 1; dir += 2) {
                const float dist = (dir == -1) ? -mb.mins[axis] : mb.maxs[axis];
                const int planenum = axial_planes.Find(axis, dir, dist);
                if (SideListHasPlane(mb, planenum)) {
                    continue;
                }
                int tex = (mb.numsides == 0) ? TEXINFO_NONE
                                             : map.brushsides[map.numbrushsides - 1].texinfo;
                AppendBrushSide(map, planenum, tex);
                ++db.side_count;
            }
        }
    }
}

void CopyPlanesToLump(CompiledMap& map) {
    for (int i = 0; i < numplanes; ++i) {
        if (map.numdiskplanes >= MAX_MAP_PLANES) {
            StopAtTableLimit("MAX_MAP_PLANES", MAX_MAP_PLANES, "planes");
        }
        DiskPlane& dp = map.diskplanes[map.numdiskplanes++];
        dp.normal[0] = planes[i].normal.x;
        dp.normal[1] = planes[i].normal.y;
        dp.normal[2] = planes[i].normal.z;
        dp.dist = planes[i].dist;
        dp.type = planes[i].type;
    }
}

void FinishCompiledMap(CompiledMap& map, const MapSource& source) {
    WriteBrushes(map, source);
    CopyPlanesToLump(map);
    WriteEntityText(map);
    char path[MAX_PATH_TEXT];
    int length = std::snprintf(path, sizeof(path), "%s.bsp", source_name);
    if (length < 0 || length >= static_cast<int>(sizeof(path))) {
        FatalError("Path too long: %s.bsp", source_name);
    }
    std::printf("Writing %s\n", path);
    SaveBSPFile(map, path);
}
