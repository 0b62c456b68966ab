// The lists of a tree's leaf records that need no record number: each leaf's map brushes and the
// faces its portals show. They are gathered before the numbering pass, on the worker threads
// for a tree joined from blocks, so that the pass only copies them.
#pragma once

#include <cstdint>
#include <vector>

struct Face;
struct MapSource;
struct Tree;
struct TreeNode;

// What one leaf lists, as offsets into its chunk's brushes and faces.
struct LeafRun {
    int32_t first_brush;
    int32_t brush_count;  // map brushes, each once, in the order of the leaf's fragments
    // Brushes listed when the last fragment was looked at (the leaf brush table's limit is tested
    // at each fragment), -1 for a leaf without fragments.
    int32_t brushes_before_last;
    int32_t first_face;
    int32_t face_count;  // 0 for a solid leaf
};

// The leaves of one work item, consecutive in pre-order.
struct LeafChunk {
    std::vector<uint16_t> brushes;  // map brush numbers, cut to 16 bits as the table holds them
    // Final faces that the leaves' portals became (merges and cuts followed), in the order the
    // portals show them; a face may be listed more than once, and whether it got a record is
    // for the numbering pass to say.
    std::vector<Face*> faces;
    std::vector<LeafRun> runs;
};

// Leaves per work item: enough that an item is worth handing out, few enough that the threads
// share out a tree of a few thousand leaves.
constexpr int LEAVES_PER_CHUNK = 64;

// The lists of every leaf of a tree, in pre-order: leaf n is chunks[n / LEAVES_PER_CHUNK].
struct LeafLists {
    std::vector<LeafChunk> chunks;
    int32_t leaf_count = 0;
    int threads = 1;  // that gathered them

    const LeafChunk& ChunkOf(int32_t leaf) const;
    const LeafRun& RunOf(int32_t leaf) const;
};

// The lists of the tree under head_node on the calling thread. The leaf brushes are numbered as
// source's map brushes.
LeafLists GatherLeafLists(const TreeNode* head_node, const MapSource& source);
// The same on the worker threads for a tree joined from blocks; a tree built in one piece (a
// sub-model) on the calling thread.
LeafLists GatherLeafLists(const Tree* tree, const MapSource& source);
