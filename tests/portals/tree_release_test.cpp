// The release of a portalized tree: its portals, whole or of one subtree, its nodes and the
// former children that pruning detaches and the portals still name; a tree joined from blocks
// a block per work item.
#include "portals/tree_release.h"
#include "portals/tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/face.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/thread_count.h"
#include "faces/faces.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/visible_sides.h"
#include "support/bsp_tree_fixtures.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

class PortalizedTreeTest : public testing::Test {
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

    BspTestState state_;
    const int32_t nodes_at_start_ = LiveTreeNodeCount();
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

TEST_F(PortalizedTreeTest, ReleasedPortalPolygonsLeaveTheLinksAndPassTheTreeCheck) {
    Tree* tree = BuildPortalized(
        {BoxBrushText({0, 0, 0}, {64, 64, 64}), BoxBrushText({0, 0, 100}, {64, 64, 164})});
    const int windings_before = winding_counters.active;
    std::vector<Portal*> links;
    for (const TreeNode* leaf : TreeLeaves(tree->head_node)) {
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf))
            links.push_back(p);
    }
    ASSERT_GT(links.size(), 6u);
    // Before the release, a portal without its polygon is a fault of the tree.
    Portal* first = links.front();
    Winding* kept = std::exchange(first->winding, nullptr);
    EXPECT_FATAL(CheckTree(tree, "a test"), "CheckTree after a test: a portal has no winding");
    first->winding = kept;
    ReleasePortalWindings(tree);
    // Every portal gave its polygon back, once, and every list is as it was.
    EXPECT_EQ(winding_counters.active, windings_before - live_portal_count);
    std::vector<Portal*> after;
    for (const TreeNode* leaf : TreeLeaves(tree->head_node)) {
        for (Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            after.push_back(p);
            EXPECT_EQ(p->winding, nullptr);
        }
    }
    EXPECT_EQ(after, links);
    CheckTree(tree, "the release of the portal polygons");
    DeleteTree(tree);
    EXPECT_EQ(live_portal_count, 0);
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

// A sealed corridor of 256-unit cells around the corner of four blocks, built and joined as the
// compile builds the world: portals inside the corridor join blocks, the ring's face the
// outside, and both kinds lie in the lists of leaves that a block's work item releases.
class JoinedTreeReleaseTest : public TreeTest {
protected:
    void LoadCorridor() {
        const CellPlan plan = CornerCorridorPlan();
        LoadMapSource(dir_.path(), PlanMapText(plan, {{"light", CellCenter(plan, 1, 2)}}));
    }
    // The loaded corridor's world, flooded and filled.
    Tree* SealedWorld() {
        Tree* tree = PortalizedBlockWorld();
        EXPECT_EQ(FloodEntities(tree, compiled_map), 1);
        FillOutside(tree->head_node);
        return tree;
    }

    // The join nodes below node, with the former children pruning left them.
    static std::vector<TreeNode*> JoinNodes(TreeNode* node) {
        std::vector<TreeNode*> joins;
        ForEachNodeBottomUp(node, [&](TreeNode* n) {
            if (n->joins_blocks)
                joins.push_back(n);
        });
        return joins;
    }

    static int PortalsBetweenBlocks(Tree* tree) {
        int count = 0;
        for (Portal* p : AllPortals(tree)) {
            const bool seam = p->owner_node != nullptr && p->owner_node->joins_blocks;
            if (seam && p->adjacent[0] != &tree->outside_node &&
                p->adjacent[1] != &tree->outside_node)
                count++;
        }
        return count;
    }

    ScratchDir dir_;
};

// The release of the whole joined tree, with faces made and with the tree pruned (which merges
// the solid ring blocks into their join nodes), on one thread and on several: every node goes,
// and with one thread, whose counters count, every portal, face and winding too.
TEST_F(JoinedTreeReleaseTest, DeleteTreeReleasesEveryBlockTheSeamsAndTheJoinNodes) {
    struct Case {
        int threads;
        bool prune;
    };
    const Case cases[] = {{1, false}, {1, true}, {4, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, prune " << c.prune);
        ResetCompileState();
        const int32_t nodes_at_start = LiveTreeNodeCount();
        const int32_t faces_at_start = live_face_count;
        LoadCorridor();
        const int windings_of_the_map = winding_counters.active;
        Tree* tree = SealedWorld();
        ASSERT_GE(tree->block_root_count, 4);
        ASSERT_GT(PortalsBetweenBlocks(tree), 0);
        MarkVisibleSides(tree, map_source, 0, compiled_map.entities[0].brush_count);
        MakeFaces(tree->head_node, compiled_map, map_source, FaceOptionsFrom(compile_settings));
        ASSERT_GT(live_face_count, faces_at_start);
        if (c.prune) {
            ASSERT_GT(PruneNodes(tree->head_node), 0);
            const std::vector<TreeNode*> joins = JoinNodes(tree->head_node);
            const bool merged = std::any_of(joins.begin(), joins.end(), [](const TreeNode* n) {
                return n->pruned_children[0] != nullptr;
            });
            ASSERT_TRUE(merged) << "no join node was pruned";
        }
        thread_count = c.threads;

        const int blocks = std::min(c.threads, tree->block_root_count);
        EXPECT_EQ(DeleteTree(tree), blocks);
        EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start);
        if (c.threads == 1) {
            EXPECT_EQ(live_portal_count, 0);
            EXPECT_EQ(live_face_count, faces_at_start);
            EXPECT_EQ(winding_counters.active, windings_of_the_map);
        }
    }
}

// The portals' polygons go piece by piece on the worker threads, those joining pieces after:
// every one goes, once, and every list keeps its links.
TEST_F(JoinedTreeReleaseTest, PortalPolygonsOfAJoinedTreeGoOnceAtEveryThreadCount) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ResetCompileState();
        LoadCorridor();
        const int windings_of_the_map = winding_counters.active;
        Tree* tree = SealedWorld();
        ASSERT_GT(PortalsBetweenBlocks(tree), 0);
        const std::vector<Portal*> portals = AllPortals(tree);
        thread_count = threads;
        const int used = ReleasePortalWindings(tree);
        EXPECT_EQ(used > 1, threads > 1);
        thread_count = 1;
        EXPECT_EQ(AllPortals(tree), portals);
        for (const Portal* p : portals)
            EXPECT_EQ(p->winding, nullptr);
        CheckTree(tree, "the release of the portal polygons");
        DeleteTree(tree);
        EXPECT_EQ(live_portal_count, 0);
        if (threads == 1) {
            EXPECT_EQ(winding_counters.active, windings_of_the_map);
        }
    }
}

TEST_F(JoinedTreeReleaseTest, ATreeBuiltInOnePieceIsReleasedOnTheCallingThread) {
    LoadMapSource(dir_.path(), PlanMapText(CellPlan{{"###", "#.#", "###"}}, {}));
    thread_count = 4;
    const int32_t nodes_at_start = LiveTreeNodeCount();
    Tree* tree = PortalizedWorldTree();
    ASSERT_EQ(tree->block_root_count, 0);
    ASSERT_GT(LiveTreeNodeCount(), nodes_at_start + 1);
    EXPECT_EQ(DeleteTree(tree), 1);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start);
}

}  // namespace
