// The portal cut of a joined tree on several threads against the one-thread cut of the same tree:
// every node's bounds, every list in order, every portal's plane, owner, sides and winding bit
// for bit, the tiny-piece count and the printed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/console.h"
#include "common/thread_count.h"
#include "geometry/winding.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_walk.h"
#include "support/bsp_tree_fixtures.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// A join node: its children are block heads or join nodes, which link no parent.
TreeNode* HandJoin(int planenum, TreeNode* front, TreeNode* back) {
    TreeNode* node = HandNode(planenum, front, back);
    node->joins_blocks = true;
    front->parent = nullptr;
    back->parent = nullptr;
    return node;
}

// Eight blocks under seven join nodes, the box reaching past 8000 on x so that the nodes there
// warn: enough blocks for two threads to cut each as one piece, too few for more. Block A's head
// lies 0.1 inside the box's face at y = 3008 (slivers of the outside portals are dropped as tiny),
// block C has a node on the block plane x = 0 at its edge, and block D's head lies past the box,
// so its front leaf gets no portal at all.
Tree* HandJoinedTree() {
    TreeNode* a = HandNode(AxialPlane(1, 3007.9f), HandLeaf(0),
                           HandNode(AxialPlane(0, 7000), HandLeaf(0),
                                    HandNode(AxialPlane(2, 100), HandLeaf(0), HandLeaf(0))));
    TreeNode* e = HandLeaf(0);
    TreeNode* b = HandLeaf(0);
    TreeNode* f = HandNode(AxialPlane(2, 200), HandLeaf(0), HandLeaf(0));
    TreeNode* c = HandNode(AxialPlane(0, 0), HandLeaf(0),
                           HandNode(AxialPlane(0, -2000), HandLeaf(0),
                                    HandNode(AxialPlane(2, 0), HandLeaf(0), HandLeaf(0))));
    TreeNode* g = HandLeaf(0);
    TreeNode* d = HandNode(AxialPlane(0, 20000), HandLeaf(0),
                           HandNode(AxialPlane(0, -3000), HandLeaf(0), HandLeaf(0)));
    TreeNode* h = HandNode(AxialPlane(0, -7500), HandLeaf(0), HandLeaf(0));
    TreeNode* east = HandJoin(AxialPlane(1, 0), HandJoin(AxialPlane(0, 4000), a, e),
                              HandJoin(AxialPlane(0, 4000), b, f));
    TreeNode* west = HandJoin(AxialPlane(1, 1000), HandJoin(AxialPlane(0, -4000), c, g),
                              HandJoin(AxialPlane(0, -4000), d, h));
    Tree* tree = NewTree();
    tree->head_node = HandJoin(AxialPlane(0, 0), east, west);
    tree->mins = Vec3{-8100, -3000, -100};
    tree->maxs = Vec3{8100, 3000, 300};
    for (TreeNode* head : {a, e, b, f, c, g, d, h})
        tree->block_roots[tree->block_root_count++] = head;
    return tree;
}

// A comb along x beside a row of empty blocks, as many as the pieces wanted at 8 threads, so
// that the comb is cut by node counts. At each of eight planes x = 3600 - 350 i the comb's front
// is a small subtree cut at y = 100 i and z = 100, its back the next tooth: the teeth become
// pieces at eight depths, and the portal on each comb plane lies between two of them and is split
// by both.
Tree* HandCombTree() {
    TreeNode* comb = HandLeaf(0);
    for (int i = 7; i >= 0; --i) {
        TreeNode* tooth = HandNode(AxialPlane(1, 100.0f * static_cast<float>(i)), HandLeaf(0),
                                   HandNode(AxialPlane(2, 100), HandLeaf(0), HandLeaf(0)));
        comb = HandNode(AxialPlane(0, 3600.0f - 350.0f * static_cast<float>(i)), tooth, comb);
    }
    constexpr int EMPTY_BLOCKS = TREE_PIECES_PER_THREAD * 8;
    std::vector<TreeNode*> empty;
    for (int i = 0; i < EMPTY_BLOCKS; ++i)
        empty.push_back(HandLeaf(0));
    // The empty blocks lie west of x = 0, 100 units apart, the last one beyond them all.
    TreeNode* west = empty.back();
    for (int i = EMPTY_BLOCKS - 2; i >= 0; --i)
        west = HandJoin(AxialPlane(0, -100.0f * static_cast<float>(i + 1)), empty[i], west);
    Tree* tree = NewTree();
    tree->head_node = HandJoin(AxialPlane(0, 0), comb, west);
    tree->mins = Vec3{-4000, -1000, -100};
    tree->maxs = Vec3{4000, 1000, 300};
    tree->block_roots[tree->block_root_count++] = comb;
    for (TreeNode* head : empty)
        tree->block_roots[tree->block_root_count++] = head;
    return tree;
}

