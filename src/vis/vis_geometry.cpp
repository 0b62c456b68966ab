// Polygon clipping and separating planes in double precision.
#include "vis/vis_geometry.h"

namespace {

// A separating plane must have its polygons on its two sides to within this; near-coplanar
// corners beyond it make the plane no separator, which only keeps more visible.
constexpr double SEPARATOR_EPSILON = 1e-4;
// Planes spanned by an edge and a corner this close to the edge's line (relative to the edge's
// length) are left out.
constexpr double MIN_SEPARATOR_NORMAL = 1e-6;

// Replaces w by its points at or in front of the plane (dists already hold the distances with
// the margin added), with a new point where an edge crosses.
void SplitKeepingFront(VisWinding& w, const double* dists) {
    VisWinding out;
    for (int i = 0; i < w.count; i++) {
        int j = (i + 1) % w.count;
        if (dists[i] >= 0)
            out.points[out.count++] = w.points[i];
        if ((dists[i] >= 0) == (dists[j] >= 0))
            continue;
        double t = dists[i] / (dists[i] - dists[j]);
        out.points[out.count++] = w.points[i] + (w.points[j] - w.points[i]) * t;
    }
    w = out;
}

// True when no point of w lies more than SEPARATOR_EPSILON in front of the plane and at least
// one lies more than that behind it.
bool ClearlyBehind(const VisWinding& w, const VisPlane& plane) {
    bool some_behind = false;
    for (int i = 0; i < w.count; i++) {
        double d = PlaneDistance(plane, w.points[i]);
        if (d > SEPARATOR_EPSILON)
            return false;
        if (d < -SEPARATOR_EPSILON)
            some_behind = true;
    }
    return some_behind;
}

// The plane through the edge and the corner, oriented with `from` behind it and `through` in
// front; false when it does not separate the two that way.
bool SeparatorThrough(VisVec e0, VisVec e1, VisVec corner, const VisWinding& from,
                      const VisWinding& through, VisPlane& plane) {
    VisVec edge = e1 - e0;
    VisVec n = Cross(edge, corner - e0);
    double length = Length(n);
    if (length < MIN_SEPARATOR_NORMAL * Length(edge) * Length(corner - e0) || length == 0)
        return false;
    plane.normal = n * (1.0 / length);
    plane.dist = Dot(plane.normal, e0);
    if (!ClearlyBehind(from, plane))
        plane = FlippedPlane(plane);
    return ClearlyBehind(from, plane) && ClearlyBehind(through, FlippedPlane(plane));
}

// Adds the separators through each edge of edges_of and each corner of corners_of.
void AddFamily(const VisWinding& edges_of, const VisWinding& corners_of, const VisWinding& from,
               const VisWinding& through, std::vector<VisPlane>& planes) {
    for (int i = 0; i < edges_of.count; i++) {
        VisVec e0 = edges_of.points[i];
        VisVec e1 = edges_of.points[(i + 1) % edges_of.count];
        for (int j = 0; j < corners_of.count; j++) {
            VisPlane plane;
            if (SeparatorThrough(e0, e1, corners_of.points[j], from, through, plane))
                planes.push_back(plane);
        }
    }
}

}  // namespace

bool ClipToFront(VisWinding& w, const VisPlane& plane, double margin) {
    double dists[MAX_VIS_WINDING_POINTS];
    bool any_front = false;
    bool any_back = false;
    for (int i = 0; i < w.count; i++) {
        dists[i] = PlaneDistance(plane, w.points[i]) + margin;
        if (dists[i] >= 0)
            any_front = true;
        else
            any_back = true;
    }
    if (!any_front) {
        w.count = 0;
        return false;
    }
    if (!any_back || w.count >= MAX_VIS_WINDING_POINTS)
        return true;
    SplitKeepingFront(w, dists);
    return w.count > 0;
}

bool WindingPlane(const VisWinding& w, VisPlane& plane) {
    VisVec n;
    for (int i = 0; i < w.count; i++) {
        VisVec a = w.points[i];
        VisVec b = w.points[(i + 1) % w.count];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    double length = Length(n);
    if (length < 1e-9)
        return false;
    plane.normal = n * (1.0 / length);
    plane.dist = Dot(plane.normal, WindingCentre(w));
    return true;
}

VisVec WindingCentre(const VisWinding& w) {
    VisVec sum;
    for (int i = 0; i < w.count; i++)
        sum = sum + w.points[i];
    return w.count ? sum * (1.0 / w.count) : sum;
}

void FindSeparators(const VisWinding& from, const VisWinding& through,
                    std::vector<VisPlane>& planes) {
    planes.clear();
    // Planes through an edge of either polygon and a corner of the other: together they bound
    // the region exactly.
    AddFamily(from, through, from, through, planes);
    AddFamily(through, from, from, through, planes);
}

bool ClipToPlanes(VisWinding& target, const std::vector<VisPlane>& planes) {
    for (const VisPlane& plane : planes) {
        if (!ClipToFront(target, plane))
            return false;
    }
    return true;
}

bool ClipToSeparators(const VisWinding& from, const VisWinding& through, VisWinding& target) {
    thread_local std::vector<VisPlane> planes;
    FindSeparators(from, through, planes);
    return ClipToPlanes(target, planes);
}
