// Shared vertices and edges of the faces of a tree: corners are welded into the compiled map's
// vertex table through a spatial hash, vertices lying on another face's edge are inserted into
// that edge (T-junction repair), and the emitter turns the resulting rings into shared edges.
#pragma once

#include <cstdint>

#include "common/mathlib.h"
#include "mapfile/bspfile.h"

struct Face;
struct TreeNode;

// Longest vertex ring the T-junction pass builds for one face.
constexpr int MAX_SUPERVERTS = 512;
// The hash grid: 64 × 64 cells of 128 units over x and y.
constexpr int VERTEX_HASH_SIZE = 64;

// Counters printed by RepairTJunctions. c_bad_start_verts runs on over the whole compile.
extern int32_t c_requested_verts;
extern int32_t c_unique_verts;
extern int32_t c_degenerate_edges;
extern int32_t c_degenerate_faces;
extern int32_t c_faces_without_area;  // final rings enclosing no area, given no vertices
extern int32_t c_tjunction_edges;
extern int32_t c_tjunction_faces;
extern int32_t c_bad_start_verts;
extern int32_t c_edge_lookups;

// The ring of the face being processed.
extern int32_t ring_vertices[MAX_SUPERVERTS];
extern int32_t ring_vertex_count;
// Per edge record: [0] the face that made it, [1] the face that shares it in reverse.
extern Face* edge_faces[MAX_MAP_EDGES][2];

// Cell index 0..4095 of a point (x and y only); fatal outside the grid.
int HashVec(const Vec3& point);
// Index of the vertex within 0.5 of the snapped point in its cell, or a new vertex.
int WeldVertex(const Vec3& point);
// Gives the face the ring from base on, cutting fans of MAX_FACE_VERTS off a longer ring.
void AssignFaceVertices(TreeNode* node, Face* f, int base);
void RepairFaceEdges(TreeNode* node, Face* f);
void RepairTJunctions(TreeNode* head_node);

// Edge reference for the ring edge a→b of f: -i when edge i (made by a face of equal contents
// as b→a, at or after first_model_edge, not yet shared) is reused, otherwise a new edge index.
int FindOrAddEdge(int a, int b, Face* f, int first_model_edge);

// Empties the hash, the edge index and the working tables and zeroes every counter.
void ResetTJunctions();
