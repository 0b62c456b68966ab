// Tree maintenance: pruning solid siblings, releasing nodes, and printing.
#include "bsp/tree_maintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/tree_build.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "support/bsp_tree_fixtures.h"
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

}  // namespace
