// The weld of a run's corners decided grid cell by grid cell, so that the cells can be welded on
// several threads: a corner welds only to the vertices of its own cell, so what happens to it
// depends on the earlier corners of that cell alone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/mathlib.h"
#include "faces/vertex_index.h"

// The cell of a corner outside the vertex grid.
constexpr int32_t OUTSIDE_VERTEX_GRID = -1;
// The weld of a corner that makes a vertex of its own.
constexpr int32_t NEW_VERTEX = -1;

// The corners of a run in chunks, for the passes over them in corner order that run on several
// threads: enough chunks to spread over the threads, each with corners enough to outweigh handing
// it out (and, in the sort by cell, its table of counts per cell).
constexpr int32_t MAX_CORNER_CHUNKS = 16;
constexpr size_t CORNERS_PER_CHUNK = 16384;

struct CornerRange {
    size_t first;
    size_t end;
};
int32_t CornerChunkCount(size_t corner_count);
CornerRange ChunkCorners(size_t corner_count, int32_t chunk, int32_t chunk_count);

// Runs item for every index from 0 to count - 1, on the worker threads where it may: the items of
// one run are independent.
using CellWeldRun = std::function<void(int32_t count, const std::function<void(int32_t)>& item)>;

// The corners of a run grouped by cell (each cell's corners in run order), the cells cut into work
// items of about the same number of corners, and what each corner welds to.
class CellWeld {
public:
    // cells holds every corner's grid cell, or OUTSIDE_VERTEX_GRID (such a corner is welded to
    // nothing: it stops the run when it is numbered). At most max_items items. The sort by cell
    // runs through run.
    CellWeld(std::span<const int32_t> cells, int32_t max_items, const CellWeldRun& run);

    int32_t ItemCount() const { return static_cast<int32_t>(item_cells_.size()) - 1; }
    // Welds the corners of the item's cells at points (snapped, one per corner, index for index
    // with the cells given): each gets NEW_VERTEX, or the earlier corner of its cell that made
    // the vertex it welds to, the one WeldIndex::Find would give when the corners are welded one
    // by one in run order. Items touch disjoint corners, so they may run at the same time.
    void WeldItem(int32_t item, std::span<const Vec3> points);

    // Per corner: NEW_VERTEX or the corner that made its vertex (NEW_VERTEX outside the grid).
    const std::vector<int32_t>& WeldTo() const { return weld_to_; }
    std::vector<int32_t> TakeWeldTo() { return std::move(weld_to_); }
    // The corners of the welded items that make a new vertex.
    int32_t NewVertexCount() const;
    // The same per chunk of the corners (ChunkCorners over CornerChunkCount of them).
    std::vector<int32_t> ChunkNewVertexCounts() const;

private:
    // Per cell its first entry of corners_; one more for the end.
    std::vector<int32_t> cell_starts_;
    std::vector<int32_t> corners_;      // the corners in the grid, cell by cell, in run order
    std::vector<int32_t> item_cells_;   // per item its first cell; one more for the end
    std::vector<size_t> chunk_starts_;  // per chunk of the corners its first; one more for the end
    std::vector<int32_t> item_chunk_new_;  // per item and chunk its corners that make a new vertex
    std::vector<int32_t> weld_to_;
};
