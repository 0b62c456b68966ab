// The plane table: pairs and the axial swap, snapping, the tolerant lookup over the distance
// buckets, planes from points, the limits, and lookups from many threads.
#include "geometry/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

class PlaneTableTest : public testing::Test {
protected:
    void SetUp() override { ResetPlaneTable(); }
    void TearDown() override { ResetPlaneTable(); }
};

// Every structural rule of the table: pairs of opposites with one type, the axial even member
// facing the positive axis, and every entry in exactly the bucket of its distance.
void ExpectTableConsistent() {
    ASSERT_EQ(numplanes % 2, 0);
    for (int k = 0; k < numplanes; k += 2) {
        const Plane& even = planes[k];
        const Plane& odd = planes[k + 1];
        Vec3 negated = even.normal;
        Vec3Negate(negated);
        EXPECT_EQ(odd.normal, negated) << k;
        EXPECT_EQ(odd.dist, -even.dist) << k;
        EXPECT_EQ(odd.type, even.type) << k;
        EXPECT_EQ(even.type, ClassifyPlaneNormal(even.normal)) << k;
        if (even.type < PLANE_NEAR_X) {
            EXPECT_GE(even.normal[even.type], 0.0f) << k;
        }
    }
    std::vector<int> seen(numplanes, 0);
    int chained = 0;
    for (int bucket = 0; bucket < PLANE_HASHES; bucket++) {
        for (const Plane* p = plane_table.buckets[bucket]; p; p = p->hash_chain) {
            int index = static_cast<int>(p - planes);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, numplanes);
            EXPECT_EQ(PlaneHashBucket(p->dist), bucket) << index;
            seen[index]++;
            chained++;
            ASSERT_LE(chained, numplanes) << "a chain loops";
        }
    }
    for (int k = 0; k < numplanes; k++) {
        EXPECT_EQ(seen[k], 1) << k;
    }
}

// ---- pairs ----

TEST_F(PlaneTableTest, AxialPairKeepsThePositiveNormalEven) {
    EXPECT_EQ(FindFloatPlane({-1, 0, 0}, -64), 1);
    ASSERT_EQ(numplanes, 2);
    EXPECT_EQ(planes[0].normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(planes[0].dist, 64.0f);
    EXPECT_EQ(planes[1].normal, (Vec3{-1, 0, 0}));
    EXPECT_EQ(planes[1].dist, -64.0f);
    EXPECT_EQ(planes[0].type, PLANE_X);
    EXPECT_EQ(FindFloatPlane({1, 0, 0}, 64), 0);
    EXPECT_EQ(numplanes, 2);
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, NonAxialPlaneIsAlwaysTheEvenMember) {
    const Vec3 normals[] = {{-0.6f, -0.8f, 0}, {0.6f, -0.8f, 0}, {0, -0.28f, -0.96f}};
    for (const Vec3& normal : normals) {
        int n = numplanes;
        EXPECT_EQ(FindFloatPlane(normal, -12.5f), n) << testing::PrintToString(normal);
        EXPECT_EQ(planes[n].normal, normal);
        EXPECT_EQ(planes[n].dist, -12.5f);
        Vec3 opposite = normal;
        Vec3Negate(opposite);
        EXPECT_EQ(FindFloatPlane(opposite, 12.5f), n + 1);
    }
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, ClassifyPlaneNormal) {
    struct Case {
        Vec3 normal;
        int type;
    };
    const float s = 0.70710678f;
    const Case cases[] = {
        {{1, 0, 0}, PLANE_X},
        {{-1, 0, 0}, PLANE_X},
        {{0, -1, 0}, PLANE_Y},
        {{0, 0, 1}, PLANE_Z},
        {{0.8f, 0.6f, 0}, PLANE_NEAR_X},
        {{0.6f, -0.8f, 0}, PLANE_NEAR_Y},
        {{0.48f, 0.6f, -0.64f}, PLANE_NEAR_Z},
        {{s, s, 0}, PLANE_NEAR_X},
        {{0, -s, s}, PLANE_NEAR_Y},
        {{-s, 0, s}, PLANE_NEAR_X},
        // The exact ±1 tests come before the magnitudes.
        {{0.5f, 1, 0}, PLANE_Y},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyPlaneNormal(c.normal), c.type) << testing::PrintToString(c.normal);
    }
}

// ---- snapping ----

