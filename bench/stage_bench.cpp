// The hot stages on their own, each on the state that the stages before it leave for a
// generated room grid: tokenizing, loading, one block's CSG and tree, the plane table, vertex
// welding and edge sharing, portalization of the world and the portal file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_fixtures.h"
#include "bsp/bsp_brush.h"
#include "bsp/csg.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/script.h"
#include "driver/compile.h"
#include "driver/reset_all.h"
#include "faces/faces.h"
#include "faces/shared_edges.h"
#include "faces/tjunctions.h"
#include "generated_map.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/portal_file.h"
#include "portals/portals.h"
#include "portals/tree_release.h"

namespace {

// The block at the origin: the grid is centred there, so it is full of rooms at every size.
const Vec3 kBlockMins{0.0f, 0.0f, -4096.0f};
const Vec3 kBlockMaxs{1024.0f, 1024.0f, 4096.0f};

void SizeArguments(benchmark::internal::Benchmark* b) {
    b->ArgName("brushes")->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
}

void BM_TokenizeMapText(benchmark::State& state) {
    const GeneratedMap map = GenerateRoomGridMap(static_cast<int>(state.range(0)));
    int64_t tokens = 0;
    for (auto _ : state) {
        OpenScriptText(map.text.data(), static_cast<int32_t>(map.text.size()));
        while (ReadScriptToken(1)) {
            ++tokens;
        }
        ResetScript();
    }
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(map.text.size()));
}
BENCHMARK(BM_TokenizeMapText)->Apply(SizeArguments);

// Loads the map file once an iteration, each from the start state.
void LoadEachIteration(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        state.PauseTiming();
        ResetAllState();
        state.ResumeTiming();
        QuietOutput quiet;
        LoadMapSource(path, 1);
    }
}

