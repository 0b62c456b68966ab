// The cheap answer to "does the plane cut the volume" against the trial split: the same answer
// wherever it gives one, on the cases at its edges and on many random volumes and planes.
#include "bsp/volume_cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bsp/tree_build.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "support/bsp_tree_fixtures.h"

namespace {

const char* CutName(VolumeCut cut) {
    switch (cut) {
        case VolumeCut::MISSES:
            return "MISSES";
        case VolumeCut::CUTS:
            return "CUTS";
        case VolumeCut::UNDECIDED:
            return "UNDECIDED";
    }
    return "?";
}

Vec3 Normal(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return Vec3{static_cast<float>(x / length), static_cast<float>(y / length),
                static_cast<float>(z / length)};
}

struct EdgeCase {
    const char* name;
    Vec3 mins;
    Vec3 maxs;
    Vec3 normal;
    float dist;
    VolumeCut quick;  // the cheap answer
    bool cuts;        // the trial split's
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

const Vec3 kAlongX{1, 0, 0};
const Vec3 kAlongZ{0, 0, 1};
const Vec3 kOrigin{0, 0, 0};
const Vec3 kCube{64, 64, 64};
constexpr VolumeCut kMisses = VolumeCut::MISSES;
constexpr VolumeCut kCuts = VolumeCut::CUTS;
constexpr VolumeCut kUndecided = VolumeCut::UNDECIDED;

const EdgeCase kEdgeCases[] = {
    {"through_the_middle", kOrigin, kCube, kAlongX, 32, kCuts, true},
    {"on_a_face", kOrigin, kCube, kAlongX, 64, kMisses, false},
    {"outside", kOrigin, kCube, kAlongX, 100, kMisses, false},
    {"within_epsilon_inside_a_face", kOrigin, kCube, kAlongX, 63.95f, kMisses, false},
    {"just_past_epsilon_inside_a_face", kOrigin, kCube, kAlongX, 63.85f, kCuts, true},
    // Shallow on a small face: the cone from the deepest point is too small to be sure of, and
    // the piece may be too small to keep.
    {"shaving_a_small_face", kOrigin, {8, 8, 8}, kAlongX, 7.88f, kUndecided, true},
    {"shaving_too_little_off", kOrigin, {2.7f, 2.7f, 2.7f}, kAlongX, 2.58f, kUndecided, false},
    {"touching_a_corner_only", kOrigin, kCube, Normal(1, 1, 1), 192 / std::sqrt(3.0f), kMisses,
     false},
    {"through_two_edges", kOrigin, kCube, Normal(1, 1, 0), 64 / std::sqrt(2.0f), kCuts, true},
    {"through_a_corner_and_deep", kOrigin, kCube, Normal(1, 2, 0), 64 / std::sqrt(5.0f), kCuts,
     true},
    // Wide, deep, but thinner than a cross-section deemed tiny could be: the trial decides.
    {"across_a_thin_slab", kOrigin, {64, 64, 0.5f}, kAlongX, 32, kUndecided, true},
    // A cross-section with no edge longer than 0.2 is tiny: the trial keeps the rod whole.
    {"across_a_hair_thin_rod", kOrigin, {0.15f, 0.15f, 64}, kAlongZ, 32, kUndecided, false},
    // Pieces under one unit of volume are dropped.
    {"through_a_speck", kOrigin, {0.8f, 0.8f, 0.8f}, Normal(1, 0.1, 0), 0.4f, kUndecided, false},
    {"through_a_small_box", kOrigin, {1.5f, 1.5f, 1.5f}, kAlongX, 0.75f, kUndecided, true},
    {"at_the_world_border", {-4096, 0, 0}, {-3900, 64, 64}, kAlongX, -4000, kCuts, true},
    // A piece past the world's coordinates is dropped as bogus: the trial keeps one piece.
    {"beyond_the_world_border", {-5000, 0, 0}, {-3000, 64, 64}, kAlongX, -4000, kUndecided, false},
};

class VolumeCutEdgeTest : public testing::TestWithParam<EdgeCase> {
protected:
    BspTestState state_;
};

TEST_P(VolumeCutEdgeTest, AgreesWithTheTrialSplit) {
    const EdgeCase& c = GetParam();
    BspBrush* volume = BspBrushFromBox(c.mins, c.maxs);
    const int planenum = FindFloatPlane(c.normal, c.dist);
    EXPECT_STREQ(CutName(QuickVolumeCut(*volume, planes[planenum])), CutName(c.quick));
    EXPECT_EQ(TrialSplitCutsVolume(*volume, planenum), c.cuts);
    DeleteBspBrush(volume);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeCutEdgeTest, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& p) { return p.param.name; });

// Random convex volumes: a box of 0.5 to 2,000 units a side anywhere in the world, cut up to
// six times by random planes through it, keeping a random piece.
class RandomVolumes {
public:
    explicit RandomVolumes(unsigned seed) : random_(seed) {}

    double Uniform(double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random_);
    }
    int Integer(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(random_); }

