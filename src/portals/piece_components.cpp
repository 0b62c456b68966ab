// The piece a leaf lies in.
#include "portals/piece_components.h"

#include "common/errors.h"

PieceOfLeaf::PieceOfLeaf(const TreePieces& pieces) {
    for (size_t i = 0; i < pieces.roots.size(); i++)
        piece_of_root_.emplace_back(pieces.roots[i], i);
    // Sorting by node address permits the binary search in operator(); each pair keeps its index
    // into pieces.roots.
    std::sort(piece_of_root_.begin(), piece_of_root_.end());
}

size_t PieceOfLeaf::operator()(const TreeNode* leaf) const {
    for (const TreeNode* node = leaf; node != nullptr; node = node->parent) {
        // Zero is the lowest index, so the search lands on node's own entry whatever its piece
        // number, such as {node, 3}.
        auto found = std::lower_bound(piece_of_root_.begin(), piece_of_root_.end(),
                                      std::make_pair(node, size_t{0}));
        if (found != piece_of_root_.end() && found->first == node)
            return found->second;
    }
    // A null leaf also ends here.
    FatalError("PieceOfLeaf: a leaf outside every piece");
}
