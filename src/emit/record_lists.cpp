// Gathering what the records of a tree's nodes and leaves hold, chunk by chunk.
#include "emit/record_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bsp/bsp_brush.h"
#include "bsp/face.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "faces/faces.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

namespace {

// Truncation toward zero, keeping the low 16 bits as the records store them.
int16_t TruncateToInt16(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    double clamped = v;
    if (clamped > 2147483647.0) {
        clamped = 2147483647.0;
    } else if (clamped < -2147483648.0) {
        clamped = -2147483648.0;
    }
    return static_cast<int16_t>(static_cast<int32_t>(clamped));
}

void GatherFaces(const TreeNode* node, NodeChunk& chunk, GatheredNode& out) {
    for (Face* f = node->faces; f != nullptr; f = f->next) {
        if (f->vertex_count < 3 || !IsFinalFace(f)) {
            chunk.faces_without_record.push_back(f);
            ++out.faces_without_record;
            continue;
        }
        chunk.faces.push_back({f, f->planenum, f->contents, static_cast<int16_t>(f->texinfo),
                               static_cast<int16_t>(f->vertex_count)});
        chunk.vertices.insert(chunk.vertices.end(), f->vertices, f->vertices + f->vertex_count);
        ++out.face_count;
    }
}

// A leaf lists each map brush once, so its counts are bounded by the map brush table.
static_assert(MAX_MAPBRUSHES <= INT16_MAX);

bool ListsBrush(const NodeChunk& chunk, size_t first, int k) {
    for (size_t i = first; i < chunk.brushes.size(); ++i) {
        if (chunk.brushes[i] == k) {
            return true;
        }
    }
    return false;
}

void GatherBrushes(const TreeNode* leaf, const MapSource& source, NodeChunk& chunk,
                   GatheredNode& out) {
    const size_t first = chunk.brushes.size();
    out.brushes_before_last = -1;
    for (const BspBrush* b = leaf->brushlist; b != nullptr; b = b->next) {
        out.brushes_before_last = static_cast<int16_t>(chunk.brushes.size() - first);
        const int k = static_cast<int>(b->map_brush - source.mapbrushes);
        if (!ListsBrush(chunk, first, k)) {
            chunk.brushes.push_back(static_cast<uint16_t>(k));
        }
    }
    out.brush_count = static_cast<uint16_t>(chunk.brushes.size() - first);
}

// The final faces that f became: the face it was merged into, or the pieces it was cut into,
// front piece first.
void GatherFinalFaces(Face* f, std::vector<Face*>& faces) {
    for (;;) {
        while (f->merged_into != nullptr) {
            f = f->merged_into;
        }
        if (f->pieces[0] == nullptr && f->pieces[1] == nullptr) {
            break;
        }
        if (f->pieces[0] != nullptr) {
            GatherFinalFaces(f->pieces[0], faces);
        }
        if (f->pieces[1] == nullptr) {
            return;
        }
        f = f->pieces[1];
    }
    faces.push_back(f);
}

void GatherLeafFaces(const TreeNode* leaf, NodeChunk& chunk, GatheredNode& out) {
    // A solid leaf is never seen from inside, so it lists no faces.
    if (leaf->contents & CONTENTS_SOLID) {
        return;
    }
    const size_t first = chunk.leaf_faces.size();
    for (const Portal* p = leaf->portals; p != nullptr;) {
        const int s = (p->adjacent[1] == leaf) ? 1 : 0;
        if (p->side_faces[s] != nullptr) {
            GatherFinalFaces(p->side_faces[s], chunk.leaf_faces);
        }
        p = p->next_in[s];
    }
    out.face_count = static_cast<int32_t>(chunk.leaf_faces.size() - first);
}

GatheredNode GatherNode(const TreeNode* node, const MapSource& source, NodeChunk& chunk) {
    GatheredNode out{};
    out.planenum = node->planenum;
    for (int k = 0; k < 3; ++k) {
        out.mins[k] = TruncateToInt16(node->mins[k]);
        out.maxs[k] = TruncateToInt16(node->maxs[k]);
    }
    if (!IsLeafNode(node)) {
        GatherFaces(node, chunk, out);
        return out;
    }
    out.contents = node->contents;
    out.cluster = static_cast<int16_t>(node->cluster);
    out.area = static_cast<int16_t>(node->area);
    GatherBrushes(node, source, chunk, out);
    GatherLeafFaces(node, chunk, out);
    return out;
}

// The nodes under head_node in pre-order, the order in which their records are written.
std::vector<const TreeNode*> NodesInPreOrder(const TreeNode* head_node) {
    std::vector<const TreeNode*> nodes;
    VisitPreOrder(head_node, [&nodes](const TreeNode* node) {
        nodes.push_back(node);
        return true;
    });
    return nodes;
}

// How many nodes ahead of the one gathered the next ones are fetched, and their lists' heads at
// half that distance: the nodes, faces, portals and fragments were made all over the heap.
constexpr size_t NODE_PREFETCH_DISTANCE = 8;

void PrefetchAhead(const std::vector<const TreeNode*>& nodes, size_t i) {
    if (i + NODE_PREFETCH_DISTANCE < nodes.size()) {
        __builtin_prefetch(nodes[i + NODE_PREFETCH_DISTANCE]);
    }
    if (i + NODE_PREFETCH_DISTANCE / 2 < nodes.size()) {
        const TreeNode* node = nodes[i + NODE_PREFETCH_DISTANCE / 2];
        __builtin_prefetch(IsLeafNode(node) ? static_cast<const void*>(node->portals)
                                            : static_cast<const void*>(node->faces));
        __builtin_prefetch(node->brushlist);
    }
}

// The gathering in progress: the dispatcher hands an item only its index.
struct Gathering {
    const std::vector<const TreeNode*>& nodes;
    const MapSource& source;
    RecordLists& lists;
};
const Gathering* running_gathering = nullptr;

// A copy whose capacity is its size: the lists of every chunk live together until the numbering
// pass ends, while the emission's tables are filled.
template <typename T>
std::vector<T> Fitted(const std::vector<T>& items) {
    return std::vector<T>(items.begin(), items.end());
}

void GatherChunk(const Gathering& gathering, int32_t n) {
    // Gathered here first, then copied to their size.
    thread_local NodeChunk scratch;
    scratch.nodes.clear();
    scratch.faces.clear();
    scratch.faces_without_record.clear();
    scratch.vertices.clear();
    scratch.brushes.clear();
    scratch.leaf_faces.clear();
    const size_t first = static_cast<size_t>(n) * NODES_PER_CHUNK;
    const size_t end = std::min(gathering.nodes.size(), first + NODES_PER_CHUNK);
    for (size_t i = first; i < end; ++i) {
        PrefetchAhead(gathering.nodes, i);
        scratch.nodes.push_back(GatherNode(gathering.nodes[i], gathering.source, scratch));
    }
    NodeChunk& chunk = gathering.lists.chunks[static_cast<size_t>(n)];
    chunk.nodes = Fitted(scratch.nodes);
    chunk.faces = Fitted(scratch.faces);
    chunk.faces_without_record = Fitted(scratch.faces_without_record);
    chunk.vertices = Fitted(scratch.vertices);
    chunk.brushes = Fitted(scratch.brushes);
    chunk.leaf_faces = Fitted(scratch.leaf_faces);
}

void GatherChunkOfRun(int32_t n) {
    GatherChunk(*running_gathering, n);
}

size_t SurfaceEdgeCount(const RecordLists& lists) {
    size_t count = 0;
    for (const NodeChunk& chunk : lists.chunks) {
        count += chunk.vertices.size();
    }
    return count;
}

RecordLists StartRecordLists(const std::vector<const TreeNode*>& nodes) {
    RecordLists lists;
    lists.node_count = static_cast<int32_t>(nodes.size());
    lists.chunks.resize((nodes.size() + NODES_PER_CHUNK - 1) / NODES_PER_CHUNK);
    return lists;
}

}  // namespace

