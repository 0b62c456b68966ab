// Tree maintenance: pruning solid siblings, releasing nodes, and printing.
#include "bsp/tree_maintenance.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bsp/tree_build.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "portals/flood.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/visible_sides.h"
#include "support/bsp_tree_fixtures.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

class MaintenanceTest : public testing::Test {
protected:
    BspBrush* Fragment(int brushnum) {
        return BoxFragment({0, 0, 0}, {8, 8, 8}, pool_.Add(CONTENTS_SOLID, brushnum));
    }
    std::string Prune(TreeNode* node) {
        verbose_output = 1;
        StdoutCapture capture;
        capture.Start();
        pruned_ = PruneNodes(node);
        verbose_output = 0;
        return capture.Finish();
    }

    BspTestState state_;
    MapBrushPool pool_;
    int pruned_ = -1;  // what the last Prune returned
    const int32_t nodes_at_start_ = LiveTreeNodeCount();
};

TEST_F(MaintenanceTest, SolidPairBecomesOneSolidLeafWithBothLists) {
    BspBrush* f1 = Fragment(1);
    BspBrush* f2 = Fragment(2);
    BspBrush* f3 = Fragment(3);
    TreeNode* front = HandLeaf(CONTENTS_SOLID, VectorToList({f1, f2}));
    TreeNode* back = HandLeaf(CONTENTS_SOLID | CONTENTS_DETAIL, f3);
    TreeNode* node = HandNode(AxialPlane(0, 0), front, back);
    node->detail_split = 1;

    EXPECT_EQ(Prune(node), "--- PruneNodes ---\n    1 pruned nodes\n");
    EXPECT_EQ(pruned_, 1);
    EXPECT_EQ(node->planenum, -1);
    EXPECT_EQ(node->contents, CONTENTS_SOLID);
    EXPECT_EQ(node->detail_split, 0);
    EXPECT_EQ(node->children[0], nullptr);
    EXPECT_EQ(node->children[1], nullptr);
    // The first child's fragments come first, in reverse order, then the second child's.
    EXPECT_EQ(ListToVector(node->brushlist), (std::vector<BspBrush*>{f2, f1, f3}));
    // Nothing refers to the former children (no portals), so they are gone already.
    EXPECT_EQ(node->pruned_children[0], nullptr);
    EXPECT_EQ(node->pruned_children[1], nullptr);
    DeleteTreeNodes(node);
}

TEST_F(MaintenanceTest, ChainOfSolidLeavesCollapsesToOneLeaf) {
    TreeNode* z = HandNode(AxialPlane(2, 0), HandLeaf(CONTENTS_SOLID, Fragment(3)),
                           HandLeaf(CONTENTS_SOLID, Fragment(4)));
    TreeNode* y = HandNode(AxialPlane(1, 0), HandLeaf(CONTENTS_SOLID, Fragment(2)), z);
    TreeNode* x = HandNode(AxialPlane(0, 0), y, HandLeaf(CONTENTS_SOLID | CONTENTS_WINDOW));
    ASSERT_EQ(LiveTreeNodeCount() - nodes_at_start_, 7);
    EXPECT_EQ(Prune(x), "--- PruneNodes ---\n    3 pruned nodes\n");
    EXPECT_EQ(pruned_, 3);
    EXPECT_EQ(x->planenum, -1);
    EXPECT_EQ(x->contents, CONTENTS_SOLID);
    std::vector<int> brushnums;
    for (const BspBrush* b = x->brushlist; b; b = b->next)
        brushnums.push_back(b->map_brush->brushnum);
    EXPECT_EQ(brushnums, (std::vector<int>{4, 3, 2}));
    DeleteTreeNodes(x);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);  // every node of the chain released
}

