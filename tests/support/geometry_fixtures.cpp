// Windings and vectors for tests.
#include "support/geometry_fixtures.h"

#include <iomanip>
#include <limits>

// Converts between point lists and windings, with SquareWinding and the initializer-list overload
// both ending in the vector form of MakeWinding, and prints vectors precisely enough to tell close
// floats apart.
void PrintTo(const Vec3& v, std::ostream* os) {
    *os << std::setprecision(std::numeric_limits<float>::max_digits10) << "(" << v.x << ", " << v.y
        << ", " << v.z << ")";
}

Winding* MakeWinding(const std::vector<Vec3>& points) {
    Winding* w = AllocWinding(static_cast<int>(points.size()));
    for (const Vec3& point : points) {
        // numpoints doubles as the write position and ends equal to the capacity allocated above.
        w->p[w->numpoints++] = point;
    }
    return w;
}

Winding* MakeWinding(std::initializer_list<Vec3> points) {
    return MakeWinding(std::vector<Vec3>(points));
}

std::vector<Vec3> WindingPoints(const Winding* w) {
    return std::vector<Vec3>(w->p, w->p + w->numpoints);
}

Winding* SquareWinding(float low, float high, float height) {
    return MakeWinding(
        {{low, low, height}, {low, high, height}, {high, high, height}, {high, low, height}});
}
