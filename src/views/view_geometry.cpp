// The loaded compiled map as the views draw it: face loops with checked indices, the models'
// entities and the point entities.
#include "views/view_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

// NaN and both infinities count as not finite; a count of 0 gives true.
bool IsFinite(const float* values, int count) {
    for (int i = 0; i < count; i++) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The vertex a surfedge starts at, after checking the surfedge and its edge.
int CornerOfSurfedge(const CompiledMap& tables, const char* path, int face, int surfedge_index) {
    // The caller has already checked surfedge_index, so only what the entry refers to needs
    // checking here.
    int32_t reference = tables.surfedges[surfedge_index];
    // The most negative int32 has no positive counterpart, and no table is that large.
    int64_t edge = reference < 0 ? -static_cast<int64_t>(reference) : reference;
    if (edge >= tables.numedges)
        FatalError("%s: face %i: surfedge %i refers to edge %lli, but the file has %i edges", path,
                   face, surfedge_index, static_cast<long long>(edge), tables.numedges);
    // The sign gives the direction of travel: 7 walks edge 7 forward and starts at its
    // vertices[0], while -7 walks the same edge backward and starts at vertices[1]. Reference 0
    // has no negative form, so edge 0 is only walked forward.
    int vertex = tables.edges[edge].vertices[reference < 0 ? 1 : 0];
    if (vertex >= tables.numvertexes)
        FatalError("%s: face %i: edge %lli uses vertex %i, but the file has %i vertexes", path,
                   face, static_cast<long long>(edge), vertex, tables.numvertexes);
    return vertex;
}

// Copies one face into a ViewFace, checking every reference before it is followed. CollectViewMap
// has already checked that face_index lies in the faces table.
ViewFace CollectFace(const CompiledMap& tables, const char* path, int model, int face_index) {
    const DiskFace& face = tables.faces[face_index];
    // A nonzero side selects the plane after planenum: planenum 6 with side 1 gives plane 7.
    // ViewFaceNormal can therefore return the stored normal without flipping it. The range check
    // below is made on this sum, not on planenum alone.
    int plane = face.planenum + (face.side != 0 ? 1 : 0);
    if (plane >= tables.numdiskplanes)
        FatalError("%s: face %i: plane %i, but the file has %i planes", path, face_index, plane,
                   tables.numdiskplanes);
    // -1 is let through as "no texinfo"; ViewTextureName turns it into "none".
    if (face.texinfo < -1 || face.texinfo >= tables.numtexinfo)
        FatalError("%s: face %i: texinfo %i, but the file has %i texinfo", path, face_index,
                   face.texinfo, tables.numtexinfo);
    // Added in 64 bits, so a huge first_edge plus edge_count cannot wrap around and pass the range
    // check.
    int64_t end = static_cast<int64_t>(face.first_edge) + face.edge_count;
    if (face.first_edge < 0 || face.edge_count < 0 || end > tables.numsurfedges)
        FatalError(
            "%s: face %i: %i edges from surfedge %i lie outside the %i surfedges of the "
            "file",
            path, face_index, face.edge_count, face.first_edge, tables.numsurfedges);
    ViewFace view;
    view.face = face_index;
    view.model = model;
    view.plane = plane;
    view.texinfo = face.texinfo;
    // A negative edge_count would become an enormous size_t here, so this must stay below the
    // range check.
    view.corners.reserve(static_cast<size_t>(face.edge_count));
    for (int k = 0; k < face.edge_count; k++)
        view.corners.push_back(CornerOfSurfedge(tables, path, face_index, face.first_edge + k));
    return view;
}

// The entity whose "model" key is "*N" for model N (the world entity for model 0), or -1.
int EntityOfModel(const CompiledMap& tables, int model) {
    if (model == 0)
        return tables.num_entities > 0 ? 0 : -1;
    // Room for the star, the ten digits of the largest int and the terminator.
    char key[16];
    std::snprintf(key, sizeof key, "*%i", model);
    // The first match wins when several entities name the same model.
    for (int e = 0; e < tables.num_entities; e++) {
        if (std::strcmp(EntityValue(&tables.entities[e], "model"), key) == 0)
            return e;
    }
    return -1;
}

// Only a value starting with a star refers to a model inside the map. An entity whose "model" key
// holds other text can still be a point entity.
bool HasBrushModel(const Entity* entity) {
    return EntityValue(entity, "model")[0] == '*';
}

void CollectPointEntities(const CompiledMap& tables, ViewMap& map) {
    // Starts at 1 because entity 0 is the world, which EntityOfModel gives to model 0.
    for (int e = 1; e < tables.num_entities; e++) {
        const Entity* entity = &tables.entities[e];
        if (HasBrushModel(entity) || EntityValue(entity, "origin")[0] == '\0')
            continue;
        ViewEntity view;
        view.entity = e;
        view.classname = EntityValue(entity, "classname");
        EntityVector(entity, "origin", view.origin);
        if (!std::isfinite(view.origin.x) || !std::isfinite(view.origin.y) ||
            !std::isfinite(view.origin.z))
            continue;  // an origin text like "1e999 0 0" places nothing anywhere
        map.point_entities.push_back(view);
    }
}

// Runs before any face is collected, because ViewBounds relies on it: a NaN taken as the first
// corner would stay in the bounds, since every later comparison with it is false.
void CheckVertexes(const CompiledMap& tables, const char* path) {
    for (int v = 0; v < tables.numvertexes; v++) {
        if (!IsFinite(tables.vertexes[v].point, 3))
            FatalError("%s: vertex %i is not a finite point", path, v);
    }
}

// SegmentMeetsSolid divides segments by distances to these planes; a NaN distance would fit
// neither side and spoil the split point.
void CheckPlanes(const CompiledMap& tables, const char* path) {
    for (int p = 0; p < tables.numdiskplanes; p++) {
        if (!IsFinite(tables.diskplanes[p].normal, 3) || !std::isfinite(tables.diskplanes[p].dist))
            FatalError("%s: plane %i is not a finite plane", path, p);
    }
}

}  // namespace