TEST_F(PlaneTableTest, SnapPlane) {
    struct Case {
        Vec3 normal;
        float dist;
        Vec3 snapped_normal;
        float snapped_dist;
    };
    const Case cases[] = {
        {{0.999995f, 0.003f, 0}, 10, {1, 0, 0}, 10},
        {{0.003f, -0.999995f, 0}, 10, {0, -1, 0}, 10},
        {{0, 0.003f, 0.999995f}, 10, {0, 0, 1}, 10},
        {{0.99998f, 0.0063f, 0}, 10, {0.99998f, 0.0063f, 0}, 10},
        // Only the first axis that qualifies is used.
        {{1, -1, 0}, 0, {1, 0, 0}, 0},
        {{0.6f, 0.8f, 0}, 63.995f, {0.6f, 0.8f, 0}, 64},
        {{0.6f, 0.8f, 0}, 63.98f, {0.6f, 0.8f, 0}, 63.98f},
        {{0.6f, 0.8f, 0}, -63.995f, {0.6f, 0.8f, 0}, -64},
        {{0.6f, 0.8f, 0}, 0.004f, {0.6f, 0.8f, 0}, 0},
        {{0.6f, 0.8f, 0}, 10.5f, {0.6f, 0.8f, 0}, 10.5f},
    };
    for (const Case& c : cases) {
        Vec3 normal = c.normal;
        float dist = c.dist;
        SnapPlane(normal, dist);
        EXPECT_EQ(normal, c.snapped_normal) << testing::PrintToString(c.normal) << " " << c.dist;
        EXPECT_EQ(dist, c.snapped_dist) << testing::PrintToString(c.normal) << " " << c.dist;
    }
}

