// Writing a gathered tree's records on the worker threads, in passes over its chunks: count,
// match the edge uses, number the new edges, fill the records, then list the leaf faces.
#include "emit/records_on_workers.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bsp/face.h"
#include "common/block_pool.h"
#include "common/errors.h"
#include "common/stage_times.h"
#include "common/threads.h"
#include "emit/record_lists.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"

namespace {

// The edge uses are matched per group of ends, the groups spread over this many partitions (a
// power of two): enough for the threads, few enough that each walks the chunks quickly.
constexpr int EDGE_PARTITION_BITS = 6;
constexpr int EDGE_PARTITIONS = 1 << EDGE_PARTITION_BITS;
// Chunks of one work item of the passes over the chunks.
constexpr size_t CHUNKS_PER_ITEM = 8;

static_assert(MAX_MAP_VERTS <= 65536, "an edge key holds each end in 16 bits");

// The same key the shared edges of the numbering in pre-order look their ends up by.
uint32_t EdgeKey(int32_t start, int32_t end) {
    return (static_cast<uint32_t>(start) << 16) | static_cast<uint32_t>(end & 0xffff);
}

uint32_t ReversedKey(uint32_t ends) {
    return (ends << 16) | (ends >> 16);
}

// An edge and its reverse, of one contents, fall into one partition.
int PartitionOf(uint32_t ends, int32_t contents) {
    const uint64_t canonical = std::min(ends, ReversedKey(ends));
    const uint64_t mixed =
        (canonical | static_cast<uint64_t>(static_cast<uint32_t>(contents)) << 32) *
        0x9E3779B97F4A7C15ull;
    return static_cast<int>(mixed >> (64 - EDGE_PARTITION_BITS));
}

// The run's tables come straight from the system and go back to it when the run ends: the
// portal file's workers allocate next, from heaps of their own, and would not reuse what the
// calling thread's heap kept. Their entries are left as they come (the passes write each before
// they read it), so that the workers, not the calling thread, touch the new pages first. Under
// AddressSanitizer they come from the heap it watches.
template <typename T>
struct SystemPages {
    using value_type = T;

    SystemPages() = default;
    template <typename U>
    explicit SystemPages(const SystemPages<U>&) {}

    T* allocate(size_t count) {
        if constexpr (!BLOCK_POOL_RECYCLES) {
            return std::allocator<T>().allocate(count);
        }
        void* pages = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            FatalError("Out of memory: %zu bytes for %s", count * sizeof(T),
                       "the emission's tables");
        }
        return static_cast<T*>(pages);
    }
    void deallocate(T* pointer, size_t count) {
        if constexpr (!BLOCK_POOL_RECYCLES) {
            std::allocator<T>().deallocate(pointer, count);
            return;
        }
        munmap(pointer, count * sizeof(T));
    }
    template <typename U>
    void construct(U* entry) noexcept {
        ::new (static_cast<void*>(entry)) U;
    }
    bool operator==(const SystemPages&) const = default;
};

template <typename T>
using PagedVector = std::vector<T, SystemPages<T>>;

// One ring edge of a face that gets a record.
struct EdgeUse {
    uint32_t ends;  // EdgeKey(start, end)
    int32_t contents;
    int32_t use;  // its surface edge, counted from the chunk's first
};

// What the passes learn of one chunk. The first_ fields number the chunk's first record of each
// table; uses count the tree's surface edges from 0.
struct ChunkNumbers {
    int32_t nodes = 0;  // interior
    int32_t leaves = 0;
    int32_t faces = 0;
    int32_t uses = 0;
    int32_t leaf_brushes = 0;
    int32_t nodes_with_faces = 0;
    int32_t new_edges = 0;
    int32_t leaf_faces = 0;
    bool odd_plane = false;
    // A leaf shows a face whose record the numbering in pre-order had not written when it got
    // to the leaf, or one it would refuse.
    bool unseen_face = false;
    int32_t first_node = 0;
    int32_t first_leaf = 0;
    int32_t first_face = 0;
    int32_t first_use = 0;
    int32_t first_leaf_brush = 0;
    int32_t first_new_edge = 0;
    int32_t first_leaf_face = 0;
    size_t first_saved = 0;   // into the run's saved_output_index
    size_t first_listed = 0;  // into the run's leaf_face_list
    // The chunk's edge uses by partition, from first_use in the run's edge_uses.
    std::array<int32_t, EDGE_PARTITIONS + 1> partition_start{};
};

