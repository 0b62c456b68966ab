// Vector math on three 32-bit floats: the operations that are not inlined from the header.
#include "common/mathlib.h"

#include <cmath>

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
