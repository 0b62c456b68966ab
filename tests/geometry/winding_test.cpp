// Windings: the base polygon, clipping on and across planes, measurement, the consistency check,
// classification, collinear points, freeing and the diagnostic counters.
#include "geometry/winding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/thread_count.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

// Keeps the global counters meaningful. They move only while thread_count is 1, so each test
// starts with one thread and zeroed counters and can compare against absolute numbers. Holders
// declared in a test body are destroyed before TearDown runs, so the balance check there sees
// their windings already freed.
class WindingTest : public testing::Test {
protected:
    // The old thread_count is saved before it is overwritten, as TearDown puts it back for tests
    // outside this fixture.
    void SetUp() override {
        saved_thread_count_ = thread_count;
        thread_count = 1;
        ResetWindingCounters();
    }
    void TearDown() override {
        // Every test frees what it made, fatal paths included.
        EXPECT_EQ(winding_counters.active, 0);
        thread_count = saved_thread_count_;
    }

private:
    int saved_thread_count_ = -1;
};

// A regular polygon of n points on z = 0, clockwise seen from above.
std::vector<Vec3> RegularPolygon(int n, double radius) {
    // The negative angle step makes the ring clockwise: for n = 4 and radius r it runs (r, 0), (0,
    // -r), (-r, 0), (0, r). That order gives a winding the normal +z, as with the floor polygon in
    // BaseWindingOfTheFloorPlane.
    std::vector<Vec3> points;
    for (int i = 0; i < n; i++) {
        double angle = -2.0 * M_PI * i / n;
        points.push_back({static_cast<float>(radius * std::cos(angle)),
                          static_cast<float>(radius * std::sin(angle)), 0.0f});
    }
    return points;
}

// Adds no tolerance of its own, so a corner copied from the input is found while a computed split
// point normally is not. AxialSplitPointsTakeThePlaneDistanceExactly relies on this to tell the
// two apart.
bool HoldsPoint(const Winding* w, const Vec3& point) {
    for (int i = 0; i < w->numpoints; i++) {
        if (w->p[i] == point) {
            return true;
        }
    }
    return false;
}

// Takes the absolute distance, so points on either side of the plane count alike. A winding
// without points gives 0.
float MaxDistanceFromPlane(const Winding* w, const Vec3& normal, float dist) {
    float worst = 0;
    for (int i = 0; i < w->numpoints; i++) {
        worst = std::fmax(worst, std::fabs(PlaneDistance(w->p[i], normal, dist)));
    }
    return worst;
}

// ---- allocation, freeing, copies, counters ----

TEST_F(WindingTest, AllocationIsZeroFilledAndCounted) {
    Winding* w = AllocWinding(5);
    EXPECT_EQ(w->numpoints, 0);
    // Reads up to the capacity of 5, not up to numpoints, which is still 0: the zero fill must
    // cover the whole allocation.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(w->p[i], vec3_zero);
    }
    Winding* second = AllocWinding(3);
    EXPECT_EQ(winding_counters.active, 2);
    EXPECT_EQ(winding_counters.peak, 2);
    EXPECT_EQ(winding_counters.allocations, 2);
    // The points counter adds up capacities, here 5 + 3 = 8, although neither winding holds a
    // point yet.
    EXPECT_EQ(winding_counters.points, 8);
    FreeWinding(w);
    FreeWinding(second);
    // Allocated after both others are gone, so only one winding is active: peak has to stay at 2
    // while allocations goes on to 3.
    Winding* third = AllocWinding(1);
    FreeWinding(third);
    EXPECT_EQ(winding_counters.peak, 2);
    EXPECT_EQ(winding_counters.allocations, 3);
}

