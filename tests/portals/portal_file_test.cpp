// The portal file: cluster numbering, the "PRT1" text, and the clusters stored into the leafs
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "emit/emit.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/flood.h"
#include "portals/portal_file.h"
#include "portals/portals.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

class PortalFileTest : public TreeTest {
protected:
    // A sealed plan with a light in the given cell, flooded and filled, as the driver leaves the
    // world tree before the portal file.
    Tree* SealedPlan(const CellPlan& plan, int row, int column) {
        return SealedWorld(PlanMapText(plan, {{"light", CellCenter(plan, row, column)}}), false);
    }
    // The same for a map source that holds its own entities, built by default in blocks and
    // joined as the driver builds the world.
    Tree* SealedWorld(const std::string& map_text, bool in_blocks = true) {
        LoadMapSource(dir_.path(), map_text);
        Tree* tree = in_blocks ? PortalizedBlockWorld() : PortalizedWorldTree();
        trees_.push_back(tree);
        EXPECT_EQ(FloodEntities(tree, compiled_map), 1);
        FillOutside(tree->head_node);
        compiled_map.numleafs =
            static_cast<int>(LeavesOf(tree->head_node).size()) + 1;  // as if emitted
        return tree;
    }
    // A tree that is one empty leaf over a 64-unit box, compiled as source_name (a name in the
    // scratch folder).
    Tree* OneLeafTree(const char* name) {
        Tree* tree = NewTree();
        trees_.push_back(tree);
        tree->head_node = HandLeaf(0);
        tree->mins = Vec3{0, 0, 0};
        tree->maxs = Vec3{64, 64, 64};
        std::snprintf(source_name, sizeof(source_name), "%s/%s", dir_.path().c_str(), name);
        return tree;
    }
    std::string PortalFileText() { return ReadTextFile(std::string(source_name) + ".prt"); }

    ScratchDir dir_;
};

// Whatever the function writes to a file, as text.
template <typename Write>
std::string WrittenText(Write write) {
    std::FILE* file = std::tmpfile();
    write(file);
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    size_t read = std::fread(text.data(), 1, text.size(), file);
    text.resize(read);
    std::fclose(file);
    return text;
}

struct PortalLine {
    int points;
    int cluster0, cluster1;
    std::vector<Vec3> p;
};

struct PortalFile {
    std::string magic;
    int clusters = -1;
    int portals = -1;
    std::vector<PortalLine> lines;
};

PortalFile ParsePortalFile(const std::string& text) {
    PortalFile file;
    std::istringstream in(text);
    in >> file.magic >> file.clusters >> file.portals;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), '(', ' ');
        std::replace(line.begin(), line.end(), ')', ' ');
        std::istringstream fields(line);
        PortalLine portal;
        fields >> portal.points >> portal.cluster0 >> portal.cluster1;
        for (int i = 0; i < portal.points; i++) {
            Vec3 v;
            fields >> v.x >> v.y >> v.z;
            portal.p.push_back(v);
        }
        EXPECT_FALSE(fields.fail()) << line;
        file.lines.push_back(portal);
    }
    return file;
}

// Cluster nodes: leaves and detail-split nodes reached through nodes without the mark.
std::vector<TreeNode*> ClusterNodes(TreeNode* head) {
    std::vector<TreeNode*> found, stack{head};
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        if (n->planenum == -1 || n->detail_split) {
            found.push_back(n);
            continue;
        }
        stack.push_back(n->children[1]);
        stack.push_back(n->children[0]);
    }
    return found;
}

TEST_F(PortalFileTest, CoordinatesCloseToWholeNumbersAreWrittenAsIntegers) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {63.9995f, "64 "}, {-0.0004f, "0 "},      {0.5f, "0.500000 "},   {12.5f, "12.500000 "},
        {-3.0f, "-3 "},    {-2.5f, "-2.500000 "}, {7.002f, "7.002000 "}, {100.0009f, "100 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrittenText([&](std::FILE* f) { WritePortalCoordinate(f, c.value); }), c.text)
            << c.value;
    }
}

