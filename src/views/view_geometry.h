// The loaded compiled map as the views draw it: every model's faces as loops of vertex indices,
// with each index checked against its table, the point entities, bounds, and the number format
// the view files share. A ViewMap's indices point into the tables it was collected from, so the
// views take those tables beside it.
#pragma once

#include <string>
#include <vector>

#include "common/mathlib.h"

struct CompiledMap;

struct ViewFace {
    int face = 0;              // index into the faces table
    int model = 0;             // the model whose face range holds it
    int plane = 0;             // the plane the face lies on: planenum + side
    int texinfo = -1;          // -1 when the face has none
    std::vector<int> corners;  // vertex indices, in the file's order (clockwise from the front)
};

struct ViewModel {
    int model = 0;
    int entity = -1;        // the entity whose "model" key names it (0 for model 0), or -1
    std::string classname;  // of that entity, "" when there is none
    int first_face = 0;     // range of the model's faces in ViewMap::faces
    int face_count = 0;
};

struct ViewEntity {
    int entity = 0;
    std::string classname;
    Vec3 origin{};
};

struct ViewMap {
    std::vector<ViewModel> models;
    std::vector<ViewFace> faces;             // model after model
    std::vector<ViewEntity> point_entities;  // entities with an "origin" key and no brush model
    int faces_left_out = 0;                  // faces with fewer than three corners
    bool has_world_box = false;              // model 0 exists and its bounds are finite
    Vec3 world_mins{};                       // bounds of the world's brushes (model 0)
    Vec3 world_maxs{};
};

// Where a leak trace, followed from the leaking entity (its last point) toward the void, leaves
// the world's brushes: the last point they enclose before the first they do not (the entity
// itself when they do not enclose it). The hole to close lies between those two points. The
// world's brushes enclose a point when the rays from it along the six axis directions all meet
// a solid leaf of the world's tree within the world's box, but for one (which may leave through
// the hole itself).
struct TraceExit {
    bool found = false;  // false when the world's brushes enclose the whole trace
    Vec3 point{};        // the last enclosed point, or the entity
    int outside = 0;     // the first point from the entity that is not enclosed
};
TraceExit FindTraceExit(const CompiledMap& tables, const std::vector<Vec3>& trace,
                        const ViewMap& map);

// Collects the views' picture of tables, loaded from path (the name is used in messages); parses
// their entity text into their entity table when it holds no entity yet. An index outside its
// table, or a vertex or plane that is not finite, is fatal: "%s: face %i: ..." and the like,
// naming the record and the table.
ViewMap CollectViewMap(CompiledMap& tables, const char* path);

// The normal of the face's own plane (pointing to its front).
Vec3 ViewFaceNormal(const CompiledMap& tables, const ViewFace& face);

// The texture name of a texinfo as a single printable word ("none" for -1): bytes that are
// spaces, control bytes or outside ASCII become '_', so the name stays one token in any file.
std::string ViewTextureName(const CompiledMap& tables, int texinfo);

// Bounds of the corners of the faces of one model (model < 0: every model). false when there are
// no corners.
bool ViewBounds(const CompiledMap& tables, const ViewMap& map, int model, Vec3& mins, Vec3& maxs);

// The shortest decimal text that reads back as exactly the same float ("64", "-0.5",
// "197.333328").
std::string FormatViewReal(float value);

// The text with the characters that are special in XML and HTML (& < > " ') written as
// references, and bytes that are control bytes or outside ASCII written as '?'.
std::string EscapeViewText(const std::string& text);
