// What the node and leaf records of a tree hold that needs no record number: bounds, planes,
// contents, each node's faces with their vertex rings, each leaf's map brushes and the faces its
// portals show. It is gathered before the numbering pass, on the worker threads for a tree
// joined from blocks, so that the pass reads it in order instead of walking the tree.
#pragma once

#include <cstdint>
#include <vector>

struct Face;
struct MapSource;
struct Tree;
struct TreeNode;

// One node or leaf, in pre-order. The fields of the other kind are 0.
struct GatheredNode {
    int32_t planenum;  // -1 for a leaf
    int16_t mins[3];   // bounds as the records store them
    int16_t maxs[3];
    // An interior node: its faces, as offsets into its chunk's faces.
    int32_t first_face;
    int32_t face_count;  // every face of the node's list, with or without a record
    // A leaf.
    int32_t contents;
    int32_t cluster;
    int32_t area;
    int32_t first_brush;  // into the chunk's brushes
    int32_t brush_count;  // map brushes, each once, in the order of the leaf's fragments
    // Brushes listed when the last fragment was looked at (the leaf brush table's limit is tested
    // at each fragment), -1 for a leaf without fragments.
    int32_t brushes_before_last;
    int32_t first_leaf_face;  // into the chunk's leaf_faces
    int32_t leaf_face_count;  // 0 for a solid leaf

    bool operator==(const GatheredNode&) const = default;
};

// A face of an interior node's list.
struct GatheredFace {
    Face* face;
    int32_t planenum;
    int32_t texinfo;
    int32_t contents;  // of the leaf the face looks into: edges are shared within equal contents
    // 0 for a face that gets no record (fewer than 3 vertices, or merged or cut).
    int32_t vertex_count;
    int32_t first_vertex;  // into the chunk's vertices

    bool operator==(const GatheredFace&) const = default;
};

// The nodes of one work item, consecutive in pre-order.
struct NodeChunk {
    std::vector<GatheredNode> nodes;
    std::vector<GatheredFace> faces;
    std::vector<int32_t> vertices;
    std::vector<uint16_t> brushes;  // map brush numbers, cut to 16 bits as the table holds them
    // Final faces that the leaves' portals became (merges and cuts followed), in the order the
    // portals show them; a face may be listed more than once, and whether it got a record is
    // for the numbering pass to say.
    std::vector<Face*> leaf_faces;
};

// Nodes per work item: enough that an item is worth handing out, few enough that the threads
// share out a tree of a few thousand nodes.
constexpr int NODES_PER_CHUNK = 64;

// The gathered nodes of a tree, in pre-order: node n is chunks[n / NODES_PER_CHUNK].
struct RecordLists {
    std::vector<NodeChunk> chunks;
    int32_t node_count = 0;
    int threads = 1;  // that gathered them
};

// The lists of the tree under head_node on the calling thread. The leaf brushes are numbered as
// source's map brushes.
RecordLists GatherRecordLists(const TreeNode* head_node, const MapSource& source);
// The same on the worker threads for a tree joined from blocks; a tree built in one piece (a
// sub-model) on the calling thread.
RecordLists GatherRecordLists(const Tree* tree, const MapSource& source);
