// Vector math: the precision rule, the rounding and tolerance edges, and the bounds helpers.
#include "common/mathlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/geometry_fixtures.h"

namespace {

TEST(Vec3Normalize, ScalesToUnitLengthAndReturnsTheLength) {
    struct Case {
        Vec3 in;
        Vec3 expected;
        float length;
    };
    const Case cases[] = {
        {{3, 0, 4}, {0.6f, 0, 0.8f}, 5.0f},
        {{0, -2, 0}, {0, -1, 0}, 2.0f},
        {{0, 0, 0}, {0, 0, 0}, 0.0f},
        {{1e-30f, 0, 0}, {1, 0, 0}, 1e-30f},  // squares underflow float but not double
    };
    for (const Case& c : cases) {
        // The 7s must be overwritten even for the zero vector, whose row expects zeros;
        // Vec3NormalizeMax below keeps its output in that case.
        Vec3 out{7, 7, 7};
        float length = Vec3Normalize(c.in, out);
        EXPECT_FLOAT_EQ(length, c.length) << testing::PrintToString(c.in);
        EXPECT_FLOAT_EQ(out.x, c.expected.x) << testing::PrintToString(c.in);
        EXPECT_FLOAT_EQ(out.y, c.expected.y) << testing::PrintToString(c.in);
        EXPECT_FLOAT_EQ(out.z, c.expected.z) << testing::PrintToString(c.in);
    }
}

// Input and output are the same object, so the length has to be taken from 3, 0, 4 before a
// component is replaced by its scaled value.
TEST(Vec3Normalize, WorksInPlace) {
    Vec3 v{3, 0, 4};
    EXPECT_EQ(Vec3Normalize(v, v), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
}

TEST(Vec3NormalizeMax, DividesByTheLargestComponent) {
    Vec3 out{};
    EXPECT_EQ(Vec3NormalizeMax({2, 4, 4}, out), 4.0f);
    EXPECT_EQ(out, (Vec3{0.5f, 1, 1}));
    // The largest component, not the largest magnitude.
    EXPECT_EQ(Vec3NormalizeMax({-8, -2, -4}, out), -2.0f);
    // Dividing by the negative maximum flips the signs: -8 / -2 = 4, -2 / -2 = 1, -4 / -2 = 2.
    EXPECT_EQ(out, (Vec3{4, 1, 2}));
}

TEST(Vec3NormalizeMax, ZeroMaximumLeavesTheOutputUntouched) {
    Vec3 out{7, 8, 9};
    EXPECT_EQ(Vec3NormalizeMax({0, 0, 0}, out), 0.0f);
    EXPECT_EQ(out, (Vec3{7, 8, 9}));
    // The maximum is 0 although the vector is not zero, so there is nothing to divide by; the
    // returned 0 tells the caller that out was not written.
    EXPECT_EQ(Vec3NormalizeMax({-1, 0, -3}, out), 0.0f);
    EXPECT_EQ(out, (Vec3{7, 8, 9}));
}

TEST(Vec3NearlyEqual, ToleranceIsOneThousandthPerAxisInDouble) {
    struct Case {
        Vec3 b;
        int expected;
    };
    const Case cases[] = {
        {{0.0005f, 0, 0}, 1},
        {{0.002f, 0, 0}, 0},
        // The float nearest 0.001 lies just above the double 0.001.
        {{0.001f, 0, 0}, 0},
        {{0, 0.001f, 0}, 0},
        {{0, 0, -0.001f}, 0},
        {{0.00099999f, -0.00099999f, 0.00099999f}, 1},
        {{0, 0, 0}, 1},
    };
    // The 0.00099999 row passes with three axes off at once, a distance of about 0.0017, so the
    // tolerance applies per axis and not to the distance. Swapping the arguments checks that the
    // sign of the difference plays no part.
    for (const Case& c : cases) {
        EXPECT_EQ(Vec3NearlyEqual({0, 0, 0}, c.b), c.expected) << testing::PrintToString(c.b);
        EXPECT_EQ(Vec3NearlyEqual(c.b, {0, 0, 0}), c.expected) << testing::PrintToString(c.b);
    }
}

TEST(RoundToNearest, HalvesRoundUpInDouble) {
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {
        {1.5f, 2.0f},
        {-1.5f, -1.0f},
        {-2.5f, -2.0f},
        {2.5f, 3.0f},
        {-0.4f, 0.0f},
        {0.0f, 0.0f},
        // In float, 0.49999997 + 0.5 rounds up to 1; in double it stays below 1.
        {0.49999997f, 0.0f},
        {16777215.0f, 16777215.0f},
    };
    // The results match floor(x + 0.5): -2.5 gives floor(-2.0) = -2, while 2.5 gives floor(3.0) =
    // 3. Near 16777215 floats are 1 apart, so adding 0.5 in float would give 16777216.
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToNearest(c.x), c.expected) << c.x;
    }
}

