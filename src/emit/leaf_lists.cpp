// Gathering the brush and face lists of a tree's leaves, chunk by chunk.
#include "emit/leaf_lists.h"

#include <algorithm>
#include <cassert>

#include "bsp/bsp_brush.h"
#include "bsp/face.h"
#include "common/threads.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

// Flattens a tree's leaves into pre-order, cuts them into groups of LEAVES_PER_CHUNK and fills one
// chunk per group with the leaves' brush numbers and final faces. A group writes to its own chunk
// alone, so the groups can be filled one after another or by several threads with the same result.
// Each leaf's run holds offsets into its chunk, and the lookups here find it again by dividing the
// leaf number.
const LeafChunk& LeafLists::ChunkOf(int32_t leaf) const {
    assert(leaf >= 0 && leaf < leaf_count);
    return chunks[static_cast<size_t>(leaf / LEAVES_PER_CHUNK)];
}

const LeafRun& LeafLists::RunOf(int32_t leaf) const {
    // Leaf 130 is run 2 of chunk 2: 130 / 64 = 2, remainder 2.
    return ChunkOf(leaf).runs[static_cast<size_t>(leaf % LEAVES_PER_CHUNK)];
}

namespace {

// The search begins at the leaf's own first entry, since a brush listed by an earlier leaf of the
// chunk must still be listed here.
bool ListsBrush(const LeafChunk& chunk, int32_t first, int k) {
    for (size_t i = static_cast<size_t>(first); i < chunk.brushes.size(); ++i) {
        if (chunk.brushes[i] == k) {
            return true;
        }
    }
    return false;
}

void GatherBrushes(const TreeNode* leaf, const MapSource& source, LeafChunk& chunk, LeafRun& run) {
    run.first_brush = static_cast<int32_t>(chunk.brushes.size());
    run.brushes_before_last = -1;
    for (const BspBrush* b = leaf->brushlist; b != nullptr; b = b->next) {
        // Taken before the push and overwritten at each fragment: fragments of brushes 5, 7, 5 end
        // with 2 here and a count of 2, while 5, 7 end with 1 and 2.
        run.brushes_before_last = static_cast<int32_t>(chunk.brushes.size()) - run.first_brush;
        const int k = static_cast<int>(b->map_brush - source.mapbrushes);
        if (!ListsBrush(chunk, run.first_brush, k)) {
            chunk.brushes.push_back(static_cast<uint16_t>(k));
        }
    }
    run.brush_count = static_cast<int32_t>(chunk.brushes.size()) - run.first_brush;
}

// The final faces that f became: the face it was merged into, or the pieces it was cut into,
// front piece first.
void GatherFinalFaces(Face* f, std::vector<Face*>& faces) {
    // Merges are followed again after each step to a back piece, as that piece may itself have
    // been merged or cut. Only front pieces recurse.
    for (;;) {
        while (f->merged_into != nullptr) {
            f = f->merged_into;
        }
        if (f->pieces[0] == nullptr && f->pieces[1] == nullptr) {
            break;
        }
        if (f->pieces[0] != nullptr) {
            GatherFinalFaces(f->pieces[0], faces);
        }
        // f was replaced by its front piece, already gathered, so f itself must not be listed.
        if (f->pieces[1] == nullptr) {
            return;
        }
        f = f->pieces[1];
    }
    faces.push_back(f);
}

void GatherFaces(const TreeNode* leaf, LeafChunk& chunk, LeafRun& run) {
    run.first_face = static_cast<int32_t>(chunk.faces.size());
    // A solid leaf is never seen from inside, so it lists no faces.
    if ((leaf->contents & CONTENTS_SOLID) == 0) {
        for (const Portal* p = leaf->portals; p != nullptr;) {
            // A portal is linked into the lists of both leaves it joins; s is this leaf's side and
            // picks both its face and its next link. The other side's link would lead into the
            // neighbour's list.
            const int s = (p->adjacent[1] == leaf) ? 1 : 0;
            if (p->side_faces[s] != nullptr) {
                GatherFinalFaces(p->side_faces[s], chunk.faces);
            }
            p = p->next_in[s];
        }
    }
    run.face_count = static_cast<int32_t>(chunk.faces.size()) - run.first_face;
}

// The leaves under head_node in pre-order, the order in which their records are written.
std::vector<const TreeNode*> LeavesInPreOrder(const TreeNode* head_node) {
    std::vector<const TreeNode*> leaves;
    ForEachLeaf(head_node, [&leaves](const TreeNode* leaf) { leaves.push_back(leaf); });
    return leaves;
}

// The gathering in progress: the dispatcher hands an item only its index.
struct LeafGathering {
    const std::vector<const TreeNode*>& leaves;
    const MapSource& source;
    LeafLists& lists;
};
const LeafGathering* running_gathering = nullptr;

void GatherChunk(const LeafGathering& gathering, int32_t n) {
    LeafChunk& chunk = gathering.lists.chunks[static_cast<size_t>(n)];
    const size_t first = static_cast<size_t>(n) * LEAVES_PER_CHUNK;
    const size_t end = std::min(gathering.leaves.size(), first + LEAVES_PER_CHUNK);
    chunk.runs.resize(end - first);
    for (size_t i = first; i < end; ++i) {
        LeafRun& run = chunk.runs[i - first];
        GatherBrushes(gathering.leaves[i], gathering.source, chunk, run);
        GatherFaces(gathering.leaves[i], chunk, run);
    }
}

void GatherChunkOfRun(int32_t n) {
    GatherChunk(*running_gathering, n);
}

LeafLists StartLeafLists(const std::vector<const TreeNode*>& leaves) {
    LeafLists lists;
    lists.leaf_count = static_cast<int32_t>(leaves.size());
    // Rounds up, so 130 leaves make chunks of 64, 64 and 2. The vector gets its full size before
    // any chunk is filled, so no element moves while threads write.
    lists.chunks.resize((leaves.size() + LEAVES_PER_CHUNK - 1) / LEAVES_PER_CHUNK);
    return lists;
}

}  // namespace

LeafLists GatherLeafLists(const TreeNode* head_node, const MapSource& source) {
    const std::vector<const TreeNode*> leaves = LeavesInPreOrder(head_node);
    LeafLists lists = StartLeafLists(leaves);
    const LeafGathering gathering{leaves, source, lists};
    for (size_t n = 0; n < lists.chunks.size(); ++n) {
        GatherChunk(gathering, static_cast<int32_t>(n));
    }
    return lists;
}

LeafLists GatherLeafLists(const Tree* tree, const MapSource& source) {
    if (tree->block_root_count == 0) {
        return GatherLeafLists(tree->head_node, source);
    }
    // -1 stands for a count not yet chosen; it must be settled before the minimum below uses it.
    if (thread_count == -1) {
        SetDefaultThreadCount();
    }
    const std::vector<const TreeNode*> leaves = LeavesInPreOrder(tree->head_node);
    LeafLists lists = StartLeafLists(leaves);
    const auto count = static_cast<int32_t>(lists.chunks.size());
    {
        const LeafGathering gathering{leaves, source, lists};
        const RunPointerScope<const LeafGathering> scope(running_gathering, &gathering);
        RunWorkItems(count, 0, GatherChunkOfRun);
    }
    // Eight threads with three chunks count as 3; a tree with no chunks still reports 1.
    lists.threads = std::max(1, std::min(thread_count, count));
    return lists;
}