RecordLists GatherRecordLists(const TreeNode* head_node, const MapSource& source) {
    const std::vector<const TreeNode*> nodes = NodesInPreOrder(head_node);
    RecordLists lists = StartRecordLists(nodes);
    const Gathering gathering{nodes, source, lists};
    for (size_t n = 0; n < lists.chunks.size(); ++n) {
        GatherChunk(gathering, static_cast<int32_t>(n));
    }
    lists.surface_edge_count = SurfaceEdgeCount(lists);
    return lists;
}

RecordLists GatherRecordLists(const Tree* tree, const MapSource& source) {
    if (tree->block_root_count == 0) {
        return GatherRecordLists(tree->head_node, source);
    }
    if (thread_count == -1) {
        SetDefaultThreadCount();
    }
    const std::vector<const TreeNode*> nodes = NodesInPreOrder(tree->head_node);
    RecordLists lists = StartRecordLists(nodes);
    const auto count = static_cast<int32_t>(lists.chunks.size());
    {
        const Gathering gathering{nodes, source, lists};
        const RunPointerScope<const Gathering> scope(running_gathering, &gathering);
        RunWorkItems(count, 0, GatherChunkOfRun);
    }
    lists.threads = std::max(1, std::min(thread_count, count));
    lists.surface_edge_count = SurfaceEdgeCount(lists);
    return lists;
}

void StartLeafRecord(const GatheredNode& leaf, DiskLeaf& record) {
    record = DiskLeaf{};
    record.contents = leaf.contents;
    record.cluster = leaf.cluster;
    record.area = leaf.area;
    std::copy_n(leaf.mins, 3, record.mins);
    std::copy_n(leaf.maxs, 3, record.maxs);
}
