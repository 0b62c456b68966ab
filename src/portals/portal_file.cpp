// The portal file of the visibility tool: the world tree (or, in the compile, a copy of its nodes
// down to the clusters, made before pruning) is portalized again down to its cluster nodes only,
// the clusters are numbered depth first, the portals between them are written as "PRT1" text, and
// every leaf's cluster goes into the leafs table of the compiled map.
#include "portals/portal_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "portals/joined_tree_cut.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"

namespace {

// Cluster numbers of the nodes that are no cluster of their own.
constexpr int CLUSTER_ABOVE_CLUSTERS = -99;
constexpr int CLUSTER_SOLID = -1;

// A coordinate this close to a whole number is written as one.
constexpr double WHOLE_COORDINATE_EPSILON = 0.001;
// A portal whose winding faces away from its plane by more than this has its clusters swapped.
constexpr double SAME_FACING_DOT = 0.99;

// A leaf or a detail-split node ends the descent to the clusters.
bool IsClusterNode(const TreeNode* node) {
    return IsLeafNode(node) || node->detail_split;
}

bool IsSolid(const TreeNode* node) {
    return (node->contents & CONTENTS_SOLID) != 0;
}

// A cluster node is solid when every leaf below it is. An interior node keeps no contents of its
// own, and unless the tree was pruned a detail split can hold only solid leaves: such a node is
// no cluster, or its portals to solid neighbours would name cluster -1.
bool IsSolidClusterNode(const TreeNode* node) {
    return (SubtreeContents(node) & CONTENTS_SOLID) != 0;
}

// Appends value and a space: the text of printf's "%i" for an int, "%f" for a double (six
// decimals, correctly rounded), which std::to_chars gives without a format to parse.
template <typename Number, typename... Format>
void AppendNumber(std::string& text, Number value, Format... format) {
    char digits[64];  // the longest "%f" of a float is 47 characters
    std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits) - 1, value, format...);
    assert(end.ec == std::errc());
    *end.ptr++ = ' ';
    text.append(digits, end.ptr);
}

// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void AppendPortalCoordinate(std::string& text, float value) {
    float rounded = RoundToNearest(value);
    if (std::fabs(static_cast<double>(value) - rounded) < WHOLE_COORDINATE_EPSILON) {
        AppendNumber(text, static_cast<int>(rounded));
    } else {
        AppendNumber(text, static_cast<double>(value), std::chars_format::fixed, 6);
    }
}

// "points front back " and the points' "(x y z ) ".
void AppendPortalLine(std::string& text, const Portal* p) {
    const Winding* w = p->winding;
    Vec3 normal;
    float dist;
    WindingPlane(w, normal, dist);
    int front = p->adjacent[0]->cluster;
    int back = p->adjacent[1]->cluster;
    if (static_cast<double>(Vec3Dot(p->plane.normal, normal)) < SAME_FACING_DOT)
        std::swap(front, back);
    AppendNumber(text, w->numpoints);
    AppendNumber(text, front);
    AppendNumber(text, back);
    for (int i = 0; i < w->numpoints; i++) {
        text += '(';
        AppendPortalCoordinate(text, w->p[i].x);
        AppendPortalCoordinate(text, w->p[i].y);
        AppendPortalCoordinate(text, w->p[i].z);
        text += ") ";
    }
    text += '\n';
}

// A failed write shows at the stream's close, as with fprintf.
void WriteText(std::FILE* file, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
}

}  // namespace

PortalLineBatches portal_line_batches;

static void PortalizeToClusters(TreeNode* node, PortalizeCounts& counts) {
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsClusterNode(n))
            return false;
        CreateNodePortal(n, counts);
        SplitPortalsToChildren(n, counts);
        return true;
    });
}

static void SetClusterOfSubtree(TreeNode* node, int cluster) {
    VisitPreOrder(node, [cluster](TreeNode* n) {
        if (IsLeafNode(n)) {
            n->cluster = IsSolid(n) ? CLUSTER_SOLID : cluster;
            return false;
        }
        n->cluster = cluster;
        return true;
    });
}