TEST_F(WindingTest, CountersStandStillWithMoreThanOneThread) {
    // No second thread is started. The counters go by the value of thread_count alone, so setting
    // it is enough to stop them.
    thread_count = 4;
    Winding* w = AllocWinding(4);
    FreeWinding(w);
    // (0, 32, 0) lies on the straight edge from (0, 0, 0) to (0, 64, 0), so exactly one of the
    // five points goes. The removal itself must still work while removed_points stays at 0.
    Winding* collinear = MakeWinding({{0, 0, 0}, {0, 32, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}});
    RemoveCollinearPoints(collinear);
    EXPECT_EQ(collinear->numpoints, 4);
    FreeWinding(collinear);
    EXPECT_EQ(winding_counters.allocations, 0);
    EXPECT_EQ(winding_counters.points, 0);
    EXPECT_EQ(winding_counters.removed_points, 0);
    thread_count = 1;
}

// Capacities around the largest pooled block and past it (malloc); the windings are made on one
// thread and freed on another, as the block trees are.
TEST_F(WindingTest, EveryCapacityHoldsItsPointsAndIsFreedOnAnyThread) {
    thread_count = 2;  // the counters would race
    const int capacities[] = {0, 1, 3, 4, 68, 84, 85, 86, 200};
    std::vector<Winding*> windings;
    std::thread maker([&capacities, &windings] {
        for (int capacity : capacities) {
            Winding* w = AllocWinding(capacity);
            for (int i = 0; i < capacity; i++) {
                // Each point carries its winding's capacity and its own index, for example (84, 7,
                // 0), so a value written through one winding into another's storage would be
                // recognised below.
                w->p[i] = {static_cast<float>(capacity), static_cast<float>(i), 0.0f};
            }
            w->numpoints = capacity;
            windings.push_back(w);
        }
    });
    // The join makes the vector and the windings visible to this thread without a lock. All nine
    // windings are filled and alive before the first one is checked, which lets overlapping blocks
    // show up.
    maker.join();
    for (size_t k = 0; k < windings.size(); k++) {
        Winding* w = windings[k];
        // An assertion rather than an expectation, because the loop below uses numpoints as its
        // bound and a damaged count would send it past the points.
        ASSERT_EQ(w->numpoints, capacities[k]);
        for (int i = 0; i < w->numpoints; i++) {
            EXPECT_EQ(w->p[i],
                      (Vec3{static_cast<float>(capacities[k]), static_cast<float>(i), 0.0f}))
                << capacities[k];
        }
        FreeWinding(w);
    }
    thread_count = 1;
}

TEST_F(WindingTest, FreeingAFreedWindingIsFatal) {
    Winding* w = AllocWinding(3);
    // Writes the mark into a live winding instead of freeing it twice, so the test never touches
    // released memory. The count is set back to 0 afterwards, so that the real free is accepted
    // and the active counter returns to 0.
    w->numpoints = WINDING_FREED_MARK;
    EXPECT_FATAL(FreeWinding(w), "FreeWinding: freed a freed winding");
    w->numpoints = 0;
    FreeWinding(w);
}

TEST_F(WindingTest, CopyAndReverseMakeNewWindings) {
    WindingHolder square(SquareWinding(0, 64));
    WindingHolder copy(CopyWinding(square.w));
    EXPECT_NE(copy.w, square.w);
    EXPECT_EQ(WindingPoints(copy.w), WindingPoints(square.w));
    EXPECT_EQ(winding_counters.points, 4 + 4);  // the copy's capacity is its count

    // The square runs (0, 0), (0, 64), (64, 64), (64, 0), so its reverse starts with the last
    // corner. Turning the order round also turns the plane: the normal goes from +z to -z.
    WindingHolder reversed(ReverseWinding(square.w));
    std::vector<Vec3> expected = {{64, 0, 0}, {64, 64, 0}, {0, 64, 0}, {0, 0, 0}};
    EXPECT_EQ(WindingPoints(reversed.w), expected);
    Vec3 normal{};
    float dist = 0;
    WindingPlane(reversed.w, normal, dist);
    EXPECT_EQ(normal, (Vec3{0, 0, -1}));
}

// ---- the base polygon of a plane ----

