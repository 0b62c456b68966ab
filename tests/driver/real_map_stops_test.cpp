// Real maps through the real zonebsp with every switch: no sound map ends in an internal stop, and
// the faces it writes are convex, enclose an area and have no edge of zero length. The designer
// maps beside the project are used when they are there; the nearly parallel sides are our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr int kSeconds = 300;  // far above any of these compiles, even under the sanitizers

// Welding moves a corner by up to 0.5 per axis, up to this far in all.
constexpr double kWeldShift = 0.87;
// Twice the area of a face below this encloses nothing.
constexpr double kMinDoubleArea = 0.01;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Point {
    double x, y, z;
};

Point Sub(const Point& a, const Point& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Point Cross(const Point& a, const Point& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Point& a, const Point& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const Point& a) {
    return std::sqrt(Dot(a, a));
}

// The faults of the faces of the loaded compiled map, with the first of each kind described.
struct FaceFaults {
    int not_convex = 0;
    int without_area = 0;
    int zero_length_edges = 0;
    int repeated_vertices = 0;
    double deepest_notch = 0;
    std::string first;

    bool None() const {
        return not_convex == 0 && without_area == 0 && zero_length_edges == 0 &&
               repeated_vertices == 0;
    }
    void Note(int face, const std::string& what) {
        if (first.empty()) {
            first = "face " + std::to_string(face) + ": " + what;
        }
    }
};

std::ostream& operator<<(std::ostream& os, const FaceFaults& f) {
    return os << f.not_convex << " not convex (deepest notch " << f.deepest_notch << "), "
              << f.without_area << " without area, " << f.zero_length_edges
              << " zero-length edges, " << f.repeated_vertices
              << " rings visiting a vertex twice; first: " << f.first;
}

// Corner vertex indices of face f, following its surfedges.
std::vector<int> FaceRing(const DiskFace& f) {
    std::vector<int> ring;
    for (int k = 0; k < f.edge_count; ++k) {
        int e = compiled_map.surfedges[f.first_edge + k];
        ring.push_back(e >= 0 ? compiled_map.edges[e].vertices[0]
                              : compiled_map.edges[-e].vertices[1]);
    }
    return ring;
}

Point VertexPoint(int v) {
    return {compiled_map.vertexes[v].point[0], compiled_map.vertexes[v].point[1],
            compiled_map.vertexes[v].point[2]};
}

// How far the corners of the ring lie beyond the line of an edge, seen along the normal the face
// looks along, less what welding explains: a corner moves by up to kWeldShift, and so do the two
// ends of the edge, which turns its line by up to 2 kWeldShift / (edge length). At most 0 for a
// face that was convex before welding.
double DeepestNotch(const std::vector<Point>& p, const Point& normal) {
    double deepest = 0;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        Point edge = Sub(p[(i + 1) % n], p[i]);
        Point out = Cross(normal, edge);
        double edge_length = Length(edge);
        double out_length = Length(out);
        if (out_length == 0) {
            continue;
        }
        for (size_t k = 0; k < n; ++k) {
            Point from_start = Sub(p[k], p[i]);
            double explained = kWeldShift * (2 + 2 * Length(from_start) / edge_length);
            deepest = std::max(deepest, Dot(from_start, out) / out_length - explained);
        }
    }
    return deepest;
}

bool RepeatsAVertex(std::vector<int> ring) {
    std::sort(ring.begin(), ring.end());
    return std::adjacent_find(ring.begin(), ring.end()) != ring.end();
}

