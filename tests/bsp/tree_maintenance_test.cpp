// Tree maintenance: pruning solid siblings, releasing portals and nodes, printing, and the
// release of the former children that pruning detaches.
#include "bsp/tree_maintenance.h"
#include "portals/tree_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsp/tree_build.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "portals/portals.h"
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

// ---------------------------------------------------------------------------------------------
// Portals and release of whole trees

class PortalizedTreeTest : public MaintenanceTest {
protected:
    Tree* BuildPortalized(const std::vector<std::string>& brushes) {
        LoadMapText(WorldMapText(brushes));
        return BuildPortalizedFromLoaded({-1024, -1024, -1024}, {1024, 1024, 1024},
                                         {-128, -128, -128}, {256, 256, 256});
    }
    Tree* BuildPortalizedFromLoaded(const Vec3& clip_mins, const Vec3& clip_maxs,
                                    const Vec3& region_mins, const Vec3& region_maxs) {
        Tree* tree = BrushBSP(WorldFragments(clip_mins, clip_maxs), region_mins, region_maxs,
                              TreeBuildOptionsFrom(CompileSettings{}));
        PortalizeTree(tree);
        return tree;
    }
    // A block filled by two slabs of a thick wall: their sides on the block border are
    // untextured, their outer faces lie on the region border, so the one split between them
    // leaves two solid leaves that pruning merges.
    Tree* BuildFilledBlock() {
        LoadMapText(WorldMapText({BoxBrushText({-32, -32, 0}, {96, 96, 32}),
                                  BoxBrushText({-32, -32, 32}, {96, 96, 64})}));
        return BuildPortalizedFromLoaded({0, 0, -1024}, {64, 64, 1024}, {0, 0, 0}, {64, 64, 64});
    }

    static std::vector<TreeNode*> AllNodes(TreeNode* head) {
        std::vector<TreeNode*> out = TreeLeaves(head);
        for (TreeNode* n : TreeInnerNodes(head))
            out.push_back(n);
        return out;
    }
};

TEST_F(PortalizedTreeTest, DeleteTreePortalsEmptiesEveryListAndTheOutsideNode) {
    Tree* tree = BuildPortalized(
        {BoxBrushText({0, 0, 0}, {64, 64, 64}), BoxBrushText({0, 0, 100}, {64, 64, 164})});
    ASSERT_GT(live_portal_count, 0);
    ASSERT_NE(tree->outside_node.portals, nullptr);
    DeleteTreePortals(tree->head_node);
    EXPECT_EQ(live_portal_count, 0);
    EXPECT_EQ(tree->outside_node.portals, nullptr);
    for (const TreeNode* n : AllNodes(tree->head_node))
        EXPECT_EQ(n->portals, nullptr);
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
}

// Releasing the portals of one subtree leaves the list of every other node as it was, in its
// order, less the portals that led into the subtree.
TEST_F(PortalizedTreeTest, DeleteTreePortalsOfASubtreeKeepsTheOtherListsInOrder) {
    enum class Pick { FRONT_CHILD, BACK_CHILD, A_LEAF, OUTSIDE_NODE };
    const Pick picks[] = {Pick::FRONT_CHILD, Pick::BACK_CHILD, Pick::A_LEAF, Pick::OUTSIDE_NODE};
    for (Pick pick : picks) {
        SCOPED_TRACE(static_cast<int>(pick));
        BspTestState fresh_state;  // every case loads its map anew
        Tree* tree = BuildPortalized({BoxBrushText({0, 0, 0}, {64, 64, 64}),
                                      BoxBrushText({0, 0, 100}, {64, 64, 164}),
                                      BoxBrushText({100, 0, 0}, {164, 64, 64})});
        ASSERT_NE(tree->head_node->planenum, -1);
        std::vector<TreeNode*> everything = AllNodes(tree->head_node);
        everything.push_back(&tree->outside_node);
        const std::vector<TreeNode*> leaves = TreeLeaves(tree->head_node);
        TreeNode* root = pick == Pick::FRONT_CHILD  ? tree->head_node->children[0]
                         : pick == Pick::BACK_CHILD ? tree->head_node->children[1]
                         : pick == Pick::A_LEAF     ? leaves[leaves.size() / 2]
                                                    : &tree->outside_node;
        const std::vector<TreeNode*> inside =
            pick == Pick::OUTSIDE_NODE ? std::vector<TreeNode*>{root} : AllNodes(root);
        auto in_subtree = [&](const TreeNode* n) {
            return std::find(inside.begin(), inside.end(), n) != inside.end();
        };

        std::vector<std::vector<Portal*>> kept(everything.size());
        std::vector<Portal*> touching;
        for (size_t i = 0; i < everything.size(); ++i) {
            TreeNode* n = everything[i];
            for (Portal* p = n->portals; p; p = NextPortalInNode(p, n)) {
                if (in_subtree(p->adjacent[0]) || in_subtree(p->adjacent[1])) {
                    if (std::find(touching.begin(), touching.end(), p) == touching.end())
                        touching.push_back(p);
                } else if (!in_subtree(n)) {
                    kept[i].push_back(p);
                }
            }
        }
        ASSERT_FALSE(touching.empty());
        const int live_before = live_portal_count;

        DeleteTreePortals(root);
        EXPECT_EQ(live_portal_count, live_before - static_cast<int>(touching.size()));
        for (size_t i = 0; i < everything.size(); ++i) {
            TreeNode* n = everything[i];
            std::vector<Portal*> now;
            for (Portal* p = n->portals; p; p = NextPortalInNode(p, n))
                now.push_back(p);
            EXPECT_EQ(now, kept[i]) << "node " << i;
        }
        DeleteTree(tree);
        EXPECT_EQ(live_portal_count, 0);
    }
}

