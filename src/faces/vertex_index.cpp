// The weld's bucket hash and the edge repair's per-cell height index of the welded vertices.
#include "faces/vertex_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "common/world_limits.h"

namespace {

// Cells are 128 units (a shift of 7) and the grid starts at -MAX_WORLD_COORD.
constexpr int CELL_SHIFT = 7;
constexpr int GRID_OFFSET = static_cast<int>(MAX_WORLD_COORD);
static_assert(VERTEX_HASH_SIZE << CELL_SHIFT == 2 * GRID_OFFSET);

// Side of a weld bucket. Small against a cell, so that a bucket holds few vertices even in a
// crowded room, and large against the weld reach, so that a weld mostly looks into one bucket
// (8 units made the generated maps' weld slower than the cell walk: more buckets, more misses).
constexpr double BUCKET_SIZE = 16.0;
// A weld looks this far around its point: WithinWeld computes each difference in double, and a
// difference of 0.75 or more never rounds below WELD_EPSILON, so every vertex that welds lies in
// the buckets of this reach, whatever the rounding.
constexpr double WELD_REACH = 0.75;
// Heights from here on (and NaN) go to one list of their own, so that a bucket coordinate always
// fits its field of the key.
constexpr double FAR_HEIGHT = 1073741824.0;  // 2^30
// Key fields: cell (12 bits), x and y buckets (11 bits each: the grid spans -4098..4097 with the
// reach) and the height bucket (29 bits: at most (FAR_HEIGHT + 2) / BUCKET_SIZE + 1 either way).
constexpr int64_t X_BUCKET_OFFSET = 1024;
constexpr int64_t Z_BUCKET_OFFSET = int64_t{1} << 28;
constexpr int MIN_SLOT_BITS = 10;

// floor(v / BUCKET_SIZE) for the finite values the callers pass (within ±2^31 after the
// division), without a call into the maths library.
int64_t BucketCoordinate(double v) {
    const double scaled = v / BUCKET_SIZE;
    const int64_t truncated = static_cast<int64_t>(scaled);
    return static_cast<double>(truncated) > scaled ? truncated - 1 : truncated;
}

uint64_t BucketKey(int cell, int64_t bx, int64_t by, int64_t bz) {
    assert(cell >= 0 && cell < VERTEX_HASH_SIZE * VERTEX_HASH_SIZE);
    assert(bx + X_BUCKET_OFFSET >= 0 && bx + X_BUCKET_OFFSET < 2048);
    assert(by + X_BUCKET_OFFSET >= 0 && by + X_BUCKET_OFFSET < 2048);
    assert(bz + Z_BUCKET_OFFSET >= 0 && bz + Z_BUCKET_OFFSET < (int64_t{1} << 29));
    return (static_cast<uint64_t>(cell) << 51) |
           (static_cast<uint64_t>(bx + X_BUCKET_OFFSET) << 40) |
           (static_cast<uint64_t>(by + X_BUCKET_OFFSET) << 29) |
           static_cast<uint64_t>(bz + Z_BUCKET_OFFSET);
}

bool InBucketRange(float z) {
    return std::fabs(static_cast<double>(z)) < FAR_HEIGHT;  // false for NaN
}

size_t SlotOf(uint64_t key, size_t slot_count) {
    // Fibonacci hashing: the top bits of the product spread neighbouring buckets.
    const int bits = std::countr_zero(slot_count);
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

int CellCoordinate(float v) {
    double shifted = static_cast<double>(v) + 0.5;
    if (!(shifted > -2147483648.0 + GRID_OFFSET)) {  // also catches NaN
        return -1;
    }
    if (shifted >= 2147483647.0 - GRID_OFFSET) {
        return VERTEX_HASH_SIZE;
    }
    int c = static_cast<int>(shifted);  // truncation towards zero
    return (c + GRID_OFFSET) >> CELL_SHIFT;
}

bool InVertexGrid(const Vec3& point) {
    int x = CellCoordinate(point.x);
    int y = CellCoordinate(point.y);
    return x >= 0 && x < VERTEX_HASH_SIZE && y >= 0 && y < VERTEX_HASH_SIZE;
}

int GridCell(const Vec3& point) {
    assert(InVertexGrid(point));
    return VERTEX_HASH_SIZE * CellCoordinate(point.y) + CellCoordinate(point.x);
}

bool WithinWeld(const Vec3& a, const Vec3& b) {
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(static_cast<double>(a[k]) - static_cast<double>(b[k])) < WELD_EPSILON)) {
            return false;
        }
    }
    return true;
}