// The unshared uses of one key and contents, oldest first (links into a partition's list).
struct UnsharedUses {
    static constexpr int32_t UNUSED = -2;  // the head of a free slot; -1 for an empty list

    uint32_t ends;
    int32_t contents;
    int32_t head;
    int32_t tail;
};
constexpr UnsharedUses FREE_SLOT{0, 0, UnsharedUses::UNUSED, -1};
struct UseLink {
    int32_t use;
    int32_t next;
};

struct RecordsRun {
    RecordsRun(const RecordLists& lists_, CompiledMap& map_, bool no_edge_sharing_)
        : lists(lists_), map(map_), no_edge_sharing(no_edge_sharing_) {}

    const RecordLists& lists;
    CompiledMap& map;
    const bool no_edge_sharing;
    std::vector<ChunkNumbers> chunks;
    // By use: the use whose new edge it shares, or for a use that makes a new edge -1 until the
    // new edges are numbered, then NewEdgeMark of its edge.
    PagedVector<int32_t> shared_with;
    PagedVector<int32_t> node_refs;  // by node: its record, or -1 - its leaf record
    // The tables of the passes live here, each chunk's part at its first_ field, so that they are
    // made and given back whole by the calling thread instead of staying in the workers' heaps.
    PagedVector<EdgeUse> edge_uses;  // by use; a chunk's in partition order
    PagedVector<UnsharedUses> unshared_slots;
    PagedVector<UseLink> use_links;
    std::array<size_t, EDGE_PARTITIONS + 1> partition_slots{};  // first slot of each
    std::array<size_t, EDGE_PARTITIONS + 1> partition_links{};  // first link of each
    // The faces' output_index before the chunks wrote them, in the order written.
    PagedVector<int32_t> saved_output_index;
    PagedVector<uint16_t> leaf_face_list;   // each chunk's leaves', leaf after leaf
    PagedVector<int32_t> leaf_face_counts;  // by node, of a leaf
    int32_t first_surface_edge = 0;
    int32_t face_end = 0;
};
RecordsRun* running_records = nullptr;

int32_t NewEdgeMark(int32_t edge) {
    return -2 - edge;
}

int32_t EdgeOfNewEdgeMark(int32_t mark) {
    return -2 - mark;
}

// A face that gets no record is marked with the node that holds it until the leaves are
// listed: a leaf may show it only when that node comes before the leaf.
int32_t WithoutRecordMark(int32_t node) {
    return -2 - node;
}

// Calls visit(use) with each ring edge of the chunk's faces, in use order.
template <typename Visit>
void ForEachEdgeUse(const NodeChunk& chunk, Visit visit) {
    size_t vertex = 0;
    int32_t use = 0;
    for (const GatheredFace& g : chunk.faces) {
        const int32_t* ring = &chunk.vertices[vertex];
        vertex += static_cast<size_t>(g.vertex_count);
        for (int i = 0; i < g.vertex_count; ++i) {
            visit(EdgeUse{EdgeKey(ring[i], ring[(i + 1) % g.vertex_count]), g.contents, use++});
        }
    }
}

// Lays the chunk's edge uses out by partition, in use order within each; the keys are made
// twice rather than held in a list of the worker's.
void BucketEdgeUses(const NodeChunk& chunk, ChunkNumbers& out, EdgeUse* edge_uses) {
    out.partition_start.fill(0);
    ForEachEdgeUse(chunk, [&out](const EdgeUse& u) {
        ++out.partition_start[static_cast<size_t>(PartitionOf(u.ends, u.contents)) + 1];
    });
    for (size_t p = 1; p <= EDGE_PARTITIONS; ++p) {
        out.partition_start[p] += out.partition_start[p - 1];
    }
    std::array<int32_t, EDGE_PARTITIONS> next{};
    std::copy_n(out.partition_start.begin(), EDGE_PARTITIONS, next.begin());
    ForEachEdgeUse(chunk, [&next, edge_uses](const EdgeUse& u) {
        edge_uses[next[static_cast<size_t>(PartitionOf(u.ends, u.contents))]++] = u;
    });
}