TEST_F(WindingTest, BaseWindingOfTheFloorPlane) {
    WindingHolder w(BaseWindingForPlane({0, 0, 1}, 0));
    std::vector<Vec3> expected = {
        {8192, 8192, 0}, {8192, -8192, 0}, {-8192, -8192, 0}, {-8192, 8192, 0}};
    EXPECT_EQ(WindingPoints(w.w), expected);
    Vec3 normal{};
    // Starts at 1 so that the expected 0 can only come from WindingPlane having written it.
    float dist = 1;
    WindingPlane(w.w, normal, dist);
    EXPECT_EQ(normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(dist, 0.0f);
}

TEST_F(WindingTest, BaseWindingLiesOnItsPlaneAndFacesAlongTheNormal) {
    struct Case {
        Vec3 normal;
        float dist;
    };
    const float s = 0.70710678f;
    // Covers each axis as the largest component with both signs of normal, ties between two axes,
    // and oblique planes. All normals have unit length, for example 0.48² + 0.6² + 0.64² = 1,
    // because the distances and the centre below are only true for unit normals.
    const Case cases[] = {
        {{1, 0, 0}, 64},   {{-1, 0, 0}, -64},       {{0, 1, 0}, 100},
        {{0, -1, 0}, 3},   {{0, 0, -1}, 512},       {{s, s, 0}, 10},
        {{0, s, -s}, -90}, {{0.6f, 0, 0.8f}, 1000}, {{0.48f, 0.6f, 0.64f}, 37.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.normal));
        WindingHolder w(BaseWindingForPlane(c.normal, c.dist));
        ASSERT_EQ(w->numpoints, 4);
        // Corners lie some 8192 units out, where neighbouring floats are about 0.001 apart, so the
        // tolerance allows for roughly ten such steps.
        EXPECT_LT(MaxDistanceFromPlane(w.w, c.normal, c.dist), 0.01f);
        Vec3 normal{};
        float dist = 0;
        WindingPlane(w.w, normal, dist);
        EXPECT_TRUE(Vec3NearlyEqual(normal, c.normal));
        EXPECT_NEAR(dist, c.dist, 0.01);
        Vec3 center{};
        WindingCenter(w.w, center);
        Vec3 expected_center{};
        // The polygon is centred on the plane's point nearest the origin, normal times dist: (0.6,
        // 0, 0.8) at 1000 gives (600, 0, 800).
        Vec3Scale(c.normal, c.dist, expected_center);
        EXPECT_TRUE(Vec3NearlyEqual(center, expected_center));
        // The sides are 2 * 8192 = 16384 long. The tolerance is relative, one part in 100000, as a
        // float area of this size cannot be held to a small absolute error.
        EXPECT_NEAR(WindingArea(w.w), 16384.0 * 16384.0, 16384.0 * 16384.0 * 1e-5);
    }
}

TEST_F(WindingTest, BaseWindingMajorAxisTiesGoToTheEarlierAxis) {
    // |x| = |z|: x wins, so "up" starts from +z and the first corner lies above the plane's
    // centre; had z won, "up" would start from +x and the first corner would lie below.
    const float s = 0.70710678f;
    WindingHolder w(BaseWindingForPlane({s, 0, s}, 0));
    // Laid into the plane, +z becomes the direction (-0.707, 0, 0.707). Going 8192 along it gives
    // about -5793 in x and 5793 in z, and the other edge direction runs along y and changes
    // neither. The limits of 5000 leave room for rounding but not for the other choice of axis.
    EXPECT_GT(w->p[0].z, 5000.0f);
    EXPECT_LT(w->p[0].x, -5000.0f);
}

TEST_F(WindingTest, BaseWindingWithoutANumberIsFatal) {
    // Comparisons with NaN are false, so no component can win the search for the largest one.
    float nan = std::nanf("");
    EXPECT_FATAL(BaseWindingForPlane({nan, nan, nan}, 0), "BaseWindingForPlane: no axis found");
}

// ---- clipping ----

TEST_F(WindingTest, WindingOnThePlaneGoesToTheBack) {
    // Raised to z = 0.05, which is within the epsilon of 0.1, so all four corners count as on the
    // plane z = 0.
    WindingHolder square(SquareWinding(-64, 64, 0.05f));
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(square.w, {0, 0, 1}, 0, 0.1f, &front, &back);
    EXPECT_EQ(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, square.w);
    EXPECT_EQ(WindingPoints(back), WindingPoints(square.w));
    FreeWinding(back);

    // Clips a copy, since the in-place clip frees a winding that has no front part and the holder
    // still owns the square. The pointer comes back null, so nothing is left to free here.
    Winding* in_place = CopyWinding(square.w);
    ClipWindingInPlace(&in_place, {0, 0, 1}, 0, 0.1f);
    EXPECT_EQ(in_place, nullptr);
}

