// The weld split by grid cell against one weld of every corner in run order.
#include "faces/cell_weld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "faces/vertex_index.h"
#include "weld_corner_sets.h"

namespace {

// The items of a run one after the other, the last first: no item may depend on another.
void RunBackwards(int32_t count, const std::function<void(int32_t)>& item) {
    for (int32_t k = count - 1; k >= 0; --k) {
        item(k);
    }
}

std::vector<int32_t> CellsOf(const std::vector<Vec3>& corners) {
    std::vector<int32_t> cells;
    for (const Vec3& p : corners) {
        cells.push_back(InVertexGrid(p) ? GridCell(p) : OUTSIDE_VERTEX_GRID);
    }
    return cells;
}

// What each corner welds to when one index takes every corner in turn, as the weld on one thread
// did: NEW_VERTEX, or the corner that made the vertex found.
std::vector<int32_t> WeldOneByOne(const std::vector<Vec3>& corners) {
    WeldIndex index;
    std::vector<int32_t> weld_to;
    for (size_t k = 0; k < corners.size(); ++k) {
        if (!InVertexGrid(corners[k])) {
            weld_to.push_back(NEW_VERTEX);
            continue;
        }
        const int cell = GridCell(corners[k]);
        const int32_t found = index.Find(cell, corners[k]);
        weld_to.push_back(found == 0 ? NEW_VERTEX : found - 1);
        if (found == 0) {
            index.Add(cell, static_cast<int32_t>(k) + 1, corners[k]);
        }
    }
    return weld_to;
}

// Per chunk of the corners, the corners in the grid that make a new vertex.
std::vector<int32_t> NewVerticesPerChunk(const std::vector<int32_t>& weld_to,
                                         const std::vector<int32_t>& cells) {
    const int32_t chunk_count = CornerChunkCount(weld_to.size());
    std::vector<int32_t> counts;
    for (int32_t chunk = 0; chunk < chunk_count; ++chunk) {
        const CornerRange range = ChunkCorners(weld_to.size(), chunk, chunk_count);
        int32_t made = 0;
        for (size_t k = range.first; k < range.end; ++k) {
            made += weld_to[k] == NEW_VERTEX && cells[k] != OUTSIDE_VERTEX_GRID ? 1 : 0;
        }
        counts.push_back(made);
    }
    return counts;
}

// Corners less than a weld apart on every axis that lie in different cells: the border cases
// that prove the split keeps cells apart.
size_t WeldablePairsInTwoCells(const std::vector<Vec3>& corners) {
    size_t pairs = 0;
    for (size_t k = 1; k < corners.size(); ++k) {
        const Vec3& a = corners[k - 1];
        const Vec3& b = corners[k];
        if (InVertexGrid(a) && InVertexGrid(b) && WithinWeld(a, b) && GridCell(a) != GridCell(b)) {
            ++pairs;
        }
    }
    return pairs;
}

// The items may run in any order and on any thread; the cut into items changes nothing.
TEST(CellWeldTest, EveryCornerWeldsAsInOneWeldOfEveryCornerInOrder) {
    for (const weld_sets::CornerSet& set : weld_sets::AllCornerSets()) {
        SCOPED_TRACE(set.name);
        std::vector<Vec3> corners = set.corners;
        // Corners outside the grid weld to nothing, and nothing welds to them.
        corners.insert(corners.begin() + 7, Vec3{5000, 0, 0});
        corners.insert(corners.begin() + static_cast<std::ptrdiff_t>(corners.size() / 2),
                       Vec3{0, -4200, 0});
        const std::vector<int32_t> expected = WeldOneByOne(corners);
        const std::vector<int32_t> cells = CellsOf(corners);
        int32_t made = 0;
        int32_t welded = 0;
        for (size_t k = 0; k < corners.size(); ++k) {
            if (cells[k] != OUTSIDE_VERTEX_GRID) {
                ++(expected[k] == NEW_VERTEX ? made : welded);
            }
        }
        ASSERT_GT(welded, 100) << "the set must weld corners to prove anything";
        for (int32_t max_items : {1, 3, 64, 5000}) {
            SCOPED_TRACE(max_items);
            CellWeld weld(cells, max_items, RunBackwards);
            EXPECT_GE(weld.ItemCount(), 1);
            EXPECT_LE(weld.ItemCount(), max_items);
            for (int32_t item = weld.ItemCount() - 1; item >= 0; --item) {
                weld.WeldItem(item, corners);
            }
            EXPECT_EQ(weld.WeldTo(), expected);
            EXPECT_EQ(weld.NewVertexCount(), made);
            EXPECT_EQ(weld.ChunkNewVertexCounts(), NewVerticesPerChunk(expected, cells));
        }
    }
}

TEST(CellWeldTest, TheBorderSetsHoldCornersThatWouldWeldAcrossACellBorder) {
    EXPECT_GT(WeldablePairsInTwoCells(weld_sets::AcrossCellBorders().corners), 100u);
}

// The cut gives crowded cells items of their own and never an empty cell range.
TEST(CellWeldTest, ItemsShareTheCornersOutByCell) {
    struct Case {
        const char* what;
        std::vector<Vec3> corners;
        int32_t max_items;
        int32_t items;
    };
    std::vector<Vec3> two_cells(1000, Vec3{10, 10, 0});
    two_cells.resize(2000, Vec3{-1000, -1000, 0});
    const Case cases[] = {
        {"no corners", {}, 8, 1},
        {"only corners outside the grid", {Vec3{9000, 0, 0}}, 8, 1},
        {"one cell", std::vector<Vec3>(500, Vec3{1, 2, 3}), 8, 1},
        {"two cells", two_cells, 8, 2},
        {"two cells, one item", two_cells, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CellWeld weld(CellsOf(c.corners), c.max_items, RunBackwards);
        EXPECT_EQ(weld.ItemCount(), c.items);
        for (int32_t item = 0; item < weld.ItemCount(); ++item) {
            weld.WeldItem(item, c.corners);
        }
        EXPECT_EQ(weld.WeldTo(), WeldOneByOne(c.corners));
    }
}

}  // namespace
