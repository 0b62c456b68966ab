// Grid cells welded apart: a counting sort of the corners by cell, and per item a weld index that
// sees only the corners of the item's cells.
#include "faces/cell_weld.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace {

constexpr int CELL_COUNT = VERTEX_HASH_SIZE * VERTEX_HASH_SIZE;

// The first cell of each item, one more entry for the end: cuts where the corners counted so far
// pass the next share, so that every item has about the same number of corners (a crowded cell
// stays one item, since its corners must be welded in order).
std::vector<int32_t> CutCellsIntoItems(const std::vector<int32_t>& cell_starts, int32_t max_items) {
    const int64_t corner_count = cell_starts.back();
    const int64_t items = std::max<int64_t>(1, std::min<int64_t>(max_items, corner_count));
    std::vector<int32_t> item_cells{0};
    for (int64_t k = 1; k < items; ++k) {
        const int64_t share = corner_count * k / items;
        // The first cell whose corners start at or after the share.
        const auto cut = std::lower_bound(cell_starts.begin(), cell_starts.end() - 1, share);
        const auto cell = static_cast<int32_t>(cut - cell_starts.begin());
        // Every item gets corners: a cut after the last corner would leave the last item none.
        if (cell > item_cells.back() && *cut < corner_count) {
            item_cells.push_back(cell);
        }
    }
    item_cells.push_back(CELL_COUNT);
    return item_cells;
}

// The entry of a chunk's count (then its next place) of a cell: the chunks of one cell side by
// side.
size_t PlaceOf(int32_t cell, int32_t chunk, int32_t chunk_count) {
    return static_cast<size_t>(cell) * static_cast<size_t>(chunk_count) +
           static_cast<size_t>(chunk);
}

}  // namespace

int32_t CornerChunkCount(size_t corner_count) {
    return static_cast<int32_t>(
        std::clamp<size_t>(corner_count / CORNERS_PER_CHUNK, 1, MAX_CORNER_CHUNKS));
}

CornerRange ChunkCorners(size_t corner_count, int32_t chunk, int32_t chunk_count) {
    const auto share = [&](int32_t k) {
        return corner_count * static_cast<size_t>(k) / static_cast<size_t>(chunk_count);
    };
    return CornerRange{share(chunk), share(chunk + 1)};
}

CellWeld::CellWeld(std::span<const int32_t> cells, int32_t max_items, const CellWeldRun& run)
    : cell_starts_(CELL_COUNT + 1, 0), weld_to_(cells.size(), NEW_VERTEX) {
    assert(cells.size() < static_cast<size_t>(INT32_MAX));
    // A counting sort in chunks of the corners: each chunk counts its corners of every cell, and
    // then puts them in place from where its counts start, after the earlier chunks' of the cell.
    const int32_t chunk_count = CornerChunkCount(cells.size());
    std::vector<int32_t> places(CELL_COUNT * static_cast<size_t>(chunk_count), 0);
    run(chunk_count, [&](int32_t chunk) {
        const CornerRange range = ChunkCorners(cells.size(), chunk, chunk_count);
        for (size_t corner = range.first; corner < range.end; ++corner) {
            if (cells[corner] != OUTSIDE_VERTEX_GRID) {
                ++places[PlaceOf(cells[corner], chunk, chunk_count)];
            }
        }
    });
    int32_t placed = 0;
    for (int32_t cell = 0; cell < CELL_COUNT; ++cell) {
        cell_starts_[static_cast<size_t>(cell)] = placed;
        for (int32_t chunk = 0; chunk < chunk_count; ++chunk) {
            int32_t& place = places[PlaceOf(cell, chunk, chunk_count)];
            const int32_t count = place;
            place = placed;
            placed += count;
        }
    }
    cell_starts_[CELL_COUNT] = placed;
    corners_.resize(static_cast<size_t>(placed));
    run(chunk_count, [&](int32_t chunk) {
        const CornerRange range = ChunkCorners(cells.size(), chunk, chunk_count);
        for (size_t corner = range.first; corner < range.end; ++corner) {
            if (cells[corner] != OUTSIDE_VERTEX_GRID) {
                const size_t place = PlaceOf(cells[corner], chunk, chunk_count);
                corners_[static_cast<size_t>(places[place]++)] = static_cast<int32_t>(corner);
            }
        }
    });
    item_cells_ = CutCellsIntoItems(cell_starts_, max_items);
    for (int32_t chunk = 0; chunk < chunk_count; ++chunk) {
        chunk_starts_.push_back(ChunkCorners(cells.size(), chunk, chunk_count).first);
    }
    chunk_starts_.push_back(cells.size());
    item_chunk_new_.assign(static_cast<size_t>(ItemCount()) * static_cast<size_t>(chunk_count), 0);
}

void CellWeld::WeldItem(int32_t item, std::span<const Vec3> points) {
    const auto k = static_cast<size_t>(item);
    // Made here, on the item's thread, which frees it too: the calling thread does not make the
    // tables of every item in turn.
    WeldIndex index;
    // Room for every corner, so that the index does not rehash as it fills.
    index.Reserve(static_cast<size_t>(cell_starts_[static_cast<size_t>(item_cells_[k + 1])] -
                                      cell_starts_[static_cast<size_t>(item_cells_[k])]));
    const size_t chunk_count = chunk_starts_.size() - 1;
    int32_t* made = item_chunk_new_.data() + k * chunk_count;
    for (int32_t cell = item_cells_[k]; cell < item_cells_[k + 1]; ++cell) {
        const auto c = static_cast<size_t>(cell);
        for (int32_t e = cell_starts_[c]; e < cell_starts_[c + 1]; ++e) {
            const int32_t corner = corners_[static_cast<size_t>(e)];
            const Vec3& point = points[static_cast<size_t>(corner)];
            // The index holds corner + 1, since Find answers 0 for no vertex; the corners of a
            // cell rise, as the vertex numbers they stand for will.
            if (const int32_t found = index.Find(cell, point); found != 0) {
                weld_to_[static_cast<size_t>(corner)] = found - 1;
                continue;
            }
            index.Add(cell, corner + 1, point);
            // The chunk whose start is the last at or before the corner.
            const auto chunk = std::upper_bound(chunk_starts_.begin(), chunk_starts_.end(),
                                                static_cast<size_t>(corner)) -
                               chunk_starts_.begin() - 1;
            ++made[chunk];
        }
    }
}

int32_t CellWeld::NewVertexCount() const {
    return std::accumulate(item_chunk_new_.begin(), item_chunk_new_.end(), 0);
}

std::vector<int32_t> CellWeld::ChunkNewVertexCounts() const {
    const size_t chunk_count = chunk_starts_.size() - 1;
    std::vector<int32_t> counts(chunk_count, 0);
    for (size_t k = 0; k < item_chunk_new_.size(); ++k) {
        counts[k % chunk_count] += item_chunk_new_[k];
    }
    return counts;
}
