// The one-thread cut of a joined tree, split into a serial part and a part per block.
//
// Call boundary portals the outside portals and those of the join nodes, with all their pieces;
// a portal made by a node inside a block, and its pieces, have both sides in that block. At a
// node a boundary piece is split by the node's plane alone, and a list keeps its boundary
// entries in the same order whether or not the block's own portals are in it: pieces go to the
// head in the order the parent's list is handed down, an unlink keeps the order of the rest, and
// a node's own portal is linked to its children before their pieces. So:
// 1. On the calling thread, in pre-order, each join node is cut as in the one-thread cut, and the
//    boundary pieces of each block are handed down through the block's nodes alone. That gives
//    every boundary portal, every join node and every list beyond a block its one-thread state.
//    The head's list at the block's turn is kept as stand-ins, and the back pieces that the
//    block's splits make are noted in order.
// 2. On the workers, one item per block: the one-thread cut of the block from the stand-ins,
//    which are split as their portals were, so the n-th back stand-in stands for the n-th back
//    piece noted. The block's own portals, bounds, warnings and list orders come out as in the
//    one-thread cut.
// 3. Each leaf of the block then gets its list: first the entries pushed after the block's turn
//    (kept at the head of its list by phase 1), then the block's own list with each stand-in
//    replaced by its portal, less those a later turn took away.
#include "portals/block_portal_cut.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "portals/tree_walk.h"

namespace {

struct ListEntry {
    Portal* portal;
    int side;  // the node's side in the portal
};

// One block of the cut.
struct BlockCut {
    TreeNode* head = nullptr;
    std::vector<ListEntry> head_stand_ins;  // the head's list at the block's turn, in order
    std::vector<Portal*> back_pieces;       // made by the block's boundary splits, in order
    PortalizeCounts counts;                 // of the block's own portals
    ConsoleCapture* output = nullptr;       // what the block's cut prints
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
// after the turn of the leaf's block (a block's leaves get no pushes from outside during it).
class BoundaryCut final : public SplitTracker {
public:
    explicit BoundaryCut(const TreeNode* outside) : outside_(outside) {}

    void LeftFarList(const TreeNode* far, int position) override {
        auto found = late_entries_.find(far);
        if (found != late_entries_.end() && position < found->second)
            found->second--;
    }
    void PushedOnFarList(const TreeNode* far) override {
        if (IsLeafNode(far) && far != outside_)
            late_entries_[far]++;
    }
    void MadeBackPiece(Portal* back) override {
        if (block_)
            block_->back_pieces.push_back(back);
    }

    // A block's turn starts (what was pushed on its head before is its head's list) or, with
    // none, ends.
    void SetBlock(BlockCut* block) {
        block_ = block;
        if (block)
            late_entries_.erase(block->head);
    }
    int LateEntries(const TreeNode* leaf) const {
        auto found = late_entries_.find(leaf);
        return found == late_entries_.end() ? 0 : found->second;
    }

private:
    const TreeNode* outside_;
    BlockCut* block_ = nullptr;
    std::unordered_map<const TreeNode*, int> late_entries_;  // leaves with pushes only
};

// Phase 2: gives each back stand-in the portal it stands for.
class StandInCut final : public SplitTracker {
public:
    explicit StandInCut(const std::vector<Portal*>& back_pieces) : back_pieces_(back_pieces) {}

