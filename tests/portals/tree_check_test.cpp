// The structural tree check that the test builds run after every stage: a sound portalized tree
// passes, and each kind of fault is named with the stage it followed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bsp/bsp_brush.h"
#include "geometry/planes.h"
#include "portals/portals.h"
#include "portals/tree_check.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// A node on x = 0 over two empty leaves, with the portal between them, and one inner node to
// hang below a leaf.
class TreeCheckTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        front = HandLeaf(0);
        back = HandLeaf(0);
        head = HandNode(AxialPlane(0, 0.0f), front, back);
        portal = LinkAxialPortal(0, 0.0f, -64.0f, 64.0f, front, back, head);
        tree = Keep(NewTree());
        tree->head_node = head;
        spare = Loose(HandLeaf(0));
    }
    TreeNode* front = nullptr;
    TreeNode* back = nullptr;
    TreeNode* head = nullptr;
    TreeNode* spare = nullptr;
    Portal* portal = nullptr;
    Tree* tree = nullptr;
};

TEST_F(TreeCheckTest, SoundTreePasses) {
    EXPECT_FATAL(CheckTree(tree, "the faces"), "<no fatal error>");
}

TEST_F(TreeCheckTest, EachFaultIsNamedWithTheStage) {
    // Each case breaks the tree and returns the repair, run before the next case and the
    // teardown, which frees the tree as it was built.
    struct Case {
        const char* fault;
        std::function<std::function<void()>()> break_tree;
    };
    const Case cases[] = {
        {"a leaf has a child",
         [&] {
             front->children[0] = spare;
             return [&] { front->children[0] = nullptr; };
         }},
        {"a node lacks a child",
         [&] {
             head->children[1] = nullptr;
             return [&] { head->children[1] = back; };
         }},
        {"a node is reached twice",
         [&] {
             head->children[1] = front;
             return [&] { head->children[1] = back; };
         }},
        {"a split plane is odd or outside the plane table",
         [&] {
             head->planenum++;
             return [&] { head->planenum--; };
         }},
        {"a split plane is odd or outside the plane table",
         [&] {
             int planenum = head->planenum;
             head->planenum = numplanes;
             return [this, planenum] { head->planenum = planenum; };
         }},
        {"a portal in a node's list does not touch the node",
         [&] {
             portal->adjacent[1] = spare;
             return [&] { portal->adjacent[1] = back; };
         }},
        {"a portal is linked on one side only",
         [&] {
             portal->adjacent[0] = nullptr;
             return [&] { portal->adjacent[0] = front; };
         }},
        {"a portal has no winding",
         [&] {
             Winding* winding = portal->winding;
             portal->winding = nullptr;
             return [this, winding] { portal->winding = winding; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::function<void()> repair = c.break_tree();
        EXPECT_FATAL(CheckTree(tree, "pruning"),
                     std::string("CheckTree after pruning: ") + c.fault);
        repair();
    }
    EXPECT_FATAL(CheckTree(tree, "pruning"), "<no fatal error>");
}

TEST_F(TreeCheckTest, TreeWithoutRootIsAFault) {
    tree->head_node = nullptr;
    EXPECT_FATAL(CheckTree(tree, "the block join"),
                 "CheckTree after the block join: the tree has no root");
    tree->head_node = head;
}

}  // namespace