ViewMap CollectViewMap(CompiledMap& tables, const char* path) {
    // Entities already in the table are kept, so a second call on the same tables does not parse
    // the text again. This has to come before the loop, which looks up each model's entity.
    if (tables.num_entities == 0)
        ParseEntityText(tables);
    CheckVertexes(tables, path);
    CheckPlanes(tables, path);

    ViewMap map;
    for (int m = 0; m < tables.nummodels; m++) {
        const DiskModel& model = tables.models[m];
        int64_t end = static_cast<int64_t>(model.first_face) + model.face_count;
        if (model.first_face < 0 || model.face_count < 0 || end > tables.numfaces)
            FatalError("%s: model %i: %i faces from face %i lie outside the %i faces of the file",
                       path, m, model.face_count, model.first_face, tables.numfaces);
        ViewModel view;
        view.model = m;
        view.entity = EntityOfModel(tables, m);
        if (view.entity >= 0)
            view.classname = EntityValue(&tables.entities[view.entity], "classname");
        // Counts in map.faces, not in the file's faces table. If model 0 has 10 faces and one is
        // left out, its face_count is 9 and model 1 starts at 9.
        view.first_face = static_cast<int>(map.faces.size());
        for (int f = model.first_face; f < end; f++) {
            ViewFace face = CollectFace(tables, path, m, f);
            // Fewer than three corners span no area. The face has still been through CollectFace,
            // so a bad index in it is fatal even though the face is dropped.
            if (face.corners.size() < 3) {
                map.faces_left_out++;
                continue;
            }
            map.faces.push_back(std::move(face));
        }
        view.face_count = static_cast<int>(map.faces.size()) - view.first_face;
        map.models.push_back(view);
    }
    CollectPointEntities(tables, map);
    // has_world_box also tells FindTraceExit that models[0] exists, whose head_node its rays start
    // from.
    if (tables.nummodels > 0 && IsFinite(tables.models[0].mins, 3) &&
        IsFinite(tables.models[0].maxs, 3)) {
        map.has_world_box = true;
        map.world_mins =
            Vec3{tables.models[0].mins[0], tables.models[0].mins[1], tables.models[0].mins[2]};
        map.world_maxs =
            Vec3{tables.models[0].maxs[0], tables.models[0].maxs[1], tables.models[0].maxs[2]};
    }
    return map;
}

