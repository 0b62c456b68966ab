// Shared edges: an edge a face makes waits, by its two ends, for a face of equal contents that
// runs along it the other way.
#include "faces/shared_edges.h"

#include "bsp/face.h"
#include "common/errors.h"
#include "common/world_limits.h"
#include "mapfile/bspfile.h"

namespace {

constexpr size_t FIRST_SLOT_COUNT = 1024;

uint32_t EdgeKey(int start, int end) {
    return (static_cast<uint32_t>(start) << 16) | static_cast<uint32_t>(end & 0xffff);
}

size_t SlotOf(uint32_t ends, size_t slot_count) {
    return (static_cast<size_t>(ends) * 0x9E3779B97F4A7C15ull >> 20) & (slot_count - 1);
}

// The slot of ends, or the free slot where it would go.
SharedEdges::EndsList& FindSlot(std::vector<SharedEdges::EndsList>& slots, uint32_t ends) {
    size_t i = SlotOf(ends, slots.size());
    while (slots[i].used && slots[i].ends != ends) {
        i = (i + 1) & (slots.size() - 1);
    }
    return slots[i];
}

void GrowSlots(SharedEdges& edges) {
    std::vector<SharedEdges::EndsList> old;
    old.swap(edges.slots);
    edges.slots.assign(old.empty() ? FIRST_SLOT_COUNT : 2 * old.size(), SharedEdges::EndsList{});
    for (const SharedEdges::EndsList& list : old) {
        if (list.used) {
            FindSlot(edges.slots, list.ends) = list;
        }
    }
}

// The unshared edge b→a of the tree that a face of the contents may share, or 0; a shared edge
// leaves its list.
int TakeSharedEdge(SharedEdges& edges, int a, int b, int32_t contents) {
    if (edges.slots.empty()) {
        return 0;
    }
    SharedEdges::EndsList& list = FindSlot(edges.slots, EdgeKey(b, a));
    int32_t previous = -1;
    for (int32_t k = list.head; k >= 0; previous = k, k = edges.made[static_cast<size_t>(k)].next) {
        const SharedEdges::Unshared& entry = edges.made[static_cast<size_t>(k)];
        if (entry.contents != contents) {
            continue;
        }
        if (previous < 0) {
            list.head = entry.next;
        } else {
            edges.made[static_cast<size_t>(previous)].next = entry.next;
        }
        if (list.tail == k) {
            list.tail = previous;
        }
        return entry.edge;
    }
    return 0;
}

void AddUnsharedEdge(SharedEdges& edges, int a, int b, int edge, int32_t contents) {
    if (2 * (edges.used_slots + 1) > edges.slots.size()) {
        GrowSlots(edges);
    }
    SharedEdges::EndsList& list = FindSlot(edges.slots, EdgeKey(a, b));
    if (!list.used) {
        list.used = true;
        list.ends = EdgeKey(a, b);
        ++edges.used_slots;
    }
    const auto k = static_cast<int32_t>(edges.made.size());
    edges.made.push_back({edge, contents, -1});
    if (list.tail < 0) {
        list.head = k;
    } else {
        edges.made[static_cast<size_t>(list.tail)].next = k;
    }
    list.tail = k;
}

}  // namespace

SharedEdges::SharedEdges(CompiledMap& map_, bool no_edge_sharing_)
    : map(map_), no_edge_sharing(no_edge_sharing_) {}

int FindOrAddEdge(SharedEdges& edges, int a, int b, int32_t contents) {
    if (!edges.no_edge_sharing) {
        int shared = TakeSharedEdge(edges, a, b, contents);
        if (shared != 0) {
            return -shared;
        }
    }
    CompiledMap& map = edges.map;
    if (map.numedges == MAX_MAP_EDGES) {
        StopAtTableLimit("numedges == MAX_MAP_EDGES", MAX_MAP_EDGES, "edges");
    }
    int index = map.numedges;
    map.edges[index].vertices[0] = static_cast<uint16_t>(a);
    map.edges[index].vertices[1] = static_cast<uint16_t>(b);
    if (!edges.no_edge_sharing) {
        AddUnsharedEdge(edges, a, b, index, contents);
    }
    ++map.numedges;
    return index;
}

int FindOrAddEdge(SharedEdges& edges, int a, int b, const Face* f) {
    return FindOrAddEdge(edges, a, b, f->contents);
}

void ExpectSurfaceEdges(SharedEdges& edges, size_t count) {
    if (edges.no_edge_sharing || !edges.made.empty() || count == 0) {
        return;
    }
    // Nearly every edge of a closed tree is shared by two faces; a little more for the rest.
    const size_t expected = count / 2 + count / 32 + 16;
    edges.made.reserve(expected);
    size_t slot_count = FIRST_SLOT_COUNT;
    while (slot_count < 2 * (expected + 1)) {
        slot_count *= 2;
    }
    if (slot_count > edges.slots.size()) {
        edges.slots.assign(slot_count, SharedEdges::EndsList{});
    }
}
