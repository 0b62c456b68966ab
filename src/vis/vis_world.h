// What the visibility passes share: the clusters, the portals in both directions with the
// clusters they lead from and into, and one bit row per portal for each pass's result.
#pragma once

#include <cstdint>
#include <vector>

#include "vis/vis_geometry.h"

// One row of bits per item, each row a whole number of 64-bit words.
class BitRows {
public:
    BitRows() = default;
    BitRows(int rows, int bits) : row_words_((bits + 63) / 64), rows_(rows) {
        words_.assign(static_cast<size_t>(rows) * static_cast<size_t>(row_words_), 0);
    }
    int RowWords() const { return row_words_; }
    int Rows() const { return rows_; }
    uint64_t* Row(int row) { return words_.data() + static_cast<size_t>(row) * row_words_; }
    const uint64_t* Row(int row) const {
        return words_.data() + static_cast<size_t>(row) * row_words_;
    }
    bool Test(int row, int bit) const { return (Row(row)[bit >> 6] >> (bit & 63)) & 1; }
    void Set(int row, int bit) { Row(row)[bit >> 6] |= uint64_t{1} << (bit & 63); }
    int CountRow(int row) const;

private:
    int row_words_ = 0;
    int rows_ = 0;
    std::vector<uint64_t> words_;
};

// A portal seen from one side: a line of the portal file gives two of these, numbered 2 i and
// 2 i + 1, so that portal ^ 1 is the same polygon the other way.
struct VisPortal {
    int from_cluster = 0;
    int to_cluster = 0;
    VisPlane plane;  // the normal points into to_cluster
    VisWinding winding;
};

struct VisWorld {
    int cluster_count = 0;
    std::vector<VisPortal> portals;
    std::vector<std::vector<int>> cluster_portals;  // per cluster: the portals leading out of it
    BitRows fast_portals;  // per portal: the portals the flood reaches through it
    BitRows full_portals;  // per portal: the portals seen through it (a subset of fast_portals)
};

// Returns the directed portals and the per-cluster lists of portals leaving each cluster, from
// the file's polygons and the side each of its clusters lies on (front_cluster: the cluster in
// front of the polygon's plane, for every line of the file).
struct PortalFile;
VisWorld MakeVisWorld(const PortalFile& file, const std::vector<int>& front_cluster);