namespace {

// The contents bit of solid leaves in the leafs table.
constexpr int32_t SOLID_LEAF_CONTENTS = 0x1;
// Of the six axial rays from a point the world's brushes enclose, this many may go out without
// meeting them: one may leave through the hole itself.
constexpr int MAX_ESCAPING_RAYS = 1;

struct RaySegment {
    int32_t node;  // >= 0: node index; v < 0: leaf -1 - v
    Vec3 from;
    Vec3 to;
};

// Whether the segment meets a solid leaf of the tree below head. A broken tree (an index
// outside its table, or a loop) stops the walk as if the segment met solid.
bool SegmentMeetsSolid(const CompiledMap& tables, int32_t head, const Vec3& from, const Vec3& to) {
    // In a true tree each node and leaf has one parent, so a segment reaches it at most once,
    // however often it is split. More visits than this mean a loop.
    const long budget =
        static_cast<long>(tables.numnodes) + tables.numleafs + 1;  // visits of a true tree
    long visits = 0;
    std::vector<RaySegment> stack{{head, from, to}};
    while (!stack.empty()) {
        RaySegment piece = stack.back();
        stack.pop_back();
        if (++visits > budget)
            return true;
        if (piece.node < 0) {
            // Child -1 is leaf 0 and child -5 is leaf 4.
            int64_t leaf = -1 - static_cast<int64_t>(piece.node);
            if (leaf >= tables.numleafs || (tables.leafs[leaf].contents & SOLID_LEAF_CONTENTS))
                return true;
            // An open leaf clears only this piece; the others on the stack may still meet solid.
            continue;
        }
        if (piece.node >= tables.numnodes ||
            tables.nodes[piece.node].planenum >= tables.numdiskplanes ||
            tables.nodes[piece.node].planenum < 0)
            return true;
        const DiskNode& node = tables.nodes[piece.node];
        const DiskPlane& plane = tables.diskplanes[node.planenum];
        // Signed distance from the plane, positive in front, computed in double to limit rounding
        // on large coordinates.
        auto side = [&plane](const Vec3& p) {
            return static_cast<double>(p.x) * plane.normal[0] +
                   static_cast<double>(p.y) * plane.normal[1] +
                   static_cast<double>(p.z) * plane.normal[2] - plane.dist;
        };
        double d_from = side(piece.from);
        double d_to = side(piece.to);
        // A point on the plane belongs to the front, as in the compiler's point lookup.
        if (d_from >= 0 && d_to >= 0) {
            stack.push_back({node.children[0], piece.from, piece.to});
            continue;
        }
        if (d_from < 0 && d_to < 0) {
            stack.push_back({node.children[1], piece.from, piece.to});
            continue;
        }
        // The ends lie on different sides, so the divisor is never zero and t stays within 0 to 1.
        // Distances 24 and -8 give 24 / 32 = 0.75, three quarters of the way from piece.from.
        double t = d_from / (d_from - d_to);
        Vec3 middle;
        for (int axis = 0; axis < 3; axis++) {
            middle[axis] = static_cast<float>(
                piece.from[axis] + t * (static_cast<double>(piece.to[axis]) - piece.from[axis]));
        }
        // Each half goes to the child on its own side. The order of the two does not matter, since
        // one solid leaf anywhere settles the answer.
        stack.push_back({node.children[d_from >= 0 ? 0 : 1], piece.from, middle});
        stack.push_back({node.children[d_from >= 0 ? 1 : 0], middle, piece.to});
    }
    return false;
}

// The world's brushes enclose a point of their box when at most MAX_ESCAPING_RAYS of the rays
// from it along the six axis directions leave the box without meeting a solid leaf of the
// world's tree.
bool EnclosedByTheWorld(const CompiledMap& tables, const Vec3& point, const ViewMap& map) {
    // A point outside the box is not enclosed, whatever its rays would meet; a point on the border
    // still counts as inside.
    for (int axis = 0; axis < 3; axis++) {
        if (point[axis] < map.world_mins[axis] || point[axis] > map.world_maxs[axis])
            return false;
    }
    int escaping = 0;
    for (int axis = 0; axis < 3; axis++) {
        for (int direction : {-1, 1}) {
            Vec3 end = point;
            // Each ray ends one unit beyond the box: for a box from -512 to 512 on this axis, at
            // -513 and 513.
            end[axis] = direction > 0 ? map.world_maxs[axis] + 1 : map.world_mins[axis] - 1;
            if (!SegmentMeetsSolid(tables, tables.models[0].head_node, point, end))
                escaping++;
        }
    }
    return escaping <= MAX_ESCAPING_RAYS;
}

}  // namespace