WeldIndex::WeldIndex() : slots_(size_t{1} << MIN_SLOT_BITS) {}

const int32_t* WeldIndex::FindHead(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = SlotOf(key, slots_.size());; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.head < 0) {
            return nullptr;
        }
        if (s.key == key) {
            return &s.head;
        }
    }
}

int32_t* WeldIndex::HeadOf(uint64_t key) {
    if (2 * (used_slots_ + 1) > static_cast<int64_t>(slots_.size())) {
        Grow(slots_.size() * 2);
    }
    const size_t mask = slots_.size() - 1;
    for (size_t slot = SlotOf(key, slots_.size());; slot = (slot + 1) & mask) {
        Slot& s = slots_[slot];
        if (s.head < 0) {
            s.key = key;
            ++used_slots_;
            return &s.head;
        }
        if (s.key == key) {
            return &s.head;
        }
    }
}

void WeldIndex::Reserve(size_t vertex_count) {
    entries_.reserve(vertex_count);
    next_.reserve(vertex_count);
    size_t slot_count = slots_.size();
    while (slot_count < vertex_count) {
        slot_count *= 2;
    }
    if (slot_count > slots_.size()) {
        Grow(slot_count);
    }
}

void WeldIndex::Grow(size_t slot_count) {
    std::vector<Slot> old_slots(slot_count);
    old_slots.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& old : old_slots) {
        if (old.head < 0) {
            continue;
        }
        size_t slot = SlotOf(old.key, slots_.size());
        while (slots_[slot].head >= 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = old;
    }
}

// The highest vertex of the list from entry on that is in cell and welds to point, or 0.
int32_t WeldIndex::NewestWithin(int32_t entry, int cell, const Vec3& point) const {
    // A list runs from the newest entry, and Add takes rising vertex indices.
    for (; entry >= 0; entry = next_[static_cast<size_t>(entry)]) {
        const WeldedVertex& e = entries_[static_cast<size_t>(entry)];
        if (e.cell == cell && WithinWeld(e.point, point)) {
            return e.vertex;
        }
    }
    return 0;
}

int32_t WeldIndex::Find(int cell, const Vec3& point) const {
    int32_t newest = 0;
    // A vertex that welds is less than WELD_REACH away on z: below FAR_HEIGHT it is in the
    // buckets, from FAR_HEIGHT on (or NaN, which welds to nothing) in the far list.
    if (std::fabs(static_cast<double>(point.z)) < FAR_HEIGHT + 1.0) {
        const int64_t x1 = BucketCoordinate(static_cast<double>(point.x) - WELD_REACH);
        const int64_t x2 = BucketCoordinate(static_cast<double>(point.x) + WELD_REACH);
        const int64_t y1 = BucketCoordinate(static_cast<double>(point.y) - WELD_REACH);
        const int64_t y2 = BucketCoordinate(static_cast<double>(point.y) + WELD_REACH);
        const int64_t z1 = BucketCoordinate(static_cast<double>(point.z) - WELD_REACH);
        const int64_t z2 = BucketCoordinate(static_cast<double>(point.z) + WELD_REACH);
        for (int64_t x = x1; x <= x2; ++x) {
            for (int64_t y = y1; y <= y2; ++y) {
                for (int64_t z = z1; z <= z2; ++z) {
                    if (const int32_t* head = FindHead(BucketKey(cell, x, y, z))) {
                        newest = std::max(newest, NewestWithin(*head, cell, point));
                    }
                }
            }
        }
    }
    if (!(std::fabs(static_cast<double>(point.z)) < FAR_HEIGHT - 1.0)) {
        newest = std::max(newest, NewestWithin(far_head_, cell, point));
    }
    return newest;
}