// Levels below the head of its block.
int DepthInBlock(const TreeNode* node) {
    int depth = 0;
    for (const TreeNode* n = node; n->parent; n = n->parent)
        depth++;
    return depth;
}

// The pieces at threads threads lie at more than one depth below their block heads.
bool PiecesLieAtSeveralDepths(const Tree* tree, int threads) {
    const TreePieces pieces = CutIntoPieces(tree, threads);
    std::vector<int> depths;
    for (const TreeNode* root : pieces.roots)
        depths.push_back(DepthInBlock(root));
    return std::adjacent_find(depths.begin(), depths.end(), std::not_equal_to<>()) != depths.end();
}

struct CutResult {
    Tree* tree;
    PortalizeCounts counts;
    std::string printed;  // the warnings, then the counts of those that did not print
};

CutResult PortalizeWith(int threads, const std::function<Tree*()>& make_tree) {
    Tree* tree = make_tree();
    ResetConsole();
    thread_count = threads;
    StdoutCapture out;
    out.Start();
    PortalizeCounts counts = PortalizeTree(tree);
    PrintRepeatedWarningCounts();
    std::string printed = out.Finish();
    thread_count = 1;
    return {tree, counts, printed};
}

// Every node of the tree, the outside node last, numbered in that order.
std::vector<const TreeNode*> NodesOf(Tree* tree) {
    std::vector<const TreeNode*> nodes;
    VisitPreOrder(static_cast<const TreeNode*>(tree->head_node), [&nodes](const TreeNode* n) {
        nodes.push_back(n);
        return true;
    });
    nodes.push_back(&tree->outside_node);
    return nodes;
}

std::string Bits(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return std::to_string(word);
}

// One line per node and one per portal of its list, in list order, with the nodes named by their
// numbers and the numbers as their bits, so that two trees compare as text.
std::string DescribeCut(Tree* tree) {
    std::vector<const TreeNode*> nodes = NodesOf(tree);
    std::unordered_map<const TreeNode*, size_t> number;
    for (size_t i = 0; i < nodes.size(); i++)
        number[nodes[i]] = i;
    auto name = [&number](const TreeNode* n) -> std::string {
        if (!n)
            return "none";
        auto found = number.find(n);
        return found == number.end() ? "foreign" : std::to_string(found->second);
    };
    std::ostringstream text;
    for (const TreeNode* n : nodes) {
        text << "node " << name(n) << " bounds";
        for (int axis = 0; axis < 3; axis++)
            text << ' ' << Bits(n->mins[axis]) << ' ' << Bits(n->maxs[axis]);
        text << '\n';
        for (const Portal* p : PortalsOf(n)) {
            text << "  owner " << name(p->owner_node) << " sides " << name(p->adjacent[0]) << ' '
                 << name(p->adjacent[1]) << " plane " << Bits(p->plane.normal.x) << ' '
                 << Bits(p->plane.normal.y) << ' ' << Bits(p->plane.normal.z) << ' '
                 << Bits(p->plane.dist) << " points";
            for (int i = 0; i < p->winding->numpoints; i++) {
                for (int axis = 0; axis < 3; axis++)
                    text << ' ' << Bits(p->winding->p[i][axis]);
            }
            text << '\n';
        }
    }
    return text.str();
}

class JoinedTreeCutTest : public TreeTest {
protected:
    // Cuts a joined tree from make_tree at one thread and at each count, and compares; returns
    // the one-thread cut.
    CutResult ExpectSameCutAtEveryCount(const std::function<Tree*()>& make_tree) {
        CutResult serial = PortalizeWith(1, make_tree);
        Keep(serial.tree);
        EXPECT_GT(serial.tree->block_root_count, 1);
        const std::string expected = DescribeCut(serial.tree);
        for (int threads : {2, 4, 8}) {
            SCOPED_TRACE(threads);
            CutResult parallel = PortalizeWith(threads, make_tree);
            Keep(parallel.tree);
            EXPECT_GT(parallel.counts.threads, 1) << "the cut ran on one thread";
            EXPECT_EQ(parallel.counts.tiny_portals, serial.counts.tiny_portals);
            EXPECT_EQ(parallel.printed, serial.printed);
            EXPECT_TRUE(DescribeCut(parallel.tree) == expected)
                << "the cut differs from the one-thread cut";
        }
        return serial;
    }