TEST_F(PortalizedTreeTest, DeleteTreeReleasesPortalsNodesAndFragments) {
    LoadMapText(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}));
    const int windings_of_the_map = winding_counters.active;
    Tree* tree = BuildPortalizedFromLoaded({-1024, -1024, -1024}, {1024, 1024, 1024},
                                           {-128, -128, -128}, {256, 256, 256});
    DeleteTree(tree);
    EXPECT_EQ(live_portal_count, 0);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
    EXPECT_EQ(winding_counters.active, windings_of_the_map);
}

TEST_F(PortalizedTreeTest, PrunedChildrenLiveOnWhilePortalsNameThem) {
    Tree* tree = BuildFilledBlock();
    ASSERT_EQ(TreeInnerNodes(tree->head_node).size(), 1u);
    const int nodes_before = LiveTreeNodeCount();
    ASSERT_EQ(PruneNodes(tree->head_node), 1);
    EXPECT_EQ(tree->head_node->planenum, -1);

    // The former children are still there, and the portals of the outside node still name them.
    std::vector<TreeNode*> kept;
    for (TreeNode* child : tree->head_node->pruned_children) {
        if (child)
            kept.push_back(child);
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_before);
    int portals_naming_them = 0;
    TreeNode* outside = &tree->outside_node;
    for (Portal* p = outside->portals; p; p = p->next_in[p->adjacent[1] == outside]) {
        TreeNode* other = p->adjacent[p->adjacent[0] == outside];
        EXPECT_TRUE(other == kept[0] || other == kept[1]);
        EXPECT_EQ(other->contents & CONTENTS_SOLID, CONTENTS_SOLID);  // still readable
        portals_naming_them++;
    }
    EXPECT_EQ(portals_naming_them, 10);  // four box sides cut in two, top and bottom

    // Once the portals are released, nothing refers to them and they are released too.
    DeleteTreePortals(tree->head_node);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_before - static_cast<int>(kept.size()));
    for (TreeNode* leaf : TreeLeaves(tree->head_node)) {
        EXPECT_EQ(leaf->pruned_children[0], nullptr);
        EXPECT_EQ(leaf->pruned_children[1], nullptr);
    }
    // The pruned tree can be portalized again, as the portal file writer does.
    PortalizeTree(tree);
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
    EXPECT_EQ(live_portal_count, 0);
}

TEST_F(PortalizedTreeTest, DeleteTreeAfterPruningReleasesTheFormerChildren) {
    Tree* tree = BuildFilledBlock();
    ASSERT_EQ(PruneNodes(tree->head_node), 1);
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
    EXPECT_EQ(live_portal_count, 0);
}

TEST_F(PortalizedTreeTest, DeleteTreeNodesAloneReleasesKeptFormerChildren) {
    Tree* tree = BuildFilledBlock();
    PruneNodes(tree->head_node);
    ASSERT_NE(tree->head_node->pruned_children[0], nullptr);
    // Releasing the outside node's portals alone leaves the former children without portals
    // (their portal to each other aside); releasing the nodes then takes them along.
    DeleteTreePortals(&tree->outside_node);
    EXPECT_EQ(tree->outside_node.portals, nullptr);
    DeleteTreePortals(tree->head_node->pruned_children[0]);
    DeleteTreeNodes(tree->head_node);
    tree->head_node = nullptr;
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
}

}  // namespace