// Numbers the clusters below node depth first from first_cluster; returns their count.
static int NumberClusters(TreeNode* node, int first_cluster) {
    int clusters = 0;
    VisitPreOrder(node, [&clusters, first_cluster](TreeNode* n) {
        if (!IsClusterNode(n)) {
            n->cluster = CLUSTER_ABOVE_CLUSTERS;
            return true;
        }
        if (IsSolidClusterNode(n)) {
            n->cluster = CLUSTER_SOLID;
            return false;
        }
        SetClusterOfSubtree(n, first_cluster + clusters);
        clusters++;
        return false;
    });
    return clusters;
}

// The clusters NumberClusters numbers below node.
static int CountClusters(const TreeNode* node) {
    int clusters = 0;
    VisitPreOrder(node, [&clusters](const TreeNode* n) {
        if (!IsClusterNode(n))
            return true;
        if (!IsSolidClusterNode(n))
            clusters++;
        return false;
    });
    return clusters;
}

static int CountLeaves(const TreeNode* node) {
    int leaves = 0;
    ForEachLeaf(node, [&leaves](const TreeNode*) { leaves++; });
    return leaves;
}

// The portals of the lines of the clusters below node, in the order they are written: the
// clusters in pre-order, each one's portals in its list.
static void CollectClusterPortals(TreeNode* node, std::vector<const Portal*>& portals) {
    VisitPreOrder(node, [&portals](TreeNode* n) {
        if (!IsClusterNode(n))
            return true;
        if (IsSolidClusterNode(n))
            return false;
        for (const Portal* p = n->portals; p; p = NextPortalInNode(p, n)) {
            if (p->winding && p->adjacent[0] == n && Portal_VisPasses(p))
                portals.push_back(p);
        }
        return false;
    });
}

void WritePortalCoordinate(std::FILE* file, float value) {
    std::string text;
    AppendPortalCoordinate(text, value);
    WriteText(file, text);
}

void WritePortalRecords(TreeNode* node, std::FILE* file) {
    std::vector<const Portal*> portals;
    CollectClusterPortals(node, portals);
    std::string text;
    for (const Portal* p : portals)
        AppendPortalLine(text, p);
    WriteText(file, text);
}

// Stores the clusters of the leaves below node into the leaf records from first_record on, which
// the emitter wrote for them in this order.
static void StoreLeafClusters(const TreeNode* node, CompiledMap& map, int first_record) {
    int record = first_record;
    ForEachLeaf(node, [&record, &map](const TreeNode* leaf) {
        assert(record < map.numleafs && "the leaves were counted against the records");
        map.leafs[record].cluster = static_cast<int16_t>(leaf->cluster);
        record++;
    });
}

// Portalize the inside of every cluster (not part of the compile).
static void PortalizeSubtree(TreeNode* node, PortalizeCounts& counts) {
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsLeafNode(n))
            return false;
        CreateNodePortal(n, counts);
        SplitPortalsToChildren(n, counts);
        return true;
    });
}

void PortalizeInsideClusters(TreeNode* node) {
    PortalizeCounts counts;
    VisitPreOrder(node, [&counts](TreeNode* n) {
        if (IsLeafNode(n))
            return false;
        if (!n->detail_split)
            return true;
        PortalizeSubtree(n, counts);
        return false;
    });
}

