// The edges one emitted tree has made so far, for its faces to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CompiledMap;
struct Face;

// A model moves on its own, so its faces share edges among themselves only: the record is made
// when the tree's emission starts and indexes the edges from there on.
struct SharedEdges {
    SharedEdges(CompiledMap& map, bool no_edge_sharing);

    // An edge made by this tree, the contents of the face that made it, and the next edge not
    // yet shared with the same ends (-1 for none).
    struct Unshared {
        int32_t edge;
        int32_t contents;
        int32_t next;
    };
    // The edges not yet shared with one pair of ends, oldest first, so that the first match of
    // a lookup is the one a scan of the table would find.
    struct EndsList {
        uint32_t ends;      // EdgeKey(start, end)
        int32_t head = -1;  // into made, -1 for an empty list (or a free slot when unused)
        int32_t tail = -1;
        bool used = false;
    };
    CompiledMap& map;  // its edge table is added to
    const bool no_edge_sharing;
    std::vector<Unshared> made;   // every edge this tree made, in order
    std::vector<EndsList> slots;  // open addressing over the ends, a power of two in size
    size_t used_slots = 0;
};

// Edge reference for the ring edge a→b of f: -i when edge i (made by a face of equal contents as
// b→a in the same tree, not yet shared) is reused, otherwise a new edge index.
int FindOrAddEdge(SharedEdges& edges, int a, int b, const Face* f);
// The same for a face of the contents.
int FindOrAddEdge(SharedEdges& edges, int a, int b, int32_t contents);
// Sizes the tables, before the first edge, for a tree whose faces have count surface edges, of
// which about half share an edge, so that they need not grow (holding the old copy beside the
// new) on the way. Edges beyond that grow them as usual.
void ExpectSurfaceEdges(SharedEdges& edges, size_t count);