void CountChunk(RecordsRun& run, size_t c) {
    const NodeChunk& chunk = run.lists.chunks[c];
    ChunkNumbers& out = run.chunks[c];
    for (const GatheredNode& node : chunk.nodes) {
        if (node.planenum == -1) {
            ++out.leaves;
            out.leaf_brushes += node.brush_count;
            continue;
        }
        ++out.nodes;
        out.odd_plane = out.odd_plane || (node.planenum & 1) != 0;
        out.faces += node.face_count;
        if (node.face_count != 0 || node.faces_without_record != 0) {
            ++out.nodes_with_faces;
        }
    }
    if (!run.no_edge_sharing) {
        BucketEdgeUses(chunk, out, &run.edge_uses[static_cast<size_t>(out.first_use)]);
    }
}

UnsharedUses& FindUnshared(std::span<UnsharedUses> slots, uint32_t ends, int32_t contents) {
    const uint64_t mixed = (ends | static_cast<uint64_t>(static_cast<uint32_t>(contents)) << 32) *
                           0x9E3779B97F4A7C15ull;
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(mixed >> 20) & mask;
    while (slots[i].head != UnsharedUses::UNUSED &&
           (slots[i].ends != ends || slots[i].contents != contents)) {
        i = (i + 1) & mask;
    }
    return slots[i];
}

// A use takes the oldest unshared use of the reverse ends and equal contents, as the numbering
// in pre-order does; the uses of one partition come in use order, chunk after chunk.
void MatchEdgeUses(RecordsRun& run, size_t partition) {
    const std::span<UnsharedUses> slots(
        run.unshared_slots.begin() + static_cast<std::ptrdiff_t>(run.partition_slots[partition]),
        run.unshared_slots.begin() +
            static_cast<std::ptrdiff_t>(run.partition_slots[partition + 1]));
    std::fill(slots.begin(), slots.end(), FREE_SLOT);
    UseLink* links = run.use_links.data() + run.partition_links[partition];
    int32_t link_count = 0;
    for (const ChunkNumbers& chunk : run.chunks) {
        const EdgeUse* uses = run.edge_uses.data() + chunk.first_use;
        const auto end = static_cast<size_t>(chunk.partition_start[partition + 1]);
        for (auto i = static_cast<size_t>(chunk.partition_start[partition]); i < end; ++i) {
            const EdgeUse& u = uses[i];
            const int32_t use = chunk.first_use + u.use;
            UnsharedUses& reverse = FindUnshared(slots, ReversedKey(u.ends), u.contents);
            if (reverse.head >= 0) {
                const UseLink& taken = links[static_cast<size_t>(reverse.head)];
                run.shared_with[static_cast<size_t>(use)] = taken.use;
                reverse.head = taken.next;
                if (reverse.head < 0) {
                    reverse.tail = -1;
                }
                continue;
            }
            run.shared_with[static_cast<size_t>(use)] = -1;
            UnsharedUses& own = FindUnshared(slots, u.ends, u.contents);
            if (own.head == UnsharedUses::UNUSED) {
                own = UnsharedUses{u.ends, u.contents, -1, -1};
            }
            const int32_t k = link_count++;
            links[k] = {use, -1};
            if (own.tail < 0) {
                own.head = k;
            } else {
                links[static_cast<size_t>(own.tail)].next = k;
            }
            own.tail = k;
        }
    }
}

void CountNewEdges(RecordsRun& run, size_t c) {
    ChunkNumbers& out = run.chunks[c];
    if (run.no_edge_sharing) {
        out.new_edges = out.uses;
        return;
    }
    const auto first = static_cast<size_t>(out.first_use);
    out.new_edges = static_cast<int32_t>(
        std::count(run.shared_with.begin() + static_cast<std::ptrdiff_t>(first),
                   run.shared_with.begin() + static_cast<std::ptrdiff_t>(first + out.uses), -1));
}

// Where the filling of one chunk is in its lists and in the tables.
struct ChunkWriter {
    RecordsRun& run;
    const NodeChunk& chunk;
    ChunkNumbers& numbers;
    size_t face = 0;
    size_t face_without_record = 0;
    size_t vertex = 0;
    size_t brush = 0;
    int32_t use = 0;  // of the tree
    int32_t face_record = 0;
    int32_t new_edge = 0;
    int32_t* saved = nullptr;  // the next face's output_index before it was written
};