// The coordinates are formatted without printf; they must read as printf's "%i " of the rounded
// value, or "%f " (six decimals, correctly rounded, ties to even), would write them.
TEST_F(PortalFileTest, CoordinatesReadAsPrintfWritesThem) {
    auto printf_text = [](float value) {
        char text[128];
        const float rounded = RoundToNearest(value);
        if (std::fabs(static_cast<double>(value) - rounded) < 0.001) {
            std::snprintf(text, sizeof(text), "%i ", static_cast<int>(rounded));
        } else {
            std::snprintf(text, sizeof(text), "%f ", static_cast<double>(value));
        }
        return std::string(text);
    };
    std::vector<float> values = {
        -0.0f,       0.0f,        0.0009995f,  -0.0009995f, 0.0011f,     -0.0011f,
        2.001f,      1.999f,      0.0078125f,  -0.0078125f, 3.0234375f,  1.0000005f,
        0.9999995f,  4096.5f,     -4095.0005f, 65535.9995f, 131071.99f,  8388607.5f,
        -8388607.5f, 16777215.0f, 1e7f + 1,    -65536.125f, 1e-7f,       -1e-7f,
        262143.98f,  -262143.98f, 0.5f,        -0.4990234f, 123.456789f, -987.654321f,
    };
    // Every 1/1024 step around zero and around a large coordinate, where the sixth decimal is
    // often a tie, and seeded random values of every size up to the world's.
    for (int k = -4096; k <= 4096; k++) {
        values.push_back(static_cast<float>(k) / 1024.0f);
        values.push_back(65536.0f + static_cast<float>(k) / 1024.0f);
    }
    std::mt19937 random(17);
    for (int i = 0; i < 20000; i++) {
        const float scale = std::ldexp(1.0f, static_cast<int>(random() % 20) - 2);
        const float unit = static_cast<float>(random()) / static_cast<float>(random.max());
        values.push_back((unit * 2 - 1) * scale);
    }
    const std::string written = WrittenText([&](std::FILE* f) {
        for (float value : values)
            WritePortalCoordinate(f, value);
    });
    // Each coordinate ends with its space.
    size_t start = 0;
    for (float value : values) {
        const size_t end = written.find(' ', start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(written.substr(start, end + 1 - start), printf_text(value))
            << std::hexfloat << value;
        start = end + 1;
    }
    EXPECT_EQ(start, written.size());
}

TEST_F(PortalFileTest, PortalLinesNameTheirClustersInTheOrderTheirWindingFaces) {
    TreeNode* front = HandLeaf(0);
    TreeNode* back = HandLeaf(0);
    TreeNode* node = Loose(HandNode(AxialPlane(0, 0), front, back));
    front->cluster = 0;
    back->cluster = 1;
    const Vec3 square[4] = {{0, 0, 0}, {0, 0, 64}, {0, 64, 64}, {0, 64, 0}};
    struct Case {
        const char* name;
        bool reversed;
        const char* line;
    } cases[] = {
        {"facing its plane", false, "4 0 1 (0 0 0 ) (0 0 64 ) (0 64 64 ) (0 64 0 ) \n"},
        {"facing away from its plane", true, "4 1 0 (0 64 0 ) (0 64 64 ) (0 0 64 ) (0 0 0 ) \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Portal* p = NewPortal();
        p->plane.normal = Vec3{1, 0, 0};
        p->owner_node = node;
        p->winding = AllocWinding(4);
        p->winding->numpoints = 4;
        for (int i = 0; i < 4; i++)
            p->winding->p[i] = square[c.reversed ? 3 - i : i];
        AddPortalToNode(p, front, back);
        EXPECT_EQ(WrittenText([&](std::FILE* f) { WritePortalRecords(front, f); }), c.line);
        // Written from its front leaf only.
        EXPECT_EQ(WrittenText([&](std::FILE* f) { WritePortalRecords(back, f); }), "");
        RemovePortalFromNode(p, front);
        RemovePortalFromNode(p, back);
        DeletePortal(p);
    }
}

TEST_F(PortalFileTest, SingleLeafTreesWriteNoPortals) {
    const struct {
        int contents;
        const char* text;
        int cluster;
    } cases[] = {
        {0, "PRT1\n1\n0\n", 0},
        {CONTENTS_SOLID, "PRT1\n0\n0\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        Tree* tree = NewTree();
        trees_.push_back(tree);
        tree->head_node = HandLeaf(c.contents);
        tree->mins = Vec3{0, 0, 0};
        tree->maxs = Vec3{64, 64, 64};
        std::snprintf(source_name, sizeof(source_name), "%s/single", dir_.path().c_str());
        auto map = std::make_unique<CompiledMap>();
        map->numleafs = 2;  // the emitter's record 0 and this leaf
        map->leafs[1].cluster = 55;
        StdoutCapture out;
        out.Start();
        PortalFileCounts counts = WritePortalFile(tree, *map);
        EXPECT_EQ(out.Finish(), "writing " + std::string(source_name) + ".prt\n");
        EXPECT_EQ(PortalFileText(), c.text);
        EXPECT_EQ(map->leafs[1].cluster, c.cluster);
        EXPECT_EQ(counts.leaf_clusters, 1);
        if (c.cluster == -1) {
            EXPECT_EQ(static_cast<uint16_t>(map->leafs[1].cluster), 0xFFFF);
        }
    }
}

TEST_F(PortalFileTest, ALeafWithoutAnEmittedRecordIsFatal) {
    Tree* tree = OneLeafTree("unemitted");
    auto map = std::make_unique<CompiledMap>();
    map->numleafs = 1;  // the emitter's record 0 only
    StdoutCapture out;
    out.Start();
    EXPECT_FATAL(WritePortalFile(tree, *map), "StoreLeafClusters_r: leaf 1 was never emitted");
    out.Finish();
    EXPECT_EQ(map->leafs[1].cluster, 0);
}

TEST_F(PortalFileTest, WithoutDetailEveryOpenLeafIsACluster) {
    CellPlan plan{{"######", "#....#", "#.##.#", "#....#", "######"}};
    Tree* tree = SealedPlan(plan, 1, 1);
    verbose_output = 1;
    StdoutCapture out;
    out.Start();
    PortalFileCounts counts = WritePortalFile(tree, compiled_map);
    std::string printed = out.Finish();
    PortalFile file = ParsePortalFile(PortalFileText());

    // Clusters in front-first leaf order; solid leaves have none.
    std::vector<TreeNode*> leaves = LeavesOf(tree->head_node);
    int next_cluster = 0;
    for (TreeNode* leaf : leaves) {
        EXPECT_EQ(leaf->cluster, leaf->contents & CONTENTS_SOLID ? -1 : next_cluster);
        if (!(leaf->contents & CONTENTS_SOLID))
            next_cluster++;
    }
    ASSERT_GT(next_cluster, 1);

    // One line per portal between two open leaves, from its front leaf, in the leaves' order.
    std::vector<std::pair<int, int>> expected;
    for (TreeNode* leaf : leaves) {
        if (leaf->contents & CONTENTS_SOLID)
            continue;
        for (Portal* p : PortalsOf(leaf)) {
            if (p->adjacent[0] == leaf && p->owner_node &&
                !(p->adjacent[1]->contents & CONTENTS_SOLID)) {
                expected.push_back({leaf->cluster, p->adjacent[1]->cluster});
            }
        }
    }
    std::vector<std::pair<int, int>> written;
    for (const PortalLine& line : file.lines)
        written.push_back({line.cluster0, line.cluster1});
    EXPECT_EQ(written, expected);
    EXPECT_EQ(file.magic, "PRT1");
    EXPECT_EQ(file.clusters, next_cluster);
    EXPECT_EQ(file.portals, static_cast<int>(file.lines.size()));
    EXPECT_EQ(counts.clusters, next_cluster);
    EXPECT_EQ(counts.portals, static_cast<int>(expected.size()));

    char report[1200];
    std::snprintf(report, sizeof(report),
                  "--- WritePortalFile ---\nwriting %s.prt\n%5i visclusters\n%5i visportals\n",
                  source_name, next_cluster, static_cast<int>(expected.size()));
    EXPECT_EQ(printed, report);
}

TEST_F(PortalFileTest, DetailFurnitureSharesOneCluster) {
    CellPlan plan{{"#########", "#.f.#.f.#", "#.......#", "#########"}};
    Tree* tree = SealedPlan(plan, 2, 1);
    int leaf_portals_between_open_leaves = 0;
    for (Portal* p : AllPortals(tree)) {
        if (p->owner_node && !(p->adjacent[0]->contents & CONTENTS_SOLID) &&
            !(p->adjacent[1]->contents & CONTENTS_SOLID)) {
            leaf_portals_between_open_leaves++;
        }
    }
    WritePortalFile(tree, compiled_map);
    PortalFile file = ParsePortalFile(PortalFileText());

    // Below each cluster node, open leaves share the node's cluster and solid ones have none.
    std::set<int> clusters;
    for (TreeNode* cluster_node : ClusterNodes(tree->head_node)) {
        for (TreeNode* leaf : LeavesOf(cluster_node)) {
            if (leaf->contents & CONTENTS_SOLID) {
                EXPECT_EQ(leaf->cluster, -1);
            } else {
                EXPECT_EQ(leaf->cluster, cluster_node->cluster);
                clusters.insert(leaf->cluster);
            }
        }
    }
    // Above the table, beside it and in the table: two open leaves of one cluster and a solid one.
    const Vec3 cell = CellCenter(plan, 1, 2);
    TreeNode* above = LeafAt(tree->head_node, Vec3{cell.x, cell.y, 48});
    TreeNode* beside = LeafAt(tree->head_node, Vec3{cell.x - 28, cell.y - 28, 8});
    TreeNode* table = LeafAt(tree->head_node, Vec3{cell.x, cell.y, 16});
    EXPECT_NE(above, beside);
    EXPECT_GE(above->cluster, 0);
    EXPECT_EQ(above->cluster, beside->cluster);
    EXPECT_EQ(table->cluster, -1);

    EXPECT_EQ(file.clusters, static_cast<int>(clusters.size()));
    EXPECT_EQ(*clusters.rbegin(), file.clusters - 1);
    EXPECT_EQ(file.portals, static_cast<int>(file.lines.size()));
    ASSERT_GT(file.lines.size(), 0u);
    EXPECT_LT(static_cast<int>(file.lines.size()), leaf_portals_between_open_leaves);
    for (const PortalLine& line : file.lines)
        EXPECT_NE(line.cluster0, line.cluster1);
}

// The leaf pairs of a tree's portals with each portal's area, to compare two portalizations.
std::multiset<std::tuple<TreeNode*, TreeNode*, long>> PortalShapes(Tree* tree) {
    std::multiset<std::tuple<TreeNode*, TreeNode*, long>> shapes;
    for (Portal* p : AllPortals(tree)) {
        shapes.insert({p->adjacent[0], p->adjacent[1], std::lround(WindingArea(p->winding) * 16)});
    }
    return shapes;
}

// Unpruned, as with -noprune: a detail block between two structural columns leaves a detail
// split that holds only solid leaves. Such a node is no cluster, and no portal line names
// cluster -1.
TEST_F(PortalFileTest, AnAllSolidDetailSplitIsNoClusterOfAnUnprunedTree) {
    CellPlan plan{{"########", "#......#", "#.#dd#.#", "#......#", "########"}};
    Tree* tree = SealedPlan(plan, 1, 1);
    WritePortalFile(tree, compiled_map);
    PortalFile file = ParsePortalFile(PortalFileText());

    int solid_detail_splits = 0;
    std::set<int> clusters;
    for (TreeNode* cluster_node : ClusterNodes(tree->head_node)) {
        std::vector<TreeNode*> leaves = LeavesOf(cluster_node);
        bool all_solid = std::all_of(leaves.begin(), leaves.end(), [](const TreeNode* leaf) {
            return (leaf->contents & CONTENTS_SOLID) != 0;
        });
        if (all_solid) {
            solid_detail_splits += cluster_node->planenum != -1;
            EXPECT_EQ(cluster_node->cluster, -1);
            continue;
        }
        EXPECT_GE(cluster_node->cluster, 0);
        clusters.insert(cluster_node->cluster);
    }
    ASSERT_GT(solid_detail_splits, 0) << "the plan no longer shows an all-solid detail split";

    EXPECT_EQ(file.clusters, static_cast<int>(clusters.size()));
    EXPECT_EQ(file.portals, static_cast<int>(file.lines.size()));
    ASSERT_GT(file.lines.size(), 0u);
    for (const PortalLine& line : file.lines) {
        EXPECT_TRUE(clusters.count(line.cluster0) && clusters.count(line.cluster1))
            << line.cluster0 << " " << line.cluster1;
    }
}

TEST_F(PortalFileTest, PortalizingInsideTheClustersGivesTheLeafPortalsBack) {
    CellPlan plan{{"#########", "#.f.#.f.#", "#.......#", "#########"}};
    Tree* tree = SealedPlan(plan, 2, 1);
    DeleteTreePortals(tree->head_node);
    PortalizeTree(tree);
    auto leaf_portals = PortalShapes(tree);

    WritePortalFile(tree, compiled_map);
    std::vector<TreeNode*> clusters = ClusterNodes(tree->head_node);
    ASSERT_TRUE(std::any_of(clusters.begin(), clusters.end(),
                            [](const TreeNode* n) { return n->planenum != -1; }));
    PortalizeInsideClusters(tree->head_node);
    for (const TreeNode* n : clusters) {
        if (n->planenum != -1) {
            EXPECT_EQ(n->portals, nullptr);
        }
    }
    EXPECT_EQ(PortalShapes(tree), leaf_portals);
}

TEST_F(PortalFileTest, ClustersGoIntoTheLeafRecordsTheEmitterWrote) {
    CellPlan plan{{"######", "#....#", "#.#f.#", "#....#", "######"}};
    Tree* tree = SealedPlan(plan, 1, 1);
    BeginCompiledMap(compiled_map);
    StartModel(compiled_map, map_source, 0);
    WriteBSP(tree->head_node, compiled_map, map_source, false);
    FinishModel(compiled_map);
    PortalFileCounts counts = WritePortalFile(tree, compiled_map);

    std::vector<TreeNode*> leaves = LeavesOf(tree->head_node);
    ASSERT_EQ(compiled_map.numleafs, static_cast<int>(leaves.size()) + 1);
    EXPECT_EQ(counts.leaf_clusters, static_cast<int>(leaves.size()));
    for (size_t i = 0; i < leaves.size(); i++) {
        SCOPED_TRACE(i);
        const DiskLeaf& record = compiled_map.leafs[i + 1];
        EXPECT_EQ(record.contents, leaves[i]->contents);
        EXPECT_EQ(record.cluster, leaves[i]->cluster);
        EXPECT_EQ(record.cluster == -1, (leaves[i]->contents & CONTENTS_SOLID) != 0);
    }
}

// The portal file and leaf clusters of one plan, written from a cut made before pruning (when
// the tree is pruned) or from the tree itself after it.
struct PortalFileResult {
    std::string text;
    std::vector<int> leaf_clusters;
    int pruned_nodes = 0;
};

int CountTreePortals(TreeNode* head) {
    int sides = 0;
    VisitPreOrder(head, [&sides](TreeNode* n) {
        for (const Portal* p = n->portals; p; p = NextPortalInNode(p, n))
            sides++;
        return true;
    });
    return sides;
}

TEST_F(PortalFileTest, TheCutOnACopyWritesWhatTheTreeWouldWrite) {
    auto plan_text = [](const CellPlan& plan, int row, int column) {
        return PlanMapText(plan, {{"light", CellCenter(plan, row, column)}});
    };
    // Plans, and examples with angled brushes, detail and several blocks.
    const struct {
        const char* name;
        std::string map_text;
    } cases[] = {
        {"rooms and a pillar",
         plan_text({{"######", "#....#", "#.##.#", "#....#", "######"}}, 1, 1)},
        {"detail furniture",
         plan_text({{"#########", "#.f.#.f.#", "#.......#", "#########"}}, 2, 1)},
        {"an all-solid detail split",
         plan_text({{"########", "#......#", "#.#dd#.#", "#......#", "########"}}, 1, 1)},
        {"water and detail",
         plan_text({{"#######", "#.ww..#", "#.d.f.#", "#.....#", "#######"}}, 1, 1)},
        {"two_rooms", ExampleMapText("two_rooms")},
        {"furnished", ExampleMapText("furnished")},
        {"room220", ExampleMapText("room220")},
    };
    // Each build starts from a fresh compile state, so both build the same tree.
    auto build = [&](const std::string& map_text, int threads) {
        ResetCompileState();
        thread_count = threads;
        return SealedWorld(map_text);
    };
    // Emission writes the leaves of the pruned tree.
    auto prune = [](Tree* tree) {
        int merged = PruneNodes(tree->head_node);
        compiled_map.numleafs = static_cast<int>(LeavesOf(tree->head_node).size()) + 1;
        return merged;
    };
    auto leaf_clusters = [] {
        std::vector<int> clusters;
        for (int i = 1; i < compiled_map.numleafs; i++)
            clusters.push_back(compiled_map.leafs[i].cluster);
        return clusters;
    };
    for (const auto& c : cases) {
        for (bool pruned : {false, true}) {
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(c.name) + (pruned ? ", pruned" : "") + ", " +
                             std::to_string(threads) + " threads");
                PortalFileResult from_tree;
                {
                    Tree* tree = build(c.map_text, threads);
                    if (pruned)
                        from_tree.pruned_nodes = prune(tree);
                    WritePortalFile(tree, compiled_map);
                    from_tree.text = PortalFileText();
                    from_tree.leaf_clusters = leaf_clusters();
                }
                PortalFileResult from_cut;
                {
                    Tree* tree = build(c.map_text, threads);
                    const int world_portals = CountTreePortals(tree->head_node);
                    const int32_t nodes_before_cut = LiveTreeNodeCount();
                    ClusterPortalCut cut(tree, pruned);
                    const int32_t copy_nodes = LiveTreeNodeCount() - nodes_before_cut;
                    if (pruned)
                        from_cut.pruned_nodes = prune(tree);
                    PortalFileCounts counts = WritePortalFile(tree, compiled_map, cut);
                    from_cut.text = PortalFileText();
                    from_cut.leaf_clusters = leaf_clusters();
                    EXPECT_EQ(counts.leaf_clusters, compiled_map.numleafs - 1);
                    // The copy of a joined world is cut and written on the worker threads.
                    EXPECT_EQ(counts.threads > 1, threads > 1);
                    if (!pruned) {
                        // Pruning unlinks merged leaves from their portals' lists.
                        EXPECT_EQ(CountTreePortals(tree->head_node), world_portals);
                    }
                    ASSERT_GT(copy_nodes, 0);
                    const int32_t nodes_before_release = LiveTreeNodeCount();
                    cut.Release();
                    EXPECT_EQ(LiveTreeNodeCount(), nodes_before_release - copy_nodes);
                }
                if (pruned) {
                    ASSERT_GT(from_tree.pruned_nodes, 0) << "the plan no longer prunes";
                }
                EXPECT_EQ(from_cut.pruned_nodes, from_tree.pruned_nodes);
                ASSERT_GT(ParsePortalFile(from_tree.text).portals, 0);
                EXPECT_EQ(from_cut.text, from_tree.text);
                EXPECT_EQ(from_cut.leaf_clusters, from_tree.leaf_clusters);
            }
        }
    }
}

// What the compile's portal file stage gives on a world: the text and the leaf records.
struct CompiledPortalFile {
    std::string text;
    std::vector<int> leaf_clusters;
    PortalFileCounts counts;
};

// Rooms over thirty-six blocks with a pillar in each: enough blocks for a piece each.
CellPlan ManyBlocksPlan() {
    return {{"############", "#..........#", "#.#..#.f#.##", "#..........#", "#.w#..#..#.#",
             "#..........#", "#.#..#d.#..#", "#..........#", "#.#..#..#f.#", "#..........#",
             "#.#.w#..#..#", "############"},
            512,
            128,
            -3072,
            -3072};
}

// Maps joined from several blocks: many blocks (a piece each), and few blocks of detailed rooms
// (cut below their heads into pieces).
std::vector<std::pair<std::string, std::string>> JoinedWorldCases() {
    const CellPlan many_blocks = ManyBlocksPlan();
    const CellPlan many_rooms{
        {"################", "#...#.f.#..w#..#", "#.w..#.....d#.f#", "#...d...r...#..#",
         "#..f....#.w....#", "#.#..#..#...#.r#", "#...d......f#..#", "#.w.....#......#",
         "#..#..f.#..d..w#", "#.....#.....#..#", "##.#..#.r.f....#", "################"},
        256,
        128,
        -2048,
        -1536};
    return {
        {"many blocks", PlanMapText(many_blocks, {{"light", CellCenter(many_blocks, 1, 1)}})},
        {"rooms over sixteen blocks",
         PlanMapText(many_rooms, {{"light", CellCenter(many_rooms, 1, 1)}})},
        {"furnished", ReadTextFile(std::string(ZONE_SOURCE_DIR) + "/examples/furnished.map")},
        {"two_rooms", ReadTextFile(std::string(ZONE_SOURCE_DIR) + "/examples/two_rooms.map")},
    };
}

class JoinedPortalFileTest : public PortalFileTest {
protected:
    // The world of map_text built at threads threads, copied for the cut, pruned, emitted as far
    // as the leaf records go, and its portal file written from the copy.
    CompiledPortalFile CompileAt(const std::string& map_text, int threads) {
        ResetCompileState();
        thread_count = threads;
        Tree* tree = SealedWorld(map_text);
        EXPECT_GT(tree->block_root_count, 1);
        ClusterPortalCut cut(tree, true);
        PruneNodes(tree->head_node);
        compiled_map.numleafs = static_cast<int>(LeavesOf(tree->head_node).size()) + 1;
        CompiledPortalFile result;
        result.counts = WritePortalFile(tree, compiled_map, cut);
        result.text = PortalFileText();
        for (int i = 1; i < compiled_map.numleafs; i++)
            result.leaf_clusters.push_back(compiled_map.leafs[i].cluster);
        thread_count = 1;
        return result;
    }
};

TEST_F(JoinedPortalFileTest, TheFileAndLeafClustersAreTheSameAtEveryThreadCount) {
    for (const auto& [name, map_text] : JoinedWorldCases()) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(map_text.empty());
        const CompiledPortalFile one = CompileAt(map_text, 1);
        const PortalFile parsed = ParsePortalFile(one.text);
        ASSERT_GT(parsed.portals, 0);
        EXPECT_EQ(parsed.portals, static_cast<int>(parsed.lines.size()));
        EXPECT_EQ(one.counts.clusters, parsed.clusters);
        EXPECT_EQ(one.counts.leaf_clusters, static_cast<int>(one.leaf_clusters.size()));
        // Even on one thread the copy is numbered and written piece by piece.
        EXPECT_TRUE(one.counts.parallel);
        EXPECT_EQ(one.counts.threads, 1);
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            const CompiledPortalFile many = CompileAt(map_text, threads);
            EXPECT_EQ(many.text, one.text);
            EXPECT_EQ(many.leaf_clusters, one.leaf_clusters);
            EXPECT_EQ(many.counts.clusters, one.counts.clusters);
            EXPECT_EQ(many.counts.portals, one.counts.portals);
            EXPECT_EQ(many.counts.threads, threads);
        }
    }
}