TEST_F(MaintenanceTest, NodeWithAnEmptyChildIsLeftAlone) {
    TreeNode* inner = HandNode(AxialPlane(1, 0), HandLeaf(0), HandLeaf(CONTENTS_SOLID));
    TreeNode* root = HandNode(AxialPlane(0, 0), HandLeaf(CONTENTS_SOLID), inner);
    EXPECT_EQ(Prune(root), "--- PruneNodes ---\n    0 pruned nodes\n");
    EXPECT_EQ(pruned_, 0);
    EXPECT_EQ(root->planenum, AxialPlane(0, 0));
    EXPECT_EQ(inner->planenum, AxialPlane(1, 0));
    EXPECT_EQ(root->children[1], inner);
    DeleteTreeNodes(root);
}

TEST_F(MaintenanceTest, InconsistentTreesAreFatalAndLeftWhole) {
    struct {
        const char* name;
        int where;  // 0 faces on the node, 1 faces on a child, 2 fragments on the node
        const char* message;
    } cases[] = {
        {"faces between solids", 0, "node->faces seperating CONTENTS_SOLID"},
        {"faces on a merged leaf", 1, "!node->faces with children"},
        {"fragments on an inner node", 2, "PruneNodes: node->brushlist"},
    };
    for (const auto& c : cases) {
        TreeNode* node = HandNode(AxialPlane(0, 0), HandLeaf(CONTENTS_SOLID, Fragment(1)),
                                  HandLeaf(CONTENTS_SOLID, Fragment(2)));
        if (c.where == 0)
            node->faces = NewFace();
        if (c.where == 1)
            node->children[1]->faces = NewFace();
        if (c.where == 2)
            node->brushlist = Fragment(3);
        EXPECT_FATAL(PruneNodes(node), c.message) << c.name;
        EXPECT_NE(node->children[0], nullptr) << c.name;
        DeleteTreeNodes(node);
    }
    EXPECT_EQ(live_face_count, 0);
}

TEST_F(MaintenanceTest, PrintTreeShowsPlanesAndBrushNumbers) {
    StdoutCapture capture;
    capture.Start();
    TreeNode* empty = HandLeaf(0);
    PrintTree(empty, 0);
    EXPECT_EQ(capture.Finish(), "NULL\n");
    DeleteTreeNodes(empty);

    const int px = AxialPlane(0, 16);
    const int pz = AxialPlane(2, -8.5f);
    TreeNode* root =
        HandNode(px, HandLeaf(CONTENTS_SOLID, VectorToList({Fragment(5), Fragment(9)})),
                 HandNode(pz, HandLeaf(0), HandLeaf(CONTENTS_SOLID, Fragment(0))));
    capture.Start();
    PrintTree(root, 1);
    EXPECT_EQ(capture.Finish(), "  #" + std::to_string(px) + " ( 1.00  0.00  0.00):16.00\n" +
                                    "    5 9 \n" + "    #" + std::to_string(pz) +
                                    " ( 0.00  0.00  1.00):-8.50\n" + "      NULL\n" + "      0 \n");
    DeleteTreeNodes(root);
}

// The tree in pre-order: planes of inner nodes; contents, fragments and former children kept of
// leaves.
std::string PrunedTreeDump(const TreeNode* node) {
    std::ostringstream out;
    std::vector<const TreeNode*> stack{node};
    while (!stack.empty()) {
        const TreeNode* n = stack.back();
        stack.pop_back();
        if (n->planenum != -1) {
            out << "node " << n->planenum << "\n";
            stack.push_back(n->children[1]);
            stack.push_back(n->children[0]);
            continue;
        }
        out << "leaf " << n->contents << (n->pruned_children[0] ? " keeps former children" : "");
        for (const BspBrush* b = n->brushlist; b; b = b->next)
            out << " " << b->map_brush->brushnum;
        out << "\n";
    }
    return out.str();
}

// Join nodes turned into leaves: merges made above the blocks.
int MergedJoinNodes(TreeNode* head) {
    int merged = 0;
    ForEachNodeBottomUp(head,
                        [&merged](TreeNode* n) { merged += n->joins_blocks && n->planenum == -1; });
    return merged;
}

struct PruneOutcome {
    std::string tree;
    std::string report;
    int pruned = 0;
    int32_t nodes_left = 0;  // live nodes after the pruning, those of the map included
    int merged_joins = 0;
};