void WriteFaceRecord(ChunkWriter& w) {
    const GatheredFace& g = w.chunk.faces[w.face++];
    const int32_t* ring = &w.chunk.vertices[w.vertex];
    w.vertex += static_cast<size_t>(g.vertex_count);
    CompiledMap& map = w.run.map;
    *w.saved++ = g.face->output_index;
    g.face->output_index = w.face_record;
    DiskFace& out = map.faces[w.face_record++];
    out = DiskFace{};
    out.planenum = static_cast<uint16_t>(g.planenum & ~1);
    out.side = static_cast<int16_t>(g.planenum & 1);
    out.first_edge = w.run.first_surface_edge + w.use;
    out.edge_count = g.vertex_count;
    out.texinfo = g.texinfo;
    for (int i = 0; i < g.vertex_count; ++i, ++w.use) {
        const auto use = static_cast<size_t>(w.use);
        if (!w.run.no_edge_sharing && w.run.shared_with[use] >= 0) {
            continue;  // the other way round of an edge made before: filled once all are made
        }
        const int32_t e = w.new_edge++;
        map.edges[e].vertices[0] = static_cast<uint16_t>(ring[i]);
        map.edges[e].vertices[1] = static_cast<uint16_t>(ring[(i + 1) % g.vertex_count]);
        if (!w.run.no_edge_sharing) {
            w.run.shared_with[use] = NewEdgeMark(e);
        }
        map.surfedges[static_cast<size_t>(w.run.first_surface_edge) + use] = e;
    }
}

void WriteNodeRecord(ChunkWriter& w, const GatheredNode& node, int32_t n, int32_t index) {
    DiskNode& d = w.run.map.nodes[index];
    d = DiskNode{};
    std::copy_n(node.mins, 3, d.mins);
    std::copy_n(node.maxs, 3, d.maxs);
    d.planenum = node.planenum;
    d.first_face = static_cast<uint16_t>(w.face_record);
    for (int32_t i = 0; i < node.faces_without_record; ++i) {
        Face* f = w.chunk.faces_without_record[w.face_without_record++];
        *w.saved++ = f->output_index;
        f->output_index = WithoutRecordMark(n);
    }
    const int32_t first_face = w.face_record;
    for (int32_t i = 0; i < node.face_count; ++i) {
        WriteFaceRecord(w);
    }
    d.face_count = static_cast<uint16_t>(w.face_record - first_face);
}

void WriteLeafRecord(ChunkWriter& w, const GatheredNode& leaf, int32_t index, int32_t& leaf_brush) {
    CompiledMap& map = w.run.map;
    DiskLeaf& l = map.leafs[index];
    StartLeafRecord(leaf, l);
    l.first_leaf_brush = static_cast<uint16_t>(leaf_brush);
    std::copy_n(w.chunk.brushes.begin() + static_cast<std::ptrdiff_t>(w.brush), leaf.brush_count,
                map.leafbrushes + leaf_brush);
    w.brush += leaf.brush_count;
    leaf_brush += leaf.brush_count;
    l.leaf_brush_count = leaf.brush_count;
}

void WriteChunkRecords(RecordsRun& run, size_t c) {
    ChunkNumbers& numbers = run.chunks[c];
    ChunkWriter w{run, run.lists.chunks[c], numbers};
    w.use = numbers.first_use;
    w.face_record = numbers.first_face;
    w.new_edge = numbers.first_new_edge;
    w.saved = &run.saved_output_index[numbers.first_saved];
    int32_t node_record = numbers.first_node;
    int32_t leaf_record = numbers.first_leaf;
    int32_t leaf_brush = numbers.first_leaf_brush;
    const auto first_n = static_cast<int32_t>(c) * NODES_PER_CHUNK;
    for (size_t i = 0; i < w.chunk.nodes.size(); ++i) {
        const GatheredNode& node = w.chunk.nodes[i];
        const int32_t n = first_n + static_cast<int32_t>(i);
        if (node.planenum == -1) {
            run.node_refs[static_cast<size_t>(n)] = -1 - leaf_record;
            WriteLeafRecord(w, node, leaf_record++, leaf_brush);
            continue;
        }
        run.node_refs[static_cast<size_t>(n)] = node_record;
        WriteNodeRecord(w, node, n, node_record++);
    }
}

