// Faces: the drawable polygons made from portals on the nodes of a tree, merged with their
// coplanar neighbours and cut to the largest width the renderer's surface cache allows.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

struct DiskTexinfo;
struct Portal;
struct TreeNode;
struct Winding;

// Longest vertex ring a face may keep; longer rings are cut into fans (faces/tjunctions.h).
constexpr int MAX_FACE_VERTS = 20;

struct Face {
    Face* next;         // next face in the faces list of the node holding it
    Face* merged_into;  // the face this one was merged into, or null
    Face* pieces[2];    // the two faces this one was cut into, or null
    Portal* portal;     // the portal the face was made from
    int32_t texinfo;
    int32_t planenum;      // brush side plane with the low bit set to the side the face looks into
    int32_t contents;      // contents of the leaf the face looks into
    int32_t output_index;  // face record written for it, -1 when none
    Winding* winding;      // owned
    int32_t vertex_count;
    int32_t bad_start;  // no corner without inserted vertices was found to start the ring
    int32_t vertices[MAX_FACE_VERTS];
};

// Raised by NewFace, lowered by DeleteFace.
extern int32_t live_face_count;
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

Face* NewFace();
// Copy of every field, with merged_into, pieces and winding cleared.
Face* CloneFace(const Face* f);
// Frees the face's winding and the face.
void DeleteFace(Face* f);

// The face portal p shows to its leaf adjacent[s], or null.
Face* PortalToFace(Portal* p, int s);
// The union of two windings sharing an edge (running the other way in w2), or null when they
// share no edge, the union is not convex, or it would hold more than MAX_POINTS_ON_WINDING points.
// normal is that of the plane the faces look along (planes[planenum]), which for faces on the
// back of their node is the reverse of the node's.
Winding* MergeWindingsAcrossEdge(const Winding* w1, const Winding* w2, const Vec3& normal);
Face* MergeFacePair(Face* f1, Face* f2, const Vec3& normal);
void MergeFacesOnNode(TreeNode* node);
// Cuts f and its pieces until none is wider than the subdivision size on a texture axis. A face
// the cut plane cannot split stays whole, with a warning naming its brush and texture.
void SubdivideFace(TreeNode* node, Face* f);
void SubdivideFacesOnNode(TreeNode* node);
void MakeNodeFaces_r(TreeNode* node);
void MakeFaces(TreeNode* head_node);

// Returns the module to its start state (counters to 0).
void ResetFaces();
