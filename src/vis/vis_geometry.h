// Geometry of the visibility stage in double precision: points, planes, small convex polygons
// held by value, clipping with a margin, and the separating planes between two polygons.
#pragma once

#include <cmath>
#include <vector>

struct VisVec {
    double x = 0;
    double y = 0;
    double z = 0;
};

inline VisVec operator+(VisVec a, VisVec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline VisVec operator-(VisVec a, VisVec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline VisVec operator*(VisVec a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline double Dot(VisVec a, VisVec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline VisVec Cross(VisVec a, VisVec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(VisVec a) {
    return std::sqrt(Dot(a, a));
}

// Points p with Dot(normal, p) - dist > 0 are in front.
struct VisPlane {
    VisVec normal;  // unit length
    double dist = 0;
};

inline double PlaneDistance(const VisPlane& plane, VisVec p) {
    return Dot(plane.normal, p) - plane.dist;
}
inline VisPlane FlippedPlane(const VisPlane& plane) {
    return {plane.normal * -1.0, -plane.dist};
}

// Most points of a polygon of this stage: a portal has at most 64, and every clip adds at most
// one; a clip that would go past this leaves its polygon whole, which only keeps more visible.
constexpr int MAX_VIS_WINDING_POINTS = 96;

// A convex polygon held by value, so that the recursion of the full computation needs no heap.
struct VisWinding {
    int count = 0;
    VisVec points[MAX_VIS_WINDING_POINTS];
};

// How far behind a plane a point may lie and still count as in front when clipping. The slack
// keeps every clip conservative against rounding: a polygon is never cut short of where a
// straight line could still pass.
constexpr double VIS_CLIP_MARGIN = 0.5;

// Keeps the part of w with PlaneDistance >= -margin (the whole polygon when no point lies
// behind that, none when no point lies in front of it). Returns false when nothing is left.
bool ClipToFront(VisWinding& w, const VisPlane& plane, double margin = VIS_CLIP_MARGIN);

// The plane of the polygon (Newell's normal, so that any point order and near-collinear points
// are handled); false when the polygon has no area to speak of.
bool WindingPlane(const VisWinding& w, VisPlane& plane);
VisVec WindingCentre(const VisWinding& w);

// Every straight line through a point of `from` and then a point of `through` goes on beyond
// `through` only into the region bounded by the planes that have all of `from` behind and all
// of `through` in front (planes through an edge of one polygon and a corner of the other).
// Clips target to that region. Returns false when nothing of target is left.
bool ClipToSeparators(const VisWinding& from, const VisWinding& through, VisWinding& target);

// The planes of ClipToSeparators, for clipping many targets by the same pair, and the clip by
// such a list (false when nothing of target is left).
void FindSeparators(const VisWinding& from, const VisWinding& through,
                    std::vector<VisPlane>& planes);
bool ClipToPlanes(VisWinding& target, const std::vector<VisPlane>& planes);
