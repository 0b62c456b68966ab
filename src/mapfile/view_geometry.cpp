// The loaded compiled map as the views draw it: face loops with checked indices, the models'
// entities and the point entities.
#include "mapfile/view_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errors.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

// A single NaN or infinite component among the first count values makes the result false.
bool IsFinite(const float* values, int count) {
    for (int i = 0; i < count; i++) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The vertex a surfedge starts at, after checking the surfedge and its edge.
int CornerOfSurfedge(const char* path, int face, int surfedge_index) {
    int32_t reference = surfedges[surfedge_index];
    // The most negative int32 has no positive counterpart, and no table is that large.
    int64_t edge = reference < 0 ? -static_cast<int64_t>(reference) : reference;
    if (edge >= numedges)
        FatalError("%s: face %i: surfedge %i refers to edge %lli, but the file has %i edges", path,
                   face, surfedge_index, static_cast<long long>(edge), numedges);
    // The sign of a surfedge gives the walking direction: 7 walks edge 7 from vertices[0], -7
    // walks it backwards and so starts at vertices[1]. Reference 0 counts as forwards.
    int vertex = edges[edge].vertices[reference < 0 ? 1 : 0];
    if (vertex >= numvertexes)
        FatalError("%s: face %i: edge %lli uses vertex %i, but the file has %i vertexes", path,
                   face, static_cast<long long>(edge), vertex, numvertexes);
    return vertex;
}

// Each index is checked before it is stored, so later users of a ViewFace can index the planes and
// vertexes with it directly.
ViewFace CollectFace(const char* path, int model, int face_index) {
    const DiskFace& face = faces[face_index];
    // A face on the back side takes the plane record after planenum: planenum 10 with side 1 gives
    // plane 11. The range check follows the addition because that step can pass the end of the
    // table.
    int plane = face.planenum + (face.side != 0 ? 1 : 0);
    if (plane >= numdiskplanes)
        FatalError("%s: face %i: plane %i, but the file has %i planes", path, face_index, plane,
                   numdiskplanes);
    // -1 is let through as a face without texinfo; ViewTextureName names it "none".
    if (face.texinfo < -1 || face.texinfo >= numtexinfo)
        FatalError("%s: face %i: texinfo %i, but the file has %i texinfo", path, face_index,
                   face.texinfo, numtexinfo);
    // Summed in 64 bits, so a huge first_edge cannot wrap round to a small end and pass the check.
    int64_t end = static_cast<int64_t>(face.first_edge) + face.edge_count;
    if (face.first_edge < 0 || face.edge_count < 0 || end > numsurfedges)
        FatalError(
            "%s: face %i: %i edges from surfedge %i lie outside the %i surfedges of the "
            "file",
            path, face_index, face.edge_count, face.first_edge, numsurfedges);
    ViewFace view;
    view.face = face_index;
    view.model = model;
    view.plane = plane;
    view.texinfo = face.texinfo;
    view.corners.reserve(static_cast<size_t>(face.edge_count));
    for (int k = 0; k < face.edge_count; k++)
        view.corners.push_back(CornerOfSurfedge(path, face_index, face.first_edge + k));
    return view;
}

// The entity whose "model" key is "*N" for model N (the world entity for model 0), or -1.
int EntityOfModel(int model) {
    // The world is found by its place, entity 0, and needs no "model" key.
    if (model == 0)
        return num_entities > 0 ? 0 : -1;
    char key[16];
    std::snprintf(key, sizeof key, "*%i", model);
    // When several entities name the same model, the first one in the table wins.
    for (int e = 0; e < num_entities; e++) {
        if (std::strcmp(EntityValue(&entities[e], "model"), key) == 0)
            return e;
    }
    return -1;
}

// A missing key reads as "", whose first character is the terminator, so the index is valid for
// every entity.
bool HasBrushModel(const Entity* entity) {
    return EntityValue(entity, "model")[0] == '*';
}

void CollectPointEntities(ViewMap& map) {
    // Starts at 1 because entity 0 is the world.
    for (int e = 1; e < num_entities; e++) {
        const Entity* entity = &entities[e];
        // Without the test for an empty origin, an entity that has none would appear at 0 0 0,
        // since EntityVector leaves missing components at 0.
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

// Runs before any bounds are taken: comparisons with NaN are false, so a NaN in the first corner
// would stay in the result of ViewBounds.
void CheckVertexes(const char* path) {
    for (int v = 0; v < numvertexes; v++) {
        if (!IsFinite(vertexes[v].point, 3))
            FatalError("%s: vertex %i is not a finite point", path, v);
    }
}

void CheckPlanes(const char* path) {
    for (int p = 0; p < numdiskplanes; p++) {
        if (!IsFinite(diskplanes[p].normal, 3) || !std::isfinite(diskplanes[p].dist))
            FatalError("%s: plane %i is not a finite plane", path, p);
    }
}

}  // namespace

ViewMap CollectViewMap(const char* path) {
    // Entities already in the table are kept; the text is parsed only when there are none. This
    // has to come before EntityOfModel and CollectPointEntities, which search the table.
    if (num_entities == 0)
        ParseEntityText();
    CheckVertexes(path);
    CheckPlanes(path);

    ViewMap map;
    for (int m = 0; m < nummodels; m++) {
        const DiskModel& model = models[m];
        int64_t end = static_cast<int64_t>(model.first_face) + model.face_count;
        if (model.first_face < 0 || model.face_count < 0 || end > numfaces)
            FatalError("%s: model %i: %i faces from face %i lie outside the %i faces of the file",
                       path, m, model.face_count, model.first_face, numfaces);
        ViewModel view;
        view.model = m;
        view.entity = EntityOfModel(m);
        if (view.entity >= 0)
            view.classname = EntityValue(&entities[view.entity], "classname");
        // Counts in map.faces, not in the file's face table, because faces left out shift all
        // later ones. If model 0 has 6 faces and one is dropped, model 1 starts at 5.
        view.first_face = static_cast<int>(map.faces.size());
        for (int f = model.first_face; f < end; f++) {
            ViewFace face = CollectFace(path, m, f);
            // Fewer than three corners enclose no area. Such a face is only counted, but its
            // indices have been checked by then, so a bad one is still fatal.
            if (face.corners.size() < 3) {
                map.faces_left_out++;
                continue;
            }
            map.faces.push_back(std::move(face));
        }
        view.face_count = static_cast<int>(map.faces.size()) - view.first_face;
        map.models.push_back(view);
    }
    CollectPointEntities(map);
    // Bounds that are not finite are not fatal here; the map just gets no world box, and
    // FindTraceExit then has nothing to test against.
    if (nummodels > 0 && IsFinite(models[0].mins, 3) && IsFinite(models[0].maxs, 3)) {
        map.has_world_box = true;
        map.world_mins = Vec3{models[0].mins[0], models[0].mins[1], models[0].mins[2]};
        map.world_maxs = Vec3{models[0].maxs[0], models[0].maxs[1], models[0].maxs[2]};
    }
    return map;
}

namespace {

// A point exactly on a wall of the box counts as inside.
bool InsideBox(const Vec3& p, const Vec3& mins, const Vec3& maxs) {
    for (int axis = 0; axis < 3; axis++) {
        if (p[axis] < mins[axis] || p[axis] > maxs[axis])
            return false;
    }
    return true;
}

// The point where the way from inside (in the box) to outside (beyond it) crosses the box.
Vec3 BoxCrossing(const Vec3& inside, const Vec3& outside, const Vec3& mins, const Vec3& maxs) {
    // t is the fraction of the way at which the first wall is met, the smallest over the axes.
    // From 0 0 0 to 200 400 0 with maxs at 128, x gives 0.64 and y 0.32, so the crossing is 64 128
    // 0. An axis without movement is skipped, which also avoids dividing by zero.
    double t = 1;
    for (int axis = 0; axis < 3; axis++) {
        double from = inside[axis];
        double step = static_cast<double>(outside[axis]) - from;
        if (step > 0)
            t = std::min(t, (maxs[axis] - from) / step);
        else if (step < 0)
            t = std::min(t, (mins[axis] - from) / step);
    }
    Vec3 crossing;
    for (int axis = 0; axis < 3; axis++) {
        double from = inside[axis];
        crossing[axis] = static_cast<float>(from + t * (static_cast<double>(outside[axis]) - from));
    }
    return crossing;
}

}  // namespace

// Searches backwards from the end of the trace for the last point outside the world box. Without a
// box, without points or with every point inside, exit is returned as constructed.
TraceExit FindTraceExit(const std::vector<Vec3>& trace, const ViewMap& map) {
    TraceExit exit;
    if (!map.has_world_box || trace.empty())
        return exit;
    const Vec3& mins = map.world_mins;
    const Vec3& maxs = map.world_maxs;
    const int last = static_cast<int>(trace.size()) - 1;
    // The trace ends outside, so its last point is the exit itself and no crossing is computed.
    if (!InsideBox(trace[static_cast<size_t>(last)], mins, maxs)) {
        exit.found = true;
        exit.point = trace[static_cast<size_t>(last)];
        exit.outside = last;
        return exit;
    }
    for (int k = last - 1; k >= 0; k--) {
        const Vec3& outside = trace[static_cast<size_t>(k)];
        if (InsideBox(outside, mins, maxs))
            continue;
        exit.found = true;
        // All points after k were found inside, so k + 1 meets BoxCrossing's demand for an inside
        // start. With points 3 and 4 inside and 2 outside, the crossing lies between 3 and 2.
        exit.point = BoxCrossing(trace[static_cast<size_t>(k + 1)], outside, mins, maxs);
        exit.outside = k;
        return exit;
    }
    return exit;
}

// CollectFace already chose the plane by the face's side, so the normal needs no flipping here.
Vec3 ViewFaceNormal(const ViewFace& face) {
    const float* n = diskplanes[face.plane].normal;
    return Vec3{n[0], n[1], n[2]};
}

std::string ViewTextureName(int texinfo_index) {
    if (texinfo_index < 0 || texinfo_index >= numtexinfo)
        return "none";
    const char* name = texinfo[texinfo_index].texture_name;
    // The length is bounded because a name may fill its whole field without a terminator.
    std::string word(name, strnlen(name, TEXTURE_NAME_SIZE));
    for (char& c : word) {
        unsigned char u = static_cast<unsigned char>(c);
        // Blanks, control characters and bytes from 127 up are replaced, so the name stays one
        // printable word: "my wall" becomes "my_wall".
        if (u <= ' ' || u >= 127)
            c = '_';
    }
    return word.empty() ? "unnamed" : word;
}

// A negative model takes in the faces of all models. When no corner is found, mins and maxs are
// left untouched and the result is false.
bool ViewBounds(const ViewMap& map, int model, Vec3& mins, Vec3& maxs) {
    bool any = false;
    for (const ViewFace& face : map.faces) {
        if (model >= 0 && face.model != model)
            continue;
        for (int v : face.corners) {
            const float* p = vertexes[v].point;
            for (int axis = 0; axis < 3; axis++) {
                if (!any || p[axis] < mins[axis])
                    mins[axis] = p[axis];
                if (!any || p[axis] > maxs[axis])
                    maxs[axis] = p[axis];
            }
            // Set only after all three axes, so that the first corner fills every component of
            // both bounds whatever they held before.
            any = true;
        }
    }
    return any;
}

std::string FormatViewReal(float value) {
    if (value == 0.0f)
        return "0";  // also for -0, which every reader takes for 0
    char text[32];
    // Gives the shortest text that reads back as the same float, such as 0.1, whatever the locale.
    // No terminator is written, so the string's end comes from result.ptr.
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// One pass over the input, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b".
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
                out += (u < ' ' || u >= 127) ? '?' : c;
        }
    }
    return out;
}
