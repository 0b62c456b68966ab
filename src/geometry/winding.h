// Windings: convex polygons stored as a ring of points, with clipping, measurement and checks.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

// Most points a clip may produce; clip inputs respect it too.
constexpr int MAX_POINTS_ON_WINDING = 64;
// Entries of the per-call working arrays of the clips: a ring of up to 64 points plus the closing
// entry, with slack for the split points.
constexpr int MAX_CLIP_WORK_POINTS = MAX_POINTS_ON_WINDING + 4;

// Written into numpoints by FreeWinding; a winding holding it has been freed.
constexpr int32_t WINDING_FREED_MARK = static_cast<int32_t>(0xdeaddeadu);

// Half the side of the square that BaseWindingForPlane makes; also the coordinate range that
// CheckWinding accepts.
constexpr double BASE_WINDING_HALF_SIZE = 8192.0;

// Epsilons of the fixed-epsilon operations (see each operation).
constexpr float CLIP_FRONT_EPSILON = 0.1f;      // ClipWindingFront
constexpr double PLANE_SIDE_EPSILON = 0.1;      // WindingPlaneSide
constexpr double CHECK_WINDING_EPSILON = 0.1;   // CheckWinding: off plane, edge length, convexity
constexpr float CHECK_WINDING_MIN_AREA = 1.0f;  // CheckWinding: smallest area
constexpr double COLLINEAR_EPSILON = 0.999;     // RemoveCollinearPoints

// Side codes of the classifications.
constexpr int SIDE_FRONT = 0;   // distance greater than +epsilon
constexpr int SIDE_BACK = 1;    // distance less than -epsilon
constexpr int SIDE_ON = 2;      // within ±epsilon (or the winding is empty)
constexpr int SIDE_CROSS = -2;  // points on both sides

// One pool block per polygon (common/block_pool.h), owned by whoever holds the pointer; any
// thread may free it. The block is allocated for a capacity (the count given to AllocWinding)
// that is not stored; p holds that many points.
// Points run clockwise seen from the front of the winding's plane.
struct Winding {
    int32_t numpoints;  // points in use; WINDING_FREED_MARK once freed
    Vec3 p[];           // trailing ring of points
};

// Diagnostic counters, updated only while thread_count is exactly 1 (so they need no lock). The
// compiler never resets them; tests do. The running totals are 64-bit: a big map allocates more
// points than an int32 holds.
struct WindingCounters {
    int32_t active;          // windings allocated and not yet freed
    int32_t peak;            // highest value of active
    int64_t allocations;     // windings allocated in total
    int64_t points;          // capacity in points allocated in total
    int64_t removed_points;  // points dropped by RemoveCollinearPoints
};
extern WindingCounters winding_counters;

// Zeroes the diagnostic counters.
void ResetWindingCounters();

// A new zero-filled winding with room for capacity points (numpoints 0). Caller owns it.
Winding* AllocWinding(int capacity);
// Marks the winding freed and releases it; a winding already marked is fatal
// "FreeWinding: freed a freed winding".
void FreeWinding(Winding* w);
// A new winding with the same points; its capacity is its count.
Winding* CopyWinding(const Winding* w);
// A new winding with the points in reverse order (the opposite facing).
Winding* ReverseWinding(const Winding* w);

// A square of half size 8192 on the plane, centred on the point of the plane nearest the origin,
// whose WindingPlane normal is the plane's normal.
Winding* BaseWindingForPlane(const Vec3& normal, float dist);

// Splits in by the plane into *front and *back (either may be null); in is left untouched. Points
// within ±epsilon go to both sides; a winding wholly within ±epsilon goes to the back.
void ClipWinding(const Winding* in, const Vec3& normal, float dist, float epsilon, Winding** front,
                 Winding** back);
// ClipWinding without the copy of a winding that lies wholly on one side: returns SIDE_FRONT or
// SIDE_BACK for those (both parts left null), SIDE_CROSS with both parts made.
int SplitWinding(const Winding* in, const Vec3& normal, float dist, float epsilon, Winding** front,
                 Winding** back);
// While one lives, "ClipWinding: MAX_POINTS_ON_WINDING" of the clips on this thread starts with
// "place: ", so that a map maker learns which brush has too many sides. Places nest; the text
// must outlive the guard.
class WindingClipPlace {
public:
    explicit WindingClipPlace(const char* place);
    ~WindingClipPlace();
    WindingClipPlace(const WindingClipPlace&) = delete;
    WindingClipPlace& operator=(const WindingClipPlace&) = delete;

private:
    const char* previous_;
};
// Keeps only the front part of *inout: frees the old winding when it is replaced or when nothing
// is in front (then *inout becomes null); leaves it as it is when nothing is behind.
void ClipWindingInPlace(Winding** inout, const Vec3& normal, float dist, float epsilon);
// The front part of in with epsilon 0.1, or null. Takes over in; the back part is discarded.
Winding* ClipWindingFront(Winding* in, const Vec3& normal, float dist);

// Plane of the first three points: normal = normalize((p2 - p0) × (p1 - p0)), dist = p0 · normal.
void WindingPlane(const Winding* w, Vec3& normal, float& dist);
// Area of the polygon as a fan around p0 (0 for fewer than three points).
float WindingArea(const Winding* w);
// Box of the points; an empty winding gives the empty box.
void WindingBounds(const Winding* w, Vec3& mins, Vec3& maxs);
// Mean of the points; an empty winding gives (0, 0, 0).
void WindingCenter(const Winding* w, Vec3& center);

// Consistency check of a polygon; the first fault found is fatal (count, area, range, off plane,
// degenerate edge, non-convex).
void CheckWinding(const Winding* w);

// SIDE_FRONT, SIDE_BACK, SIDE_ON or SIDE_CROSS of the whole winding, with epsilon 0.1.
int WindingPlaneSide(const Winding* w, const Vec3& normal, float dist);

// Drops every point whose two edges run on in the same direction (cosine of at least 0.999),
// rewriting the count and the points in place.
void RemoveCollinearPoints(Winding* w);

// One line "(%5.1f, %5.1f, %5.1f)\n" per point on standard output.
void PrintWinding(const Winding* w);

// Signed distance of a point from the plane as every winding operation measures it: the dot
// product (summed as Vec3Dot sums it) minus dist, in double and rounded once to float.
inline float PlaneDistance(const Vec3& point, const Vec3& normal, float dist) {
    double dot =
        (static_cast<double>(point.y) * normal.y + static_cast<double>(point.x) * normal.x) +
        static_cast<double>(point.z) * normal.z;
    return static_cast<float>(dot - dist);
}
