// Corner sets that a weld split by grid cell must weld as one weld of every corner in order does:
// random ones, and ones built on the borders that decide a weld.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/mathlib.h"

namespace weld_sets {

struct CornerSet {
    std::string name;
    std::vector<Vec3> corners;  // in run order
};

inline float Next(float v, float towards) {
    return std::nextafter(v, towards);
}

// Offsets from an earlier corner on one axis: the nearest floats on both sides of the weld
// distance and the distance itself, a snapping step, and some that weld easily.
inline const std::vector<float>& WeldOffsets() {
    static const std::vector<float> offsets = {
        0.0f,  0.5f,   -0.5f, Next(0.5f, 0.0f), Next(-0.5f, 0.0f), Next(0.5f, 1.0f),
        0.25f, -0.25f, 0.1f,  0.004f,           -0.006f,           0.75f};
    return offsets;
}

// Points of the set near earlier ones: each a random earlier corner moved by a weld offset on
// every axis, so that chains of corners half a unit apart form.
inline void AddNeighbours(std::vector<Vec3>& corners, size_t count, std::mt19937& random) {
    const std::vector<float>& offsets = WeldOffsets();
    for (size_t k = 0; k < count; ++k) {
        Vec3 p = corners[random() % corners.size()];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] += offsets[random() % offsets.size()];
        }
        corners.push_back(p);
    }
}

inline CornerSet RandomOverTheGrid(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> world(-4096.0f, 4095.0f);
    std::uniform_real_distribution<float> height(-2000.0f, 2000.0f);
    CornerSet set{"random over the grid, seed " + std::to_string(seed), {}};
    for (int k = 0; k < 4000; ++k) {
        set.corners.push_back(Vec3{world(random), world(random), height(random)});
    }
    AddNeighbours(set.corners, 8000, random);
    std::shuffle(set.corners.begin(), set.corners.end(), random);
    return set;
}

// Pairs of corners less than a weld apart on both sides of the cell borders along x and y
// (x + 0.5 a multiple of 128), which must not weld, and of corners inside one cell, which must.
inline CornerSet AcrossCellBorders() {
    std::mt19937 random(11);
    CornerSet set{"across cell borders", {}};
    for (int m = -31; m <= 31; ++m) {
        const float border = 128.0f * static_cast<float>(m) - 0.5f;
        for (float step : {0.0f, 0.2f, 0.45f}) {
            const float before = Next(border - step, -10000.0f);
            const float after = border + step;
            const float y = static_cast<float>(random() % 8000) - 4000.0f;
            const float z = static_cast<float>(random() % 64);
            set.corners.push_back(Vec3{before, y, z});
            set.corners.push_back(Vec3{after, y, z});
            set.corners.push_back(Vec3{y, before, z});
            set.corners.push_back(Vec3{y, after, z});
        }
    }
    AddNeighbours(set.corners, 3000, random);
    return set;
}

// Corners exactly a weld apart, a float nearer and a float farther, on each axis in turn.
inline CornerSet AroundTheWeldDistance() {
    std::mt19937 random(12);
    CornerSet set{"around the weld distance", {}};
    for (int k = 0; k < 1200; ++k) {
        const Vec3 base{static_cast<float>(random() % 6000) - 3000.25f,
                        static_cast<float>(random() % 6000) - 3000.125f,
                        static_cast<float>(random() % 400) + 0.375f};
        set.corners.push_back(base);
        Vec3 p = base;
        for (int axis = k % 3, moved = 0; moved < 2; axis = (axis + 1) % 3, ++moved) {
            const float side = random() % 2 == 0 ? 0.5f : -0.5f;
            const float apart = base[axis] + side;  // exact: the bases have few bits
            const float choices[] = {apart, Next(apart, base[axis]), Next(apart, 2 * apart)};
            p[axis] = choices[random() % 3];
            set.corners.push_back(p);
        }
    }
    return set;
}

// Heights that are NaN or beyond the weld's height buckets, which the weld keeps in one list for
// every cell, next to ordinary ones in the same cells.
inline CornerSet NanAndFarHeights() {
    std::mt19937 random(13);
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float heights[] = {std::numeric_limits<float>::quiet_NaN(),
                             inf,
                             -inf,
                             1073741824.0f,
                             Next(1073741824.0f, 0.0f),
                             -1073741824.0f,
                             1e30f,
                             -1e30f,
                             1073741760.0f,
                             16.0f};
    CornerSet set{"NaN and far heights", {}};
    for (int k = 0; k < 3000; ++k) {
        const float x = static_cast<float>(random() % 512) - 256.0f;
        const float y = static_cast<float>(random() % 512) - 256.0f;
        set.corners.push_back(Vec3{x, y, heights[random() % 10]});
    }
    AddNeighbours(set.corners, 3000, random);
    return set;
}

// Thousands of corners of one cell, on a lattice of quarter units so that many weld: the cell
// cannot be shared out, and its weld index holds many vertices per bucket.
inline CornerSet CrowdedCell() {
    std::mt19937 random(14);
    CornerSet set{"one crowded cell", {}};
    for (int k = 0; k < 12000; ++k) {
        set.corners.push_back(Vec3{4.0f + 0.25f * static_cast<float>(random() % 400),
                                   4.0f + 0.25f * static_cast<float>(random() % 400),
                                   0.25f * static_cast<float>(random() % 40)});
    }
    // And a few corners elsewhere, so that the crowded cell is one item among others.
    std::uniform_real_distribution<float> world(-4000.0f, -200.0f);
    for (int k = 0; k < 3000; ++k) {
        set.corners.push_back(Vec3{world(random), world(random), 0.0f});
    }
    std::shuffle(set.corners.begin(), set.corners.end(), random);
    return set;
}

// Coordinates within the snapping distance of whole numbers, from both sides.
inline CornerSet NearWholeNumbers() {
    std::mt19937 random(15);
    const float offsets[] = {0.0f, 0.004f, -0.004f, 0.0099f, -0.0099f, 0.011f, -0.011f, 0.49f};
    CornerSet set{"near whole numbers", {}};
    for (int k = 0; k < 8000; ++k) {
        Vec3 p{static_cast<float>(random() % 30) * 200.0f - 3000.0f,
               static_cast<float>(random() % 30) * 200.0f - 3000.0f,
               static_cast<float>(random() % 8)};
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] += offsets[random() % 8];
        }
        set.corners.push_back(p);
    }
    return set;
}

// Every set above, one after the other: enough corners for the sort by cell to run in chunks.
inline CornerSet EverySetInOne(const std::vector<CornerSet>& sets) {
    CornerSet all{"every set one after the other", {}};
    for (const CornerSet& set : sets) {
        all.corners.insert(all.corners.end(), set.corners.begin(), set.corners.end());
    }
    return all;
}

inline std::vector<CornerSet> AllCornerSets() {
    std::vector<CornerSet> sets = {
        RandomOverTheGrid(1), RandomOverTheGrid(2), AcrossCellBorders(), AroundTheWeldDistance(),
        NanAndFarHeights(),   CrowdedCell(),        NearWholeNumbers()};
    sets.push_back(EverySetInOne(sets));
    return sets;
}

}  // namespace weld_sets
