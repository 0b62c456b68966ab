// The one-thread cut of a joined tree, split into a serial part and a part per piece of the tree
// (portals/tree_pieces.h: the blocks, or subtrees of them) that runs on the worker threads.
//
// Call boundary portals the outside portals and those of the upper nodes (the nodes above the
// pieces), with all their pieces; a portal made by a node inside a piece, and its pieces, have
// both sides in that piece. At a node a boundary piece is split by the node's plane alone, and a
// list keeps its boundary entries in the same order whether or not the piece's own portals are in
// it: split pieces go to the head in the order the parent's list is handed down, an unlink keeps
// the order of the rest, and a node's own portal is linked to its children before their pieces.
// So:
// 1. On the calling thread, in pre-order, each upper node is cut as in the one-thread cut, and
//    the boundary pieces in each piece of the tree are handed down through its nodes alone. That
//    gives every boundary portal, every upper node and every list beyond a piece its one-thread
//    state. The head's list at the piece's turn is kept as stand-ins, and the back pieces that
//    the splits in the piece make are noted in order.
// 2. On the workers, one item per piece: the one-thread cut of the piece from the stand-ins,
//    which are split as their portals were, so the n-th back stand-in stands for the n-th back
//    piece noted. The piece's own portals, bounds, warnings and list orders come out as in the
//    one-thread cut.
// 3. Each leaf of the piece then gets its list: first the entries pushed after the piece's turn
//    (kept at the head of its list by phase 1), then the piece's own list with each stand-in
//    replaced by its portal, less those a later turn took away.
#include "portals/joined_tree_cut.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/stage_times.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "portals/tree_pieces.h"
#include "portals/tree_walk.h"

namespace {

struct ListEntry {
    Portal* portal;
    int side;  // the node's side in the portal
};

// One piece of the cut.
struct PieceCut {
    TreeNode* head = nullptr;
    std::vector<ListEntry> head_stand_ins;  // the head's list at the piece's turn, in order
    std::vector<Portal*> split_backs;  // new records of the boundary splits in the piece, in order
    PortalizeCounts counts;            // of the piece's own portals
    ConsoleCapture* output = nullptr;  // what the piece's cut prints
};

// The node's side in p; p names node.
int SideIn(const Portal* p, const TreeNode* node) {
    assert(p->adjacent[0] == node || p->adjacent[1] == node);
    return p->adjacent[0] == node ? 0 : 1;
}

std::vector<ListEntry> EntriesOf(const TreeNode* node) {
    std::vector<ListEntry> entries;
    for (Portal* p = node->portals; p; p = NextPortalInNode(p, node))
        entries.push_back({p, SideIn(p, node)});
    return entries;
}

// Makes entries node's list, in order.
void Relink(TreeNode* node, const std::vector<ListEntry>& entries) {
    Portal* next = nullptr;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        e->portal->next_in[e->side] = next;
        next = e->portal;
    }
    node->portals = next;
}

// A stand-in's side that names no node holds, as its link, the portal it stands for.
Portal* StoodFor(const Portal* stand_in, int side) {
    return stand_in->next_in[1 - side];
}

bool IsStandIn(const Portal* p, int side) {
    return p->adjacent[1 - side] == nullptr;
}

// Phase 1: the turn in progress, and how many entries at the head of each leaf's list were pushed
// after the turn of the leaf's piece (a piece's leaves get no pushes from outside during it).
class BoundaryCut final : public SplitTracker {
public:
    explicit BoundaryCut(const TreeNode* outside) : outside_(outside) {}

    void LeftFarList(TreeNode* far, int position) override {
        if (IsCountedLeaf(far) && position < far->late_entries)
            far->late_entries--;
    }
    void PushedOnFarList(TreeNode* far) override {
        if (IsCountedLeaf(far))
            far->late_entries++;
    }
    void MadeBackPiece(Portal* back) override {
        if (piece_)
            piece_->split_backs.push_back(back);
    }

    // A piece's turn starts (what was pushed on its head before is its head's list) or, with
    // none, ends.
    void SetPiece(PieceCut* piece) {
        piece_ = piece;
        if (piece)
            piece->head->late_entries = 0;
    }

private:
    bool IsCountedLeaf(const TreeNode* node) const { return IsLeafNode(node) && node != outside_; }

    const TreeNode* outside_;
    PieceCut* piece_ = nullptr;
};

// Phase 2: gives each new stand-in of a split the portal it stands for.
class StandInCut final : public SplitTracker {
public:
    explicit StandInCut(const std::vector<Portal*>& split_backs) : split_backs_(split_backs) {}

    void MadeBackStandIn(Portal* back, int far_side) override {
        assert(next_ < split_backs_.size());
        back->next_in[far_side] = split_backs_[next_++];
    }
    bool UsedAll() const { return next_ == split_backs_.size(); }

private:
    const std::vector<Portal*>& split_backs_;
    size_t next_ = 0;
};

// Copies of the entries of the head's list, linked to nothing yet.
std::vector<ListEntry> StandInsOf(const TreeNode* head) {
    std::vector<ListEntry> stand_ins;
    for (const ListEntry& entry : EntriesOf(head)) {
        Portal* copy = NewPortal();
        *copy = *entry.portal;
        copy->winding = CopyWinding(entry.portal->winding);
        copy->adjacent[0] = copy->adjacent[1] = nullptr;
        copy->next_in[1 - entry.side] = entry.portal;
        stand_ins.push_back({copy, entry.side});
    }
    return stand_ins;
}

