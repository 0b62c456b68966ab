// The global plane table: every plane of a compile, referred to by its plane number, stored in
// even/odd pairs of opposite planes and found again through a hash on the distance.
//
// Threads. Reading an entry by number needs no lock: entries never change once added. Every lookup
// (search and possible addition together) runs under a mutex private to the table, so the table
// stays consistent whatever the callers do. A private, non-recursive mutex rather than the work
// lock of the dispatcher: that lock is not re-entrant and only exists during a run, while lookups
// come from everywhere, including code that may already hold the work lock.
//
// Consistency alone does not make the output independent of the thread count: a plane added from a
// block work item would get a number that depends on which block got there first. So no block work
// item may add a plane. The driver creates, on the calling thread and before the work items start,
// every plane a block will look up, in the order in which one thread running the blocks one after
// the other would create them; then the work items only find planes. SealPlaneTable marks that
// window: an addition while sealed is still made (the compile goes on with a valid table) but is
// counted in unplanned_additions, which the driver and its tests check to be 0.
#pragma once

#include <cstdint>

#include "common/mathlib.h"
#include "mapfile/bspfile.h"

// Plane types; 0 to 2 are the axial planes (normal exactly ±1 on that axis).
constexpr int PLANE_X = 0;
constexpr int PLANE_Y = 1;
constexpr int PLANE_Z = 2;
constexpr int PLANE_NEAR_X = 3;  // |x| is the largest magnitude (ties go to x, then y)
constexpr int PLANE_NEAR_Y = 4;
constexpr int PLANE_NEAR_Z = 5;

// Hash buckets on the distance: bucket = (trunc(|dist|) / 8) AND (PLANE_HASHES - 1).
constexpr int PLANE_HASHES = 1024;
constexpr int PLANE_HASH_DIVISOR = 8;

// Tolerances of PlaneEqual and SnapPlane.
constexpr double NORMAL_EPSILON = 0.00001;
constexpr double DIST_EPSILON = 0.01;

// A length below this makes a new plane's normal unusable.
constexpr double MIN_PLANE_NORMAL_LENGTH = 0.5;

struct Plane {
    Vec3 normal;        // unit normal
    float dist;         // points p with p · normal = dist lie on the plane
    int32_t type;       // PLANE_X ... PLANE_NEAR_Z
    Plane* hash_chain;  // next entry of the same bucket, or null
};

struct PlaneTable {
    Plane planes[MAX_MAP_PLANES];
    int32_t numplanes;             // entries in use; always even
    Plane* buckets[PLANE_HASHES];  // chain heads
    int32_t sealed;                // nonzero while lookups must find existing planes
    int32_t unplanned_additions;   // pairs added while sealed
};
extern PlaneTable plane_table;

// Read-only views of the table for the stages: planes[k] is entry k, numplanes the count.
extern const Plane* const planes;
extern const int32_t& numplanes;

// Empties the table (count 0, all buckets empty, unsealed, no unplanned additions).
void ResetPlaneTable();

// Plane number of the snapped plane, found within the tolerances of PlaneEqual in the three
// buckets around its distance, or of a pair added for it.
int FindFloatPlane(Vec3 normal, float dist);

// Plane through three points with integer coordinates, normal (p0 - p1) × (p2 - p1) normalized.
// Three collinear points are fatal "FloatPlane: bad normal".
int PlaneFromPoints(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3]);
// The same, but three points that give no normal return -1 instead of stopping, so that the map
// loader can drop such a side with a warning.
int PlaneFromPointsOrNone(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3]);
// PlaneFromPointsOrNone for points with real coordinates, as a map source writes them; points
// with integer coordinates give the plane the integer version gives.
int PlaneFromRealPointsOrNone(const double p0[3], const double p1[3], const double p2[3]);

// Adds the pair for an unsnapped plane and returns the number of the member that holds normal and
// dist. Only FindFloatPlane calls it (with the table's lock held).
int FloatPlane(const Vec3& normal, float dist);

// PLANE_X ... PLANE_NEAR_Z of a normal.
int ClassifyPlaneNormal(const Vec3& normal);

// True when every normal component differs by less than NORMAL_EPSILON and the distance by less
// than DIST_EPSILON.
bool PlaneEqual(const Plane& plane, const Vec3& normal, float dist);

// A normal within NORMAL_EPSILON of ±1 on an axis (tested x, then y, then z) becomes that exact
// unit vector.
void SnapNormal(Vec3& normal);
// SnapNormal, then a distance within DIST_EPSILON of an integer becomes that integer.
void SnapPlane(Vec3& normal, float& dist);

// Hash bucket of a distance. Distances too large for int32 (or not a number) share the bucket
// of the largest int32.
int PlaneHashBucket(float dist);

// Opens and closes the window in which block work items run (see the top of this file).
void SealPlaneTable();
void UnsealPlaneTable();
