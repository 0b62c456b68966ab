// The polygon operations of the visibility passes.
#include "vis/vis_geometry.h"

#include <gtest/gtest.h>

namespace {

// The square of half size `half` around (x, y, z) in the plane through x across the x axis.
VisWinding SquareAtX(double x, double y, double z, double half) {
    VisWinding w;
    w.count = 4;
    w.points[0] = {x, y - half, z - half};
    w.points[1] = {x, y + half, z - half};
    w.points[2] = {x, y + half, z + half};
    w.points[3] = {x, y - half, z + half};
    return w;
}

double MinY(const VisWinding& w) {
    double low = w.points[0].y;
    for (int i = 1; i < w.count; i++)
        low = std::min(low, w.points[i].y);
    return low;
}

TEST(ClipToFront, KeepsWholeCutsOrEmptiesByTheSideOfTheMargin) {
    const VisPlane y_up{{0, 1, 0}, 0};
    struct Case {
        double centre_y;
        bool left;
        double low_y;  // of what is left
    } cases[] = {
        {10, true, 9},    // wholly in front: untouched
        {0, true, -0.5},  // across: cut at the margin below the plane
        {-1.2, true, -0.5},
        {-1.6, false, 0},  // wholly behind the margin: nothing left
    };
    for (const Case& c : cases) {
        VisWinding w = SquareAtX(0, c.centre_y, 0, 1);
        EXPECT_EQ(ClipToFront(w, y_up), c.left) << c.centre_y;
        if (c.left) {
            EXPECT_NEAR(MinY(w), c.low_y, 1e-12) << c.centre_y;
        }
    }
}

TEST(ClipToFront, APolygonInThePlaneStaysWhole) {
    VisWinding w = SquareAtX(0, 0, 0, 1);
    EXPECT_TRUE(ClipToFront(w, {{1, 0, 0}, 0}));
    EXPECT_EQ(w.count, 4);
}

TEST(WindingPlane, FacesByTheCornerOrderAndRefusesNoArea) {
    VisPlane plane;
    ASSERT_TRUE(WindingPlane(SquareAtX(3, 0, 0, 1), plane));
    EXPECT_NEAR(plane.normal.x, 1, 1e-12);
    EXPECT_NEAR(plane.dist, 3, 1e-12);
    VisWinding line;
    line.count = 3;
    line.points[0] = {0, 0, 0};
    line.points[1] = {1, 1, 1};
    line.points[2] = {2, 2, 2};
    EXPECT_FALSE(WindingPlane(line, plane));
}

// Two squares of half size 1 on x = 0 and x = 10, in line: what lies beyond at x = 20 is lit
// only within the widening cone of lines through both (|y| <= 3 at x = 20).
TEST(ClipToSeparators, KeepsExactlyWhatLinesThroughBothPolygonsReach) {
    VisWinding from = SquareAtX(0, 0, 0, 1);
    VisWinding through = SquareAtX(10, 0, 0, 1);
    struct Case {
        double target_y;
        bool reached;
    } cases[] = {{0, true}, {3.9, true}, {5, false}, {-5, false}};
    for (const Case& c : cases) {
        VisWinding target = SquareAtX(20, c.target_y, 0, 1);
        EXPECT_EQ(ClipToSeparators(from, through, target), c.reached) << c.target_y;
    }
    VisWinding wide = SquareAtX(20, 0, 0, 10);
    ASSERT_TRUE(ClipToSeparators(from, through, wide));
    EXPECT_NEAR(MinY(wide), -3, VIS_CLIP_MARGIN * 1.5);
}

TEST(ClipToSeparators, TwoPolygonsOutOfLineLetThroughOnlyTheFarSide) {
    // The pass is offset by 4 in y: lines go on rising, so a target level with the first is dark.
    VisWinding from = SquareAtX(0, 0, 0, 1);
    VisWinding through = SquareAtX(10, 4, 0, 1);
    VisWinding level = SquareAtX(20, 0, 0, 1);
    EXPECT_FALSE(ClipToSeparators(from, through, level));
    VisWinding beyond = SquareAtX(20, 8, 0, 1);
    EXPECT_TRUE(ClipToSeparators(from, through, beyond));
}

}  // namespace
