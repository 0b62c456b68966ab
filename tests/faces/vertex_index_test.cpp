// The weld and edge indexes against a plain walk of every vertex of a cell, newest first.
#include "faces/vertex_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Every vertex of the run in one list per cell, newest first: what both indexes must answer.
struct ReferenceCells {
    struct Vertex {
        int32_t index;
        Vec3 point;
    };
    std::vector<std::vector<Vertex>> cells =
        std::vector<std::vector<Vertex>>(VERTEX_HASH_SIZE * VERTEX_HASH_SIZE);

    void Add(int cell, int32_t index, const Vec3& point) {
        std::vector<Vertex>& list = cells[static_cast<size_t>(cell)];
        list.insert(list.begin(), Vertex{index, point});
    }
    int32_t Find(int cell, const Vec3& point) const {
        for (const Vertex& v : cells[static_cast<size_t>(cell)]) {
            if (WithinWeld(v.point, point)) {
                return v.index;
            }
        }
        return 0;
    }
    // The cells of the two ends, then the box test, as an edge repair without an index does it.
    std::vector<int32_t> GatherNearEdge(const Vec3& a, const Vec3& b) const {
        int x1 = std::clamp(CellCoordinate(a.x), 0, VERTEX_HASH_SIZE - 1);
        int x2 = std::clamp(CellCoordinate(b.x), 0, VERTEX_HASH_SIZE - 1);
        int y1 = std::clamp(CellCoordinate(a.y), 0, VERTEX_HASH_SIZE - 1);
        int y2 = std::clamp(CellCoordinate(b.y), 0, VERTEX_HASH_SIZE - 1);
        Vec3 lo;
        Vec3 hi;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(a[k], b[k]) - EDGE_BOX_MARGIN;
            hi[k] = std::max(a[k], b[k]) + EDGE_BOX_MARGIN;
        }
        std::vector<int32_t> out;
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) {
            for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
                for (const Vertex& v :
                     cells[static_cast<size_t>(VERTEX_HASH_SIZE) * static_cast<size_t>(y) +
                           static_cast<size_t>(x)]) {
                    const Vec3& p = v.point;
                    if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z &&
                        p.z <= hi.z) {
                        out.push_back(v.index);
                    }
                }
            }
        }
        return out;
    }
};

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();

float Next(float v, float towards) {
    return std::nextafter(v, towards);
}

// Offsets that put a second point on either side of each border that matters: the weld distance,
// the reach of the buckets, a bucket's side, the edge box margin, and the nearest float.
const float OFFSETS[] = {
    0.0f,   0.5f, -0.5f, Next(0.5f, 0.0f), Next(-0.5f, 0), 0.75f,  -0.75f, 8.0f, -8.0f, 16.0f,
    -16.0f, 2.0f, -2.0f, Next(2.0f, 3.0f), 1e-6f,          -1e-6f, 0.25f,  -0.3f};

// Coordinates on and beside the borders of cells (x + 0.5 a multiple of 128) and of buckets
// (multiples of 8, 16 or 32, whichever side the buckets have), the ends of the grid, and heights
// beyond the buckets' range.
const float SPECIAL_XY[] = {
    0.0f,           -0.0f,    127.5f,          Next(127.5f, 0), 127.0f,
    -128.5f,        8.0f,     Next(8.0f, 0),   -8.0f,           16.0f,
    Next(16.0f, 0), -16.0f,   Next(-16.0f, 0), 32.0f,           Next(-32.0f, 0),
    4095.4f,        -4097.4f, 1e-40f};
const float SPECIAL_Z[] = {
    0.0f,   -0.0f,           8.0f,  Next(8.0f, 0),  -8.0f,         16.0f,         Next(16.0f, 0),
    -16.0f, Next(-16.0f, 0), 32.0f, Next(32.0f, 0), 1073741824.0f, 1073741760.0f, -1073741824.0f,
    1e30f,  -1e30f,          INF,   -INF,           NAN_VALUE,     1e-40f,        -1e-40f};

