// Cluster rows from portal rows, and the hearable rows from the visible ones.
#include "vis/cluster_sets.h"

#include <bit>

BitRows VisibleClusters(const VisWorld& world, const BitRows& portal_sets) {
    BitRows clusters(world.cluster_count, world.cluster_count);
    for (int c = 0; c < world.cluster_count; c++) {
        clusters.Set(c, c);
        for (int p : world.cluster_portals[static_cast<size_t>(c)]) {
            // The row of p need not hold p itself, so the cluster right behind it is set here, not
            // left to the loop below.
            clusters.Set(c, world.portals[static_cast<size_t>(p)].to_cluster);
            const uint64_t* seen = portal_sets.Row(p);
            for (int w = 0; w < portal_sets.RowWords(); w++) {
                // Clearing the lowest set bit each time gives one pass per portal seen: bit 3 of
                // word 1 is portal 67.
                for (uint64_t bits = seen[w]; bits; bits &= bits - 1) {
                    int q = w * 64 + std::countr_zero(bits);
                    clusters.Set(c, world.portals[static_cast<size_t>(q)].to_cluster);
                }
            }
        }
    }
    return clusters;
}

// Bits of a row serve as row numbers here, so visible must be square. The unions go into a
// separate matrix: merging in place would let later rows pick up clusters more than one step away.
BitRows HearableClusters(const BitRows& visible) {
    BitRows heard(visible.Rows(), visible.Rows());
    int words = visible.RowWords();
    for (int c = 0; c < visible.Rows(); c++) {
        uint64_t* out = heard.Row(c);
        const uint64_t* seen = visible.Row(c);
        for (int w = 0; w < words; w++) {
            for (uint64_t bits = seen[w]; bits; bits &= bits - 1) {
                const uint64_t* other = visible.Row(w * 64 + std::countr_zero(bits));
                for (int k = 0; k < words; k++)
                    out[k] |= other[k];
            }
        }
    }
    return heard;
}

double AverageRowCount(const BitRows& rows) {
    if (rows.Rows() == 0)
        return 0;
    long total = 0;
    for (int r = 0; r < rows.Rows(); r++)
        total += rows.CountRow(r);
    // The cast comes before the division to keep the fraction: 3 bits over 2 rows give 1.5.
    return static_cast<double>(total) / rows.Rows();
}