TraceExit FindTraceExit(const CompiledMap& tables, const std::vector<Vec3>& trace,
                        const ViewMap& map) {
    TraceExit exit;
    if (!map.has_world_box || trace.empty())
        return exit;
    const int last = static_cast<int>(trace.size()) - 1;
    // Walks from the entity at the end of the trace back toward index 0 and stops at the first
    // point not enclosed. With five points of which 4 and 3 are enclosed and 2 is not, outside is
    // 2 and point is trace[3]. If point 4 itself is not enclosed, there is none before it, so
    // point is trace[4].
    for (int k = last; k >= 0; k--) {
        if (EnclosedByTheWorld(tables, trace[static_cast<size_t>(k)], map))
            continue;
        exit.found = true;
        exit.outside = k;
        exit.point = trace[static_cast<size_t>(k < last ? k + 1 : k)];
        return exit;
    }
    return exit;
}

Vec3 ViewFaceNormal(const CompiledMap& tables, const ViewFace& face) {
    const float* n = tables.diskplanes[face.plane].normal;
    return Vec3{n[0], n[1], n[2]};
}

std::string ViewTextureName(const CompiledMap& tables, int texinfo_index) {
    if (texinfo_index < 0 || texinfo_index >= tables.numtexinfo)
        return "none";
    const char* name = tables.texinfo[texinfo_index].texture_name;
    // The length is capped at the field size because a name may fill the field with no terminator.
    std::string word(name, strnlen(name, TEXTURE_NAME_SIZE));
    for (char& c : word) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127)
            c = '_';
    }
    // An empty name still yields a word, distinct from the "none" of a missing texinfo.
    return word.empty() ? "unnamed" : word;
}

// mins and maxs are left untouched when the result is false, so callers must test it before using
// them.
bool ViewBounds(const CompiledMap& tables, const ViewMap& map, int model, Vec3& mins, Vec3& maxs) {
    bool any = false;
    for (const ViewFace& face : map.faces) {
        if (model >= 0 && face.model != model)
            continue;
        for (int v : face.corners) {
            const float* p = tables.vertexes[v].point;
            for (int axis = 0; axis < 3; axis++) {
                // The first corner sets both bounds on all axes, so the incoming values of mins
                // and maxs do not matter; any turns true only after its third axis.
                if (!any || p[axis] < mins[axis])
                    mins[axis] = p[axis];
                if (!any || p[axis] > maxs[axis])
                    maxs[axis] = p[axis];
            }
            any = true;
        }
    }
    return any;
}

std::string FormatViewReal(float value) {
    if (value == 0.0f)
        return "0";  // also for -0, which every reader takes for 0
    char text[32];
    // The buffer holds the shortest form of any float with room to spare. to_chars writes no
    // terminator, so the string is cut at result.ptr.
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Text that
// is already escaped would be escaped a second time.
std::string EscapeViewText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Works byte by byte: a two-byte UTF-8 character becomes two question marks, and
                // tabs and line breaks become one each.
                out += (u < ' ' || u >= 127) ? '?' : c;
        }
    }
    return out;
}