void FillSharedSurfaceEdges(RecordsRun& run, size_t c) {
    if (run.no_edge_sharing) {
        return;
    }
    const ChunkNumbers& numbers = run.chunks[c];
    for (int32_t u = numbers.first_use; u < numbers.first_use + numbers.uses; ++u) {
        const int32_t v = run.shared_with[static_cast<size_t>(u)];
        if (v >= 0) {
            run.map.surfedges[run.first_surface_edge + u] =
                -EdgeOfNewEdgeMark(run.shared_with[static_cast<size_t>(v)]);
        }
    }
}

// Whether node m holds f among its faces without a record.
bool HoldsWithoutRecord(const RecordsRun& run, int32_t m, const Face* f) {
    const NodeChunk& chunk = run.lists.chunks[static_cast<size_t>(m / NODES_PER_CHUNK)];
    size_t first = 0;
    for (int32_t i = 0; i < m % NODES_PER_CHUNK; ++i) {
        first += static_cast<size_t>(chunk.nodes[static_cast<size_t>(i)].faces_without_record);
    }
    const GatheredNode& node = chunk.nodes[static_cast<size_t>(m % NODES_PER_CHUNK)];
    const auto end = first + static_cast<size_t>(node.faces_without_record);
    return std::find(chunk.faces_without_record.begin() + static_cast<std::ptrdiff_t>(first),
                     chunk.faces_without_record.begin() + static_cast<std::ptrdiff_t>(end),
                     f) != chunk.faces_without_record.begin() + static_cast<std::ptrdiff_t>(end);
}

// Leaves that see up to this many faces drop repeats by a search of what they listed so far.
constexpr size_t SEARCHED_LEAF_FACES = 32;

// Keeps the first of each record in [first, last), in their order; returns the new end.
uint16_t* KeepFirstOfEach(uint16_t* first, uint16_t* last) {
    if (static_cast<size_t>(last - first) <= SEARCHED_LEAF_FACES) {
        uint16_t* kept = first;
        for (const uint16_t* i = first; i != last; ++i) {
            if (std::find(first, kept, *i) == kept) {
                *kept++ = *i;
            }
        }
        return kept;
    }
    // Sorted by record, then by place: the first of each run of equal records is the one kept.
    const auto count = static_cast<size_t>(last - first);
    std::vector<uint64_t> by_record(count);
    for (size_t i = 0; i < count; ++i) {
        by_record[i] = static_cast<uint64_t>(first[i]) << 32 | i;
    }
    std::sort(by_record.begin(), by_record.end());
    std::vector<char> keep(count, 0);
    for (size_t j = 0; j < count; ++j) {
        if (j == 0 || by_record[j] >> 32 != by_record[j - 1] >> 32) {
            keep[static_cast<size_t>(by_record[j] & 0xffffffffu)] = 1;
        }
    }
    uint16_t* kept = first;
    for (size_t i = 0; i < count; ++i) {
        if (keep[i]) {
            *kept++ = first[i];
        }
    }
    return kept;
}

// Lists the records of the faces leaf n shows at listed, each once, in the order the numbering
// in pre-order lists them; faces_before is the count of records written before the leaf.
// Returns the end of the list.
uint16_t* ListLeafFaces(const RecordsRun& run, const NodeChunk& chunk, ChunkNumbers& numbers,
                        const GatheredNode& leaf, int32_t n, int32_t faces_before,
                        size_t& leaf_face, uint16_t* listed) {
    uint16_t* end = listed;
    for (int32_t i = 0; i < leaf.face_count; ++i) {
        const Face* f = chunk.leaf_faces[leaf_face++];
        const int32_t k = f->output_index;
        if (k == -1) {
            continue;  // no record, and none of this tree's nodes holds it
        }
        if (k <= -2) {
            const int32_t m = -2 - k;
            if (m >= n || !HoldsWithoutRecord(run, m, f)) {
                numbers.unseen_face = true;
            }
            continue;
        }
        if (k >= faces_before) {
            numbers.unseen_face = true;
            continue;
        }
        *end++ = static_cast<uint16_t>(k);
    }
    return KeepFirstOfEach(listed, end);
}

