// Structural check of a loaded compiled map: every index in range, every number finite, the
// trees of the models, the face loops, their edges and shapes, the brushes' axial sides, and the
// clusters a portal file names.
#include "views/map_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "mapfile/bspfile.h"
#include "views/view_inputs.h"

namespace {

// Problems kept as lines; the rest are only counted so a broken file cannot flood the console.
constexpr size_t MAX_PROBLEM_LINES = 1000;
// Welding moves a face corner by less than this on each axis (onto a vertex that close), so a
// corner may lie off its plane, or outside its face's outline, by the reach of that move.
constexpr double WELD_REACH = 0.5;
// What float coordinates of a map-sized face may be off besides.
constexpr double ROUNDING_SLACK = 0.01;
// A face enclosing less than this (square units) has no area: its corners are welded onto a line.
constexpr double MIN_FACE_AREA = 0.01;
// A face of up to this many corners has each corner measured against the line of every edge;
// a larger one (no compile makes one, but a file may hold it) only against the line of its two
// neighbours, so that a hostile file cannot make the check take hours.
constexpr size_t MAX_PAIRWISE_CORNERS = 256;
// Two vertices closer than this are at the same point: distinct vertices of a compiled map are
// welded at least WELD_REACH apart on some axis.
constexpr double MIN_EDGE_LENGTH = 0.01;

// The tables under check and what the check found in them.
struct Checker {
    explicit Checker(const CompiledMap& checked) : map(checked) {}

    const CompiledMap& map;
    MapCheckResult result;
    int extra_problems = 0;

