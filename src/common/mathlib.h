// Vector math on three 32-bit floats and axis-aligned bounding boxes.
//
// Precision rule of the whole compiler: every component stored into a Vec3 is a 32-bit float;
// arithmetic may run in double, and results are rounded to float where they are stored or where an
// operation declares a float result. Code that computes dot products or sums inline follows the
// same rule.
#pragma once

#include <cmath>

static_assert(sizeof(float) == 4, "Vec3 components are 32-bit IEEE floats");

struct Vec3 {
    float x;
    float y;
    float z;

    // Component by axis number 0, 1, 2 (x, y, z). Selecting a member keeps the access defined for
    // any index the compiler cannot see through.
    constexpr float& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
    constexpr const float& operator[](int axis) const {
        return axis == 0 ? x : (axis == 1 ? y : z);
    }
};
static_assert(sizeof(Vec3) == 12, "Vec3 is exactly three floats");

// Exact, component-wise comparison (no tolerance); Vec3NearlyEqual compares with a tolerance.
constexpr bool operator==(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
constexpr bool operator!=(const Vec3& a, const Vec3& b) {
    return !(a == b);
}

inline constexpr Vec3 vec3_zero{0.0f, 0.0f, 0.0f};

// Tolerance per axis of Vec3NearlyEqual; a double, so the float nearest 0.001 exceeds it.
inline constexpr double VECTOR_EPSILON = 0.001;

// Corners of the empty box: the first point added sets both.
inline constexpr float EMPTY_BOUNDS_MIN = 99999.0f;
inline constexpr float EMPTY_BOUNDS_MAX = -99999.0f;

// The small operations are defined here so that the geometry code, which calls them in its
// innermost loops, gets them inlined.

// Square root of x² + y² + z², kept in double.
inline double Vec3Length(const Vec3& v) {
    double x = v.x;
    double y = v.y;
    double z = v.z;
    return std::sqrt(x * x + y * y + z * z);
}

// 1 when no axis differs by more than VECTOR_EPSILON (a difference of exactly 0.001 is equal).
int Vec3NearlyEqual(const Vec3& a, const Vec3& b);

// floor(x + 0.5) in double, rounded to float: halves round up, so -2.5 gives -2.
float RoundToNearest(float x);

// out = a + scale × b per component. out may be a or b.
inline void Vec3MulAdd(const Vec3& a, double scale, const Vec3& b, Vec3& out) {
    out.x = static_cast<float>(a.x + scale * b.x);
    out.y = static_cast<float>(a.y + scale * b.y);
    out.z = static_cast<float>(a.z + scale * b.z);
}

// out = a × b. Products of two floats are exact in double, so each component is one rounding of
// the exact difference. Computed into temporaries first, so out may also be one of the inputs.
inline void Vec3Cross(const Vec3& a, const Vec3& b, Vec3& out) {
    double x = static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y;
    double y = static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z;
    double z = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
    out.x = static_cast<float>(x);
    out.y = static_cast<float>(y);
    out.z = static_cast<float>(z);
}

// (a.y·b.y + a.x·b.x) + a.z·b.z in double, rounded to float. The summation order is fixed because
// stored results depend on it.
inline float Vec3Dot(const Vec3& a, const Vec3& b) {
    double yy = static_cast<double>(a.y) * b.y;
    double xx = static_cast<double>(a.x) * b.x;
    double zz = static_cast<double>(a.z) * b.z;
    return static_cast<float>((yy + xx) + zz);
}

// out = a − b
inline void Vec3Subtract(const Vec3& a, const Vec3& b, Vec3& out) {
    out.x = a.x - b.x;
    out.y = a.y - b.y;
    out.z = a.z - b.z;
}

// out = a + b
inline void Vec3Add(const Vec3& a, const Vec3& b, Vec3& out) {
    out.x = a.x + b.x;
    out.y = a.y + b.y;
    out.z = a.z + b.z;
}

// out = a
inline void Vec3Copy(const Vec3& a, Vec3& out) {
    out = a;
}

// out = v × scale
inline void Vec3Scale(const Vec3& v, float scale, Vec3& out) {
    out.x = v.x * scale;
    out.y = v.y * scale;
    out.z = v.z * scale;
}

// Scales in to unit length into out (which may be in) and returns the length as a float. A zero
// vector gives (0, 0, 0) and 0; callers that need a unit vector test the result.
inline float Vec3Normalize(const Vec3& in, Vec3& out) {
    float length = static_cast<float>(Vec3Length(in));
    if (length == 0.0f) {
        out = vec3_zero;
        return 0.0f;
    }
    float k = 1.0f / length;
    out.x = in.x * k;
    out.y = in.y * k;
    out.z = in.z * k;
    return length;
}

// Divides in by its largest component (not the largest magnitude; ties keep the earlier axis) and
// returns that component. When it is 0, out is left untouched and the result is 0.
float Vec3NormalizeMax(const Vec3& in, Vec3& out);

// Every component changes sign.
inline void Vec3Negate(Vec3& v) {
    v.x = -v.x;
    v.y = -v.y;
    v.z = -v.z;
}

// Sets the empty box: mins all 99999, maxs all -99999.
inline void ClearBounds(Vec3& mins, Vec3& maxs) {
    mins = Vec3{EMPTY_BOUNDS_MIN, EMPTY_BOUNDS_MIN, EMPTY_BOUNDS_MIN};
    maxs = Vec3{EMPTY_BOUNDS_MAX, EMPTY_BOUNDS_MAX, EMPTY_BOUNDS_MAX};
}

// Grows the box to hold the point; each axis is tested separately against mins and maxs.
inline void AddPointToBounds(const Vec3& point, Vec3& mins, Vec3& maxs) {
    for (int axis = 0; axis < 3; axis++) {
        float value = point[axis];
        if (value < mins[axis]) {
            mins[axis] = value;
        }
        if (value > maxs[axis]) {
            maxs[axis] = value;
        }
    }
}
