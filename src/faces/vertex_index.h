// Where the welded vertices of one T-junction run are found again: the weld asks for the vertex
// near a point in the point's grid cell, the edge repair for the vertices in an edge's box.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mathlib.h"

// The vertex grid: 64 × 64 cells of 128 units over x and y. Only vertices of one cell weld
// together, and an edge looks for vertices in the cells of its two ends only.
constexpr int VERTEX_HASH_SIZE = 64;
// Two points weld when they are less than this apart on every axis.
constexpr double WELD_EPSILON = 0.5;
// A vertex farther than this outside an edge's bounding box on some axis is never within the
// on-edge distance (0.5) of the edge: the edge point nearest to it lies in the box (up to
// rounding).
constexpr float EDGE_BOX_MARGIN = 2.0f;

// Grid cell coordinate of one coordinate value: -1 below the grid (and for NaN), VERTEX_HASH_SIZE
// or more above it.
int CellCoordinate(float v);
// Cell index 0..4095 of a point inside the grid (x and y only).
int GridCell(const Vec3& point);
bool InVertexGrid(const Vec3& point);
// Less than WELD_EPSILON apart on every axis; never for a NaN coordinate.
bool WithinWeld(const Vec3& a, const Vec3& b);

// A vertex of a weld: where it is, its number in the vertex table, and its grid cell.
struct WeldedVertex {
    Vec3 point;
    int32_t vertex;
    int32_t cell;
};

// The welded vertices by grid cell and by a bucket of 16 units on each axis, so that a weld looks
// at a handful of vertices instead of every vertex of its cell's column.
class WeldIndex {
public:
    WeldIndex();

    // The highest vertex index of grid cell cell within WELD_EPSILON of point, or 0 for none:
    // the vertex a walk of the cell's vertices from the newest would meet first.
    int32_t Find(int cell, const Vec3& point) const;
    // Adds vertex (a higher index than any added before in grid cell cell) at point, in cell.
    void Add(int cell, int32_t vertex, const Vec3& point);
    // Makes room for vertex_count vertices in up to half as many buckets, so that filling the
    // index does not rehash it again and again.
    void Reserve(size_t vertex_count);

    // Every vertex added, oldest first.
    const std::vector<WeldedVertex>& Entries() const { return entries_; }

private:
    int32_t* HeadOf(uint64_t key);
    const int32_t* FindHead(uint64_t key) const;
    void Grow(size_t slot_count);  // rehashes into slot_count slots, a power of two
    int32_t NewestWithin(int32_t entry, int cell, const Vec3& point) const;

    std::vector<WeldedVertex> entries_;
    std::vector<int32_t> next_;  // per entry the next older entry of its bucket, -1 for none
    // Open addressing over the bucket keys; head -1 marks a free slot.
    struct Slot {
        uint64_t key = 0;
        int32_t head = -1;  // the newest entry of the bucket
    };
    std::vector<Slot> slots_;
    int32_t used_slots_ = 0;
    // Vertices with a height beyond the buckets' range or NaN, newest first, whatever their cell.
    int32_t far_head_ = -1;
};

// The same vertices per grid cell sorted by height, made once the weld is done: an edge's
// candidates are the vertices of its cells inside its box.
class EdgeIndex {
public:
    // Indexes the welded vertices (replacing what was indexed before).
    void Build(const std::vector<WeldedVertex>& welded);
    // The number of welded vertices indexed.
    size_t IndexedCount() const { return indexed_count_; }
    // Fills out with the vertices of the cells between a and b (x-major, then y; inside a cell
    // the newest first) that lie inside the edge's box widened by EDGE_BOX_MARGIN.
    void GatherNearEdge(const Vec3& a, const Vec3& b, std::vector<int32_t>& out) const;

private:
    struct Entry {
        float x;
        float y;
        float z;
        int32_t vertex;
    };
    std::vector<int32_t> cell_starts_;  // per cell its first entry; one more for the end
    std::vector<Entry> entries_;        // cell by cell, each cell by increasing height
    size_t indexed_count_ = 0;
};