    void ExpectSameCutOfMapAtEveryCount(const std::string& map_text) {
        ResetCompileState();
        LoadMapSource(dir_.path(), map_text);
        ExpectSameCutAtEveryCount(JoinedBlockWorld);
    }

    ScratchDir dir_;
};

TEST_F(JoinedTreeCutTest, ExamplesCutAsOnOneThread) {
    for (const char* name :
         {"room", "room220", "two_rooms", "furnished", "door", "leak", "rotating"}) {
        SCOPED_TRACE(name);
        const std::string text = ExampleMapText(name);
        ASSERT_FALSE(text.empty());
        ExpectSameCutOfMapAtEveryCount(text);
    }
}

TEST_F(JoinedTreeCutTest, PlansOverManyBlocksCutAsOnOneThread) {
    const std::vector<CellPlan> plans = {
        // Sixteen blocks; the solid columns 4, 8 and 12 and rows 2, 6 and 10 have a face on a
        // block plane, facing blocks with leaves of their own along it.
        {{"################", "#...#.f.#..w#..#", "#.w..#.....d#.f#", "#...d...r...#..#",
          "#..f....#.w....#", "#.#..#..#...#.r#", "#...d......f#..#", "#.w.....#......#",
          "#..#..f.#..d..w#", "#.....#.....#..#", "##.#..#.r.f....#", "################"},
         256,
         128,
         -2048,
         -1536},
        // Rooms over four by two blocks with pillars, water, detail and furniture.
        {{"##############", "#......#.....#", "#.f.#..#.w.#.#", "#....d...r...#", "#.#..........#",
          "#....##.#..f.#", "#.w..#...#...#", "#...........d#", "#..f..#..w...#", "#.....#......#",
          "##############"},
         256,
         128,
         -1800,
         -1400},
        // A long corridor along a block plane.
        {{"##########################################",
          "#..f....w.....d....r....f.....w......f...#", "#..........##########.........##........#",
          "##########################################"},
         64,
         64,
         -1300,
         -100},
        // A room open to the void: its leaves reach the outside node.
        {{"....", ".##.", "...."}, 128, 96, 900, 900},
    };
    for (size_t i = 0; i < plans.size(); i++) {
        SCOPED_TRACE(i);
        ExpectSameCutOfMapAtEveryCount(PlanMapText(plans[i], {}));
    }
}

TEST_F(JoinedTreeCutTest, PiecesCutByNodeCountCutAsOnOneThread) {
    // The fixtures show the case: enough blocks for the pieces wanted, but one holds nearly all
    // the nodes, so it is cut into subtrees at several depths.
    Tree* comb = Keep(HandCombTree());
    ASSERT_GE(comb->block_root_count, TREE_PIECES_PER_THREAD * 8);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(PiecesLieAtSeveralDepths(comb, threads));
    }
    ExpectSameCutAtEveryCount(HandCombTree);

    // Rooms with water, detail and furniture inside one block, the blocks around it empty.
    CellPlan plan;
    plan.rows = {"##############", "#..f...#..w..#", "#.w..#.....d.#", "#...d...r....#",
                 "#..f....#.w..#", "#.#..#..#....#", "#...d......f.#", "#.w.....#....#",
                 "#..#..f.#..d.#", "#.....#.....f#", "##############"};
    plan.cell = 64;
    plan.x0 = 64;
    plan.y0 = 64;
    ResetCompileState();
    LoadMapSource(dir_.path(), PlanMapText(plan, {}));
    Tree* room = Keep(JoinedBlockWorld());
    ASSERT_GE(room->block_root_count, TREE_PIECES_PER_THREAD * 2);
    EXPECT_TRUE(PiecesLieAtSeveralDepths(room, 2));
    ExpectSameCutOfMapAtEveryCount(PlanMapText(plan, {}));
}

TEST_F(JoinedTreeCutTest, WarningsAndTinyPiecesComeAsOnOneThread) {
    const CutResult serial = ExpectSameCutAtEveryCount(HandJoinedTree);
    // The fixture shows the case: nodes of join nodes and of several blocks warn, more than
    // print, and slivers of portals between blocks and inside a block are dropped.
    EXPECT_NE(serial.printed.find("WARNING: node without a volume\n"), std::string::npos)
        << serial.printed;
    EXPECT_NE(serial.printed.find("WARNING: node with unbounded volume: from (-8108"),
              std::string::npos)
        << serial.printed;
    EXPECT_NE(serial.printed.find("more not shown"), std::string::npos) << serial.printed;
    EXPECT_GT(serial.counts.tiny_portals, 0);
}

}  // namespace
