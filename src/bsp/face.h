// The face record that tree nodes hold, and its allocation: the face stage makes and merges
// faces, and a tree's release frees them, below that stage.
#pragma once

#include <cstdint>

struct Portal;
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

// Raised by NewFace, lowered by DeleteFace: the leak checks of tests and fuzz targets read it.
// One count for the process, as faces are made by the face stage and freed by whichever stage
// releases the tree that holds them; block workers would race on it, so it only counts with one
// thread.
extern int32_t live_face_count;

Face* NewFace();
// Copy of every field, with merged_into, pieces and winding cleared.
Face* CloneFace(const Face* f);
// Frees the face's winding and the face.
void DeleteFace(Face* f);
