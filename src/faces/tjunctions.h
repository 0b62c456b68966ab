// Shared vertices and edges of the faces of a tree: corners are welded into the compiled map's
// vertex table through a spatial hash, vertices lying on another face's edge are inserted into
// that edge (T-junction repair), and the emitter turns the resulting rings into shared edges.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mathlib.h"
#include "faces/vertex_index.h"

struct CompileSettings;
struct CompiledMap;
struct Face;
struct TreeNode;

// Longest vertex ring the T-junction pass builds for one face.
constexpr int MAX_SUPERVERTS = 512;

// The switches RepairTJunctions reads.
struct TJunctionOptions {
    bool no_vertex_weld = false;       // every corner gets a vertex of its own
    bool no_tjunction_repair = false;  // rings keep their welded corners
};
TJunctionOptions TJunctionOptionsFrom(const CompileSettings& settings);

// Counters printed by RepairTJunctions. Each run zeroes them but bad_start_verts, which runs on
// over every run that fills the same record (the models of one compile).
struct TJunctionStats {
    int32_t requested_verts = 0;
    int32_t unique_verts = 0;
    int32_t degenerate_edges = 0;
    int32_t degenerate_faces = 0;
    int32_t faces_without_area = 0;  // final rings enclosing no area, given no vertices
    int32_t tjunction_edges = 0;
    int32_t tjunction_faces = 0;
    int32_t bad_start_verts = 0;
};

// A face whose repaired ring is longer than a face may be, kept for its fan cuts on the caller's
// thread (the cuts allocate faces and push them onto the node).
struct PendingFanCut {
    TreeNode* node;
    Face* face;
    int32_t base;               // the ring position the cuts start at
    std::vector<int32_t> ring;  // the repaired ring
};

// The scratch of the faces one thread works on: the ring of the face being processed, the
// candidate vertices of the edge being repaired, and the thread's own counts.
struct RingWork {
    RingWork(const CompiledMap& map, const EdgeIndex& edges, TJunctionStats& stats);

    const CompiledMap& map;  // the vertex positions are read only
    const EdgeIndex& edges;
    TJunctionStats& stats;
    // When set, rings longer than MAX_FACE_VERTS go here instead of being cut at once.
    std::vector<PendingFanCut>* pending_cuts = nullptr;
    std::vector<int32_t> edge_candidates;  // vertices that may lie on the edge being repaired
    Vec3 edge_origin{};
    Vec3 edge_direction{};                  // unit length
    int32_t ring_vertices[MAX_SUPERVERTS];  // the ring of the face being processed
    int32_t ring_vertex_count = 0;
};

// The working tables of one RepairTJunctions run, made once per run: the indexes of the
// vertices it welded, and the scratch of the caller's thread.
struct TJunctionWork {
    TJunctionWork(CompiledMap& map, const TJunctionOptions& options, TJunctionStats& stats);

    CompiledMap& map;  // its vertex table is welded into
    const TJunctionOptions options;
    TJunctionStats& stats;
    std::vector<WeldedVertex> welded;  // every vertex this run welded, oldest first
    WeldIndex weld_index;  // the same for WeldVertex, caught up with welded when it is asked
    EdgeIndex edge_index;  // the same by cell and height, made again when the weld added more
    RingWork ring;         // counts into stats
    double parallel_seconds = 0.0;  // spent in the runs that spread over the threads
};

// How a RepairTJunctions ran: the threads it used, and the seconds of it outside the runs on the
// threads (the walk of the top of the tree, the joins of what the items counted, the index of
// the welded vertices for the edge repair, the fan cuts), which run on the caller.
struct TJunctionRun {
    int threads = 1;
    double serial_seconds = 0.0;
};

// Cell index 0..4095 of a point (x and y only); fatal outside the grid.
int HashVec(const Vec3& point);
// Index of the vertex within 0.5 of the snapped point in its cell, or a new vertex.
int WeldVertex(TJunctionWork& work, const Vec3& point);
// Welds the corners of every final face of the tree and gives each face its ring of vertices;
// returns the threads used.
int WeldVertices(TJunctionWork& work, TreeNode* head_node);
// Gives the face the ring from base on, cutting fans of MAX_FACE_VERTS off a longer ring.
void AssignFaceVertices(RingWork& work, TreeNode* node, Face* f, int base);
// Inserts into each edge of f the welded vertices that lie on it.
void RepairFaceEdges(TJunctionWork& work, TreeNode* node, Face* f);
// Welds, repairs and drops the faces without area of one model's tree into map's vertex table,
// counting into stats. The repair runs as work items over the nodes that hold faces.
TJunctionRun RepairTJunctions(TreeNode* head_node, CompiledMap& map,
                              const TJunctionOptions& options, TJunctionStats& stats);