FaceFaults CheckLoadedFaces() {
    FaceFaults faults;
    for (int i = 0; i < compiled_map.numfaces; ++i) {
        const DiskFace& f = compiled_map.faces[i];
        std::vector<int> ring = FaceRing(f);
        std::vector<Point> p;
        for (int v : ring) {
            p.push_back(VertexPoint(v));
        }
        const size_t n = p.size();
        for (size_t k = 0; k < n; ++k) {
            if (ring[k] == ring[(k + 1) % n] || Length(Sub(p[(k + 1) % n], p[k])) == 0) {
                ++faults.zero_length_edges;
                faults.Note(i, "edge of zero length");
            }
        }
        if (RepeatsAVertex(ring)) {
            ++faults.repeated_vertices;
            faults.Note(i, "a vertex twice in the ring");
        }
        Point twice_area{0, 0, 0};
        for (size_t k = 0; k < n; ++k) {
            Point c = Cross(p[k], p[(k + 1) % n]);
            twice_area = {twice_area.x + c.x, twice_area.y + c.y, twice_area.z + c.z};
        }
        if (Length(twice_area) < kMinDoubleArea) {
            ++faults.without_area;
            faults.Note(i, "no area");
            continue;
        }
        const float* plane = compiled_map.diskplanes[f.planenum + f.side].normal;
        double notch = DeepestNotch(p, {plane[0], plane[1], plane[2]});
        faults.deepest_notch = std::max(faults.deepest_notch, notch);
        if (notch > 0) {
            ++faults.not_convex;
            faults.Note(i, "a corner " + std::to_string(notch) + " beyond an edge");
        }
    }
    return faults;
}

std::vector<std::string> CorpusMaps() {
    std::vector<std::string> names;
    const std::filesystem::path folder =
        std::filesystem::path(ZONE_SOURCE_DIR) / "../shared/corpus";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".map") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One set of switches, as a map maker would type them.
struct Switches {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const Switches& s, std::ostream* os) {
    *os << s.name;
}

const Switches kSwitchSets[] = {
    {"defaults", {}},
    {"nodetail", {"-nodetail"}},
    {"nowater", {"-nowater"}},
    {"allstructural", {"-allstructural"}},
    {"nocsg", {"-nocsg"}},
    {"noweld", {"-noweld"}},
    {"notjunc", {"-notjunc"}},
    {"noshare", {"-noshare"}},
    {"nomerge", {"-nomerge"}},
    {"nosubdiv", {"-nosubdiv"}},
    {"subdiv128", {"-subdiv", "128"}},
    {"subdiv1000", {"-subdiv", "1000"}},
    {"micro1000", {"-micro", "1000"}},
    {"noprune", {"-noprune"}},
    {"onepass", {"-onepass"}},
    {"leaktest", {"-leaktest"}},
    {"blocks", {"-blocks", "-1", "-1", "0", "0"}},
    {"everything off",
     {"-nocsg", "-noweld", "-notjunc", "-noshare", "-nomerge", "-nosubdiv", "-noprune",
      "-onepass"}},
};

class CorpusSwitchesTest : public ::testing::TestWithParam<Switches> {};

