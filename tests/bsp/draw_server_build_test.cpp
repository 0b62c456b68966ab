// Fragment lists sent to the draw server: the codes of the sides and what a tree build streams
// to a listener, and a build that runs on when nobody listens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "debugview/draw_server.h"
#include "geometry/winding.h"
#include "portals/tree_release.h"
#include "support/bsp_tree_fixtures.h"
#include "support/draw_server_fixtures.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

// The default switches, with the fragment lists sent to the draw server.
TreeBuildOptions DrawingOptions() {
    TreeBuildOptions options = TreeBuildOptionsFrom(CompileSettings{});
    options.draw_fragments = true;
    return options;
}

class DrawBrushListTest : public testing::Test {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

TEST_F(DrawBrushListTest, EachSidePolygonIsOneMessageWithItsCode) {
    DrawServerListener listener;
    draw_server_port = listener.port();

    BspBrush* b = NewBspBrush(4);
    b->numsides = 4;
    b->map_brush = pool_.Add(CONTENTS_SOLID);
    struct {
        int texinfo;
        int visible;
        bool winding;
    } sides[4] = {{0, 1, true}, {0, 0, true}, {TEXINFO_NONE, 1, true}, {0, 1, false}};
    for (int i = 0; i < 4; i++) {
        b->sides[i].texinfo = sides[i].texinfo;
        b->sides[i].visible = sides[i].visible;
        if (sides[i].winding)
            b->sides[i].winding = MakeWinding({{0, 0, 0}, {8, 0, 0}, {0, 8, 1}});
    }
    DrawBspBrushList(b);

    const std::vector<std::string> received = listener.WaitForConnections(1);
    ASSERT_EQ(received.size(), 1u);
    // Three triangles of 8 + 3 × 12 bytes; the side without a polygon sends nothing.
    EXPECT_EQ(received[0].size(), 3u * 44u);
    std::vector<DrawMessage> messages;
    ASSERT_TRUE(ParseDrawMessages(received[0], messages));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].code, DRAW_CODE_VISIBLE);
    EXPECT_EQ(messages[1].code, DRAW_CODE_HIDDEN);
    EXPECT_EQ(messages[2].code, DRAW_CODE_NO_TEXTURE);
    EXPECT_EQ(messages[1].points, WindingPoints(b->sides[1].winding));
    DeleteBspBrush(b);
}

TEST_F(DrawBrushListTest, TreeBuildSendsEveryListItVisitsInOrder) {
    DrawServerListener listener;
    draw_server_port = listener.port();
    LoadMapText(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}));
    Tree* tree = BrushBSP(WorldFragments({-1024, -1024, -1024}, {1024, 1024, 1024}),
                          {-128, -128, -128}, {192, 192, 192}, DrawingOptions());

    // 13 nodes, each one connection. Down the chain of splits the box gains one untextured side
    // per node; -1 stands for an empty list (a leaf beside the box).
    const std::vector<int> untextured_sides = {0, 1, -1, 2, 3, -1, 4, 5, -1, 6, -1, -1, -1};
    const std::vector<std::string> received = listener.WaitForConnections(13);
    ASSERT_EQ(received.size(), 13u);
    for (size_t i = 0; i < received.size(); i++) {
        if (untextured_sides[i] < 0) {
            EXPECT_EQ(received[i], "") << i;
            continue;
        }
        // Six quadrilaterals of 8 + 4 × 12 bytes.
        ASSERT_EQ(received[i].size(), 6u * 56u) << i;
        std::vector<DrawMessage> messages;
        ASSERT_TRUE(ParseDrawMessages(received[i], messages));
        int untextured = 0;
        for (const DrawMessage& m : messages) {
            EXPECT_TRUE(m.code == DRAW_CODE_VISIBLE || m.code == DRAW_CODE_NO_TEXTURE);
            untextured += m.code == DRAW_CODE_NO_TEXTURE;
        }
        EXPECT_EQ(untextured, untextured_sides[i]) << i;
    }
    DeleteTree(tree);
}

TEST_F(DrawBrushListTest, BuildRunsNormallyWhenNobodyListens) {
    draw_server_port = UnusedLoopbackPort();
    LoadMapText(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}));
    Tree* tree = BrushBSP(WorldFragments({-1024, -1024, -1024}, {1024, 1024, 1024}),
                          {-128, -128, -128}, {192, 192, 192}, DrawingOptions());
    EXPECT_EQ(TreeInnerNodes(tree->head_node).size(), 6u);
    EXPECT_EQ(TreeLeaves(tree->head_node).size(), 7u);
    EXPECT_EQ(DrawServerConnected(), 0);
    DeleteTree(tree);
}

}  // namespace
