// The global plane table: snapping, the distance hash and the even/odd pairs of opposite planes.
#include "geometry/planes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/errors.h"

PlaneTable plane_table;
const Plane* const planes = plane_table.planes;
const int32_t& numplanes = plane_table.numplanes;

namespace {

// Guards every lookup and the seal; see the top of planes.h for why it is the table's own.
std::mutex& PlaneTableLock() {
    static std::mutex lock;
    return lock;
}

bool IsAxialType(int type) {
    return type < PLANE_NEAR_X;
}

bool HasNegativeComponent(const Vec3& v) {
    return v.x < 0.0f || v.y < 0.0f || v.z < 0.0f;
}

void PushOnBucket(Plane* plane) {
    int bucket = PlaneHashBucket(plane->dist);
    plane->hash_chain = plane_table.buckets[bucket];
    plane_table.buckets[bucket] = plane;
}

// Index of the first entry equal to the plane in the bucket and its two neighbours, or -1.
int SearchBuckets(const Vec3& normal, float dist) {
    int h = PlaneHashBucket(dist);
    for (int offset = -1; offset <= 1; offset++) {
        int bucket = (h + offset) & (PLANE_HASHES - 1);
        for (const Plane* p = plane_table.buckets[bucket]; p; p = p->hash_chain) {
            if (PlaneEqual(*p, normal, dist)) {
                return static_cast<int>(p - plane_table.planes);
            }
        }
    }
    return -1;
}

int FindFloatPlaneLocked(Vec3 normal, float dist) {
    SnapPlane(normal, dist);
    int found = SearchBuckets(normal, dist);
    if (found >= 0) {
        return found;
    }
    if (plane_table.sealed) {
        plane_table.unplanned_additions++;
    }
    return FloatPlane(normal, dist);
}

}  // namespace

void ResetPlaneTable() {
    std::lock_guard<std::mutex> guard(PlaneTableLock());
    std::memset(&plane_table, 0, sizeof(plane_table));
}

int ClassifyPlaneNormal(const Vec3& normal) {
    for (int axis = 0; axis < 3; axis++) {
        if (normal[axis] == 1.0f || normal[axis] == -1.0f) {
            return PLANE_X + axis;
        }
    }
    float ax = std::fabs(normal.x);
    float ay = std::fabs(normal.y);
    float az = std::fabs(normal.z);
    if (ax >= ay && ax >= az) {
        return PLANE_NEAR_X;
    }
    if (ay >= ax && ay >= az) {
        return PLANE_NEAR_Y;
    }
    return PLANE_NEAR_Z;
}

bool PlaneEqual(const Plane& plane, const Vec3& normal, float dist) {
    for (int axis = 0; axis < 3; axis++) {
        double difference =
            static_cast<double>(plane.normal[axis]) - static_cast<double>(normal[axis]);
        if (!(std::fabs(difference) < NORMAL_EPSILON)) {
            return false;
        }
    }
    double dist_difference = static_cast<double>(plane.dist) - static_cast<double>(dist);
    return std::fabs(dist_difference) < DIST_EPSILON;
}

void SnapNormal(Vec3& normal) {
    for (int axis = 0; axis < 3; axis++) {
        double component = normal[axis];
        if (std::fabs(component - 1.0) < NORMAL_EPSILON) {
            normal = vec3_zero;
            normal[axis] = 1.0f;
            return;
        }
        if (std::fabs(component + 1.0) < NORMAL_EPSILON) {
            normal = vec3_zero;
            normal[axis] = -1.0f;
            return;
        }
    }
}

void SnapPlane(Vec3& normal, float& dist) {
    SnapNormal(normal);
    float rounded = static_cast<float>(std::floor(static_cast<double>(dist) + 0.5));
    if (std::fabs(static_cast<double>(dist) - static_cast<double>(rounded)) < DIST_EPSILON) {
        dist = rounded;
    }
}

int PlaneHashBucket(float dist) {
    double magnitude = std::fabs(static_cast<double>(dist));
    // The comparison is false for NaN too, so every distance gets a defined bucket.
    int32_t whole = magnitude < 2147483648.0 ? static_cast<int32_t>(magnitude)
                                             : std::numeric_limits<int32_t>::max();
    return (whole / PLANE_HASH_DIVISOR) & (PLANE_HASHES - 1);
}

