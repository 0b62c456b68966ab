// Shared edges: an edge is shared once, in reverse, by a face of equal contents of the same tree.
#include "faces/shared_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bsp/face.h"
#include "common/world_limits.h"
#include "mapfile/bspfile.h"
#include "support/test_support.h"

namespace {

// Fixture with a fresh edge table and a store of faces that are on no node. A SharedEdges object
// is built over the map, and FindOrAddEdge then returns either a new edge index or the negated
// index of a shared edge.
class SharedEdgesTest : public ::testing::Test {
protected:
    void SetUp() override {
        map = std::make_unique<CompiledMap>();
        // Edge 0 is kept out of use: a shared edge is reported as its negated index, and 0 has no
        // negative.
        map->numedges = 1;
    }
    void TearDown() override {
        for (Face* f : loose_faces) {
            DeleteFace(f);
        }
    }
    // The fixture keeps the face until TearDown, so a pointer passed to FindOrAddEdge stays valid
    // during all later lookups of the test.
    Face* LooseFace(int contents) {
        Face* f = NewFace();
        f->contents = contents;
        loose_faces.push_back(f);
        return f;
    }

    std::unique_ptr<CompiledMap> map;
    std::vector<Face*> loose_faces;
};

// The edge lookup as a plain scan of the table, to compare the indexed lookup against.
struct ReferenceEdges {
    struct Edge {
        int a;
        int b;
        int contents;
        bool shared;
    };
    // Fills slot 0 and marks it as shared, so that indices agree with the map's table and the slot
    // can't match.
    std::vector<Edge> edges{{0, 0, 0, true}};
    // Scans upwards from the first edge of the current model, so the lowest fitting index wins.
    // After (5, 6) became edge 1, (6, 5) returns -1, and a second (6, 5) gets a new edge 2 because
    // edge 1 is used up. With equal ends an edge is its own reverse.
    int Lookup(int a, int b, int contents, int first, bool sharing) {
        if (sharing) {
            for (int i = first; i < static_cast<int>(edges.size()); ++i) {
                Edge& e = edges[static_cast<size_t>(i)];
                if (e.a == b && e.b == a && e.contents == contents && !e.shared) {
                    e.shared = true;
                    return -i;
                }
            }
        }
        edges.push_back({a, b, contents, false});
        return static_cast<int>(edges.size()) - 1;
    }
};

TEST_F(SharedEdgesTest, EdgesAreSharedOnceInReverseByFacesOfEqualContents) {
    struct Step {
        int a;
        int b;
        int contents;
        // Positive for a new edge, negative for a shared one that is run backwards.
        int expected;
    };
    struct Case {
        const char* what;
        int no_sharing;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a→b then b→a share; a third use gets a new edge",
         0,
         {{5, 6, 0, 1}, {6, 5, 0, -1}, {5, 6, 0, 2}, {6, 5, 0, -2}, {6, 5, 0, 3}}},
        {"the same direction twice is never shared", 0, {{5, 6, 0, 1}, {5, 6, 0, 2}}},
        {"other contents do not share", 0, {{5, 6, 0, 1}, {6, 5, 8, 2}, {5, 6, 8, -2}}},
        {"the first edge in index order wins",
         0,
         {{5, 6, 0, 1}, {5, 6, 0, 2}, {6, 5, 0, -1}, {6, 5, 0, -2}}},
        {"without sharing every use is new", 1, {{5, 6, 0, 1}, {6, 5, 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects its indices to start at 1, so the count goes back before the lookup is
        // built over the map.
        map->numedges = 1;
        SharedEdges edges(*map, c.no_sharing != 0);
        for (const Step& s : c.steps) {
            EXPECT_EQ(FindOrAddEdge(edges, s.a, s.b, LooseFace(s.contents)), s.expected);
        }
        // Only new edges lengthen the table: the first case has three positive results and ends
        // with numedges at 4.
        EXPECT_EQ(map->numedges, 1 + std::count_if(c.steps.begin(), c.steps.end(),
                                                   [](const Step& s) { return s.expected > 0; }));
    }
}

TEST_F(SharedEdgesTest, EdgesOfEarlierModelsAreNotShared) {
    SharedEdges first_model(*map, false);
    EXPECT_EQ(FindOrAddEdge(first_model, 1, 2, LooseFace(0)), 1);
    // Built when edge 1 already exists, so its own edges start at 2. The pair (2, 1) is the exact
    // reverse of edge 1 and would have returned -1 within the first model.
    SharedEdges second_model(*map, false);
    EXPECT_EQ(FindOrAddEdge(second_model, 2, 1, LooseFace(0)), 2);
    EXPECT_EQ(map->edges[2].vertices[0], 2);
    EXPECT_EQ(map->edges[2].vertices[1], 1);
}

TEST_F(SharedEdgesTest, IndexedLookupMatchesAScanOfTheWholeTable) {
    // Few ends make long lists of equal ends; many ends make the table grow several times, also
    // when it was sized for fewer.
    struct Case {
        const char* what;
        int vertices;
        int steps;
        int model_length;
        size_t expected_surface_edges;  // that each model's table is sized for, 0 for none
    };
    const Case cases[] = {
        {"a dozen vertices", 12, 20000, 5000, 0},
        {"two thousand vertices", 2000, 60000, 25000, 0},
        {"sized for each model", 2000, 60000, 25000, 25000},
        {"sized for a tenth of each model", 2000, 60000, 25000, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map->numedges = 1;
        // A fixed seed with a generator whose output the standard defines gives the same steps on
        // each run.
        std::mt19937 random(7);
        ReferenceEdges reference;
        int first = 1;
        // Held in an optional so that emplace can replace the lookup when a new model starts.
        std::optional<SharedEdges> edges(std::in_place, *map, false);
        // The expected number is only a hint for sizing; the results have to match the scan even
        // when it is ten times too small.
        ExpectSurfaceEdges(*edges, c.expected_surface_edges);
        for (int step = 0; step < c.steps; ++step) {
            int a = static_cast<int>(random() % static_cast<unsigned>(c.vertices));
            int b = static_cast<int>(random() % static_cast<unsigned>(c.vertices));
            int contents = static_cast<int>(random() % 3);
            // The change comes before the last step of each stretch: with a length of 5000 at
            // steps 4999, 9999 and so on. Both lookups then start from the same numedges.
            if (step % c.model_length == c.model_length - 1) {
                first = map->numedges;  // a new model starts
                edges.emplace(*map, false);
                ExpectSurfaceEdges(*edges, c.expected_surface_edges);
            }
            int expected = reference.Lookup(a, b, contents, first, true);
            // Stops at the first difference, since one wrong result would shift the indices of the
            // edges after it.
            ASSERT_EQ(FindOrAddEdge(*edges, a, b, LooseFace(contents)), expected)
                << "step " << step;
        }
        EXPECT_EQ(map->numedges, static_cast<int>(reference.edges.size()));
    }
}

TEST_F(SharedEdgesTest, NewEdgeBeyondTheTableIsFatal) {
    // Setting the count alone makes the table full. There is nothing to share, so the next lookup
    // needs a new slot and stops.
    map->numedges = MAX_MAP_EDGES;
    SharedEdges edges(*map, false);
    EXPECT_FATAL(FindOrAddEdge(edges, 1, 2, LooseFace(0)),
                 "numedges == MAX_MAP_EDGES: the map needs more than 128000 edges");
}

TEST_F(SharedEdgesTest, AStartedAgainEdgeTableForgetsOldEdges) {
    std::optional<SharedEdges> edges(std::in_place, *map, false);
    EXPECT_EQ(FindOrAddEdge(*edges, 1, 2, LooseFace(0)), 1);
    // Here the count falls back, unlike at the start of a new model, so index 1 is given out
    // again. A lookup that still knew the old edge would return -1.
    map->numedges = 1;  // a new compile
    edges.emplace(*map, false);
    EXPECT_EQ(FindOrAddEdge(*edges, 2, 1, LooseFace(0)), 1) << "the old edge 1 is gone";
}

}  // namespace
