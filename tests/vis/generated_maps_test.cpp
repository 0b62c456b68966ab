// Visibility on the generated room grids of the benchmarks: every straight line through open
// space joins clusters that see each other, and the full pass only narrows the flood's result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/thread_count.h"
#include "generated_map.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"
#include "vis/cluster_sets.h"
#include "vis/fast_flood.h"
#include "vis/full_vis.h"
#include "vis/map_match.h"
#include "vis/portal_reader.h"
#include "vis/vis_command.h"
#include "vis_fixtures.h"

namespace {

// A convex solid brush of the map source as its bounding planes, normals pointing out.
using SolidBrush = std::vector<VisPlane>;

std::vector<SolidBrush> WorldSolidBrushes() {
    std::vector<SolidBrush> solids;
    int first = compiled_map.entities[0].first_brush;
    for (int b = first; b < first + compiled_map.entities[0].brush_count; b++) {
        const MapBrush& brush = map_source.mapbrushes[b];
        if (!(brush.contents & CONTENTS_SOLID))
            continue;
        SolidBrush planes_out;
        for (int s = 0; s < brush.numsides; s++) {
            const Plane& p = planes[brush.sides[s].planenum];
            planes_out.push_back({{p.normal.x, p.normal.y, p.normal.z}, p.dist});
        }
        solids.push_back(planes_out);
    }
    return solids;
}

// Whether the segment passes through the inside of the brush.
bool SegmentEntersBrush(VisVec a, VisVec b, const SolidBrush& brush) {
    double enter = 0;
    double leave = 1;
    for (const VisPlane& plane : brush) {
        double da = PlaneDistance(plane, a);
        double db = PlaneDistance(plane, b);
        if (da >= 0 && db >= 0)
            return false;
        if (da < 0 && db < 0)
            continue;
        double t = da / (da - db);
        if (da < 0)
            leave = std::min(leave, t);
        else
            enter = std::max(enter, t);
        if (enter >= leave)
            return false;
    }
    return enter < leave;
}

bool ClearLine(VisVec a, VisVec b, const std::vector<SolidBrush>& solids) {
    for (const SolidBrush& brush : solids) {
        if (SegmentEntersBrush(a, b, brush))
            return false;
    }
    return true;
}

struct GridCase {
    int target_brushes;
    int threads;
};

class GeneratedGrids : public ::testing::TestWithParam<GridCase> {};

// Samples pairs of open points of the loaded compiled map joined by a segment that enters no
// solid brush (mostly along the floor, up to 1500 units apart), until `pairs` are found, and
// requires each point's cluster to see the other's. At least min_separate of the pairs must join
// two different clusters, so that the check is about sight between clusters.
void ExpectClearLinesSeeEachOther(const std::vector<SolidBrush>& solids, int pairs,
                                  int min_separate) {
    const DiskModel& world = compiled_map.models[0];
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto open_point = [&](VisVec p) {
        return p.x > world.mins[0] && p.x < world.maxs[0] && p.y > world.mins[1] &&
               p.y < world.maxs[1] && p.z > world.mins[2] && p.z < world.maxs[2] &&
               PointCluster(compiled_map, p) >= 0;
    };
    int clear_pairs = 0;
    int separate_clusters = 0;
    for (int attempt = 0; attempt < 400000 && clear_pairs < pairs; attempt++) {
        VisVec a{world.mins[0] + unit(random) * (world.maxs[0] - world.mins[0]),
                 world.mins[1] + unit(random) * (world.maxs[1] - world.mins[1]),
                 world.mins[2] + unit(random) * (world.maxs[2] - world.mins[2])};
        if (!open_point(a))
            continue;
        double angle = unit(random) * 6.283185307179586;
        double length = 64 + unit(random) * 1500;
        VisVec b = a + VisVec{std::cos(angle), std::sin(angle), unit(random) - 0.5} * length;
        if (!open_point(b) || !ClearLine(a, b, solids))
            continue;
        clear_pairs++;
        int ca = PointCluster(compiled_map, a);
        int cb = PointCluster(compiled_map, b);
        separate_clusters += ca != cb;
        ASSERT_TRUE(ClusterSees(ca, cb))
            << "cluster " << ca << " at (" << a.x << " " << a.y << " " << a.z << ") and " << cb
            << " at (" << b.x << " " << b.y << " " << b.z << ")";
        ASSERT_TRUE(ClusterSees(cb, ca));
    }
    EXPECT_GE(clear_pairs, pairs);
    EXPECT_GE(separate_clusters, min_separate) << "the pairs must test sight between clusters";
}

TEST_P(GeneratedGrids, PointsJoinedByAClearLineSeeEachOther) {
    ScratchDir dir;
    ResetWholeCompile();
    CompileMapText(dir.path(), "grid", GenerateRoomGridMap(GetParam().target_brushes).text);
    std::vector<SolidBrush> solids = WorldSolidBrushes();
    ASSERT_GT(solids.size(), 10u);

    thread_count = GetParam().threads;
    ASSERT_EQ(FATAL_MESSAGE_OF(SeeCompiledMap(dir.path(), "grid")), "<no fatal error>");
    ExpectClearLinesSeeEachOther(solids, 400, 100);
}

TEST_P(GeneratedGrids, PortalsArePlacedAlikeAndTheFullPassKeepsASubsetOfTheFloodAndNarrowsIt) {
    ScratchDir dir;
    ResetWholeCompile();
    CompileMapText(dir.path(), "grid", GenerateRoomGridMap(GetParam().target_brushes).text);
    thread_count = GetParam().threads;
    LoadBSPFile((dir.path() + "/grid.bsp").c_str(), compiled_map);
    std::string portal_path = dir.path() + "/grid.prt";
    PortalFile file = ReadPortalFile(portal_path.c_str());
    VisWorld world =
        MakeVisWorld(file, MatchPortalsToMap(compiled_map, file, "grid.prt", "grid.bsp"));
    // The compiler lists first the cluster behind the plane of a portal's corners (taken in their
    // written order), so the probes must find the second one in front, for every portal.
    std::vector<int> fronts = MatchPortalsToMap(compiled_map, file, "grid.prt", "grid.bsp");
    for (size_t i = 0; i < fronts.size(); i++)
        ASSERT_EQ(fronts[i], file.portals[i].clusters[1]) << "portal " << i;

    RunFastFlood(world);
    RunFullVis(world, false);
    BitRows fast = VisibleClusters(world, world.fast_portals);
    BitRows full = VisibleClusters(world, world.full_portals);

    for (int c = 0; c < world.cluster_count; c++) {
        for (int w = 0; w < fast.RowWords(); w++)
            ASSERT_EQ(full.Row(c)[w] & ~fast.Row(c)[w], 0u) << "cluster " << c;
    }
    for (size_t p = 0; p < world.portals.size(); p++) {
        for (int w = 0; w < world.fast_portals.RowWords(); w++) {
            ASSERT_EQ(world.full_portals.Row(static_cast<int>(p))[w] &
                          ~world.fast_portals.Row(static_cast<int>(p))[w],
                      0u);
        }
    }
    EXPECT_LT(AverageRowCount(full), 0.9 * AverageRowCount(fast));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedGrids,
                         ::testing::Values(GridCase{100, 1}, GridCase{1000, 4}, GridCase{3000, 8}),
                         [](const ::testing::TestParamInfo<GridCase>& grid) {
                             return "brushes_" + std::to_string(grid.param.target_brushes);
                         });

// The designer maps beside the project (when they are there) that compile sealed and see in a
// few seconds: slopes, detail, water and windows that the generated grids lack.
class CorpusMaps : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusMaps, PointsJoinedByAClearLineSeeEachOther) {
    std::string source = std::string(ZONE_SOURCE_DIR) + "/../shared/corpus/" + GetParam() + ".map";
    if (!FileExists(source))
        GTEST_SKIP() << "no corpus beside the project";
    ScratchDir dir;
    ResetWholeCompile();
    CompileMapText(dir.path(), GetParam(), ReadFileBytes(source));
    std::vector<SolidBrush> solids = WorldSolidBrushes();
    thread_count = 8;
    ASSERT_EQ(FATAL_MESSAGE_OF(SeeCompiledMap(dir.path(), GetParam())), "<no fatal error>");
    ExpectClearLinesSeeEachOther(solids, 1000, 200);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusMaps, ::testing::Values("m03", "m07", "m11"),
                         [](const ::testing::TestParamInfo<const char*>& map) {
                             return std::string(map.param);
                         });

}  // namespace
