// Faces: the drawable polygons made from portals on the nodes of a tree, merged with their
// coplanar neighbours and cut to the largest width the renderer's surface cache allows.
#pragma once

#include <atomic>
#include <cstdint>

#include "bsp/face.h"
#include "common/mathlib.h"

struct CompileSettings;
struct CompiledMap;
struct DiskTexinfo;
struct MapSource;
struct Portal;
struct Tree;
struct TreeNode;
struct Winding;

// The switches MakeFaces reads.
struct FaceOptions {
    bool no_face_merge = false;  // coplanar neighbours stay apart
    bool no_subdivide = false;   // faces stay as wide as they are
    float subdivide_size = 240;  // largest width on a texture axis, in texture units
};
FaceOptions FaceOptionsFrom(const CompileSettings& settings);

// Counters of one MakeFaces run.
struct FaceStats {
    int32_t made = 0;        // faces made from portals
    int32_t merged = 0;      // faces that are the union of two others
    int32_t subdivided = 0;  // cuts
    int threads = 1;         // threads the faces were made on
};

// What cutting faces reads: the texinfo records, the map brushes (to name the brush of a face
// that cannot be cut in the warning) and the largest width.
struct SubdivideInputs {
    const CompiledMap& map;
    const MapSource& source;
    float subdivide_size;
    // The cuts of the whole model when its pieces are cut on several threads; without it the
    // cuts of stats count towards the limit.
    std::atomic<int32_t>* model_cuts = nullptr;
};

// A face is final when it was neither merged nor cut.
inline bool IsFinalFace(const Face* f) {
    return f->merged_into == nullptr && f->pieces[0] == nullptr && f->pieces[1] == nullptr;
}

// The texinfo record of a face, or null when the face has none in the table.
const DiskTexinfo* FaceTexinfo(const CompiledMap& map, const Face* f);

// The face portal p shows to its leaf adjacent[s], or null.
Face* PortalToFace(Portal* p, int s);
// The union of two windings sharing an edge (running the other way in w2), or null when they
// share no edge, the union is not convex, or it would hold more than MAX_POINTS_ON_WINDING points.
// normal is that of the plane the faces look along (planes[planenum]), which for faces on the
// back of their node is the reverse of the node's.
Winding* MergeWindingsAcrossEdge(const Winding* w1, const Winding* w2, const Vec3& normal);
void MergeFacesOnNode(TreeNode* node, FaceStats& stats);
// Cuts f and its pieces until none is wider than the subdivision size on a texture axis. A face
// the cut plane cannot split stays whole, with a warning naming its brush and texture.
void SubdivideFace(TreeNode* node, Face* f, const SubdivideInputs& in, FaceStats& stats);
void SubdivideFacesOnNode(TreeNode* node, const SubdivideInputs& in, FaceStats& stats);
// Makes the faces of every node of the tree from its portals, merges and cuts them as the
// options say; the texinfo records come from map, the brushes named in warnings from source.
FaceStats MakeFaces(TreeNode* head_node, const CompiledMap& map, const MapSource& source,
                    const FaceOptions& options);
// The same for a whole tree. A tree joined from blocks makes the faces of each of its pieces
// (portals/tree_pieces.h) on the worker threads and those of the upper nodes after, with the same
// faces, in the same order, and the same console output as one walk.
FaceStats MakeFaces(Tree* tree, const CompiledMap& map, const MapSource& source,
                    const FaceOptions& options);
