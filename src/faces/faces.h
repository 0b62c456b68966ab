// Faces: the drawable polygons made from portals on the nodes of a tree, merged with their
// coplanar neighbours and cut to the largest width the renderer's surface cache allows.
#pragma once

#include <cstdint>

#include "bsp/face.h"
#include "common/mathlib.h"

struct DiskTexinfo;
struct Portal;
struct TreeNode;
struct Winding;

// Counters of one MakeFaces run.
extern int32_t c_makefaces;
extern int32_t c_merged;
extern int32_t c_subdivided;

// A face is final when it was neither merged nor cut.
inline bool IsFinalFace(const Face* f) {
    return f->merged_into == nullptr && f->pieces[0] == nullptr && f->pieces[1] == nullptr;
}

// The texinfo record of a face, or null when the face has none in the table.
const DiskTexinfo* FaceTexinfo(const Face* f);

// The face portal p shows to its leaf adjacent[s], or null.
Face* PortalToFace(Portal* p, int s);
// The union of two windings sharing an edge (running the other way in w2), or null when they
// share no edge, the union is not convex, or it would hold more than MAX_POINTS_ON_WINDING points.
// normal is that of the plane the faces look along (planes[planenum]), which for faces on the
// back of their node is the reverse of the node's.
Winding* MergeWindingsAcrossEdge(const Winding* w1, const Winding* w2, const Vec3& normal);
void MergeFacesOnNode(TreeNode* node);
// Cuts f and its pieces until none is wider than the subdivision size on a texture axis. A face
// the cut plane cannot split stays whole, with a warning naming its brush and texture.
void SubdivideFace(TreeNode* node, Face* f);
void SubdivideFacesOnNode(TreeNode* node);
void MakeFaces(TreeNode* head_node);

// Returns the module to its start state (counters to 0).
void ResetFaces();