// Welds a mixed stream of points into both, as the weld does: a point that finds no vertex
// becomes a new one. Returns the stored points.
std::vector<Vec3> WeldStream(WeldIndex& index, ReferenceCells& reference, uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&random](const auto& table) {
        return table[random() % (sizeof(table) / sizeof(table[0]))];
    };
    std::uniform_real_distribution<float> world(-4097.0f, 4095.0f);
    std::uniform_real_distribution<float> small(-40.0f, 40.0f);
    std::vector<Vec3> stored;
    int32_t next_vertex = 1;
    for (int step = 0; step < 6000; ++step) {
        Vec3 p;
        const int kind = static_cast<int>(random() % 4);
        if (kind == 0 || stored.empty()) {
            p = Vec3{world(random), world(random), world(random)};
        } else if (kind == 1) {
            // Crowded: many vertices share a few cells and buckets.
            p = Vec3{std::round(small(random)), std::round(small(random)), small(random)};
        } else if (kind == 2) {
            p = Vec3{pick(SPECIAL_XY), pick(SPECIAL_XY), pick(SPECIAL_Z)};
        } else {
            // Next to a vertex already there, on one side or the other of some border.
            p = stored[random() % stored.size()];
            for (int k = 0; k < 3; ++k) {
                p[k] += pick(OFFSETS);
            }
        }
        if (!InVertexGrid(p)) {
            continue;
        }
        const int cell = GridCell(p);
        const int32_t expected = reference.Find(cell, p);
        const int32_t found = index.Find(cell, p);
        EXPECT_EQ(found, expected) << "step " << step << " at " << p.x << " " << p.y << " " << p.z;
        if (expected == 0) {
            reference.Add(cell, next_vertex, p);
            index.Add(cell, next_vertex, p);
            stored.push_back(p);
            ++next_vertex;
        }
    }
    return stored;
}

TEST(VertexIndexTest, WeldFindsTheVertexTheCellWalkFinds) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        WeldIndex index;
        ReferenceCells reference;
        std::vector<Vec3> stored = WeldStream(index, reference, seed);
        EXPECT_EQ(index.Entries().size(), stored.size());
    }
}

TEST(VertexIndexTest, WeldAcrossAGrowingTableKeepsEveryVertex) {
    // Far more buckets than the first table holds, each point found again afterwards.
    WeldIndex index;
    int32_t vertex = 1;
    for (int x = -2000; x < 2000; x += 10) {
        for (int z = 0; z < 400; z += 40) {
            const Vec3 p{static_cast<float>(x), 5.0f, static_cast<float>(z)};
            index.Add(GridCell(p), vertex++, p);
        }
    }
    vertex = 1;
    for (int x = -2000; x < 2000; x += 10) {
        for (int z = 0; z < 400; z += 40) {
            const Vec3 p{static_cast<float>(x) + 0.25f, 5.0f, static_cast<float>(z) - 0.25f};
            ASSERT_EQ(index.Find(GridCell(p), p), vertex++) << x << " " << z;
        }
    }
}

TEST(VertexIndexTest, EdgeCandidatesAreTheCellWalksInItsOrder) {
    WeldIndex weld;
    ReferenceCells reference;
    std::vector<Vec3> stored = WeldStream(weld, reference, 4);
    ASSERT_GT(stored.size(), 1000u);
    EdgeIndex index;
    index.Build(weld.Entries());
    EXPECT_EQ(index.IndexedCount(), stored.size());

    std::mt19937 random(5);
    std::vector<std::pair<Vec3, Vec3>> edges;
    for (int k = 0; k < 3000; ++k) {
        // Between stored vertices: short ones inside a cell and long diagonals over many.
        edges.emplace_back(stored[random() % stored.size()], stored[random() % stored.size()]);
    }
    for (size_t k = 1; k < stored.size(); ++k) {
        const Vec3& a = stored[k - 1];
        edges.emplace_back(a, Vec3{a.x + 30.0f, a.y - 20.0f, a.z + 2.0f});
    }
    // Ends beyond the grid (their cells are clamped) and heights with no order.
    edges.emplace_back(Vec3{-9000, -9000, 0}, Vec3{9000, 9000, 0});
    edges.emplace_back(Vec3{-5000, 0, -INF}, Vec3{0, 5000, INF});
    edges.emplace_back(Vec3{0, 0, NAN_VALUE}, Vec3{40, 40, 0});
    edges.emplace_back(Vec3{0, 0, 0}, Vec3{40, 40, NAN_VALUE});
    edges.emplace_back(Vec3{0, 0, INF}, Vec3{40, 40, INF});
    edges.emplace_back(Vec3{NAN_VALUE, 0, 0}, Vec3{40, 40, 0});

    std::vector<int32_t> found;
    size_t nonempty = 0;
    for (const auto& [a, b] : edges) {
        index.GatherNearEdge(a, b, found);
        const std::vector<int32_t> expected = reference.GatherNearEdge(a, b);
        ASSERT_EQ(found, expected)
            << a.x << " " << a.y << " " << a.z << " to " << b.x << " " << b.y << " " << b.z;
        nonempty += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(nonempty, edges.size() / 2) << "the edges must meet vertices to prove anything";
}

TEST(VertexIndexTest, AnEmptyOrUnbuiltEdgeIndexGivesNoCandidates) {
    std::vector<int32_t> found{7};
    EdgeIndex unbuilt;
    unbuilt.GatherNearEdge(Vec3{0, 0, 0}, Vec3{64, 0, 0}, found);
    EXPECT_TRUE(found.empty());

    WeldIndex weld;
    EdgeIndex empty;
    empty.Build(weld.Entries());
    found = {7};
    empty.GatherNearEdge(Vec3{0, 0, 0}, Vec3{64, 0, 0}, found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