// Phase 1 of a piece: its boundary portals handed down through its nodes. A node whose list is
// empty hands nothing to its subtree.
void HandDownBoundaryPortals(TreeNode* head, PortalizeCounts& counts, BoundaryCut& boundary) {
    VisitPreOrder(head, [&counts, &boundary](TreeNode* n) {
        if (IsLeafNode(n) || !n->portals)
            return false;
        SplitPortalsToChildren(n, counts, &boundary);
        return true;
    });
}

// A leaf's list as phase 1 left it.
struct PhaseOneList {
    TreeNode* leaf;
    std::vector<ListEntry> entries;
    size_t late;  // entries at the head pushed after the piece's turn
};

// Takes the phase 1 lists of the piece's leaves off them, and their counts of late entries.
std::vector<PhaseOneList> TakePhaseOneLists(TreeNode* head) {
    std::vector<PhaseOneList> lists;
    VisitPreOrder(head, [&lists](TreeNode* n) {
        if (!IsLeafNode(n)) {
            assert(!n->portals);
            return true;
        }
        lists.push_back({n, EntriesOf(n), static_cast<size_t>(n->late_entries)});
        assert(lists.back().late <= lists.back().entries.size());
        n->portals = nullptr;
        n->late_entries = 0;
        return false;
    });
    return lists;
}

void LinkStandIns(PieceCut& piece) {
    assert(!piece.head->portals);
    for (auto e = piece.head_stand_ins.rbegin(); e != piece.head_stand_ins.rend(); ++e) {
        e->portal->adjacent[e->side] = piece.head;
        e->portal->next_in[e->side] = piece.head->portals;
        piece.head->portals = e->portal;
    }
    piece.head_stand_ins.clear();
}

// Phase 3 of a leaf: the late entries, then the piece's own list with each stand-in replaced by
// its portal, or dropped with it when a later turn took the portal away. The portals of the
// piece's own entries are those left after the late ones, in the same order.
void JoinLists(const PhaseOneList& phase_one) {
    TreeNode* leaf = phase_one.leaf;
    const std::vector<ListEntry>& entries = phase_one.entries;
    std::vector<ListEntry> joined(entries.begin(),
                                  entries.begin() + static_cast<std::ptrdiff_t>(phase_one.late));
    size_t own = phase_one.late;
    Portal* next = nullptr;
    for (Portal* p = leaf->portals; p; p = next) {
        int side = SideIn(p, leaf);
        next = p->next_in[side];
        if (!IsStandIn(p, side)) {
            joined.push_back({p, side});
            continue;
        }
        if (own < entries.size() && entries[own].portal == StoodFor(p, side)) {
            assert(entries[own].side == side);
            joined.push_back(entries[own++]);
        }
        DeletePortal(p);
    }
    assert(own == entries.size());
    Relink(leaf, joined);
}

// Phases 2 and 3 of a piece.
void CutPiece(PieceCut& piece) {
    const std::vector<PhaseOneList> phase_one = TakePhaseOneLists(piece.head);
    LinkStandIns(piece);
    {
        ThreadCaptureScope scope(piece.output);
        StandInCut stand_ins(piece.split_backs);
        CutNodePortals(piece.head, piece.counts, &stand_ins);
        assert(stand_ins.UsedAll());
    }
    for (const PhaseOneList& list : phase_one)
        JoinLists(list);
}

// The pieces of the run in progress: the dispatcher hands an item only its index.
std::vector<PieceCut>* running_piece_cuts = nullptr;

void CutPieceOfRun(int32_t n) {
    CutPiece((*running_piece_cuts)[static_cast<size_t>(n)]);
}

}  // namespace

int CutJoinedTreePortals(Tree* tree, PortalizeCounts& counts) {
    // The pieces' nodes are counted on the worker threads: the serial part starts after.
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    const double start = StageClockSeconds();
    std::vector<PieceCut> pieces_cut(pieces.roots.size());
    std::deque<ConsoleCapture> outputs;  // one per turn, in the one-thread order
    BoundaryCut boundary(&tree->outside_node);
    size_t next_piece = 0;
    VisitPreOrder(tree->head_node, [&](TreeNode* n) {
        ConsoleCapture& output = outputs.emplace_back();
        if (pieces.IsUpper(n)) {
            ThreadCaptureScope scope(&output);
            return CutNode(n, counts, &boundary);
        }
        assert(next_piece < pieces_cut.size() && pieces.roots[next_piece] == n);
        PieceCut& piece = pieces_cut[next_piece++];
        piece.head = n;
        piece.output = &output;
        piece.head_stand_ins = StandInsOf(n);
        boundary.SetPiece(&piece);
        HandDownBoundaryPortals(n, counts, boundary);
        boundary.SetPiece(nullptr);
        return false;
    });
    assert(next_piece == pieces_cut.size());

    const double run_start = StageClockSeconds();
    {
        const RunPointerScope<std::vector<PieceCut>> scope(running_piece_cuts, &pieces_cut);
        RunWorkItems(static_cast<int32_t>(pieces_cut.size()), 0, CutPieceOfRun);
    }
    const double run_end = StageClockSeconds();
    for (ConsoleCapture& output : outputs)
        ReplayCapture(output);
    for (const PieceCut& piece : pieces_cut)
        counts.tiny_portals += piece.counts.tiny_portals;
    counts.serial_seconds += (run_start - start) + (StageClockSeconds() - run_end);
    return std::max(1, std::min(thread_count, static_cast<int>(pieces_cut.size())));
}