namespace {

// A part of the clusters that is numbered and written on its own: a subtree of the tree the
// cluster portals were cut on, and the subtree of the emitted tree in the same place (the same
// node when the portals were cut on that tree). Numbering and lines of the parts in pre-order,
// each from where the one before ended, are those of the whole tree.
struct ClusterPart {
    TreeNode* cut_root = nullptr;
    TreeNode* tree_root = nullptr;
    int clusters = 0;                         // numbered in the part
    int first_cluster = 0;                    // the number of the part's first cluster
    int leaves = 0;                           // of the emitted tree's subtree
    int first_record = 0;                     // the leaf record of the part's first leaf
    std::vector<const Portal*> line_portals;  // of the part's portal lines, in their order
};

// The parts of a cut's tree that was joined from blocks: its pieces (portals/tree_pieces.h), each
// paired with the emitted tree's node in the same place. The nodes above the pieces are no
// clusters, and pruning merges none of them (the copy would make such a node a piece).
std::vector<ClusterPart> PartsOfJoinedCut(Tree* cut_tree, TreeNode* tree_head) {
    std::vector<ClusterPart> parts;
    const TreePieces pieces = CutIntoPieces(cut_tree, thread_count);
    struct Pair {
        TreeNode* cut;
        TreeNode* tree;
    };
    std::vector<Pair> stack{{cut_tree->head_node, tree_head}};
    while (!stack.empty()) {
        const Pair pair = stack.back();
        stack.pop_back();
        if (!pieces.IsUpper(pair.cut)) {
            parts.push_back({});
            parts.back().cut_root = pair.cut;
            parts.back().tree_root = pair.tree;
            continue;
        }
        assert(!IsLeafNode(pair.tree) && pair.tree->planenum == pair.cut->planenum);
        pair.cut->cluster = CLUSTER_ABOVE_CLUSTERS;
        pair.tree->cluster = CLUSTER_ABOVE_CLUSTERS;
        stack.push_back({pair.cut->children[1], pair.tree->children[1]});
        stack.push_back({pair.cut->children[0], pair.tree->children[0]});
    }
    assert(parts.size() == pieces.roots.size());
    return parts;
}

enum class PartStep { COUNT, NUMBER };

struct ClusterPartRun {
    std::vector<ClusterPart>* parts;
    CompiledMap* map;
    PartStep step;
};
const ClusterPartRun* running_cluster_parts = nullptr;

// COUNT: the part's clusters, leaves and the portals of its lines. NUMBER: its clusters numbered
// on both trees, and the leaf records filled.
void RunClusterPartStep(const ClusterPartRun& run, size_t index) {
    ClusterPart& part = (*run.parts)[index];
    switch (run.step) {
        case PartStep::COUNT:
            part.clusters = CountClusters(part.cut_root);
            part.leaves = CountLeaves(part.tree_root);
            CollectClusterPortals(part.cut_root, part.line_portals);
            return;
        case PartStep::NUMBER:
            NumberClusters(part.cut_root, part.first_cluster);
            if (part.tree_root != part.cut_root) {
                [[maybe_unused]] const int tree_clusters =
                    NumberClusters(part.tree_root, part.first_cluster);
                assert(tree_clusters == part.clusters &&
                       "the cut's skeleton differs from the tree");
            }
            StoreLeafClusters(part.tree_root, *run.map, part.first_record);
            return;
    }
}

void RunClusterPartOfRun(int32_t n) {
    RunClusterPartStep(*running_cluster_parts, static_cast<size_t>(n));
}

// One step over every part: on the worker threads when there are several.
void RunClusterPartSteps(std::vector<ClusterPart>& parts, CompiledMap& map, PartStep step) {
    const ClusterPartRun run{&parts, &map, step};
    if (parts.size() == 1) {
        RunClusterPartStep(run, 0);
        return;
    }
    const RunPointerScope<const ClusterPartRun> scope(running_cluster_parts, &run);
    RunWorkItems(static_cast<int32_t>(parts.size()), 0, RunClusterPartOfRun);
}

// Gives each part its first cluster and first leaf record, in order; returns the totals.
PortalFileCounts PlaceClusterParts(std::vector<ClusterPart>& parts) {
    PortalFileCounts counts;
    int record = 1;  // the emitter wrote the leaves of the tree from record 1 in pre-order
    for (ClusterPart& part : parts) {
        part.first_cluster = counts.clusters;
        part.first_record = record;
        counts.clusters += part.clusters;
        record += part.leaves;
    }
    for (const ClusterPart& part : parts)
        counts.portals += static_cast<int>(part.line_portals.size());
    counts.leaf_clusters = record - 1;
    return counts;
}

// A round of portal lines: its batch i holds the portals from first + i * batch on, formatted
// into texts[i], while the round before, the texts of written, is written by one work item.
struct PortalLineRound {
    const std::vector<const Portal*>* portals;
    size_t first;
    size_t batch;
    std::vector<std::string>* texts;
    const std::vector<std::string>* written;
    size_t written_batches;
    std::FILE* file;
};
const PortalLineRound* running_line_round = nullptr;

void FormatLineBatch(const PortalLineRound& round, size_t index) {
    const std::vector<const Portal*>& portals = *round.portals;
    const size_t begin = round.first + index * round.batch;
    const size_t end = std::min(portals.size(), begin + round.batch);
    std::string& text = (*round.texts)[index];
    text.clear();
    for (size_t i = begin; i < end; i++)
        AppendPortalLine(text, portals[i]);
}

void WriteLineBatches(const std::vector<std::string>& texts, size_t batches, std::FILE* file) {
    for (size_t i = 0; i < batches; i++)
        WriteText(file, texts[i]);
}

// Item 0 writes the round before, when there is one; the others format this round's batches.
void RunLineRoundItem(int32_t n) {
    const PortalLineRound& round = *running_line_round;
    auto index = static_cast<size_t>(n);
    if (round.written_batches > 0) {
        if (index == 0) {
            WriteLineBatches(*round.written, round.written_batches, round.file);
            return;
        }
        index--;
    }
    FormatLineBatch(round, index);
}

// Writes the lines of the parts' portals in order. Batches of lines are formatted on the worker
// threads a round at a time while the round before is written, so no more than two rounds' text
// is ever held. The parts' lists of portals are taken into one.
void WritePortalLines(std::vector<ClusterPart>& parts, std::FILE* file) {
    std::vector<const Portal*> portals = std::move(parts[0].line_portals);
    for (size_t i = 1; i < parts.size(); i++) {
        portals.insert(portals.end(), parts[i].line_portals.begin(), parts[i].line_portals.end());
        std::vector<const Portal*>().swap(parts[i].line_portals);
    }
    const size_t batch = std::max<size_t>(1, portal_line_batches.portals_per_batch);
    const size_t round_batches = std::max<size_t>(
        1, static_cast<size_t>(thread_count) * portal_line_batches.batches_per_thread);
    std::vector<std::string> texts[2] = {std::vector<std::string>(round_batches),
                                         std::vector<std::string>(round_batches)};
    size_t pending = 0;  // batches of the round before, in texts[1 - side], not written yet
    int side = 0;
    for (size_t first = 0; first < portals.size(); first += batch * round_batches) {
        const size_t left = portals.size() - first;
        const size_t batches = std::min(round_batches, (left + batch - 1) / batch);
        const PortalLineRound round{&portals,         first,   batch, &texts[side],
                                    &texts[1 - side], pending, file};
        const size_t items = batches + (pending > 0 ? 1 : 0);
        if (thread_count == 1 || items == 1) {
            WriteLineBatches(texts[1 - side], pending, file);
            for (size_t i = 0; i < batches; i++)
                FormatLineBatch(round, i);
        } else {
            const RunPointerScope<const PortalLineRound> scope(running_line_round, &round);
            RunWorkItems(static_cast<int32_t>(items), 0, RunLineRoundItem);
        }
        pending = batches;
        side = 1 - side;
    }
    WriteLineBatches(texts[1 - side], pending, file);
}

}  // namespace