// The lines are written in order however they are batched: a line a batch and a batch a round
// (every round written while the next is formatted), rounds that end inside a piece, and one
// round for the whole file.
TEST_F(JoinedPortalFileTest, LinesAreWrittenInOrderHoweverTheyAreBatched) {
    const PortalLineBatches usual = portal_line_batches;
    const PortalLineBatches batchings[] = {{1, 1}, {1, 3}, {7, 1}, {5, 2}, {100000, 1}};
    for (const auto& [name, map_text] : JoinedWorldCases()) {
        SCOPED_TRACE(name);
        const CompiledPortalFile one = CompileAt(map_text, 1);
        for (const PortalLineBatches& batching : batchings) {
            SCOPED_TRACE(std::to_string(batching.portals_per_batch) + " lines a batch, " +
                         std::to_string(batching.batches_per_thread) + " batches a thread");
            portal_line_batches = batching;
            const CompiledPortalFile many = CompileAt(map_text, 8);
            const CompiledPortalFile alone = CompileAt(map_text, 1);
            portal_line_batches = usual;
            EXPECT_EQ(many.text, one.text);
            EXPECT_EQ(alone.text, one.text);
        }
    }
}

// The emitter wrote fewer leaf records than the tree has leaves: a fault of ours, stopped before
// any record is written, on whichever piece the first missing record falls.
TEST_F(JoinedPortalFileTest, MoreLeavesThanRecordsIsFatalAndStoresNothing) {
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        ResetCompileState();
        thread_count = threads;
        const CellPlan plan = ManyBlocksPlan();
        Tree* tree = SealedWorld(PlanMapText(plan, {{"light", CellCenter(plan, 1, 1)}}));
        ASSERT_GT(tree->block_root_count, 1);
        ClusterPortalCut cut(tree, false);
        const int leaves = static_cast<int>(LeavesOf(tree->head_node).size());
        for (int records : {leaves, 1}) {
            SCOPED_TRACE(records);
            compiled_map.numleafs = records;
            for (int i = 0; i <= leaves; i++)
                compiled_map.leafs[i].cluster = 77;
            StdoutCapture out;
            out.Start();
            EXPECT_FATAL(
                WritePortalFile(tree, compiled_map, cut),
                "StoreLeafClusters_r: leaf " + std::to_string(records) + " was never emitted");
            out.Finish();
            for (int i = 0; i <= leaves; i++)
                ASSERT_EQ(compiled_map.leafs[i].cluster, 77) << i;
        }
        thread_count = 1;
    }
}