void FinishChunkEdgesAndListLeafFaces(RecordsRun& run, size_t c) {
    FillSharedSurfaceEdges(run, c);
    const NodeChunk& chunk = run.lists.chunks[c];
    ChunkNumbers& numbers = run.chunks[c];
    uint16_t* const first_listed = run.leaf_face_list.data() + numbers.first_listed;
    uint16_t* listed = first_listed;
    int32_t faces_before = numbers.first_face;
    size_t leaf_face = 0;
    const auto first_n = static_cast<int32_t>(c) * NODES_PER_CHUNK;
    for (size_t i = 0; i < chunk.nodes.size(); ++i) {
        const GatheredNode& node = chunk.nodes[i];
        const int32_t n = first_n + static_cast<int32_t>(i);
        if (node.planenum != -1) {
            faces_before += node.face_count;
            continue;
        }
        // A solid leaf is gathered without faces and lists none.
        uint16_t* end = listed;
        if ((node.contents & CONTENTS_SOLID) == 0) {
            end = ListLeafFaces(run, chunk, numbers, node, n, faces_before, leaf_face, listed);
        }
        run.leaf_face_counts[static_cast<size_t>(n)] = static_cast<int32_t>(end - listed);
        listed = end;
    }
    numbers.leaf_faces = static_cast<int32_t>(listed - first_listed);
}

void CopyLeafFaces(RecordsRun& run, size_t c) {
    const NodeChunk& chunk = run.lists.chunks[c];
    const ChunkNumbers& numbers = run.chunks[c];
    CompiledMap& map = run.map;
    std::copy_n(run.leaf_face_list.begin() + static_cast<std::ptrdiff_t>(numbers.first_listed),
                numbers.leaf_faces, map.leaffaces + numbers.first_leaf_face);
    int32_t leaf_face = numbers.first_leaf_face;
    int32_t leaf_record = numbers.first_leaf;
    size_t without_record = 0;
    const auto first_n = static_cast<size_t>(c) * NODES_PER_CHUNK;
    for (size_t i = 0; i < chunk.nodes.size(); ++i) {
        const GatheredNode& node = chunk.nodes[i];
        if (node.planenum != -1) {
            for (int32_t j = 0; j < node.faces_without_record; ++j) {
                chunk.faces_without_record[without_record++]->output_index = -1;
            }
            continue;
        }
        DiskLeaf& l = map.leafs[leaf_record++];
        if (l.contents & CONTENTS_SOLID) {
            continue;
        }
        const int32_t count = run.leaf_face_counts[first_n + i];
        l.first_leaf_face = static_cast<uint16_t>(leaf_face);
        l.leaf_face_count = static_cast<uint16_t>(count);
        leaf_face += count;
    }
}

// Puts the faces written back as they were, for the numbering in pre-order to write them again.
void RestoreOutputIndices(const RecordsRun& run) {
    for (size_t c = 0; c < run.chunks.size(); ++c) {
        const NodeChunk& chunk = run.lists.chunks[c];
        const int32_t* saved = &run.saved_output_index[run.chunks[c].first_saved];
        size_t face = 0;
        size_t without_record = 0;
        for (const GatheredNode& node : chunk.nodes) {
            if (node.planenum == -1) {
                continue;
            }
            for (int32_t i = 0; i < node.faces_without_record; ++i) {
                chunk.faces_without_record[without_record++]->output_index = *saved++;
            }
            for (int32_t i = 0; i < node.face_count; ++i) {
                chunk.faces[face++].face->output_index = *saved++;
            }
        }
    }
}

// Links each record to its children: in pre-order a node's first child follows it, and its
// second follows the first's subtree.
void LinkChildren(RecordsRun& run) {
    struct Frame {
        int32_t record;
        int next_child;
    };
    std::vector<Frame> stack;
    if (run.node_refs[0] >= 0) {
        stack.push_back({run.node_refs[0], 0});
    }
    for (size_t n = 1; n < run.node_refs.size(); ++n) {
        while (stack.back().next_child == 2) {
            stack.pop_back();
        }
        Frame& parent = stack.back();
        const int32_t ref = run.node_refs[n];
        run.map.nodes[parent.record].children[parent.next_child++] = ref;
        if (ref >= 0) {
            stack.push_back({ref, 0});
        }
    }
}