// The map's world as the compile has it when it prunes (joined blocks, portalized, flooded and
// filled when sealed, faces made), pruned on threads threads; with threads 0 by PruneNodes over
// the whole tree. The map is loaded again each time: a build marks the sides the next one uses.
PruneOutcome PruneWorldOf(const std::string& map_text, int threads) {
    ScratchDir dir;
    ResetCompileState();
    LoadMapSource(dir.path(), map_text);
    Tree* tree = PortalizedBlockWorld();
    if (FloodEntities(tree, compiled_map))
        FillOutside(tree->head_node);
    MarkVisibleSides(tree, map_source, 0, compiled_map.entities[0].brush_count);
    MakeFaces(tree->head_node, compiled_map, map_source, FaceOptionsFrom(compile_settings));
    PruneOutcome outcome;
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    if (threads == 0) {
        outcome.pruned = PruneNodes(tree->head_node);
    } else {
        thread_count = threads;
        const PruneCounts counts =
            PruneNodesInPieces(tree->head_node, CutIntoPieces(tree, threads).roots);
        thread_count = 1;
        outcome.pruned = counts.pruned;
        EXPECT_GE(counts.threads, 1);
        EXPECT_LE(counts.threads, threads);
    }
    outcome.report = capture.Finish();
    verbose_output = 0;
    outcome.tree = PrunedTreeDump(tree->head_node);
    outcome.nodes_left = LiveTreeNodeCount();
    outcome.merged_joins = MergedJoinNodes(tree->head_node);
    DeleteTree(tree);
    return outcome;
}

// Pruning the pieces on the worker threads and then the nodes above them merges what pruning the
// whole tree merges, releases as many nodes and reports the same count, whatever the cut.
TEST(PruneInPieces, GivesTheTreeOfPruningTheWholeTree) {
    struct Map {
        std::string name;
        std::string text;
        bool merges_join_nodes;
    };
    const CellPlan corridor = CornerCorridorPlan();
    // Two rooms blocks apart: the blocks between them are solid and merge above the blocks.
    CellPlan apart;
    apart.rows = {"###......###", "#.#......#.#", "###......###"};
    apart.cell = 256;
    apart.x0 = -1536;
    apart.y0 = -384;
    std::vector<Map> maps = {
        {"corridor over four blocks",
         PlanMapText(corridor, {{"light", CellCenter(corridor, 1, 2)}}), true},
        {"two rooms apart", PlanMapText(apart, {{"light", CellCenter(apart, 1, 1)}}), true},
    };
    for (const char* example : {"door", "furnished", "room", "room220", "rotating", "two_rooms"}) {
        maps.push_back({example, ExampleMapText(example), false});
    }
    for (const Map& map : maps) {
        SCOPED_TRACE(map.name);
        ASSERT_FALSE(map.text.empty());
        const PruneOutcome whole = PruneWorldOf(map.text, 0);
        ASSERT_GT(whole.pruned, 0);
        if (map.merges_join_nodes) {
            EXPECT_GT(whole.merged_joins, 0);
        }
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const PruneOutcome pieces = PruneWorldOf(map.text, threads);
            EXPECT_EQ(pieces.tree, whole.tree);
            EXPECT_EQ(pieces.report, whole.report);
            EXPECT_EQ(pieces.pruned, whole.pruned);
            EXPECT_EQ(pieces.nodes_left, whole.nodes_left) << "the same records released";
        }
    }
}

// A tree with no pieces (a tree built in one piece) is pruned as a whole.
TEST_F(MaintenanceTest, PruningWithoutPiecesPrunesTheWholeTree) {
    TreeNode* node = HandNode(AxialPlane(0, 0), HandLeaf(CONTENTS_SOLID, Fragment(1)),
                              HandLeaf(CONTENTS_SOLID, Fragment(2)));
    const PruneCounts counts = PruneNodesInPieces(node, {});
    EXPECT_EQ(counts.pruned, 1);
    EXPECT_EQ(counts.threads, 1);
    EXPECT_EQ(node->planenum, -1);
    DeleteTreeNodes(node);
}

}  // namespace