TEST_F(WindingTest, WindingTouchingThePlaneFromTheFrontStaysWhole) {
    // One edge on the plane x = 0, the rest in front of it.
    WindingHolder square(SquareWinding(0, 64));
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(square.w, {1, 0, 0}, 0, 0.1f, &front, &back);
    EXPECT_EQ(back, nullptr);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(WindingPoints(front), WindingPoints(square.w));
    FreeWinding(front);

    // Aliases the holder's winding without a copy. That works only because a winding wholly in
    // front is handed back untouched; if it were freed or replaced, the holder would be left with
    // a stale pointer.
    Winding* in_place = square.w;
    ClipWindingInPlace(&in_place, {1, 0, 0}, 0, 0.1f);
    EXPECT_EQ(in_place, square.w);
    EXPECT_EQ(winding_counters.allocations, 2);  // the square and the ClipWinding copy only
}

TEST_F(WindingTest, WindingTouchingThePlaneFromBehindGoesToTheBack) {
    // The mirror image of the test above: two corners at x = 0 count as on the plane and the other
    // two lie at -64, so the points on the plane do not bring a front part into being.
    WindingHolder square(SquareWinding(-64, 0));
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(square.w, {1, 0, 0}, 0, 0.1f, &front, &back);
    EXPECT_EQ(front, nullptr);
    ASSERT_NE(back, nullptr);
    FreeWinding(back);
}

TEST_F(WindingTest, AxialSplitPointsTakeThePlaneDistanceExactly) {
    struct Case {
        Vec3 normal;
        float dist;
        int axis;
        float coordinate;
    };
    // Distances where p1 + t (p2 - p1) would not land exactly on the plane.
    const Case cases[] = {
        {{1, 0, 0}, 0.3f, 0, 0.3f},
        {{-1, 0, 0}, -0.3f, 0, 0.3f},
        {{0, 1, 0}, -17.7f, 1, -17.7f},
        {{0, -1, 0}, 33.3f, 1, -33.3f},
    };
    // Each plane above leaves one corner on one side and two on the other, so exactly two edges
    // are cut.
    const Vec3 triangle[] = {{-63.1f, -51.7f, 3.3f}, {47.9f, 61.3f, 3.3f}, {59.3f, -49.1f, 3.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.normal));
        WindingHolder w(MakeWinding({triangle[0], triangle[1], triangle[2]}));
        Winding* front = nullptr;
        Winding* back = nullptr;
        ClipWinding(w.w, c.normal, c.dist, 0.1f, &front, &back);
        ASSERT_NE(front, nullptr);
        ASSERT_NE(back, nullptr);
        int on_plane = 0;
        for (const Winding* half : {front, back}) {
            for (int i = 0; i < half->numpoints; i++) {
                // A point that is not among the input corners must be a split point. Its
                // coordinate along the axis is compared exactly, without a tolerance.
                if (!HoldsPoint(w.w, half->p[i])) {
                    EXPECT_EQ(half->p[i][c.axis], c.coordinate);
                    on_plane++;
                }
            }
        }
        EXPECT_EQ(on_plane, 4);  // two split points, each in both halves
        FreeWinding(front);
        FreeWinding(back);
    }
}

