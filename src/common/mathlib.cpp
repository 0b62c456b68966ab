// Vector math on three 32-bit floats and axis-aligned bounding boxes.
#include "common/mathlib.h"

#include <cmath>

double Vec3Length(const Vec3& v) {
    double x = v.x;
    double y = v.y;
    double z = v.z;
    return std::sqrt(x * x + y * y + z * z);
}

int Vec3NearlyEqual(const Vec3& a, const Vec3& b) {
    for (int axis = 0; axis < 3; axis++) {
        if (std::fabs(static_cast<double>(a[axis]) - static_cast<double>(b[axis])) >
            VECTOR_EPSILON) {
            return 0;
        }
    }
    return 1;
}

float RoundToNearest(float x) {
    return static_cast<float>(std::floor(static_cast<double>(x) + 0.5));
}

void Vec3MulAdd(const Vec3& a, double scale, const Vec3& b, Vec3& out) {
    out.x = static_cast<float>(a.x + scale * b.x);
    out.y = static_cast<float>(a.y + scale * b.y);
    out.z = static_cast<float>(a.z + scale * b.z);
}

void Vec3Cross(const Vec3& a, const Vec3& b, Vec3& out) {
    // Products of two floats are exact in double, so each component is one rounding of the exact
    // difference.
    double x = static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y;
    double y = static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z;
    double z = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
    out.x = static_cast<float>(x);
    out.y = static_cast<float>(y);
    out.z = static_cast<float>(z);
}

float Vec3Dot(const Vec3& a, const Vec3& b) {
    double yy = static_cast<double>(a.y) * b.y;
    double xx = static_cast<double>(a.x) * b.x;
    double zz = static_cast<double>(a.z) * b.z;
    return static_cast<float>((yy + xx) + zz);
}

void Vec3Subtract(const Vec3& a, const Vec3& b, Vec3& out) {
    out.x = a.x - b.x;
    out.y = a.y - b.y;
    out.z = a.z - b.z;
}

void Vec3Add(const Vec3& a, const Vec3& b, Vec3& out) {
    out.x = a.x + b.x;
    out.y = a.y + b.y;
    out.z = a.z + b.z;
}

void Vec3Copy(const Vec3& a, Vec3& out) {
    out = a;
}

void Vec3Scale(const Vec3& v, float scale, Vec3& out) {
    out.x = v.x * scale;
    out.y = v.y * scale;
    out.z = v.z * scale;
}

float Vec3Normalize(const Vec3& in, Vec3& out) {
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

float Vec3NormalizeMax(const Vec3& in, Vec3& out) {
    float max = in.x;
    if (in.y > max) {
        max = in.y;
    }
    if (in.z > max) {
        max = in.z;
    }
    if (max == 0.0f) {
        return 0.0f;
    }
    float k = 1.0f / max;
    out.x = in.x * k;
    out.y = in.y * k;
    out.z = in.z * k;
    return max;
}

void Vec3Negate(Vec3& v) {
    v.x = -v.x;
    v.y = -v.y;
    v.z = -v.z;
}

void ClearBounds(Vec3& mins, Vec3& maxs) {
    mins = Vec3{EMPTY_BOUNDS_MIN, EMPTY_BOUNDS_MIN, EMPTY_BOUNDS_MIN};
    maxs = Vec3{EMPTY_BOUNDS_MAX, EMPTY_BOUNDS_MAX, EMPTY_BOUNDS_MAX};
}

void AddPointToBounds(const Vec3& point, Vec3& mins, Vec3& maxs) {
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