    void MadeBackStandIn(Portal* back, int far_side) override {
        assert(next_ < back_pieces_.size());
        back->next_in[far_side] = back_pieces_[next_++];
    }
    bool UsedAll() const { return next_ == back_pieces_.size(); }

private:
    const std::vector<Portal*>& back_pieces_;
    size_t next_ = 0;
};

// The calling thread's capture for a scope; a fatal handler that throws (tests) still takes it
// back.
class CaptureScope {
public:
    explicit CaptureScope(ConsoleCapture* capture) : previous_(SetThreadCapture(capture)) {}
    ~CaptureScope() { SetThreadCapture(previous_); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    ConsoleCapture* previous_;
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

// Phase 1 of a block: its boundary pieces handed down through its nodes. A node whose list is
// empty hands nothing to its subtree.
void SplitBoundaryPieces(TreeNode* head, PortalizeCounts& counts, BoundaryCut& boundary) {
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
    size_t late;  // entries at the head pushed after the block's turn
};

// Takes the phase 1 lists of the block's leaves off them.
std::vector<PhaseOneList> TakePhaseOneLists(TreeNode* head, const BoundaryCut& boundary) {
    std::vector<PhaseOneList> lists;
    VisitPreOrder(head, [&lists, &boundary](TreeNode* n) {
        if (!IsLeafNode(n)) {
            assert(!n->portals);
            return true;
        }
        lists.push_back({n, EntriesOf(n), static_cast<size_t>(boundary.LateEntries(n))});
        assert(lists.back().late <= lists.back().entries.size());
        n->portals = nullptr;
        return false;
    });
    return lists;
}

void LinkStandIns(BlockCut& block) {
    assert(!block.head->portals);
    for (auto e = block.head_stand_ins.rbegin(); e != block.head_stand_ins.rend(); ++e) {
        e->portal->adjacent[e->side] = block.head;
        e->portal->next_in[e->side] = block.head->portals;
        block.head->portals = e->portal;
    }
    block.head_stand_ins.clear();
}

// Phase 3 of a leaf: the late entries, then the block's own list with each stand-in replaced by
// its portal, or dropped with it when a later turn took the portal away. The portals of the
// block's own entries are those left after the late ones, in the same order.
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

// Phases 2 and 3 of a block.
void CutBlock(BlockCut& block, const BoundaryCut& boundary) {
    const std::vector<PhaseOneList> phase_one = TakePhaseOneLists(block.head, boundary);
    LinkStandIns(block);
    {
        CaptureScope scope(block.output);
        StandInCut stand_ins(block.back_pieces);
        CutNodePortals(block.head, block.counts, &stand_ins);
        assert(stand_ins.UsedAll());
    }
    for (const PhaseOneList& list : phase_one)
        JoinLists(list);
}

// The run in progress: the dispatcher hands an item only its index.
struct BlockRun {
    std::vector<BlockCut>* blocks;
    const BoundaryCut* boundary;
};
const BlockRun* running = nullptr;

void CutBlockOfRun(int32_t n) {
    CutBlock((*running->blocks)[static_cast<size_t>(n)], *running->boundary);
}

// Sets the run in progress for its length only; a fatal error that unwinds it (tests) leaves
// none behind.
class BlockRunScope {
public:
    explicit BlockRunScope(const BlockRun* run) { running = run; }
    ~BlockRunScope() { running = nullptr; }
    BlockRunScope(const BlockRunScope&) = delete;
    BlockRunScope& operator=(const BlockRunScope&) = delete;
};

}  // namespace

int CutBlockTreePortals(Tree* tree, PortalizeCounts& counts) {
    std::vector<BlockCut> blocks(static_cast<size_t>(tree->block_root_count));
    std::deque<ConsoleCapture> outputs;  // one per turn, in the one-thread order
    BoundaryCut boundary(&tree->outside_node);
    size_t next_block = 0;
    VisitPreOrder(tree->head_node, [&](TreeNode* n) {
        ConsoleCapture& output = outputs.emplace_back();
        if (n->joins_blocks) {
            CaptureScope scope(&output);
            return CutNode(n, counts, &boundary);
        }
        assert(next_block < blocks.size() && tree->block_roots[next_block] == n);
        BlockCut& block = blocks[next_block++];
        block.head = n;
        block.output = &output;
        block.head_stand_ins = StandInsOf(n);
        boundary.SetBlock(&block);
        SplitBoundaryPieces(n, counts, boundary);
        boundary.SetBlock(nullptr);
        return false;
    });
    assert(next_block == blocks.size());

    {
        const BlockRun run{&blocks, &boundary};
        BlockRunScope scope(&run);
        RunWorkItems(static_cast<int32_t>(blocks.size()), 0, CutBlockOfRun);
    }
    for (ConsoleCapture& output : outputs)
        ReplayCapture(output);
    for (const BlockCut& block : blocks)
        counts.tiny_portals += block.counts.tiny_portals;
    return std::max(1, std::min(thread_count, static_cast<int>(blocks.size())));
}
