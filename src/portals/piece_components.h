// What the floods that run piece by piece share: the sets their per-piece components are joined
// into through the portals between pieces, and the piece a leaf lies in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"

// A portal owned by a node above the pieces, or by none (the outside portals), has its sides in
// two pieces or in a piece and the outside; the others have both in one piece.
inline bool JoinsPieces(const Portal* p, const TreePieces& pieces) {
    return p->owner_node == nullptr || pieces.IsUpper(p->owner_node);
}

// Components numbered 0..count-1 joined into sets. Each set is known by its smallest number, so
// the sets and their names do not depend on the order of the joins.
class ComponentSets {
public:
    explicit ComponentSets(int count) : parent_(static_cast<size_t>(count)) {
        std::iota(parent_.begin(), parent_.end(), 0);
    }
    int Find(int c) {
        while (parent_[static_cast<size_t>(c)] != c) {
            int& up = parent_[static_cast<size_t>(c)];
            up = parent_[static_cast<size_t>(up)];
            c = up;
        }
        return c;
    }
    void Join(int a, int b) {
        a = Find(a);
        b = Find(b);
        if (a != b)
            parent_[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }

private:
    std::vector<int> parent_;
};

// The piece of a leaf, found by going up from it to the first piece root: for the few leaves
// (the entities') that a caller needs it for.
class PieceOfLeaf {
public:
    explicit PieceOfLeaf(const TreePieces& pieces);
    size_t operator()(const TreeNode* leaf) const;

private:
    std::vector<std::pair<const TreeNode*, size_t>> piece_of_root_;  // sorted by root
};
