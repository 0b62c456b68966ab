// What the floods that run piece by piece share: the sets their per-piece components are joined
// into through the portals between pieces, and the piece a leaf lies in.
#pragma once

#include <algorithm>
#include <cassert>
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

// While a flood labels the components of a piece, a leaf's field holds -1 - its component's
// number in its piece (or, for a short while on the caller, in the whole tree).
inline int LabelOf(int component) {
    return -1 - component;
}
inline int ComponentOfLabel(int label) {
    assert(label < 0);
    return -1 - label;
}

// A passable portal from a leaf of a piece to a leaf of another piece or to the outside.
struct PieceCrossing {
    Portal* portal;
    TreeNode* leaf;  // the side in the piece
    int component;   // leaf's component in the piece
};

// Joins in sets the components of the pieces that their crossings connect; first_component[i]
// numbers the first component of piece i in the whole tree, and the outside node is the last
// number of sets. The sides of the crossings hold their piece labels in label before and after;
// meanwhile they hold their numbers in the whole tree. PieceComponents is any record of a
// piece's components with its crossings.
template <typename PieceComponents>
void JoinPieceCrossings(const std::vector<PieceComponents>& components,
                        const std::vector<int>& first_component, int TreeNode::*label,
                        const Tree* tree, int outside, ComponentSets& sets) {
    for (size_t i = 0; i < components.size(); i++) {
        for (const PieceCrossing& c : components[i].crossings)
            c.leaf->*label = LabelOf(first_component[i] + c.component);
    }
    for (size_t i = 0; i < components.size(); i++) {
        for (const PieceCrossing& c : components[i].crossings) {
            const TreeNode* other = OtherNodeOfPortal(c.portal, c.leaf);
            const int other_component =
                other == &tree->outside_node ? outside : ComponentOfLabel(other->*label);
            sets.Join(first_component[i] + c.component, other_component);
        }
    }
    for (size_t i = 0; i < components.size(); i++) {
        for (const PieceCrossing& c : components[i].crossings)
            c.leaf->*label = LabelOf(c.component);
    }
}

// The piece of a leaf, found by going up from it to the first piece root: for the few leaves
// (the entities') that a caller needs it for.
class PieceOfLeaf {
public:
    explicit PieceOfLeaf(const TreePieces& pieces);
    size_t operator()(const TreeNode* leaf) const;

private:
    std::vector<std::pair<const TreeNode*, size_t>> piece_of_root_;  // sorted by root
};