TEST_P(CorpusSwitchesTest, EveryMapCompilesWithSoundFaces) {
    const std::vector<std::string> maps = CorpusMaps();
    if (maps.empty()) {
        GTEST_SKIP() << "no designer maps beside the project";
    }
    ScratchDir dir;
    for (const std::string& name : maps) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(
            std::filesystem::path(ZONE_SOURCE_DIR) / "../shared/corpus" / (name + ".map"),
            dir.File(name + ".map"));
        std::vector<std::string> arguments = GetParam().arguments;
        arguments.insert(arguments.begin(), {"-threads", "4"});
        arguments.push_back(name);
        ToolRun run = RunTool("zonebsp", arguments, dir.path(), kSeconds);
        ASSERT_EQ(run.exit_status, 0) << run.output;
        EXPECT_FALSE(Contains(run.output, "ERROR")) << run.output;
        if (!FileExists(dir.File(name + ".bsp"))) {
            // Only a leak test that found a leak writes no compiled map.
            EXPECT_TRUE(Contains(run.output, "--- MAP LEAKED ---")) << run.output;
            EXPECT_EQ(GetParam().arguments.front(), "-leaktest");
            continue;
        }
        ResetBspTables(compiled_map);
        LoadBSPFile(dir.File(name + ".bsp").c_str(), compiled_map);
        FaceFaults faults = CheckLoadedFaces();
        EXPECT_TRUE(faults.None()) << faults;
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, CorpusSwitchesTest, ::testing::ValuesIn(kSwitchSets),
                         [](const ::testing::TestParamInfo<Switches>& param_info) {
                             std::string name;
                             for (const char* c = param_info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A room far from the origin with a brush one unit thick whose texture is scaled to 512 texels
// per unit on its s axis: the texture coordinates of its faces lie beyond a million. The strips
// cut from its 64-unit sides end in one 0.5 wide, 256 texels, which the cut 224 texels in cannot
// split (its far side is within the clip epsilon); those stay whole.
std::string ThinBrushRoomText(int x) {
    const std::string tiny_scale = "0 0 0 0.0019531248 0.5";
    return WorldText(RoomShellBrushes({x - 200, -256, 0}, {x + 200, 256, 256}) +
                     BoxBrush({x, -32, 0}, {x + 1, 32, 112}, "thin", tiny_scale)) +
           PointEntityText("info_player_start", {x - 100, 0, 24});
}

TEST(TinyTextureScaleTest, ThinBrushesFarFromTheOriginCompile) {
    for (int x : {-2016, 2015}) {
        SCOPED_TRACE(x);
        ScratchDir dir;
        WriteTextFile(dir.File("thin.map"), ThinBrushRoomText(x));
        ToolRun run = RunTool("zonebsp", {"-threads", "2", "thin"}, dir.path(), kSeconds);
        ASSERT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output,
                             "WARNING: entity 0, brush 6, texture thin: SubdivideFace: didn't "
                             "split the polygon; the face stays whole\n"))
            << run.output;
        ResetBspTables(compiled_map);
        LoadBSPFile(dir.File("thin.bsp").c_str(), compiled_map);
        FaceFaults faults = CheckLoadedFaces();
        EXPECT_TRUE(faults.None()) << faults;
    }
}

// A designer's detail brush, a quarter of a unit thick, with a texture scale of about 1/512 on one
// axis, exactly as the editor wrote it: it stopped the whole compile with "SubdivideFace: didn't
// split the polygon" once its numbers were read as written.
const char kQuarterUnitDetailBrush[] = R"MAP({
"classname" "worldspawn"
{
( -2010 125 -359.5 ) ( -2010 61 -359.5 ) ( -2074 125 -359.5 ) T 64.125 0 0 0.0019531248 0.4999999404 134217728 0 0
( -2010 128 -303.5 ) ( -2074 128 -303.5 ) ( -2010 128 -415.5 ) T 64.125 49.0004272461 -0 0.0019531248 0.500000298 134217728 0 0
( -2015.875 128 -303.5 ) ( -2015.875 128 -415.5 ) ( -2015.875 64 -303.5 ) U 255.9999389648 98.0008544922 0 0.2499999702 0.250000149 134217728 0 0
( -2074 64 -423.5 ) ( -2010 64 -423.5 ) ( -2074 128 -423.5 ) T 64.125 0 0 0.0019531248 0.4999999404 134217728 0 0
( -2074 64 -415.5 ) ( -2074 64 -303.5 ) ( -2010 64 -415.5 ) T 64.125 49.0004272461 -0 0.0019531248 0.500000298 134217728 0 0
( -2016.125 64 -415.5 ) ( -2016.125 128 -415.5 ) ( -2016.125 64 -303.5 ) U 255.9999389648 98.0008544922 0 0.2499999702 0.250000149 134217728 0 0
}
}
)MAP";

TEST(TinyTextureScaleTest, AQuarterUnitDetailBrushAsTheEditorWroteItCompiles) {
    ScratchDir dir;
    WriteTextFile(dir.File("quarter.map"), kQuarterUnitDetailBrush);
    ToolRun run = RunTool("zonebsp", {"-threads", "2", "quarter"}, dir.path(), kSeconds);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "ERROR")) << run.output;
    ResetBspTables(compiled_map);
    LoadBSPFile(dir.File("quarter.bsp").c_str(), compiled_map);
    EXPECT_GT(compiled_map.numfaces, 0);
    FaceFaults faults = CheckLoadedFaces();
    EXPECT_TRUE(faults.None()) << faults;
}

