// Windings and vectors for tests: building a winding from a list of points, reading its points
// back, and readable printing of Vec3 in test failures.
#pragma once

#include <initializer_list>
#include <ostream>
#include <vector>

#include "common/mathlib.h"
#include "geometry/winding.h"

// gtest prints a Vec3 as "(x, y, z)" with every digit a float can hold.
void PrintTo(const Vec3& v, std::ostream* os);

// A new winding holding exactly these points (capacity = count). The caller frees it.
Winding* MakeWinding(std::initializer_list<Vec3> points);
Winding* MakeWinding(const std::vector<Vec3>& points);

// The points in use of a winding.
std::vector<Vec3> WindingPoints(const Winding* w);

// An axis-aligned square on the plane z = height, from (low, low) to (high, high), running
// clockwise seen from above (its WindingPlane normal is (0, 0, 1)).
Winding* SquareWinding(float low, float high, float height = 0.0f);

// Frees a winding when it goes out of scope (null is fine), so that a fatal error caught in a
// test leaves nothing allocated.
struct WindingHolder {
    Winding* w = nullptr;
    WindingHolder() = default;
    explicit WindingHolder(Winding* held) : w(held) {}
    ~WindingHolder() { FreeWinding(w); }
    WindingHolder(const WindingHolder&) = delete;
    WindingHolder& operator=(const WindingHolder&) = delete;
    Winding* operator->() const { return w; }
};