TEST(Vec3Dot, ProductsAndSumAreWiderThanFloat) {
    // 4097² needs 25 bits; a float product would lose the 1 that survives here.
    EXPECT_EQ(Vec3Dot({4097, 0, 1}, {4097, 0, -16785408}), 1.0f);
    // The sum is grouped (y + x) + z: here the x term is absorbed before z cancels y.
    const float big = 1152921504606846976.0f;  // 2^60
    // In double 2^60 + 1 rounds back to 2^60, and adding -2^60 leaves 0; summing y and z first
    // would leave 1.
    EXPECT_EQ(Vec3Dot({1, 1, 1}, {1, big, -big}), 0.0f);
}

TEST(Vec3Length, StaysInDouble) {
    // The exact comparison would fail if the length were rounded to float on the way.
    EXPECT_EQ(Vec3Length({1, 1, 0}), std::sqrt(2.0));
    EXPECT_EQ(Vec3Length({0, 0, 0}), 0.0);
}

TEST(Vec3Cross, FollowsTheRightHandRuleAndAllowsAliasing) {
    Vec3 out{};
    Vec3Cross({1, 0, 0}, {0, 1, 0}, out);
    EXPECT_EQ(out, (Vec3{0, 0, 1}));
    Vec3Cross({0, 0, 1}, {1, 0, 0}, out);
    EXPECT_EQ(out, (Vec3{0, 1, 0}));
    Vec3Cross({1, 2, 3}, {4, 5, 6}, out);
    EXPECT_EQ(out, (Vec3{-3, 6, -3}));
    Vec3 a{1, 2, 3};
    // Storing x = -3 into a too early would make y = 3*4 - (-3)*6 = 30 instead of 3*4 - 1*6 = 6.
    Vec3Cross(a, {4, 5, 6}, a);
    EXPECT_EQ(a, (Vec3{-3, 6, -3}));
}

TEST(Vec3MulAdd, ScaleIsAppliedInDouble) {
    Vec3 out{};
    Vec3MulAdd({1, 2, 3}, -2.0, {1, 1, 1}, out);
    EXPECT_EQ(out, (Vec3{-1, 0, 1}));
    // The scale 1 + 2^-40 is not a float; a float scale would cancel to 0 here.
    Vec3MulAdd({-16777216.0f, 0, 0}, 1.0 + std::ldexp(1.0, -40), {16777216.0f, 0, 0}, out);
    // What remains is 2^24 * 2^-40 = 2^-16.
    EXPECT_EQ(out.x, std::ldexp(1.0f, -16));
}

TEST(Bounds, FirstPointSetsBothCorners) {
    Vec3 mins{};
    Vec3 maxs{};
    // Cleared bounds are inside out, mins above maxs, so the first point within the 99999 range
    // replaces both corners.
    ClearBounds(mins, maxs);
    EXPECT_EQ(mins, (Vec3{99999, 99999, 99999}));
    EXPECT_EQ(maxs, (Vec3{-99999, -99999, -99999}));
    AddPointToBounds({1, -2, 3}, mins, maxs);
    EXPECT_EQ(mins, (Vec3{1, -2, 3}));
    EXPECT_EQ(maxs, (Vec3{1, -2, 3}));
    // Corners move per axis: this point lowers mins.x and raises maxs.y, and the next one raises
    // maxs.z alone.
    AddPointToBounds({-5, 4, 3}, mins, maxs);
    AddPointToBounds({0, 0, 10}, mins, maxs);
    EXPECT_EQ(mins, (Vec3{-5, -2, 3}));
    EXPECT_EQ(maxs, (Vec3{1, 4, 10}));
}

TEST(Vec3Negate, ChangesEverySign) {
    Vec3 v{1, -2, 0};
    Vec3Negate(v);
    EXPECT_EQ(v, (Vec3{-1, 2, 0}));
    // -0.0 compares equal to 0, so the line above cannot tell a flipped zero from an untouched
    // one; the sign bit can.
    EXPECT_TRUE(std::signbit(v.z));
}

TEST(Vec3Index, AxisNumbersNameTheComponents) {
    Vec3 v{1, 2, 3};
    v[2] = 9;
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v.z, 9.0f);
}

}  // namespace