TEST_F(PlaneTableTest, LookupSnapsBeforeSearchingAndStoring) {
    int k = FindFloatPlane({0.999995f, 0.003f, 0}, 63.995f);
    EXPECT_EQ(planes[k].normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(planes[k].dist, 64.0f);
    EXPECT_EQ(planes[k].type, PLANE_X);
    EXPECT_EQ(FindFloatPlane({1, 0, 0}, 64), k);
    EXPECT_EQ(numplanes, 2);
}

// ---- tolerant search ----

TEST_F(PlaneTableTest, LookupFindsPlanesWithinTheTolerances) {
    const Vec3 normal{0.6f, 0.8f, 0};
    int k = FindFloatPlane(normal, 10.5f);
    struct Case {
        Vec3 normal;
        float dist;
        bool found;
    };
    const Case cases[] = {
        {normal, 10.509f, true},
        {normal, 10.491f, true},
        {{0.600005f, 0.799995f, 0}, 10.5f, true},
        {normal, 10.52f, false},
        {{0.60002f, 0.8f, 0}, 10.5f, false},
    };
    for (const Case& c : cases) {
        int before = numplanes;
        int found = FindFloatPlane(c.normal, c.dist);
        EXPECT_EQ(found == k, c.found) << testing::PrintToString(c.normal) << " " << c.dist;
        EXPECT_EQ(numplanes, c.found ? before : before + 2);
    }
    ExpectTableConsistent();
}

// The distance tolerance of the lookup and of the snap to whole units is one hundredth: a
// difference just under it matches, one just over it, or half again as much, does not.
TEST_F(PlaneTableTest, DistanceToleranceIsOneHundredth) {
    const Vec3 normal{0.6f, 0.8f, 0};
    struct Case {
        float offset;
        bool within;
    };
    const Case cases[] = {
        {0.0099f, true},   {-0.0099f, true}, {0.0101f, false},
        {-0.0101f, false}, {0.015f, false},  {-0.015f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // A table of the one plane, so that no neighbour of an earlier case is found instead.
        ResetPlaneTable();
        int k = FindFloatPlane(normal, 10.5f);
        EXPECT_EQ(FindFloatPlane(normal, 10.5f + c.offset) == k, c.within);
        EXPECT_EQ(numplanes, c.within ? 2 : 4);

        Vec3 snapped_normal = normal;
        float dist = 64.0f + c.offset;
        SnapPlane(snapped_normal, dist);
        EXPECT_EQ(dist == 64.0f, c.within) << dist;
    }
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, PlanesWithOneDistanceShareABucketButNotAnEntry) {
    int a = FindFloatPlane({1, 0, 0}, 64);
    int b = FindFloatPlane({0, 1, 0}, 64);
    int c = FindFloatPlane({0, 0, -1}, 64);
    EXPECT_EQ(std::set<int>({a, b, c}).size(), 3u);
    EXPECT_EQ(FindFloatPlane({0, 1, 0}, 64), b);
    EXPECT_EQ(FindFloatPlane({0, 0, 1}, -64), c ^ 1);
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, HashBucketOfADistance) {
    struct Case {
        float dist;
        int bucket;
    };
    const Case cases[] = {
        {0, 0},     {7.99f, 0},    {-7.99f, 0},     {8, 1},
        {64, 8},    {-64, 8},      {8191.9f, 1023}, {8192, 0},
        {-8200, 1}, {1e20f, 1023}, {-1e20f, 1023},  {std::nanf(""), 1023},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaneHashBucket(c.dist), c.bucket) << c.dist;
    }
}

TEST_F(PlaneTableTest, SearchVisitsTheBucketBelowThenItsOwnThenTheOneAbove) {
    // Three entries that all equal the lookup, chained by hand into buckets 1023, 0 and 1; the
    // first bucket searched decides the answer.
    auto place = [](int index, int bucket) {
        Plane& p = plane_table.planes[index];
        p.normal = {0.6f, 0.8f, 0};
        p.dist = 3.5f;
        p.type = ClassifyPlaneNormal(p.normal);
        p.hash_chain = plane_table.buckets[bucket];
        plane_table.buckets[bucket] = &p;
    };
    plane_table.numplanes = 6;
    place(0, 1);
    place(2, 0);
    place(4, 1023);
    EXPECT_EQ(FindFloatPlane({0.6f, 0.8f, 0}, 3.5f), 4);
    plane_table.buckets[1023] = nullptr;
    EXPECT_EQ(FindFloatPlane({0.6f, 0.8f, 0}, 3.5f), 2);
    plane_table.buckets[0] = nullptr;
    EXPECT_EQ(FindFloatPlane({0.6f, 0.8f, 0}, 3.5f), 0);
    EXPECT_EQ(numplanes, 6);
}

TEST_F(PlaneTableTest, NewestEntryOfABucketIsSearchedFirst) {
    // The odd member is pushed after the even one, so a chain starts with it.
    int k = FindFloatPlane({0.6f, 0.8f, 0}, 20);
    int bucket = PlaneHashBucket(20);
    ASSERT_NE(plane_table.buckets[bucket], nullptr);
    EXPECT_EQ(plane_table.buckets[bucket], &plane_table.planes[k + 1]);
    EXPECT_EQ(plane_table.buckets[bucket]->hash_chain, &plane_table.planes[k]);
}

// ---- planes from points ----

TEST_F(PlaneTableTest, PlaneFromPointsFollowsThePointOrder) {
    const int32_t a[3] = {0, 0, 64};
    const int32_t b[3] = {0, 64, 64};
    const int32_t c[3] = {64, 0, 64};
    int up = PlaneFromPoints(a, b, c);
    EXPECT_EQ(planes[up].normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(planes[up].dist, 64.0f);
    // The other order faces the other way: the odd member of the same pair.
    EXPECT_EQ(PlaneFromPoints(c, b, a), up ^ 1);
    EXPECT_EQ(numplanes, 2);

    const int32_t d[3] = {0, 0, 0};
    const int32_t e[3] = {0, 0, 64};
    const int32_t f[3] = {64, 48, 0};
    int sloped = PlaneFromPoints(d, e, f);
    EXPECT_TRUE(Vec3NearlyEqual(planes[sloped].normal, {-0.6f, 0.8f, 0}) ||
                Vec3NearlyEqual(planes[sloped].normal, {0.6f, -0.8f, 0}));
    EXPECT_EQ(planes[sloped].dist, 0.0f);
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, CollinearPointsHaveNoPlane) {
    const int32_t a[3] = {0, 0, 0};
    const int32_t b[3] = {16, 16, 16};
    const int32_t c[3] = {48, 48, 48};
    EXPECT_FATAL(PlaneFromPoints(a, b, c), "FloatPlane: bad normal");
    EXPECT_EQ(PlaneFromPointsOrNone(a, b, c), -1);
    EXPECT_EQ(PlaneFromPointsOrNone(a, a, c), -1);
    EXPECT_EQ(numplanes, 0);
    const int32_t d[3] = {0, 64, 0};
    EXPECT_EQ(PlaneFromPointsOrNone(a, d, c), PlaneFromPoints(a, d, c));
}

TEST_F(PlaneTableTest, PlaneFromRealPointsKeepsFractions) {
    const double a[3] = {0.5, 0, 0};
    const double b[3] = {0.5, 0, 1};
    const double c[3] = {0.5, 1, 0};
    int k = PlaneFromRealPointsOrNone(a, b, c);
    ASSERT_GE(k, 0);
    EXPECT_EQ(planes[k].normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(planes[k].dist, 0.5f);
    // Points on the integer grid give the plane of the integer version.
    const double d[3] = {0, 0, 0};
    const double e[3] = {0, 0, 64};
    const double f[3] = {64, 48, 0};
    const int32_t di[3] = {0, 0, 0};
    const int32_t ei[3] = {0, 0, 64};
    const int32_t fi[3] = {64, 48, 0};
    EXPECT_EQ(PlaneFromRealPointsOrNone(d, e, f), PlaneFromPoints(di, ei, fi));
    const double g[3] = {0.25, 0.25, 0.25};
    const double h[3] = {1.75, 1.75, 1.75};
    EXPECT_EQ(PlaneFromRealPointsOrNone(d, g, h), -1);
}

// The normal of three fractional points is the float arithmetic the plane code spells out: each
// difference rounded to float, the cross product in double rounded to float, then scaled by the
// float reciprocal of its length. Every value here passes through a volatile float, so no
// optimizer may skip a rounding. (An optimizer that packed the differences into vector registers
// once kept them in double, and a designer's sloped side came out one unit off in the last place
// depending on the compiler.)
TEST_F(PlaneTableTest, NormalOfFractionalPointsRoundsEveryStepToFloat) {
    const double points[3][3] = {
        {-227.25645828717461, 164.25620487841115, -82.734252663698499},
        {-227.37175878352591, 170.99285116592588, -88.417200720758387},
        {-214.47901683499276, 180, -47.870193185637618},
    };
    volatile float t1[3];
    volatile float t2[3];
    for (int axis = 0; axis < 3; ++axis) {
        t1[axis] = static_cast<float>(points[0][axis] - points[1][axis]);
        t2[axis] = static_cast<float>(points[2][axis] - points[1][axis]);
    }
    const auto product = [](float a, float b) { return static_cast<double>(a) * b; };
    volatile float cross[3] = {
        static_cast<float>(product(t1[1], t2[2]) - product(t1[2], t2[1])),
        static_cast<float>(product(t1[2], t2[0]) - product(t1[0], t2[2])),
        static_cast<float>(product(t1[0], t2[1]) - product(t1[1], t2[0])),
    };
    const double squares =
        product(cross[0], cross[0]) + product(cross[1], cross[1]) + product(cross[2], cross[2]);
    const volatile float length = static_cast<float>(std::sqrt(squares));
    const volatile float scale = 1.0f / length;
    const Vec3 expected{cross[0] * scale, cross[1] * scale, cross[2] * scale};

    const int k = PlaneFromRealPointsOrNone(points[0], points[1], points[2]);
    ASSERT_GE(k, 0);
    EXPECT_EQ(planes[k].normal, expected);
}

TEST_F(PlaneTableTest, PlaneFromPointsTakesAnyInt32Coordinates) {
    // The differences do not fit int32; the plane is still the slope through the three points.
    const int32_t a[3] = {INT32_MAX, INT32_MIN, 0};
    const int32_t b[3] = {INT32_MIN, INT32_MAX, 0};
    const int32_t c[3] = {INT32_MIN, INT32_MAX, 64};
    int k = PlaneFromPoints(a, b, c);
    const float s = 0.70710678f;
    EXPECT_TRUE(Vec3NearlyEqual(planes[k].normal, {s, s, 0}) ||
                Vec3NearlyEqual(planes[k].normal, {-s, -s, 0}));
}

// ---- limits ----

TEST_F(PlaneTableTest, BadNormalsAreFatal) {
    struct Case {
        Vec3 normal;
        bool accepted;
    };
    const Case cases[] = {
        {{0, 0, 0}, false},
        {{0.3f, 0.3f, 0}, false},  // length 0.42
        {{0.4f, 0.4f, 0}, true},   // length 0.57
        {{std::nanf(""), 0, 0}, false},
    };
    for (const Case& c : cases) {
        std::string message = FATAL_MESSAGE_OF(FindFloatPlane(c.normal, 5));
        EXPECT_EQ(message, c.accepted ? "<no fatal error>" : "FloatPlane: bad normal")
            << testing::PrintToString(c.normal);
    }
    EXPECT_EQ(numplanes, 2);
}

TEST_F(PlaneTableTest, TheTableHoldsExactly32768Pairs) {
    for (int k = 0; k < MAX_MAP_PLANES / 2; k++) {
        ASSERT_EQ(FindFloatPlane({0, 0, 1}, static_cast<float>(k)), 2 * k);
    }
    EXPECT_EQ(numplanes, MAX_MAP_PLANES);
    // Lookups of existing planes still work on a full table.
    EXPECT_EQ(FindFloatPlane({0, 0, -1}, -100), 201);
    EXPECT_FATAL(FindFloatPlane({0, 0, 1}, 40000.5f),
                 "MAX_MAP_PLANES: the map needs more than 65536 planes");
    EXPECT_EQ(numplanes, MAX_MAP_PLANES);
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, ResetEmptiesTheTable) {
    FindFloatPlane({1, 0, 0}, 8);
    SealPlaneTable();
    FindFloatPlane({1, 0, 0}, 16);
    ResetPlaneTable();
    EXPECT_EQ(numplanes, 0);
    EXPECT_EQ(plane_table.sealed, 0);
    EXPECT_EQ(plane_table.unplanned_additions, 0);
    for (int bucket = 0; bucket < PLANE_HASHES; bucket++) {
        EXPECT_EQ(plane_table.buckets[bucket], nullptr);
    }
    EXPECT_EQ(FindFloatPlane({-1, 0, 0}, -8), 1);
}

// ---- threads ----

struct Lookup {
    Vec3 normal;
    float dist;
};

// A mix of axial, snapped and sloped planes, some of them the opposites of others.
std::vector<Lookup> MixedLookups(int count) {
    std::vector<Lookup> lookups;
    for (int i = 0; i < count; i++) {
        float dist = static_cast<float>((i * 37) % 9000) - 4500.0f + (i % 3) * 0.25f;
        switch (i % 5) {
            case 0:
                lookups.push_back({{1, 0, 0}, dist});
                break;
            case 1:
                lookups.push_back({{0, -1, 0}, dist});
                break;
            case 2:
                lookups.push_back({{0.6f, 0.8f, 0}, dist});
                break;
            case 3:
                lookups.push_back({{0, 0.999995f, 0.003f}, dist + 0.004f});
                break;
            default:
                lookups.push_back({{-0.48f, 0.6f, 0.64f}, -dist});
                break;
        }
    }
    return lookups;
}

// Runs the lookups on `threads` threads, each in its own shuffled order, and returns the plane
// number every thread got for every lookup.
std::vector<std::vector<int>> LookUpOnThreads(const std::vector<Lookup>& lookups, int threads) {
    std::vector<std::vector<int>> results(threads, std::vector<int>(lookups.size(), -1));
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            std::vector<size_t> order(lookups.size());
            for (size_t i = 0; i < order.size(); i++) {
                order[i] = i;
            }
            std::shuffle(order.begin(), order.end(), std::mt19937(1000 + t));
            ready++;
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            for (size_t i : order) {
                results[t][i] = FindFloatPlane(lookups[i].normal, lookups[i].dist);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return results;
}

TEST_F(PlaneTableTest, ConcurrentAdditionsKeepTheTableConsistent) {
    const std::vector<Lookup> lookups = MixedLookups(3000);
    std::vector<std::vector<int>> results = LookUpOnThreads(lookups, 16);

    // Every thread got the same plane for each lookup, each plane was added once, and a lookup
    // on the calling thread finds it again.
    std::set<int> distinct_pairs;
    for (size_t i = 0; i < lookups.size(); i++) {
        for (const std::vector<int>& thread_results : results) {
            ASSERT_EQ(thread_results[i], results[0][i]) << i;
        }
        EXPECT_EQ(FindFloatPlane(lookups[i].normal, lookups[i].dist), results[0][i]) << i;
        distinct_pairs.insert(results[0][i] & ~1);
    }
    EXPECT_EQ(numplanes, 2 * static_cast<int>(distinct_pairs.size()));
    ExpectTableConsistent();
}

TEST_F(PlaneTableTest, SealedLookupsGiveTheSequentialNumbersOnAnyThread) {
    const std::vector<Lookup> lookups = MixedLookups(2000);
    // The numbers one thread gives when it makes the lookups in order...
    std::vector<int> sequential;
    for (const Lookup& lookup : lookups) {
        sequential.push_back(FindFloatPlane(lookup.normal, lookup.dist));
    }
    const int planned = numplanes;
    // ...are the numbers of every later lookup, in any order, from any thread.
    ResetPlaneTable();
    for (const Lookup& lookup : lookups) {
        FindFloatPlane(lookup.normal, lookup.dist);
    }
    SealPlaneTable();
    std::vector<std::vector<int>> results = LookUpOnThreads(lookups, 16);
    UnsealPlaneTable();
    for (const std::vector<int>& thread_results : results) {
        EXPECT_EQ(thread_results, sequential);
    }
    EXPECT_EQ(numplanes, planned);
    EXPECT_EQ(plane_table.unplanned_additions, 0);
}

TEST_F(PlaneTableTest, AdditionsWhileSealedAreMadeAndCounted) {
    FindFloatPlane({1, 0, 0}, 1024);
    SealPlaneTable();
    EXPECT_EQ(FindFloatPlane({-1, 0, 0}, -1024), 1);
    EXPECT_EQ(plane_table.unplanned_additions, 0);
    int added = FindFloatPlane({0, 0, 1}, 4096);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(planes[added].dist, 4096.0f);
    EXPECT_EQ(plane_table.unplanned_additions, 1);
    UnsealPlaneTable();
    FindFloatPlane({0, 0, 1}, -4096);
    EXPECT_EQ(plane_table.unplanned_additions, 1);
}

// The rule the compile driver follows for block work: every plane a block looks up is created
// beforehand on one thread in block order, so blocks running on any number of threads, in any
// interleaving, only find planes and get the numbers of a one-thread run.
TEST_F(PlaneTableTest, PrimedBlockPlanesMatchAOneThreadRun) {
    struct Block {
        float x_low, y_low;
    };
    std::vector<Block> blocks;
    for (int y = -4; y < 4; y++) {
        for (int x = -4; x < 4; x++) {
            blocks.push_back({x * 1024.0f, y * 1024.0f});
        }
    }
    // What one block looks up: its four clip planes and its box.
    auto block_lookups = [](const Block& b) {
        float x_high = b.x_low + 1024;
        float y_high = b.y_low + 1024;
        return std::vector<Lookup>{
            {{1, 0, 0}, x_high},  {{1, 0, 0}, b.x_low},   {{0, 1, 0}, y_high},
            {{0, 1, 0}, b.y_low}, {{1, 0, 0}, x_high},    {{-1, 0, 0}, -b.x_low},
            {{0, 1, 0}, y_high},  {{0, -1, 0}, -b.y_low}, {{0, 0, 1}, 4096},
            {{0, 0, -1}, 4096},
        };
    };
    // Some planes exist before the blocks run, as the map's own planes would.
    auto load_map_planes = [] {
        FindFloatPlane({0, 1, 0}, 0);
        FindFloatPlane({0.6f, 0.8f, 0}, 100);
    };

    load_map_planes();
    std::vector<std::vector<int>> one_thread;
    for (const Block& b : blocks) {
        std::vector<int> numbers;
        for (const Lookup& lookup : block_lookups(b)) {
            numbers.push_back(FindFloatPlane(lookup.normal, lookup.dist));
        }
        one_thread.push_back(numbers);
    }
    const int one_thread_count = numplanes;

    ResetPlaneTable();
    load_map_planes();
    for (const Block& b : blocks) {
        for (const Lookup& lookup : block_lookups(b)) {
            FindFloatPlane(lookup.normal, lookup.dist);
        }
    }
    SealPlaneTable();
    std::vector<std::vector<int>> threaded(blocks.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++) {
        workers.emplace_back([&] {
            for (size_t n = next++; n < blocks.size(); n = next++) {
                for (const Lookup& lookup : block_lookups(blocks[n])) {
                    threaded[n].push_back(FindFloatPlane(lookup.normal, lookup.dist));
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    UnsealPlaneTable();
    EXPECT_EQ(threaded, one_thread);
    EXPECT_EQ(numplanes, one_thread_count);
    EXPECT_EQ(plane_table.unplanned_additions, 0);
}

}  // namespace