int FloatPlane(const Vec3& normal, float dist) {
    // Written so that a normal with a NaN component is refused too.
    if (!(Vec3Length(normal) >= MIN_PLANE_NORMAL_LENGTH)) {
        FatalError("FloatPlane: bad normal");
    }
    if (plane_table.numplanes + 2 > MAX_MAP_PLANES) {
        StopAtTableLimit("MAX_MAP_PLANES", MAX_MAP_PLANES, "planes");
    }
    int n = plane_table.numplanes;
    Plane* first = &plane_table.planes[n];
    Plane* second = &plane_table.planes[n + 1];
    first->normal = normal;
    first->dist = dist;
    first->type = ClassifyPlaneNormal(normal);
    first->hash_chain = nullptr;
    second->normal = normal;
    Vec3Negate(second->normal);
    second->dist = -dist;
    second->type = first->type;
    second->hash_chain = nullptr;
    plane_table.numplanes += 2;

    // The even member of an axial pair faces along the positive axis.
    int requested = n;
    if (IsAxialType(first->type) && HasNegativeComponent(first->normal)) {
        Plane swapped = *first;
        *first = *second;
        *second = swapped;
        requested = n + 1;
    }
    PushOnBucket(first);
    PushOnBucket(second);
    return requested;
}

int FindFloatPlane(Vec3 normal, float dist) {
    std::lock_guard<std::mutex> guard(PlaneTableLock());
    return FindFloatPlaneLocked(normal, dist);
}

namespace {

// normalize((p0 - p1) × (p2 - p1)); the differences are taken in double, where those of any
// int32 coordinates are exact, and rounded to float.
Vec3 NormalFromPoints(const double p0[3], const double p1[3], const double p2[3]) {
    Vec3 t1;
    Vec3 t2;
    for (int axis = 0; axis < 3; axis++) {
        t1[axis] = static_cast<float>(p0[axis] - p1[axis]);
        t2[axis] = static_cast<float>(p2[axis] - p1[axis]);
    }
    Vec3 normal;
    Vec3Cross(t1, t2, normal);
    Vec3Normalize(normal, normal);
    return normal;
}

// The dot product of Vec3Dot, with the point kept in double: the same value for any point a float
// holds, and no rounding of a fractional coordinate first.
float DistanceOfPoint(const double p0[3], const Vec3& normal) {
    double yy = p0[1] * normal.y;
    double xx = p0[0] * normal.x;
    double zz = p0[2] * normal.z;
    return static_cast<float>((yy + xx) + zz);
}

void PointToReal(const int32_t in[3], double out[3]) {
    for (int axis = 0; axis < 3; axis++) {
        out[axis] = in[axis];
    }
}

}  // namespace

int PlaneFromRealPointsOrNone(const double p0[3], const double p1[3], const double p2[3]) {
    Vec3 normal = NormalFromPoints(p0, p1, p2);
    if (!(Vec3Length(normal) >= MIN_PLANE_NORMAL_LENGTH)) {
        return -1;
    }
    return FindFloatPlane(normal, DistanceOfPoint(p0, normal));
}

int PlaneFromPoints(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3]) {
    double r[3][3];
    PointToReal(p0, r[0]);
    PointToReal(p1, r[1]);
    PointToReal(p2, r[2]);
    Vec3 normal = NormalFromPoints(r[0], r[1], r[2]);
    return FindFloatPlane(normal, DistanceOfPoint(r[0], normal));
}

int PlaneFromPointsOrNone(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3]) {
    double r[3][3];
    PointToReal(p0, r[0]);
    PointToReal(p1, r[1]);
    PointToReal(p2, r[2]);
    return PlaneFromRealPointsOrNone(r[0], r[1], r[2]);
}

void SealPlaneTable() {
    std::lock_guard<std::mutex> guard(PlaneTableLock());
    plane_table.sealed = 1;
}

void UnsealPlaneTable() {
    std::lock_guard<std::mutex> guard(PlaneTableLock());
    plane_table.sealed = 0;
}