void RunOverChunks(RecordsRun& run, void (*pass)(int32_t)) {
    const auto items =
        static_cast<int32_t>((run.chunks.size() + CHUNKS_PER_ITEM - 1) / CHUNKS_PER_ITEM);
    const RunPointerScope<RecordsRun> scope(running_records, &run);
    RunWorkItems(items, 0, pass);
}

template <void (*Pass)(RecordsRun&, size_t)>
void PassOverItem(int32_t item) {
    RecordsRun& run = *running_records;
    const size_t first = static_cast<size_t>(item) * CHUNKS_PER_ITEM;
    const size_t end = std::min(run.chunks.size(), first + CHUNKS_PER_ITEM);
    for (size_t c = first; c < end; ++c) {
        Pass(run, c);
    }
}

void MatchPartition(int32_t partition) {
    MatchEdgeUses(*running_records, static_cast<size_t>(partition));
}

// The chunks' first records, from their counts and the tables' counts so far.
void NumberChunks(RecordsRun& run) {
    const CompiledMap& map = run.map;
    int32_t node = map.numnodes;
    int32_t leaf = map.numleafs;
    int32_t face = map.numfaces;
    int32_t leaf_brush = map.numleafbrushes;
    for (ChunkNumbers& c : run.chunks) {
        c.first_node = node;
        c.first_leaf = leaf;
        c.first_face = face;
        c.first_leaf_brush = leaf_brush;
        node += c.nodes;
        leaf += c.leaves;
        face += c.faces;
        leaf_brush += c.leaf_brushes;
    }
    run.face_end = face;
}

// Where each chunk's part of the run's tables lies, from the sizes of its lists, and the tables.
void LayOutChunks(RecordsRun& run) {
    int32_t use = 0;
    size_t saved = 0;
    size_t listed = 0;
    for (size_t i = 0; i < run.chunks.size(); ++i) {
        const NodeChunk& chunk = run.lists.chunks[i];
        ChunkNumbers& c = run.chunks[i];
        c.uses = static_cast<int32_t>(chunk.vertices.size());
        c.first_use = use;
        c.first_saved = saved;
        c.first_listed = listed;
        use += c.uses;
        saved += chunk.faces.size() + chunk.faces_without_record.size();
        listed += chunk.leaf_faces.size();
    }
    if (!run.no_edge_sharing) {
        run.edge_uses.resize(static_cast<size_t>(use));
        run.shared_with.resize(static_cast<size_t>(use));
    }
    run.saved_output_index.resize(saved);
    run.leaf_face_list.resize(listed);
    run.leaf_face_counts.resize(static_cast<size_t>(run.lists.node_count));
}

// The slots and links of each partition: a link per use, and more slots than uses so that a
// free one is always found.
void LayOutPartitions(RecordsRun& run) {
    size_t slots = 0;
    size_t links = 0;
    for (size_t p = 0; p < EDGE_PARTITIONS; ++p) {
        size_t count = 0;
        for (const ChunkNumbers& chunk : run.chunks) {
            count += static_cast<size_t>(chunk.partition_start[p + 1] - chunk.partition_start[p]);
        }
        size_t slot_count = 64;
        while (slot_count <= count) {
            slot_count *= 2;
        }
        run.partition_slots[p] = slots;
        run.partition_links[p] = links;
        slots += slot_count;
        links += count;
    }
    run.partition_slots[EDGE_PARTITIONS] = slots;
    run.partition_links[EDGE_PARTITIONS] = links;
    run.unshared_slots.resize(slots);
    run.use_links.resize(links);
}

// Whether every table keeps below its limit and every node is of even plane; otherwise the
// numbering in pre-order says which limit, at which record.
bool RecordsFit(const RecordsRun& run) {
    const ChunkNumbers& last = run.chunks.back();
    bool odd_plane = false;
    for (const ChunkNumbers& c : run.chunks) {
        odd_plane = odd_plane || c.odd_plane;
    }
    return !odd_plane && last.first_node + last.nodes < MAX_MAP_NODES &&
           last.first_leaf + last.leaves < MAX_MAP_LEAFS &&
           last.first_face + last.faces < MAX_MAP_FACES &&
           static_cast<int64_t>(run.first_surface_edge) + last.first_use + last.uses <
               MAX_MAP_SURFEDGES &&
           last.first_new_edge + last.new_edges < MAX_MAP_EDGES &&
           last.first_leaf_brush + last.leaf_brushes < MAX_MAP_LEAFBRUSHES;
}

