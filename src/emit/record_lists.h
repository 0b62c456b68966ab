// What the node and leaf records of a tree hold that needs no record number: bounds, planes,
// contents, each node's faces with their vertex rings, each leaf's map brushes and the faces its
// portals show. It is gathered before the numbering pass, on the worker threads for a tree
// joined from blocks, so that the pass reads it in order instead of walking the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DiskLeaf;
struct Face;
struct MapSource;
struct Tree;
struct TreeNode;

// One node or leaf, in pre-order. Its faces, vertices, brushes and leaf faces follow those of
// the nodes before it in its chunk's lists. The fields of the other kind are 0.
struct GatheredNode {
    int32_t planenum;  // -1 for a leaf
    int16_t mins[3];   // bounds as the records store them
    int16_t maxs[3];
    int32_t contents;  // of a leaf
    int16_t cluster;   // of a leaf, cut to 16 bits as the record holds it
    int16_t area;
    // An interior node's faces that get a record (in faces), or the faces a leaf's portals
    // became (in leaf_faces).
    int32_t face_count;
    int32_t faces_without_record;  // of an interior node (in faces_without_record)
    uint16_t brush_count;          // a leaf's map brushes, each once, in its fragments' order
    // Brushes listed when the leaf's last fragment was looked at (the leaf brush table's limit
    // is tested at each fragment), -1 for a leaf without fragments.
    int16_t brushes_before_last;

    bool operator==(const GatheredNode&) const = default;
};

// A face of an interior node's list that gets a record: a final face of 3 or more vertices.
struct GatheredFace {
    Face* face;
    int32_t planenum;
    int32_t contents;  // of the leaf the face looks into: edges are shared within equal contents
    int16_t texinfo;   // cut to 16 bits as the record holds it
    int16_t vertex_count;

    bool operator==(const GatheredFace&) const = default;
};

// The nodes of one work item, consecutive in pre-order.
struct NodeChunk {
    std::vector<GatheredNode> nodes;
    std::vector<GatheredFace> faces;
    std::vector<Face*> faces_without_record;  // merged, cut, or of fewer than 3 vertices
    std::vector<int32_t> vertices;            // the rings of faces, one after another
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
    size_t surface_edge_count = 0;  // of the faces that get a record
    int threads = 1;                // that gathered them
};

// The lists of the tree under head_node on the calling thread. The leaf brushes are numbered as
// source's map brushes.
RecordLists GatherRecordLists(const TreeNode* head_node, const MapSource& source);
// The same on the worker threads for a tree joined from blocks; a tree built in one piece (a
// sub-model) on the calling thread.
RecordLists GatherRecordLists(const Tree* tree, const MapSource& source);

// The leaf record of a gathered leaf without its lists: contents, cluster, area and bounds.
void StartLeafRecord(const GatheredNode& leaf, DiskLeaf& record);