    Vec3 RandomNormal() {
        // Axial and near-axial normals are what maps have most.
        switch (Integer(0, 3)) {
            case 0: {
                Vec3 n{0, 0, 0};
                n[Integer(0, 2)] = Integer(0, 1) ? 1.0f : -1.0f;
                return n;
            }
            case 1:
                return Normal(Integer(-4, 4), Integer(-4, 4), Integer(1, 4));
            default:
                return Normal(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
        }
    }

    Vec3 PointIn(const BspBrush& b) {
        return Vec3{static_cast<float>(Uniform(b.mins.x, b.maxs.x)),
                    static_cast<float>(Uniform(b.mins.y, b.maxs.y)),
                    static_cast<float>(Uniform(b.mins.z, b.maxs.z))};
    }

    BspBrush* Volume() {
        Vec3 size;
        for (int axis = 0; axis < 3; ++axis)
            size[axis] = static_cast<float>(std::exp(Uniform(std::log(0.5), std::log(2000.0))));
        Vec3 mins;
        for (int axis = 0; axis < 3; ++axis)
            mins[axis] = static_cast<float>(Uniform(-4096, 4096 - size[axis]));
        if (Integer(0, 1))
            mins = Vec3{std::round(mins.x), std::round(mins.y), std::round(mins.z)};
        BspBrush* volume =
            BspBrushFromBox(mins, Vec3{mins.x + size.x, mins.y + size.y, mins.z + size.z});
        for (int cuts = Integer(0, 6); cuts > 0; --cuts) {
            const Vec3 n = RandomNormal();
            const Vec3 p = PointIn(*volume);
            BspBrush* pieces[2];
            SplitBspBrush(volume, FindFloatPlane(n, Vec3Dot(n, p)), &pieces[0], &pieces[1]);
            const int kept = pieces[0] && pieces[1] ? Integer(0, 1) : pieces[0] ? 0 : 1;
            if (!pieces[kept])
                break;  // nothing left to cut: keep the volume as it is
            DeleteBspBrush(volume);
            volume = pieces[kept];
            if (pieces[1 - kept])
                DeleteBspBrush(pieces[1 - kept]);
        }
        return volume;
    }

    // A vertex of the volume.
    Vec3 Vertex(const BspBrush& b) {
        for (;;) {
            const BrushSide& side = b.sides[Integer(0, b.numsides - 1)];
            if (side.winding && side.winding->numpoints > 0)
                return side.winding->p[Integer(0, side.winding->numpoints - 1)];
        }
    }

    // Planes of the kinds whose answers are near the edges: anywhere through the volume,
    // through a vertex, on a face or its flip, within epsilon of a vertex, shaving a vertex off
    // at about the cheap test's depth margin, and axial on whole coordinates.
    int Plane(const BspBrush& b) {
        const Vec3 n = RandomNormal();
        switch (Integer(0, 5)) {
            case 0:
                return FindFloatPlane(n, Vec3Dot(n, PointIn(b)));
            case 1:
                return FindFloatPlane(n, Vec3Dot(n, Vertex(b)));
            case 2:
                return b.sides[Integer(0, b.numsides - 1)].planenum ^ Integer(0, 1);
            case 3:
                return FindFloatPlane(
                    n, Vec3Dot(n, Vertex(b)) + static_cast<float>(Uniform(-0.2, 0.2)));
            case 4: {
                float deepest = -1e30f;
                for (int i = 0; i < b.numsides; ++i) {
                    const Winding* w = b.sides[i].winding;
                    for (int k = 0; w && k < w->numpoints; ++k)
                        deepest = std::max(deepest, Vec3Dot(n, w->p[k]));
                }
                return FindFloatPlane(n, deepest - static_cast<float>(Uniform(0.0, 3.0)));
            }
            default: {
                Vec3 axial{0, 0, 0};
                const int axis = Integer(0, 2);
                axial[axis] = 1;
                return FindFloatPlane(axial, std::round(PointIn(b)[axis]));
            }
        }
    }

private:
    std::mt19937 random_;
};

TEST(VolumeCutRandomTest, WhereverTheCheapTestAnswersTheTrialSplitAnswersAlike) {
    RandomVolumes random(20261225);
    int answers[3] = {0, 0, 0};
    int undecided_cuts = 0;
    int undecided_misses = 0;
    for (int v = 0; v < 1500; ++v) {
        BspTestState state;  // a fresh plane table for every volume
        BspBrush* volume = random.Volume();
        for (int k = 0; k < 40; ++k) {
            const int planenum = random.Plane(*volume);
            const VolumeCut quick = QuickVolumeCut(*volume, planes[planenum]);
            const bool trial = TrialSplitCutsVolume(*volume, planenum);
            answers[static_cast<int>(quick)]++;
            if (quick == VolumeCut::UNDECIDED) {
                (trial ? undecided_cuts : undecided_misses)++;
                continue;
            }
            ASSERT_EQ(quick == VolumeCut::CUTS, trial)
                << "volume " << v << " (" << volume->numsides << " sides, " << volume->mins.x << " "
                << volume->mins.y << " " << volume->mins.z << " to " << volume->maxs.x << " "
                << volume->maxs.y << " " << volume->maxs.z << "), plane "
                << planes[planenum].normal.x << " " << planes[planenum].normal.y << " "
                << planes[planenum].normal.z << " " << planes[planenum].dist;
        }
        DeleteBspBrush(volume);
    }
    // The comparison means something only when both answers and the fallback in both
    // directions all occur often.
    EXPECT_GT(answers[static_cast<int>(VolumeCut::MISSES)], 10000);
    EXPECT_GT(answers[static_cast<int>(VolumeCut::CUTS)], 10000);
    EXPECT_GT(undecided_cuts, 5000);
    EXPECT_GT(undecided_misses, 2000);
}

}  // namespace