// Writes the file of the clusters of cut_tree, whose portals were cut down to its clusters, and
// stores the clusters of tree, whose leaves the emitter wrote, into the leaf records. A cut_tree
// joined from blocks is numbered and written piece by piece on the worker threads.
static PortalFileCounts WriteClusterPortals(Tree* cut_tree, Tree* tree, CompiledMap& map) {
    std::vector<ClusterPart> parts;
    if (cut_tree != tree && cut_tree->block_root_count > 0) {
        parts = PartsOfJoinedCut(cut_tree, tree->head_node);
    } else {
        parts.push_back({});
        parts[0].cut_root = cut_tree->head_node;
        parts[0].tree_root = tree->head_node;
    }

    RunClusterPartSteps(parts, map, PartStep::COUNT);
    PortalFileCounts counts = PlaceClusterParts(parts);

    std::string path = std::string(source_name) + ".prt";
    std::printf("writing %s\n", path.c_str());
    AtomicOutput output;
    if (!TryBeginAtomicOutput(output, path.c_str()))
        FatalError("Error opening %s: %s", path.c_str(), std::strerror(errno));
    // More leaves than the emitter wrote records for would be a fault of ours: nothing is
    // written past the table.
    if (counts.leaf_clusters >= map.numleafs) {
        AbandonAtomicOutput(output);
        FatalError("StoreLeafClusters_r: leaf %i was never emitted", std::max(1, map.numleafs));
    }

    RunClusterPartSteps(parts, map, PartStep::NUMBER);
    std::fprintf(output.stream, "%s\n", "PRT1");
    std::fprintf(output.stream, "%i\n", counts.clusters);
    std::fprintf(output.stream, "%i\n", counts.portals);
    VerbosePrint("%5i visclusters\n", counts.clusters);
    VerbosePrint("%5i visportals\n", counts.portals);
    WritePortalLines(parts, output.stream);
    FinishAtomicOutput(output);
    counts.threads = std::max(1, std::min(thread_count, static_cast<int>(parts.size())));
    counts.parallel = parts.size() > 1;
    return counts;
}

PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- WritePortalFile ---\n");
    PortalizeCounts cut_counts;  // the tiny pieces dropped here are not reported

    DeleteTreePortals(tree->head_node);
    MakeOutsidePortals(tree);
    PortalizeToClusters(tree->head_node, cut_counts);
    return WriteClusterPortals(tree, tree, map);
}

namespace {

// What a node of the tree is to the cluster cut once pruning has run, if it will: pruning merges
// every node whose leaves are all solid into one solid leaf, bottom up.
struct SkeletonNodeFacts {
    int contents = 0;     // SubtreeContents of the node as pruning leaves it
    bool merged = false;  // pruning makes the node a leaf
};

// Pruning tests a child's own contents: a leaf's, or the solid of a merged node (other interior
// nodes keep none).
bool SolidAfterPruning(const TreeNode* node, const SkeletonNodeFacts& facts) {
    return (IsLeafNode(node) || facts.merged) && (facts.contents & CONTENTS_SOLID) != 0;
}

// The facts of an interior node from those of its children.
SkeletonNodeFacts FactsFromChildren(const TreeNode* node, const SkeletonNodeFacts& front,
                                    const SkeletonNodeFacts& back, bool pruned) {
    SkeletonNodeFacts f;
    if (pruned && SolidAfterPruning(node->children[0], front) &&
        SolidAfterPruning(node->children[1], back)) {
        f.merged = true;
        f.contents = CONTENTS_SOLID;
        return f;
    }
    // As SubtreeContents: the union of the leaves' bits, solid only when all are.
    f.contents = (front.contents | back.contents) & ~CONTENTS_SOLID;
    if (front.contents & back.contents & CONTENTS_SOLID)
        f.contents |= CONTENTS_SOLID;
    return f;
}

// A node the copy ends at: a cluster node, or one that pruning makes a leaf.
bool EndsCopy(const TreeNode* node, const SkeletonNodeFacts& facts) {
    return IsLeafNode(node) || node->detail_split || facts.merged;
}

// Every node of a subtree in pre-order (children[0]'s subtree before children[1]'s), with where
// its subtree ends in that order and its facts. A node's front child follows it; its back child
// starts where the front child's subtree ends.
struct SkeletonFacts {
    std::vector<const TreeNode*> nodes;
    std::vector<int> subtree_end;
    std::vector<SkeletonNodeFacts> facts;
};

// One walk lists the nodes; the subtree ends and the facts are then filled walking the list
// backwards, which meets a node's children before it.
SkeletonFacts GatherSkeletonFacts(const TreeNode* head, bool pruned) {
    SkeletonFacts s;
    VisitPreOrder(head, [&s](const TreeNode* n) {
        s.nodes.push_back(n);
        return true;
    });
    const int count = static_cast<int>(s.nodes.size());
    s.subtree_end.resize(count);
    s.facts.resize(count);
    for (int i = count - 1; i >= 0; i--) {
        const TreeNode* n = s.nodes[i];
        if (IsLeafNode(n)) {
            s.subtree_end[i] = i + 1;
            s.facts[i].contents = n->contents;
            continue;
        }
        const int front_index = i + 1;
        const int back_index = s.subtree_end[front_index];
        s.subtree_end[i] = s.subtree_end[back_index];
        s.facts[i] = FactsFromChildren(n, s.facts[front_index], s.facts[back_index], pruned);
    }
    return s;
}

// A copy of a subtree down to its cluster nodes, and the facts of the subtree's head.
struct SkeletonCopy {
    TreeNode* head = nullptr;
    SkeletonNodeFacts facts;
};

// Makes node, the copy of original, a leaf holding the contents SubtreeContents gives the
// original, so the cut sees the clusters as it would on the tree; or a node on its plane.
void CopyNode(TreeNode* copy, const TreeNode* original, const SkeletonNodeFacts& facts) {
    if (EndsCopy(original, facts)) {
        copy->planenum = -1;
        copy->contents = facts.contents;
        return;
    }
    copy->planenum = original->planenum;
    copy->joins_blocks = original->joins_blocks;
}

// Copies the subtree of head down to its cluster nodes; the copy of head is linked to no parent.
// The nodes that join the blocks link no parents (a block's head has none), and a node's winding
// is clipped by its linked ancestors only: below head the copy links as the tree.
SkeletonCopy CopySubtreeSkeleton(const TreeNode* head, bool pruned) {
    const SkeletonFacts s = GatherSkeletonFacts(head, pruned);
    SkeletonCopy copy;
    copy.facts = s.facts[0];
    struct Step {
        int index;         // into s.nodes
        TreeNode* parent;  // the copy of s.nodes[parent_index], none for the head
        int parent_index;
        int side;
    };
    std::vector<Step> stack{{0, nullptr, -1, 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const TreeNode* n = s.nodes[step.index];
        TreeNode* c = NewTreeNode();
        if (step.parent) {
            step.parent->children[step.side] = c;
            if (n->parent) {
                assert(n->parent == s.nodes[step.parent_index]);
                c->parent = step.parent;
            }
        } else {
            copy.head = c;
        }
        CopyNode(c, n, s.facts[step.index]);
        if (IsLeafNode(c))
            continue;
        const int front_index = step.index + 1;
        stack.push_back({s.subtree_end[front_index], c, step.index, 1});
        stack.push_back({front_index, c, step.index, 0});
    }
    return copy;
}

// The copies of the pieces of a joined tree, made on the worker threads.
struct PieceCopyRun {
    const TreePieces* pieces;
    std::vector<SkeletonCopy>* copies;
    bool pruned;
};
const PieceCopyRun* running_piece_copies = nullptr;

void CopyPieceOfRun(int32_t n) {
    const PieceCopyRun& run = *running_piece_copies;
    const auto i = static_cast<size_t>(n);
    (*run.copies)[i] = CopySubtreeSkeleton(run.pieces->roots[i], run.pruned);
}

// The copy of node, an upper node of pieces or a piece's head, from the copies of the pieces,
// taken in pre-order from next. A node above the pieces that ends the copy (all its leaves solid
// and pruned, or a detail split high in a block) drops the copies below it.
SkeletonCopy JoinPieceCopies(const TreeNode* node, const TreePieces& pieces,
                             std::vector<SkeletonCopy>& copies, size_t& next, bool pruned) {
    if (!pieces.IsUpper(node)) {
        assert(next < copies.size() && pieces.roots[next] == node);
        return copies[next++];
    }
    SkeletonCopy front = JoinPieceCopies(node->children[0], pieces, copies, next, pruned);
    SkeletonCopy back = JoinPieceCopies(node->children[1], pieces, copies, next, pruned);
    SkeletonCopy joined;
    joined.facts = FactsFromChildren(node, front.facts, back.facts, pruned);
    joined.head = NewTreeNode();
    CopyNode(joined.head, node, joined.facts);
    if (IsLeafNode(joined.head)) {
        DeleteTreeNodes(front.head);
        DeleteTreeNodes(back.head);
        return joined;
    }
    joined.head->children[0] = front.head;
    joined.head->children[1] = back.head;
    for (int side = 0; side < 2; side++) {
        if (node->children[side]->parent)
            joined.head->children[side]->parent = joined.head;
    }
    return joined;
}

// Copies the tree's nodes down to its cluster nodes, each cluster node as a leaf holding the
// contents SubtreeContents gives it. A joined tree is copied piece by piece on the worker threads
// (the copy is the same), and its copy is cut piece by piece as the tree was (a join node that
// pruning merges is a leaf of the copy, and so a piece of its own). threads gets the threads the
// copy was made on, 0 for a serial copy.
Tree* CopyClusterSkeleton(const Tree* tree, bool pruned, int& threads) {
    Tree* copy = NewTree();
    copy->mins = tree->mins;
    copy->maxs = tree->maxs;
    threads = 0;
    if (tree->block_root_count == 0) {
        copy->head_node = CopySubtreeSkeleton(tree->head_node, pruned).head;
        return copy;
    }
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    std::vector<SkeletonCopy> copies(pieces.roots.size());
    {
        const PieceCopyRun run{&pieces, &copies, pruned};
        const RunPointerScope<const PieceCopyRun> scope(running_piece_copies, &run);
        RunWorkItems(static_cast<int32_t>(copies.size()), 0, CopyPieceOfRun);
    }
    size_t next = 0;
    copy->head_node = JoinPieceCopies(tree->head_node, pieces, copies, next, pruned).head;
    assert(next == copies.size());
    ListBlockRoots(copy);
    threads = std::max(1, std::min(thread_count, static_cast<int>(copies.size())));
    return copy;
}

}  // namespace

ClusterPortalCut::ClusterPortalCut(const Tree* tree, bool pruned) {
    skeleton_ = CopyClusterSkeleton(tree, pruned, copy_threads_);
}

ClusterPortalCut::~ClusterPortalCut() {
    Release();
}

Tree* ClusterPortalCut::Finish() {
    assert(skeleton_ != nullptr && "the copy was released or taken");
    if (cut_done_)
        return skeleton_;
    cut_done_ = true;
    MakeOutsidePortals(skeleton_);
    // Every cluster node of the copy is a leaf, so the cut of the whole copy is the cut down to
    // the clusters. One thread keeps the winding and portal counts, which are not made for two.
    if (thread_count > 1 && skeleton_->block_root_count > 0) {
        cut_counts_.threads = CutJoinedTreePortals(skeleton_, cut_counts_);
    } else {
        PortalizeToClusters(skeleton_->head_node, cut_counts_);
    }
    return skeleton_;
}

void ClusterPortalCut::Release() {
    if (skeleton_ != nullptr)
        DeleteTree(skeleton_);
    skeleton_ = nullptr;
}

Tree* ClusterPortalCut::TakeSkeleton() {
    return std::exchange(skeleton_, nullptr);
}

PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map, ClusterPortalCut& cut) {
    VerbosePrint("--- WritePortalFile ---\n");
    Tree* skeleton = cut.Finish();
    PortalFileCounts counts = WriteClusterPortals(skeleton, tree, map);
    counts.threads = std::max(counts.threads, cut.CutThreads());
    counts.serial_seconds = cut.CutSerialSeconds();
    return counts;
}