// A brush whose +x side turns by `tilt` units over its length along y, so that it is nearly
// parallel to its -x side and to the sides of its neighbours.
std::string TiltedWedge(IntPoint at, int width, int length, int height, int tilt) {
    const int x0 = at.x;
    const int x1 = at.x + width;
    const int y0 = at.y;
    const int y1 = at.y + length;
    const int z0 = at.z;
    const int z1 = at.z + height;
    return "{\n" + SideLine({x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}, "stone") +
           SideLine({x1, y0, z1}, {x1 + tilt, y1, z1}, {x1 + tilt, y1, z0}, "stone") +
           SideLine({x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, "stone") +
           SideLine({x1 + tilt, y1, z1}, {x0, y1, z1}, {x0, y1, z0}, "stone") +
           SideLine({x0, y0, z0}, {x1, y0, z0}, {x1 + tilt, y1, z0}, "stone") +
           SideLine({x1 + tilt, y1, z1}, {x1, y0, z1}, {x0, y0, z1}, "stone") + "}\n";
}

// A slab 8 units thick whose top rises by `rise` over its length along x: nearly parallel to the
// floor and to the slabs around it.
std::string RisingSlab(IntPoint at, int length, int width, int rise) {
    const int x0 = at.x;
    const int x1 = at.x + length;
    const int y0 = at.y;
    const int y1 = at.y + width;
    const int z0 = at.z;
    const int top0 = at.z + 8;
    const int top1 = at.z + 8 + rise;
    return "{\n" + SideLine({x0, y1, top0}, {x0, y0, top0}, {x0, y0, z0}, "stone") +
           SideLine({x1, y0, top1}, {x1, y1, top1}, {x1, y1, z0}, "stone") +
           SideLine({x0, y0, top0}, {x1, y0, top1}, {x1, y0, z0}, "stone") +
           SideLine({x1, y1, top1}, {x0, y1, top0}, {x0, y1, z0}, "stone") +
           SideLine({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, "stone") +
           SideLine({x1, y1, top1}, {x1, y0, top1}, {x0, y0, top0}, "stone") + "}\n";
}

// A sealed room crowded with wedges and slabs whose sides are nearly parallel, placed by a fixed
// random sequence. Their faces meet in slivers narrower than the welding distance, where rings
// used to visit a vertex twice or enclose no area (seeds 7 and 22, and seed 1 without the
// T-junction pass).
std::string NearlyParallelSidesMap(unsigned seed, int brushes) {
    const int half = 2000;
    std::mt19937 random(seed);
    auto pick = [&random](int lo, int hi) {
        return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
    };
    const int tilts[] = {-2, -1, 0, 1, 2};
    const int lengths[] = {64, 256, 1000, 3000};
    std::string text = RoomShellBrushes({-half, -half, 0}, {half, half, 1024});
    for (int i = 0; i < brushes; ++i) {
        IntPoint at{pick(-half + 50, half - 400), pick(-half + 50, half - 400), pick(0, 900)};
        int length = std::max(2, std::min(lengths[pick(0, 3)], half - 10 - at.y));
        if (i % 2 == 0) {
            text += TiltedWedge(at, pick(1, 64), length, pick(1, 100), tilts[pick(0, 4)]);
        } else {
            length = std::max(2, std::min(lengths[pick(0, 3)], half - 10 - at.x));
            text += RisingSlab(at, length, pick(1, 300), tilts[pick(0, 4)] + 1);
        }
    }
    return WorldText(text) + PointEntityText("info_player_start", {0, 0, 1000});
}

TEST(NearlyParallelSidesTest, CompileWithSoundFaces) {
    const std::vector<std::vector<std::string>> switch_sets = {{}, {"-notjunc"}, {"-nomerge"}};
    for (unsigned seed : {1u, 7u, 22u}) {
        ScratchDir dir;
        WriteTextFile(dir.File("parallel.map"), NearlyParallelSidesMap(seed, 200));
        for (const std::vector<std::string>& switches : switch_sets) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", "
                                            << (switches.empty() ? "defaults" : switches[0]));
            std::vector<std::string> arguments = switches;
            arguments.insert(arguments.end(), {"-threads", "4", "parallel"});
            ToolRun run = RunTool("zonebsp", arguments, dir.path(), kSeconds);
            ASSERT_EQ(run.exit_status, 0) << run.output;
            ResetBspTables(compiled_map);
            LoadBSPFile(dir.File("parallel.bsp").c_str(), compiled_map);
            FaceFaults faults = CheckLoadedFaces();
            EXPECT_TRUE(faults.None()) << faults;
        }
    }
}

}  // namespace