void WeldIndex::Add(int cell, int32_t vertex, const Vec3& point) {
    // Find returns the first entry of a bucket list that welds: the newest of its cell.
    assert(entries_.empty() || entries_.back().cell != cell || vertex > entries_.back().vertex);
    int32_t* head = &far_head_;
    if (InBucketRange(point.z)) {
        head = HeadOf(BucketKey(cell, BucketCoordinate(point.x), BucketCoordinate(point.y),
                                BucketCoordinate(point.z)));
    }
    entries_.push_back(WeldedVertex{point, vertex, cell});
    next_.push_back(*head);
    *head = static_cast<int32_t>(entries_.size() - 1);
}

void EdgeIndex::Build(const std::vector<WeldedVertex>& welded) {
    constexpr int cell_count = VERTEX_HASH_SIZE * VERTEX_HASH_SIZE;
    cell_starts_.assign(cell_count + 1, 0);
    // A vertex with a NaN height is inside no edge's box; leaving it out keeps the heights
    // ordered.
    for (const WeldedVertex& e : welded) {
        if (!std::isnan(e.point.z)) {
            ++cell_starts_[static_cast<size_t>(e.cell) + 1];
        }
    }
    for (int c = 0; c < cell_count; ++c) {
        cell_starts_[static_cast<size_t>(c) + 1] += cell_starts_[static_cast<size_t>(c)];
    }
    entries_.resize(static_cast<size_t>(cell_starts_[cell_count]));
    std::vector<int32_t> fill(cell_starts_.begin(), cell_starts_.end() - 1);
    for (const WeldedVertex& e : welded) {
        if (!std::isnan(e.point.z)) {
            entries_[static_cast<size_t>(fill[static_cast<size_t>(e.cell)]++)] =
                Entry{e.point.x, e.point.y, e.point.z, e.vertex};
        }
    }
    for (int c = 0; c < cell_count; ++c) {
        std::sort(entries_.begin() + cell_starts_[static_cast<size_t>(c)],
                  entries_.begin() + cell_starts_[static_cast<size_t>(c) + 1],
                  [](const Entry& a, const Entry& b) { return a.z < b.z; });
    }
    indexed_count_ = welded.size();
}

static int ClampCell(int c) {
    return std::clamp(c, 0, VERTEX_HASH_SIZE - 1);
}

void EdgeIndex::GatherNearEdge(const Vec3& a, const Vec3& b, std::vector<int32_t>& out) const {
    out.clear();
    if (cell_starts_.empty()) {
        return;
    }
    Vec3 lo;
    Vec3 hi;
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(a[k], b[k]) - EDGE_BOX_MARGIN;
        hi[k] = std::max(a[k], b[k]) + EDGE_BOX_MARGIN;
    }
    // An empty or NaN range on some axis holds no vertex.
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) {
        return;
    }
    int x1 = CellCoordinate(a.x);
    int y1 = CellCoordinate(a.y);
    int x2 = CellCoordinate(b.x);
    int y2 = CellCoordinate(b.y);
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    // Cells outside the grid hold no vertex; clamping keeps the walk inside the table.
    x1 = ClampCell(x1);
    x2 = ClampCell(x2);
    y1 = ClampCell(y1);
    y2 = ClampCell(y2);
    for (int x = x1; x <= x2; ++x) {
        for (int y = y1; y <= y2; ++y) {
            const size_t cell = static_cast<size_t>(VERTEX_HASH_SIZE) * static_cast<size_t>(y) +
                                static_cast<size_t>(x);
            const auto cell_begin = entries_.begin() + cell_starts_[cell];
            const auto cell_end = entries_.begin() + cell_starts_[cell + 1];
            const auto first = std::lower_bound(cell_begin, cell_end, lo.z,
                                                [](const Entry& e, float z) { return e.z < z; });
            const auto last = std::upper_bound(first, cell_end, hi.z,
                                               [](float z, const Entry& e) { return z < e.z; });
            const size_t cell_out = out.size();
            for (auto e = first; e != last; ++e) {
                if (e->x >= lo.x && e->x <= hi.x && e->y >= lo.y && e->y <= hi.y) {
                    out.push_back(e->vertex);
                }
            }
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(cell_out), out.end(),
                      [](int32_t p, int32_t q) { return p > q; });
        }
    }
}