    void Problem(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (result.problems.size() >= MAX_PROBLEM_LINES) {
            ++extra_problems;
            return;
        }
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        result.problems.emplace_back(line);
    }
};

bool InRange(long long value, long long count) {
    return value >= 0 && value < count;
}

// The last index of a run, wide enough for any two int32 fields a hostile file holds.
long long LastOfRun(long long first, long long count) {
    return first + count - 1;
}

// first .. first + count - 1 lies inside a table of table_count records.
bool RunInRange(long long first, long long count, long long table_count) {
    return first >= 0 && count >= 0 && first + count <= table_count;
}

bool AllFinite(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

bool PlaneIsFinite(const DiskPlane& p) {
    return AllFinite(p.normal, 3) && std::isfinite(p.dist);
}

// Reports each value of a float field that is nan or infinite, as "table index: field[k]".
void CheckFiniteField(Checker& c, const char* table, int index, const char* field,
                      const float* values, int count) {
    for (int k = 0; k < count; ++k) {
        if (std::isfinite(values[k])) {
            continue;
        }
        if (count == 1) {
            c.Problem("%s %i: %s is %g, not a finite number", table, index, field, values[k]);
        } else {
            c.Problem("%s %i: %s[%i] is %g, not a finite number", table, index, field, k,
                      values[k]);
        }
    }
}

// Every float of every table: the readers of a compiled map trust them to be numbers.
void CheckFiniteNumbers(Checker& c) {
    const CompiledMap& map = c.map;
    for (int i = 0; i < map.numdiskplanes; ++i) {
        CheckFiniteField(c, "plane", i, "normal", map.diskplanes[i].normal, 3);
        CheckFiniteField(c, "plane", i, "dist", &map.diskplanes[i].dist, 1);
    }
    for (int i = 0; i < map.numvertexes; ++i) {
        CheckFiniteField(c, "vertex", i, "point", map.vertexes[i].point, 3);
    }
    for (int i = 0; i < map.numtexinfo; ++i) {
        CheckFiniteField(c, "texinfo", i, "s axis", map.texinfo[i].texture_axes[0], 4);
        CheckFiniteField(c, "texinfo", i, "t axis", map.texinfo[i].texture_axes[1], 4);
    }
    for (int i = 0; i < map.nummodels; ++i) {
        CheckFiniteField(c, "model", i, "mins", map.models[i].mins, 3);
        CheckFiniteField(c, "model", i, "maxs", map.models[i].maxs, 3);
        CheckFiniteField(c, "model", i, "spare vector", map.models[i].spare_vector, 3);
    }
}

void CheckPlanes(Checker& c) {
    const CompiledMap& map = c.map;
    for (int i = 0; i < map.numdiskplanes; ++i) {
        const DiskPlane& p = map.diskplanes[i];
        if (!PlaneIsFinite(p)) {
            continue;  // reported with the numbers
        }
        double length = std::sqrt(static_cast<double>(p.normal[0]) * p.normal[0] +
                                  static_cast<double>(p.normal[1]) * p.normal[1] +
                                  static_cast<double>(p.normal[2]) * p.normal[2]);
        if (!(std::fabs(length - 1.0) < 0.01)) {
            c.Problem("plane %i: normal (%g %g %g) is not of unit length", i, p.normal[0],
                      p.normal[1], p.normal[2]);
        }
    }
}

// Reaches every node and leaf of every model's tree; each must be reached exactly once.
void CheckTrees(Checker& c) {
    const CompiledMap& map = c.map;
    std::vector<int> node_model(static_cast<size_t>(map.numnodes), -1);
    std::vector<int> leaf_model(static_cast<size_t>(map.numleafs), -1);

    auto reach_leaf = [&](int model, int leaf, const char* from) {
        if (!InRange(leaf, map.numleafs)) {
            c.Problem("%s refers to leaf %i, beyond the %i leaves", from, leaf, map.numleafs);
            return;
        }
        if (leaf_model[static_cast<size_t>(leaf)] != -1) {
            c.Problem("leaf %i is reached twice (models %i and %i)", leaf,
                      leaf_model[static_cast<size_t>(leaf)], model);
            return;
        }
        leaf_model[static_cast<size_t>(leaf)] = model;
    };

    char from[96];
    for (int m = 0; m < map.nummodels; ++m) {
        const DiskModel& model = map.models[m];
        if (!RunInRange(model.first_face, model.face_count, map.numfaces)) {
            c.Problem("model %i: faces %i to %lld outside the %i faces", m, model.first_face,
                      LastOfRun(model.first_face, model.face_count), map.numfaces);
        }
        std::snprintf(from, sizeof(from), "model %i", m);
        std::vector<int> stack;
        if (model.head_node < 0) {
            reach_leaf(m, -1 - model.head_node, from);
            continue;
        }
        if (!InRange(model.head_node, map.numnodes)) {
            c.Problem("model %i: head node %i beyond the %i nodes", m, model.head_node,
                      map.numnodes);
            continue;
        }
        stack.push_back(model.head_node);
        while (!stack.empty()) {
            int n = stack.back();
            stack.pop_back();
            if (node_model[static_cast<size_t>(n)] != -1) {
                c.Problem("node %i is reached twice (models %i and %i)", n,
                          node_model[static_cast<size_t>(n)], m);
                continue;
            }
            node_model[static_cast<size_t>(n)] = m;
            const DiskNode& node = map.nodes[n];
            if (node.face_count > 0 && !(node.first_face >= model.first_face &&
                                         LastOfRun(node.first_face, node.face_count) <=
                                             LastOfRun(model.first_face, model.face_count))) {
                c.Problem("node %i: faces %i to %i are not faces of model %i", n, node.first_face,
                          node.first_face + node.face_count - 1, m);
            }
            for (int i = 1; i >= 0; --i) {
                int child = node.children[i];
                if (child < 0) {
                    std::snprintf(from, sizeof(from), "node %i child %i", n, i);
                    reach_leaf(m, -1 - child, from);
                } else if (!InRange(child, map.numnodes)) {
                    c.Problem("node %i child %i: node %i beyond the %i nodes", n, i, child,
                              map.numnodes);
                } else {
                    stack.push_back(child);
                }
            }
        }
    }
    for (int n = 0; n < map.numnodes; ++n) {
        if (node_model[static_cast<size_t>(n)] == -1) {
            c.Problem("node %i is not reached from any model", n);
        }
    }
    // Leaf 0 is the reserved solid leaf that no tree refers to.
    for (int l = 1; l < map.numleafs; ++l) {
        if (leaf_model[static_cast<size_t>(l)] == -1) {
            c.Problem("leaf %i is not reached from any model", l);
        }
    }
}

void CheckNodes(Checker& c) {
    const CompiledMap& map = c.map;
    for (int n = 0; n < map.numnodes; ++n) {
        const DiskNode& node = map.nodes[n];
        if (!InRange(node.planenum, map.numdiskplanes)) {
            c.Problem("node %i: plane %i beyond the %i planes", n, node.planenum,
                      map.numdiskplanes);
        } else if (node.planenum & 1) {
            c.Problem("node %i: plane %i is odd", n, node.planenum);
        }
        if (!RunInRange(node.first_face, node.face_count, map.numfaces)) {
            c.Problem("node %i: faces %i to %i outside the %i faces", n, node.first_face,
                      node.first_face + node.face_count - 1, map.numfaces);
        }
    }
}

void CheckLeafs(Checker& c) {
    const CompiledMap& map = c.map;
    for (int l = 0; l < map.numleafs; ++l) {
        const DiskLeaf& leaf = map.leafs[l];
        if (!RunInRange(leaf.first_leaf_face, leaf.leaf_face_count, map.numleaffaces)) {
            c.Problem("leaf %i: leaf faces %i to %i outside the %i leaf faces", l,
                      leaf.first_leaf_face, leaf.first_leaf_face + leaf.leaf_face_count - 1,
                      map.numleaffaces);
        }
        if (!RunInRange(leaf.first_leaf_brush, leaf.leaf_brush_count, map.numleafbrushes)) {
            c.Problem("leaf %i: leaf brushes %i to %i outside the %i leaf brushes", l,
                      leaf.first_leaf_brush, leaf.first_leaf_brush + leaf.leaf_brush_count - 1,
                      map.numleafbrushes);
        }
        if (leaf.area < 0 || (leaf.area > 0 && leaf.area >= map.numareas)) {
            c.Problem("leaf %i: area %i beyond the %i areas", l, leaf.area, map.numareas);
        }
    }
    for (int i = 0; i < map.numleaffaces; ++i) {
        if (!InRange(map.leaffaces[i], map.numfaces)) {
            c.Problem("leaf face %i: face %i beyond the %i faces", i, map.leaffaces[i],
                      map.numfaces);
        }
    }
    for (int i = 0; i < map.numleafbrushes; ++i) {
        if (!InRange(map.leafbrushes[i], map.numbrushes)) {
            c.Problem("leaf brush %i: brush %i beyond the %i brushes", i, map.leafbrushes[i],
                      map.numbrushes);
        }
    }
}

// A vertex in double precision, for the measures of face shapes.
struct Point {
    double x = 0;
    double y = 0;
    double z = 0;
};

Point operator-(const Point& a, const Point& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Point operator+(const Point& a, const Point& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Point operator*(double s, const Point& a) {
    return {s * a.x, s * a.y, s * a.z};
}

double Dot(const Point& a, const Point& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Point Cross(const Point& a, const Point& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const Point& a) {
    return std::sqrt(Dot(a, a));
}

// How far a move of less than WELD_REACH on each axis can carry a point along the unit
// direction.
double WeldReachAlong(const Point& direction) {
    return WELD_REACH * (std::fabs(direction.x) + std::fabs(direction.y) + std::fabs(direction.z));
}

Point VertexPoint(const CompiledMap& map, int v) {
    const float* p = map.vertexes[v].point;
    return {p[0], p[1], p[2]};
}

void CheckEdges(Checker& c) {
    const CompiledMap& map = c.map;
    for (int e = 1; e < map.numedges; ++e) {
        const DiskEdge& edge = map.edges[e];
        for (int k = 0; k < 2; ++k) {
            if (!InRange(edge.vertices[k], map.numvertexes)) {
                c.Problem("edge %i: vertex %i beyond the %i vertices", e, edge.vertices[k],
                          map.numvertexes);
            }
        }
        if (edge.vertices[0] == edge.vertices[1]) {
            c.Problem("edge %i starts and ends at vertex %i", e, edge.vertices[0]);
            continue;
        }
        if (!InRange(edge.vertices[0], map.numvertexes) ||
            !InRange(edge.vertices[1], map.numvertexes)) {
            continue;
        }
        if (Length(VertexPoint(map, edge.vertices[1]) - VertexPoint(map, edge.vertices[0])) <
            MIN_EDGE_LENGTH) {
            c.Problem("edge %i has zero length: vertices %i and %i lie at the same point", e,
                      edge.vertices[0], edge.vertices[1]);
        }
    }
}

// Start and end vertex of a surfedge reference that is known to be valid.
void SurfedgeEnds(const CompiledMap& map, int32_t reference, int& start, int& end) {
    const DiskEdge& edge = map.edges[std::abs(reference)];
    start = reference > 0 ? edge.vertices[0] : edge.vertices[1];
    end = reference > 0 ? edge.vertices[1] : edge.vertices[0];
}

bool ValidSurfedge(const CompiledMap& map, int32_t reference) {
    return reference != 0 && reference != INT32_MIN && std::abs(reference) < map.numedges &&
           InRange(map.edges[std::abs(reference)].vertices[0], map.numvertexes) &&
           InRange(map.edges[std::abs(reference)].vertices[1], map.numvertexes);
}

// The corners of a face in loop order, or false (with the problem reported) when its surfedges
// do not form one closed loop.
bool FaceCorners(Checker& c, int f, const DiskFace& face, std::vector<int>& corners) {
    const CompiledMap& map = c.map;
    const int first = face.first_edge;
    const int count = face.edge_count;
    for (int k = 0; k < count; ++k) {
        if (!ValidSurfedge(map, map.surfedges[first + k])) {
            c.Problem("face %i: surfedge %i refers to edge %i, not one of the edges 1 to %i", f,
                      first + k, map.surfedges[first + k], map.numedges - 1);
            return false;
        }
    }
    corners.clear();
    for (int k = 0; k < count; ++k) {
        int start = 0;
        int end = 0;
        int next_start = 0;
        int next_end = 0;
        SurfedgeEnds(map, map.surfedges[first + k], start, end);
        SurfedgeEnds(map, map.surfedges[first + (k + 1) % count], next_start, next_end);
        if (end != next_start) {
            c.Problem("face %i: edge %i ends at vertex %i but the next edge starts at vertex %i", f,
                      k, end, next_start);
            return false;
        }
        corners.push_back(start);
    }
    return true;
}

// Every corner lies on the face's plane, up to what welding moved it.
void CheckFacePlanarity(Checker& c, int f, const DiskFace& face, const std::vector<int>& corners) {
    const CompiledMap& map = c.map;
    const DiskPlane& plane = map.diskplanes[face.planenum];
    const Point normal{plane.normal[0], plane.normal[1], plane.normal[2]};
    const double tolerance = WeldReachAlong(normal) + ROUNDING_SLACK;
    for (int v : corners) {
        double d = Dot(VertexPoint(map, v), normal) - plane.dist;
        if (!(std::fabs(d) <= tolerance)) {
            c.Problem("face %i: vertex %i lies %g units off the face's plane %i", f, v, d,
                      face.planenum);
            return;
        }
    }
}

// The face's area vector: its length is twice the area, its direction the side the loop turns
// around (which of the two does not matter to the shape).
Point AreaVector(const std::vector<Point>& points) {
    Point sum;
    for (size_t i = 0; i < points.size(); ++i) {
        sum = sum + Cross(points[i], points[(i + 1) % points.size()]);
    }
    return sum;
}

// How far welding can move the signed area of the triangle start-end-corner (twice its area, in
// the face's plane). Moving one point of a triangle changes that area by the move across the
// opposite side times that side's length; moves of all three points add a term of their product.
double WeldReachOfTriangleArea(const Point& up, const Point& start, const Point& end,
                               const Point& corner) {
    auto across = [&up](const Point& from, const Point& to) {
        const Point side = to - from;
        const double length = Length(side);
        if (length == 0) {
            return 0.0;
        }
        return length * WeldReachAlong((1 / length) * Cross(up, side));
    };
    const double longest_move = WELD_REACH * std::sqrt(3.0);
    return across(start, end) + across(corner, start) + across(corner, end) +
           4 * longest_move * longest_move;
}

// A face has area, and it is convex: no corner lies outside the line of any edge by more than
// welding can have moved the corner and the two ends of the edge. The tolerance follows the
// triangle the corner makes with the edge, so the line of a short edge, whose direction welding
// can turn by much, does not condemn a face whose corners merely swapped within the weld reach.
void CheckFaceShape(Checker& c, int f, const std::vector<int>& corners) {
    const CompiledMap& map = c.map;
    std::vector<Point> points;
    for (int v : corners) {
        points.push_back(VertexPoint(map, v));
    }
    const Point area_vector = AreaVector(points);
    const double area = Length(area_vector) / 2;
    if (!(area >= MIN_FACE_AREA)) {
        c.Problem("face %i has no area (%g square units)", f, area);
        return;
    }
    const Point up = (1 / (2 * area)) * area_vector;
    const size_t n = points.size();
    double worst_excess = 0;  // beyond the tolerance
    double worst_distance = 0;
    size_t worst_corner = 0;
    size_t worst_edge = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point& start = points[i];
        const Point& end = points[(i + 1) % n];
        const Point along = end - start;
        const double length = Length(along);
        if (length < MIN_EDGE_LENGTH) {
            continue;  // a zero-length edge is reported as such
        }
        const Point inward = (1 / length) * Cross(up, along);
        // Every other corner, or in a huge face the one before the edge and the one after it.
        const bool pairwise = n <= MAX_PAIRWISE_CORNERS;
        for (size_t other = 0; other < (pairwise ? n : 2); ++other) {
            const size_t k = pairwise ? other : (other == 0 ? (i + n - 1) % n : (i + 2) % n);
            if (k == i || k == (i + 1) % n) {
                continue;
            }
            const double distance = -Dot(points[k] - start, inward);
            const double tolerance =
                WeldReachOfTriangleArea(up, start, end, points[k]) / length + ROUNDING_SLACK;
            if (distance - tolerance > worst_excess) {
                worst_excess = distance - tolerance;
                worst_distance = distance;
                worst_corner = k;
                worst_edge = i;
            }
        }
    }
    if (worst_excess > 0) {
        c.Problem(
            "face %i is not convex: corner %zu (vertex %i) lies %g units outside the line "
            "of edge %zu",
            f, worst_corner, corners[worst_corner], worst_distance, worst_edge);
    }
}

bool CornersAreFinite(const CompiledMap& map, const std::vector<int>& corners) {
    for (int v : corners) {
        if (!AllFinite(map.vertexes[v].point, 3)) {
            return false;
        }
    }
    return true;
}

void CheckFaceLoop(Checker& c, int f, const DiskFace& face) {
    const CompiledMap& map = c.map;
    std::vector<int> corners;
    if (!FaceCorners(c, f, face, corners) || !CornersAreFinite(map, corners)) {
        return;  // non-finite corners are reported with the numbers
    }
    if (InRange(face.planenum, map.numdiskplanes) && PlaneIsFinite(map.diskplanes[face.planenum])) {
        CheckFacePlanarity(c, f, face, corners);
    }
    CheckFaceShape(c, f, corners);
}

void CheckFaces(Checker& c) {
    const CompiledMap& map = c.map;
    // Uses of each edge in each direction over all faces.
    std::vector<int> forward(static_cast<size_t>(map.numedges > 0 ? map.numedges : 1), 0);
    std::vector<int> backward(forward.size(), 0);
    for (int f = 0; f < map.numfaces; ++f) {
        const DiskFace& face = map.faces[f];
        ++c.result.faces_checked;
        if (!InRange(face.planenum, map.numdiskplanes)) {
            c.Problem("face %i: plane %i beyond the %i planes", f, face.planenum,
                      map.numdiskplanes);
        }
        if (face.side != 0 && face.side != 1) {
            c.Problem("face %i: side %i is neither 0 nor 1", f, face.side);
        }
        if (!InRange(face.texinfo, map.numtexinfo)) {
            c.Problem("face %i: texinfo %i beyond the %i texinfo records", f, face.texinfo,
                      map.numtexinfo);
        }
        if (face.edge_count < 3) {
            c.Problem("face %i: %i edges, fewer than 3", f, face.edge_count);
            continue;
        }
        if (!RunInRange(face.first_edge, face.edge_count, map.numsurfedges)) {
            c.Problem("face %i: surfedges %i to %lld outside the %i surfedges", f, face.first_edge,
                      LastOfRun(face.first_edge, face.edge_count), map.numsurfedges);
            continue;
        }
        CheckFaceLoop(c, f, face);
        for (int k = 0; k < face.edge_count; ++k) {
            int32_t reference = map.surfedges[face.first_edge + k];
            if (!ValidSurfedge(map, reference)) {
                continue;
            }
            std::vector<int>& uses = reference > 0 ? forward : backward;
            ++uses[static_cast<size_t>(std::abs(reference))];
        }
    }
    for (int e = 1; e < map.numedges; ++e) {
        int a = forward[static_cast<size_t>(e)];
        int b = backward[static_cast<size_t>(e)];
        if (a > 1 || b > 1) {
            c.Problem("edge %i is used %i times forward and %i times backward (at most once each)",
                      e, a, b);
        }
    }
}

// The six axial planes a brush must carry: axis and direction of a plane, or -1.
int AxialSideCode(const DiskPlane& plane) {
    for (int axis = 0; axis < 3; ++axis) {
        if (plane.normal[axis] == 1.0f) {
            return axis * 2 + 1;
        }
        if (plane.normal[axis] == -1.0f) {
            return axis * 2;
        }
    }
    return -1;
}

void CheckBrushes(Checker& c) {
    const CompiledMap& map = c.map;
    static const char* const side_names[6] = {"-x", "+x", "-y", "+y", "-z", "+z"};
    for (int b = 0; b < map.numbrushes; ++b) {
        const DiskBrush& brush = map.brushes[b];
        ++c.result.brushes_checked;
        if (!RunInRange(brush.first_side, brush.side_count, map.numbrushsides)) {
            c.Problem("brush %i: sides %i to %lld outside the %i brush sides", b, brush.first_side,
                      LastOfRun(brush.first_side, brush.side_count), map.numbrushsides);
            continue;
        }
        bool has[6] = {};
        for (int s = brush.first_side; s < brush.first_side + brush.side_count; ++s) {
            const DiskBrushSide& side = map.brushsides[s];
            if (!InRange(side.planenum, map.numdiskplanes)) {
                c.Problem("brush %i: side %i has plane %i beyond the %i planes", b, s,
                          side.planenum, map.numdiskplanes);
                continue;
            }
            if (side.texinfo != -1 && !InRange(side.texinfo, map.numtexinfo)) {
                c.Problem("brush %i: side %i has texinfo %i beyond the %i texinfo records", b, s,
                          side.texinfo, map.numtexinfo);
            }
            int code = AxialSideCode(map.diskplanes[side.planenum]);
            if (code >= 0) {
                has[code] = true;
            }
        }
        for (int code = 0; code < 6; ++code) {
            if (!has[code]) {
                c.Problem("brush %i: no %s axial side", b, side_names[code]);
            }
        }
    }
}

void CheckTexinfo(Checker& c) {
    const CompiledMap& map = c.map;
    for (int t = 0; t < map.numtexinfo; ++t) {
        int next = map.texinfo[t].next_texinfo;
        if (next != -1 && !InRange(next, map.numtexinfo)) {
            c.Problem("texinfo %i: next frame %i beyond the %i texinfo records", t, next,
                      map.numtexinfo);
        }
    }
}

// With visibility data, every leaf's cluster must be one of its clusters (or -1).
void CheckClusters(Checker& c) {
    const CompiledMap& map = c.map;
    int clusters = VisClusterCount(map);
    if (map.visdata_size == 0 || clusters == 0) {
        return;
    }
    for (int l = 1; l < map.numleafs; ++l) {
        int cluster = map.leafs[l].cluster;
        if (cluster != -1 && !InRange(cluster, clusters)) {
            c.Problem("leaf %i: cluster %i beyond the %i clusters of the visibility data", l,
                      cluster, clusters);
        }
    }
}

void CheckAreas(Checker& c) {
    const CompiledMap& map = c.map;
    for (int a = 0; a < map.numareas; ++a) {
        const DiskArea& area = map.areas[a];
        if (!RunInRange(area.first_area_portal, area.area_portal_count, map.numareaportals)) {
            c.Problem("area %i: area portals %i to %lld outside the %i area portals", a,
                      area.first_area_portal,
                      LastOfRun(area.first_area_portal, area.area_portal_count),
                      map.numareaportals);
        }
    }
    for (int p = 0; p < map.numareaportals; ++p) {
        if (!InRange(map.areaportals[p].other_area, map.numareas)) {
            c.Problem("area portal %i: area %i beyond the %i areas", p,
                      map.areaportals[p].other_area, map.numareas);
        }
    }
}

// One more than the highest cluster a leaf names: the clusters of the map.
int LeafClusterCount(const CompiledMap& map) {
    int highest = -1;
    for (int l = 1; l < map.numleafs; ++l) {
        highest = std::max(highest, static_cast<int>(map.leafs[l].cluster));
    }
    return highest + 1;
}

// The visibility tool indexes the map's clusters by the numbers of the portal file.
void CheckPortalFile(Checker& c, const PortalFileContents& portals) {
    const CompiledMap& map = c.map;
    const int clusters = LeafClusterCount(map);
    if (portals.cluster_count != clusters) {
        c.Problem("portal file: %i clusters, but the leaves of the map name %i",
                  portals.cluster_count, clusters);
    }
    for (size_t p = 0; p < portals.portals.size(); ++p) {
        for (int cluster : portals.portals[p].clusters) {
            if (!InRange(cluster, clusters)) {
                c.Problem(
                    "portal file: portal %zu joins cluster %i, not one of the %i clusters of "
                    "the map",
                    p, cluster, clusters);
            }
        }
    }
}

}  // namespace

MapCheckResult CheckCompiledMap(const CompiledMap& map, const PortalFileContents* portals) {
    Checker c(map);
    c.result.models_checked = map.nummodels;
    CheckFiniteNumbers(c);
    CheckPlanes(c);
    CheckNodes(c);
    CheckTrees(c);
    CheckLeafs(c);
    CheckEdges(c);
    CheckFaces(c);
    CheckBrushes(c);
    CheckAreas(c);
    CheckTexinfo(c);
    CheckClusters(c);
    if (portals != nullptr) {
        CheckPortalFile(c, *portals);
    }
    if (c.extra_problems > 0) {
        char line[128];
        std::snprintf(line, sizeof(line), "... and %i more problems", c.extra_problems);
        c.result.problems.emplace_back(line);
    }
    c.result.problem_count =
        static_cast<int>(c.result.problems.size()) - (c.extra_problems > 0) + c.extra_problems;
    return c.result;
}

int ReportCompiledMapCheck(const MapCheckResult& result, FILE* out) {
    for (const std::string& line : result.problems) {
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (result.problem_count == 0) {
        std::fprintf(out, "check passed: %i models, %i faces, %i brushes\n", result.models_checked,
                     result.faces_checked, result.brushes_checked);
        return 0;
    }
    std::fprintf(out, "check failed: %i problems (%i models, %i faces, %i brushes)\n",
                 result.problem_count, result.models_checked, result.faces_checked,
                 result.brushes_checked);
    return 1;
}