void BM_LoadMapFile(benchmark::State& state) {
    LoadEachIteration(state, GeneratedMapFile(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * map_source.nummapbrushes);
}
BENCHMARK(BM_LoadMapFile)->Apply(SizeArguments);

// The generated map of 8,000 brushes, each brush's texture names given one of textures prefixes:
// a detailed map uses hundreds of textures, and every side looks its texture up by name.
std::string ManyTexturesMapFile(int textures) {
    std::ifstream in(GeneratedMapFile(8000), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string renamed;
    int brush = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t name = text.find(" t/", at);
        const size_t open = text.find("\n{", at);
        if (open != std::string::npos && (name == std::string::npos || open < name)) {
            renamed.append(text, at, open + 2 - at);
            at = open + 2;
            brush++;
            continue;
        }
        if (name == std::string::npos) {
            renamed.append(text, at, std::string::npos);
            break;
        }
        renamed.append(text, at, name + 3 - at);
        renamed += "n" + std::to_string(brush % textures) + "_";
        at = name + 3;
    }
    const std::string path = ScratchFolder() + "/textures" + std::to_string(textures) + ".map";
    std::ofstream(path, std::ios::binary) << renamed;
    return path;
}

void BM_LoadManyTextures(benchmark::State& state) {
    LoadEachIteration(state, ManyTexturesMapFile(static_cast<int>(state.range(0))));
    state.counters["textures"] = map_source.numtextures;
    state.SetItemsProcessed(state.iterations() * map_source.nummapbrushsides);
}
BENCHMARK(BM_LoadManyTextures)->Arg(8)->Arg(80);

// The world's brushes, set by LoadWorldRange.
int world_first_brush = 0;
int world_end_brush = 0;

// The world brushes clipped to the block at the origin, before carving.
BspBrush* OriginBlockList() {
    return BuildBspBrushList(map_source, world_first_brush, world_end_brush, kBlockMins,
                             kBlockMaxs);
}

void LoadWorldRange(benchmark::State& state) {
    QuietOutput quiet;
    LoadMap(GeneratedMapFile(static_cast<int>(state.range(0))), 1);
    world_first_brush = compiled_map.entities[0].first_brush;
    world_end_brush = compiled_map.entities[0].first_brush + compiled_map.entities[0].brush_count;
}

void BM_BlockListAndCsg(benchmark::State& state) {
    LoadWorldRange(state);
    int fragments = 0;
    for (auto _ : state) {
        BspBrush* list = ChopBrushes(OriginBlockList());
        fragments = CountBspBrushes(list);
        DeleteBspBrushList(list);
    }
    state.counters["fragments"] = fragments;
}
BENCHMARK(BM_BlockListAndCsg)->Apply(SizeArguments);

void BM_BlockTree(benchmark::State& state) {
    LoadWorldRange(state);
    for (auto _ : state) {
        state.PauseTiming();
        BspBrush* list = ChopBrushes(OriginBlockList());
        state.ResumeTiming();
        Tree* tree = BrushBSP(list, kBlockMins, kBlockMaxs, TreeBuildOptionsFrom(compile_settings));
        state.PauseTiming();
        DeleteTree(tree);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BlockTree)->Apply(SizeArguments);

struct PlaneKey {
    Vec3 normal;
    float dist;
};

std::vector<PlaneKey> LoadedPlanes() {
    std::vector<PlaneKey> keys;
    for (int k = 0; k < numplanes; k += 2) {
        keys.push_back({planes[k].normal, planes[k].dist});
    }
    return keys;
}

// Every plane of the map looked up again: the lookups of loading and of the tree build.
void BM_FindExistingPlanes(benchmark::State& state) {
    LoadWorldRange(state);
    const std::vector<PlaneKey> keys = LoadedPlanes();
    for (auto _ : state) {
        for (const PlaneKey& key : keys) {
            benchmark::DoNotOptimize(FindFloatPlane(key.normal, key.dist));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_FindExistingPlanes)->Apply(SizeArguments);

// The same planes added to an empty table, as loading adds them.
void BM_FillPlaneTable(benchmark::State& state) {
    LoadWorldRange(state);
    const std::vector<PlaneKey> keys = LoadedPlanes();
    for (auto _ : state) {
        state.PauseTiming();
        ResetPlaneTable();
        state.ResumeTiming();
        for (const PlaneKey& key : keys) {
            benchmark::DoNotOptimize(FindFloatPlane(key.normal, key.dist));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_FillPlaneTable)->Apply(SizeArguments);

// The vertex rings of the compiled faces, read back from the edge records.
std::vector<std::vector<int>> CompiledFaceRings() {
    std::vector<std::vector<int>> rings;
    for (int f = 0; f < compiled_map.numfaces; ++f) {
        std::vector<int> ring;
        for (int i = 0; i < compiled_map.faces[f].edge_count; ++i) {
            const int e = compiled_map.surfedges[compiled_map.faces[f].first_edge + i];
            ring.push_back(e >= 0 ? compiled_map.edges[e].vertices[0]
                                  : compiled_map.edges[-e].vertices[1]);
        }
        rings.push_back(ring);
    }
    return rings;
}

void CompileForFaces(benchmark::State& state) {
    QuietOutput quiet;
    CompileMap(GeneratedMapFile(static_cast<int>(state.range(0))), 1);
}

// Every face corner welded into an empty vertex table, as RepairTJunctions welds them.
void BM_WeldVertices(benchmark::State& state) {
    CompileForFaces(state);
    std::vector<Vec3> corners;
    for (const std::vector<int>& ring : CompiledFaceRings()) {
        for (int v : ring) {
            corners.push_back(Vec3{compiled_map.vertexes[v].point[0],
                                   compiled_map.vertexes[v].point[1],
                                   compiled_map.vertexes[v].point[2]});
        }
    }
    TJunctionStats stats;
    std::unique_ptr<TJunctionWork> work;  // made and freed outside the timing
    for (auto _ : state) {
        state.PauseTiming();
        work.reset();
        compiled_map.numvertexes = 1;
        work = std::make_unique<TJunctionWork>(compiled_map, TJunctionOptions{}, stats);
        state.ResumeTiming();
        for (const Vec3& p : corners) {
            benchmark::DoNotOptimize(WeldVertex(*work, p));
        }
    }
    state.counters["vertices"] = compiled_map.numvertexes;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corners.size()));
}
BENCHMARK(BM_WeldVertices)->Apply(SizeArguments);

// Every ring edge of the compiled faces shared or added, as the emitter asks for them.
void BM_FindOrAddEdge(benchmark::State& state) {
    CompileForFaces(state);
    const std::vector<std::vector<int>> rings = CompiledFaceRings();
    std::vector<Face> owners(rings.size());
    int64_t lookups = 0;
    std::unique_ptr<SharedEdges> edges;  // made and freed outside the timing
    for (auto _ : state) {
        state.PauseTiming();
        edges.reset();
        compiled_map.numedges = 1;
        edges = std::make_unique<SharedEdges>(compiled_map, false);
        state.ResumeTiming();
        for (size_t f = 0; f < rings.size(); ++f) {
            const std::vector<int>& ring = rings[f];
            for (size_t i = 0; i < ring.size(); ++i) {
                benchmark::DoNotOptimize(
                    FindOrAddEdge(*edges, ring[i], ring[(i + 1) % ring.size()], &owners[f]));
            }
            lookups += static_cast<int64_t>(ring.size());
        }
    }
    state.counters["edges"] = compiled_map.numedges;
    state.SetItemsProcessed(lookups);
}
BENCHMARK(BM_FindOrAddEdge)->Apply(SizeArguments);

// PortalizeTree of the world's joined block trees, as each world pass runs it.
void BM_PortalizeWorld(benchmark::State& state) {
    QuietOutput quiet;
    LoadMap(GeneratedMapFile(static_cast<int>(state.range(0))), 1);
    Tree* tree = BuildWorldBlocks();
    for (auto _ : state) {
        PortalizeTree(tree);
        state.PauseTiming();
        DeleteTreePortals(tree->head_node);
        state.ResumeTiming();
    }
    DeleteTree(tree);
}
BENCHMARK(BM_PortalizeWorld)->Apply(SizeArguments);

// WritePortalFile of the finished world tree: it releases the tree's portals, portalizes the
// clusters again and writes the file.
void BM_WritePortalFile(benchmark::State& state) {
    QuietOutput quiet;
    LoadMap(GeneratedMapFile(static_cast<int>(state.range(0))), 1);
    Tree* tree = BuildWorldBlocks();
    if (!FinishWorldForPortalFile(tree)) {
        state.SkipWithError("the world leaked");
    }
    PortalFileCounts counts;
    for (auto _ : state) {
        counts = WritePortalFile(tree, compiled_map);
    }
    state.counters["clusters"] = counts.clusters;
    state.counters["portals"] = counts.portals;
    DeleteTree(tree);
}
BENCHMARK(BM_WritePortalFile)->Apply(SizeArguments);

}  // namespace