// What the cut reads of a node of the copy, in pre-order.
struct CopiedNode {
    int planenum;
    int contents;
    bool joins_blocks;
    int parent;  // pre-order index of the linked parent, -1 for none
    bool operator==(const CopiedNode&) const = default;
};

struct CopiedTree {
    std::vector<CopiedNode> nodes;
    std::vector<int> block_roots;  // pre-order indices
    bool operator==(const CopiedTree&) const = default;
};

CopiedTree DescribeCopy(const Tree* copy) {
    CopiedTree described;
    std::map<const TreeNode*, int> index;
    VisitPreOrder(copy->head_node, [&](const TreeNode* n) {
        index[n] = static_cast<int>(index.size());
        const int parent = n->parent ? index.at(n->parent) : -1;
        described.nodes.push_back({n->planenum, n->contents, n->joins_blocks, parent});
        return true;
    });
    for (int i = 0; i < copy->block_root_count; i++)
        described.block_roots.push_back(index.at(copy->block_roots[i]));
    return described;
}

// The copy of a joined tree is made piece by piece, the pieces depending on the thread count;
// the join above them must give the copy the one-piece walk gives: the same nodes in the same
// pre-order, linked to the same parents, with the same contents.
TEST_F(JoinedPortalFileTest, TheCopyIsTheSameAtEveryThreadCount) {
    for (const auto& [name, map_text] : JoinedWorldCases()) {
        ResetCompileState();
        Tree* tree = SealedWorld(map_text);
        for (bool pruned : {false, true}) {
            SCOPED_TRACE(name + (pruned ? ", pruned" : ""));
            std::vector<CopiedTree> copies;
            for (int threads : {1, 2, 8}) {
                thread_count = threads;
                ClusterPortalCut cut(tree, pruned);
                EXPECT_EQ(cut.CopyThreads(), threads);
                Tree* copy = cut.TakeSkeleton();
                copies.push_back(DescribeCopy(copy));
                DeleteTree(copy);
            }
            thread_count = 1;
            ASSERT_GT(copies[0].nodes.size(), 1u);
            EXPECT_EQ(copies[1], copies[0]);
            EXPECT_EQ(copies[2], copies[0]);
        }
    }
}

TEST_F(PortalFileTest, PortalFileThatCannotBeCreatedIsFatal) {
    Tree* tree = OneLeafTree("missing/map");
    StdoutCapture out;
    out.Start();
    EXPECT_FATAL(WritePortalFile(tree, compiled_map),
                 "Error opening " + std::string(source_name) + ".prt: No such file or directory");
    out.Finish();
}

}  // namespace