TEST_F(WindingTest, CrossingClipMakesTwoConvexHalves) {
    WindingHolder square(SquareWinding(-64, 64));
    // A unit normal along no axis, so split points are interpolated in both x and y. The corner
    // distances are -89.6, 12.8, 89.6 and -12.8, which puts two corners on each side of 10.
    Vec3 normal{0.6f, 0.8f, 0};
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(square.w, normal, 10, 0.1f, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(WindingPlaneSide(front, normal, 10), SIDE_FRONT);
    EXPECT_EQ(WindingPlaneSide(back, normal, 10), SIDE_BACK);
    // The parts have to add up to the whole 128 by 128 square, so neither a gap nor an overlap
    // along the cut can pass.
    EXPECT_NEAR(WindingArea(front) + WindingArea(back), 128.0 * 128.0, 0.1);
    CheckWinding(front);
    CheckWinding(back);
    // The front part keeps the input's orientation.
    Vec3 front_normal{};
    float front_dist = 0;
    WindingPlane(front, front_normal, front_dist);
    EXPECT_TRUE(Vec3NearlyEqual(front_normal, {0, 0, 1}));
    FreeWinding(front);
    FreeWinding(back);
}

TEST_F(WindingTest, PointsOnThePlaneGoToBothHalvesWithoutSplitPoints) {
    // The diagonal x = y passes through two corners of the square.
    WindingHolder square(SquareWinding(-64, 64));
    const float s = 0.70710678f;
    Winding* front = nullptr;
    Winding* back = nullptr;
    // The signed distance is s * (x - y): 0 for (-64, -64) and (64, 64), about 90.5 for (64, -64)
    // and -90.5 for (-64, 64). Both halves are triangles that keep the ring order of the square
    // and take the two shared corners over unchanged.
    ClipWinding(square.w, {s, -s, 0}, 0, 0.1f, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    std::vector<Vec3> expected_front = {{-64, -64, 0}, {64, 64, 0}, {64, -64, 0}};
    std::vector<Vec3> expected_back = {{-64, -64, 0}, {-64, 64, 0}, {64, 64, 0}};
    EXPECT_EQ(WindingPoints(front), expected_front);
    EXPECT_EQ(WindingPoints(back), expected_back);
    FreeWinding(front);
    FreeWinding(back);
}

TEST_F(WindingTest, EpsilonDecidesWhatIsOnThePlane) {
    // Corners at x = 0.05 count as on the plane x = 0 with epsilon 0.1, not with 0.01.
    WindingHolder w(MakeWinding({{0.05f, 0, 0}, {0.05f, 64, 0}, {64, 64, 0}, {-64, 0, 0}}));
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(w.w, {1, 0, 0}, 0, 0.1f, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    // Both halves hold the two corners on the plane; one split point on the crossing edge.
    EXPECT_EQ(front->numpoints, 4);
    EXPECT_EQ(back->numpoints, 4);
    FreeWinding(front);
    FreeWinding(back);
    // The old halves are freed just above, because this call overwrites both pointers. Now (-64,
    // 0) is the only corner behind and both edges that meet there cross the plane.
    ClipWinding(w.w, {1, 0, 0}, 0, 0.01f, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(front->numpoints, 5);  // three corners in front and two split points
    EXPECT_EQ(back->numpoints, 3);
    FreeWinding(front);
    FreeWinding(back);
}

TEST_F(WindingTest, InPlaceClipKeepsTheSameFrontAsTheTwoSidedClip) {
    WindingHolder square(SquareWinding(-64, 64));
    // The plane passes between the corners, two on each side, so both functions have to compute
    // split points. These are compared exactly, which means the two clips must use the same
    // arithmetic.
    const Vec3 normal{0.28f, -0.96f, 0};
    Winding* front = nullptr;
    Winding* back = nullptr;
    ClipWinding(square.w, normal, -5.5f, 0.1f, &front, &back);
    Winding* in_place = CopyWinding(square.w);
    ClipWindingInPlace(&in_place, normal, -5.5f, 0.1f);
    ASSERT_NE(in_place, nullptr);
    EXPECT_EQ(WindingPoints(in_place), WindingPoints(front));
    FreeWinding(in_place);
    FreeWinding(front);
    FreeWinding(back);
}

TEST_F(WindingTest, ClipWindingFrontTakesOverItsInput) {
    Winding* square = SquareWinding(-64, 64);
    Winding* front = ClipWindingFront(square, {1, 0, 0}, 0);
    ASSERT_NE(front, nullptr);
    // The input is used up by the call: one active winding means that the square was freed or
    // reused for the result.
    EXPECT_EQ(winding_counters.active, 1);
    std::vector<Vec3> expected = {{0, 64, 0}, {64, 64, 0}, {64, -64, 0}, {0, -64, 0}};
    EXPECT_EQ(WindingPoints(front), expected);
    // All of the part lies behind x = 100, so it is freed and null comes back. That is why no
    // FreeWinding follows.
    EXPECT_EQ(ClipWindingFront(front, {1, 0, 0}, 100), nullptr);
}

TEST_F(WindingTest, ClipOutputsBeyondTheirLimitsAreFatal) {
    // A zigzag ring alternating between the sides: every edge makes a split point, so each half
    // would get 5 points plus 10 split points, more than the 10 + 4 allocated.
    std::vector<Vec3> zigzag;
    // An even number of points makes the closing edge, from x = 10 back to x = -10, cross the
    // plane as well, which gives ten crossings for ten points.
    for (int i = 0; i < 10; i++) {
        zigzag.push_back({i % 2 ? 10.0f : -10.0f, static_cast<float>(i * 10), 0.0f});
    }
    WindingHolder ring(MakeWinding(zigzag));
    Winding* front = nullptr;
    Winding* back = nullptr;
    EXPECT_FATAL(ClipWinding(ring.w, {1, 0, 0}, 0, 0.1f, &front, &back),
                 "ClipWinding: points exceeded estimate");
    EXPECT_FATAL(ClipWindingInPlace(&ring.w, {1, 0, 0}, 0, 0.1f),
                 "ClipWinding: points exceeded estimate");

    // Cutting one corner off a 64-gon leaves 63 corners and 2 split points in front.
    WindingHolder polygon(MakeWinding(RegularPolygon(64, 1000)));
    EXPECT_FATAL(ClipWinding(polygon.w, {-1, 0, 0}, -999, 0.1f, &front, &back),
                 "ClipWinding: MAX_POINTS_ON_WINDING");
    EXPECT_FATAL(ClipWindingInPlace(&polygon.w, {-1, 0, 0}, -999, 0.1f),
                 "ClipWinding: MAX_POINTS_ON_WINDING");
    // Cutting it in half is fine: the 31 corners above y = 0.5 and two split points in front,
    // the other 33 corners and the split points behind.
    ClipWinding(polygon.w, {0, 1, 0}, 0.5f, 0.1f, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(front->numpoints, 33);
    EXPECT_EQ(back->numpoints, 35);
    FreeWinding(front);
    FreeWinding(back);
}

TEST_F(WindingTest, ClipInputBeyondTheLimitIsRefused) {
    // With radius 1000 the whole polygon lies behind x = 5000 and no edge is cut. The refusal
    // therefore concerns the size of the input and not that of a result.
    WindingHolder polygon(MakeWinding(RegularPolygon(MAX_POINTS_ON_WINDING + 1, 1000)));
    Winding* front = nullptr;
    Winding* back = nullptr;
    EXPECT_FATAL(ClipWinding(polygon.w, {1, 0, 0}, 5000, 0.1f, &front, &back),
                 "ClipWinding: MAX_POINTS_ON_WINDING");
    EXPECT_FATAL(ClipWindingInPlace(&polygon.w, {1, 0, 0}, 5000, 0.1f),
                 "ClipWinding: MAX_POINTS_ON_WINDING");
}

// ---- measurement ----

TEST_F(WindingTest, AreaBoundsAndCenter) {
    WindingHolder square(SquareWinding(-16, 48, 7));
    EXPECT_EQ(WindingArea(square.w), 4096.0f);
    Vec3 mins{};
    Vec3 maxs{};
    WindingBounds(square.w, mins, maxs);
    EXPECT_EQ(mins, (Vec3{-16, -16, 7}));
    EXPECT_EQ(maxs, (Vec3{48, 48, 7}));
    Vec3 center{};
    WindingCenter(square.w, center);
    EXPECT_EQ(center, (Vec3{16, 16, 7}));

    WindingHolder triangle(MakeWinding({{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}));
    EXPECT_EQ(WindingArea(triangle.w), 50.0f);
    // Two points span no triangle, so the area is 0 and not an error.
    WindingHolder segment(MakeWinding({{0, 0, 0}, {100, 0, 0}}));
    EXPECT_EQ(WindingArea(segment.w), 0.0f);
}

TEST_F(WindingTest, EmptyWindingMeasures) {
    WindingHolder empty(AllocWinding(0));
    Vec3 mins{};
    Vec3 maxs{};
    WindingBounds(empty.w, mins, maxs);
    // Without points the bounds stay inside out, mins above maxs, so a caller has to test for an
    // empty winding before using them as a box.
    EXPECT_EQ(mins, (Vec3{99999, 99999, 99999}));
    EXPECT_EQ(maxs, (Vec3{-99999, -99999, -99999}));
    // Starts at (1, 1, 1) to prove that the centre of an empty winding is written as zero and not
    // left alone.
    Vec3 center{1, 1, 1};
    WindingCenter(empty.w, center);
    EXPECT_EQ(center, vec3_zero);
    EXPECT_EQ(WindingArea(empty.w), 0.0f);
    EXPECT_EQ(WindingPlaneSide(empty.w, {1, 0, 0}, 0), SIDE_ON);
}

// ---- consistency check ----

TEST_F(WindingTest, CheckWindingNamesTheFirstFault) {
    struct Case {
        const char* what;
        std::vector<Vec3> points;
        const char* message;
    };
    // The messages also pin the order of the checks: two points have no area either, yet the count
    // is what gets named. The repeated point lies 0.05 from its neighbour, and (32, 48) lies
    // inside the triangle of the other three corners. Exactly 8192 is still in range, and a
    // counterclockwise ring passes because its plane simply faces -z.
    const Case cases[] = {
        {"two points", {{0, 0, 0}, {64, 0, 0}}, "CheckWinding: 2 points"},
        {"tiny", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, "CheckWinding: 0.500000 area"},
        {"out of range",
         {{8000, 0, 0}, {8000, 64, 0}, {8200, 64, 0}, {8200, 0, 0}},
         "CheckFace: BUGUS_RANGE: 8200.000000"},
        {"off plane",
         {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 5}},
         "CheckWinding: point off plane"},
        {"repeated point",
         {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}, {64, 0.05f, 0}},
         "CheckWinding: degenerate edge"},
        {"notched", {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {32, 48, 0}}, "CheckWinding: non-convex"},
        {"valid square", {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}}, "<no fatal error>"},
        {"valid at the range limit",
         {{-8192, -8192, 8192}, {-8192, 8192, 8192}, {8192, 8192, 8192}, {8192, -8192, 8192}},
         "<no fatal error>"},
        {"counterclockwise square",
         {{64, 0, 0}, {64, 64, 0}, {0, 64, 0}, {0, 0, 0}},
         "<no fatal error>"},
    };
    for (const Case& c : cases) {
        WindingHolder w(MakeWinding(c.points));
        EXPECT_EQ(FATAL_MESSAGE_OF(CheckWinding(w.w)), c.message) << c.what;
    }
}

TEST_F(WindingTest, CheckWindingAcceptsClippedBaseWindings) {
    // The four clips limit x and y to -1000 .. 1000. On this plane z is then at most (100 + 480 +
    // 600) / 0.64 = 1843.75, well inside the range CheckWinding accepts.
    Winding* w = BaseWindingForPlane({0.48f, 0.6f, 0.64f}, 100);
    ClipWindingInPlace(&w, {1, 0, 0}, -1000, 0.1f);
    ClipWindingInPlace(&w, {-1, 0, 0}, -1000, 0.1f);
    ClipWindingInPlace(&w, {0, 1, 0}, -1000, 0.1f);
    ClipWindingInPlace(&w, {0, -1, 0}, -1000, 0.1f);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(FATAL_MESSAGE_OF(CheckWinding(w)), "<no fatal error>");
    FreeWinding(w);
}

// ---- classification ----

TEST_F(WindingTest, WindingPlaneSideClassifiesTheWhole) {
    struct Case {
        float dist;
        int expected;
    };
    // The square spans x from 0 to 64; the plane is x = dist.
    const Case cases[] = {
        {-10, SIDE_FRONT}, {70, SIDE_BACK}, {32, SIDE_CROSS},
        {0, SIDE_FRONT},   {64, SIDE_BACK}, {-0.05f, SIDE_FRONT},
    };
    WindingHolder square(SquareWinding(0, 64));
    for (const Case& c : cases) {
        EXPECT_EQ(WindingPlaneSide(square.w, {1, 0, 0}, c.dist), c.expected) << c.dist;
    }
    WindingHolder flat(SquareWinding(0, 64, 0.05f));
    EXPECT_EQ(WindingPlaneSide(flat.w, {0, 0, 1}, 0), SIDE_ON);
}

TEST_F(WindingTest, WindingPlaneSideComparesInDouble) {
    // The float 0.1 is a little above the double 0.1, so a point at x = 0.1f is in front.
    WindingHolder w(MakeWinding({{0.1f, 0, 0}, {0.1f, 64, 0}, {0, 64, 0}}));
    EXPECT_EQ(WindingPlaneSide(w.w, {1, 0, 0}, 0), SIDE_FRONT);
}

// ---- collinear points ----

TEST_F(WindingTest, RemoveCollinearPointsKeepsTheCornersInOrder) {
    // Starts and ends on edge midpoints, so the first and last decisions need the original
    // neighbours across the end of the ring.
    WindingHolder w(MakeWinding({{0, 32, 0},
                                 {0, 64, 0},
                                 {32, 64, 0},
                                 {64, 64, 0},
                                 {64, 32, 0},
                                 {64, 0, 0},
                                 {32, 0, 0},
                                 {0, 0, 0},
                                 {0, 16, 0}}));
    RemoveCollinearPoints(w.w);
    std::vector<Vec3> expected = {{0, 64, 0}, {64, 64, 0}, {64, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(WindingPoints(w.w), expected);
    // Nine points go in and four corners stay. The five removed are (0, 32), (32, 64), (64, 32),
    // (32, 0) and (0, 16).
    EXPECT_EQ(winding_counters.removed_points, 5);
}

TEST_F(WindingTest, RemoveCollinearPointsDropsOnlyBendsBelowTheThreshold) {
    struct Case {
        float bend;  // sideways step of the edge after the point (0, 64)
        int kept;
    };
    // The edge before the point runs straight along y, so the cosine is 64 / sqrt(bend² + 64²): 64
    // / 64.031 for a bend of 2 and 64 / 64.125 for 4. The threshold lies between the two.
    const Case cases[] = {
        {2, 4},  // cosine 0.99951: still a straight line
        {4, 5},  // cosine 0.99805: a corner
    };
    for (const Case& c : cases) {
        // Each case compares removed_points from zero. The holder of the previous round has
        // already freed its winding, so the reset cannot unbalance the active counter.
        ResetWindingCounters();
        WindingHolder w(
            MakeWinding({{0, 0, 0}, {0, 64, 0}, {c.bend, 128, 0}, {64, 128, 0}, {64, 0, 0}}));
        RemoveCollinearPoints(w.w);
        EXPECT_EQ(w->numpoints, c.kept) << c.bend;
        EXPECT_EQ(HoldsPoint(w.w, {0, 64, 0}), c.kept == 5) << c.bend;
        EXPECT_EQ(winding_counters.removed_points, 5 - c.kept) << c.bend;
    }
}

// ---- printing ----

TEST_F(WindingTest, PrintWindingWritesOneLinePerPoint) {
    // The values probe the format: -2.25 is an exact tie and prints as -2.2, 0.04 rounds to 0.0,
    // and -1234.5 is wider than its column and pushes the line out instead of being cut.
    WindingHolder w(MakeWinding({{1, -2.25f, 300}, {-1234.5f, 0, 0.04f}}));
    StdoutCapture capture;
    capture.Start();
    PrintWinding(w.w);
    EXPECT_EQ(capture.Finish(), "(  1.0,  -2.2, 300.0)\n(-1234.5,   0.0,   0.0)\n");
}

}  // namespace