void NumberNewEdges(RecordsRun& run) {
    int32_t edge = run.map.numedges;
    for (ChunkNumbers& c : run.chunks) {
        c.first_new_edge = edge;
        edge += c.new_edges;
    }
}

// Numbers the chunks' leaf faces; false when a leaf showed a face it must not list yet, or the
// leaf face table would reach its limit.
bool NumberLeafFaces(RecordsRun& run) {
    int32_t leaf_face = run.map.numleaffaces;
    for (ChunkNumbers& c : run.chunks) {
        if (c.unseen_face) {
            return false;
        }
        c.first_leaf_face = leaf_face;
        leaf_face += c.leaf_faces;
    }
    return leaf_face < MAX_MAP_LEAFFACES;
}

void CloseTables(RecordsRun& run, TreeRecords& out) {
    CompiledMap& map = run.map;
    const ChunkNumbers& last = run.chunks.back();
    map.numnodes = last.first_node + last.nodes;
    map.numleafs = last.first_leaf + last.leaves;
    map.numfaces = last.first_face + last.faces;
    map.numsurfedges = run.first_surface_edge + last.first_use + last.uses;
    map.numedges = last.first_new_edge + last.new_edges;
    map.numleafbrushes = last.first_leaf_brush + last.leaf_brushes;
    map.numleaffaces = last.first_leaf_face + last.leaf_faces;
    out.head_node = run.node_refs[0];
    out.stats = EmitStats{};
    for (const ChunkNumbers& c : run.chunks) {
        out.stats.nodes_with_faces += c.nodes_with_faces;
        out.stats.nodes_without_faces += c.nodes - c.nodes_with_faces;
    }
}

}  // namespace

// Measures the steps between the passes, which run on the calling thread alone.
class SerialClock {
public:
    explicit SerialClock(double& total) : total_(total), start_(StageClockSeconds()) {}
    ~SerialClock() { total_ += StageClockSeconds() - start_; }
    SerialClock(const SerialClock&) = delete;
    SerialClock& operator=(const SerialClock&) = delete;

private:
    double& total_;
    double start_;
};

bool WriteRecordsOnWorkers(const RecordLists& lists, CompiledMap& map, bool no_edge_sharing,
                           TreeRecords& out) {
    assert(lists.node_count > 0);
    out = TreeRecords{};
    double& serial = out.serial_seconds;
    RecordsRun run(lists, map, no_edge_sharing);
    {
        const SerialClock clock(serial);
        run.chunks.resize(lists.chunks.size());
        run.first_surface_edge = map.numsurfedges;
        LayOutChunks(run);
    }
    RunOverChunks(run, PassOverItem<CountChunk>);
    {
        const SerialClock clock(serial);
        NumberChunks(run);
        if (!no_edge_sharing) {
            LayOutPartitions(run);
        }
    }
    if (!no_edge_sharing) {
        const RunPointerScope<RecordsRun> scope(running_records, &run);
        RunWorkItems(EDGE_PARTITIONS, 0, MatchPartition);
    }
    RunOverChunks(run, PassOverItem<CountNewEdges>);
    {
        const SerialClock clock(serial);
        PagedVector<EdgeUse>().swap(run.edge_uses);  // matched: given back before the records
        PagedVector<UnsharedUses>().swap(run.unshared_slots);
        PagedVector<UseLink>().swap(run.use_links);
        NumberNewEdges(run);
        if (!RecordsFit(run)) {
            return false;
        }
        run.node_refs.resize(static_cast<size_t>(lists.node_count));
    }
    RunOverChunks(run, PassOverItem<WriteChunkRecords>);
    RunOverChunks(run, PassOverItem<FinishChunkEdgesAndListLeafFaces>);
    {
        const SerialClock clock(serial);
        if (!NumberLeafFaces(run)) {
            RestoreOutputIndices(run);
            return false;
        }
    }
    RunOverChunks(run, PassOverItem<CopyLeafFaces>);
    const SerialClock clock(serial);
    LinkChildren(run);
    CloseTables(run, out);
    return true;
}
