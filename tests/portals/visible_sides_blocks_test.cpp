// Visible sides and faces of a world joined from blocks, made piece by piece (its blocks, or the
// subtrees of its blocks) on the worker threads: the same sides, faces and printed text as one
// walk of the whole tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/bsp_brush.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "faces/faces.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/flood.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"
#include "portals/visible_sides.h"
#include "support/map_fixtures.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

// The walls, floor and ceiling around the open box lo..hi, 16 units thick, and a player start.
std::string ShellMapText(IntPoint lo, IntPoint hi, const std::string& inside_brushes) {
    const std::string text = inside_brushes + RoomShellBrushes(lo, hi);
    return WorldText(text) +
           EntityText("\"classname\" \"info_player_start\"\n\"origin\" \"" +
                      std::to_string(lo.x + 40) + " " + std::to_string(lo.y + 40) + " " +
                      std::to_string(lo.z + 24) + "\"\n");
}

// The world of the loaded map built block by block and joined under the block planes, flooded
// and filled when it is sealed, as the driver leaves it before the visible sides.
Tree* FloodedBlockWorld() {
    Tree* tree = PortalizedBlockWorld();
    if (FloodEntities(tree, compiled_map))
        FillOutside(tree->head_node);
    return tree;
}

// Every bit of a winding's points.
std::string PointBits(const Winding* w) {
    if (w == nullptr)
        return "none";
    std::string text;
    for (int i = 0; i < w->numpoints; ++i) {
        for (int k = 0; k < 3; ++k) {
            uint32_t bits = 0;
            std::memcpy(&bits, &w->p[i][k], sizeof(bits));
            char word[12];
            std::snprintf(word, sizeof(word), " %08x", bits);
            text += word;
        }
    }
    return text;
}

// The position of a face in its node's list, -1 for none.
int FaceIndex(const std::map<const Face*, int>& index, const Face* f) {
    if (f == nullptr)
        return -1;
    auto found = index.find(f);
    return found == index.end() ? -2 : found->second;
}

// One line per face of the node, in list order, with what it was merged into and cut into.
std::string NodeFaces(const TreeNode* node) {
    std::map<const Face*, int> index;
    int n = 0;
    for (const Face* f = node->faces; f != nullptr; f = f->next)
        index[f] = n++;
    std::string text;
    for (const Face* f = node->faces; f != nullptr; f = f->next) {
        text += "texinfo " + std::to_string(f->texinfo) + " plane " + std::to_string(f->planenum) +
                " contents " + std::to_string(f->contents) + " merged " +
                std::to_string(FaceIndex(index, f->merged_into)) + " pieces " +
                std::to_string(FaceIndex(index, f->pieces[0])) + " " +
                std::to_string(FaceIndex(index, f->pieces[1])) + " points" + PointBits(f->winding) +
                "\n";
    }
    return text;
}

int SideIndex(const BrushSide* side) {
    return side == nullptr ? -1 : static_cast<int>(side - map_source.mapbrushsides);
}

// What the two stages leave in the tree and print, by position rather than by address.
struct StageResult {
    std::string printed;
    std::vector<std::string> node_faces;  // per node, pre-order
    std::vector<std::string> portals;     // per leaf and portal: side found, searched, face made
    std::vector<int> side_visible;        // per map brush side
    FaceStats stats;
};

StageResult ResultOf(Tree* tree, std::string printed, const FaceStats& stats) {
    StageResult result;
    result.printed = std::move(printed);
    result.stats = stats;
    VisitPreOrder(tree->head_node, [&result](const TreeNode* node) {
        result.node_faces.push_back(NodeFaces(node));
        if (IsLeafNode(node)) {
            for (const Portal* p = node->portals; p != nullptr;) {
                const int s = p->adjacent[1] == node ? 1 : 0;
                result.portals.push_back(std::to_string(SideIndex(p->brush_side)) + " " +
                                         std::to_string(p->side_searched) + " " +
                                         (p->side_faces[s] != nullptr ? "face" : "no face"));
                p = p->next_in[s];
            }
        }
        return true;
    });
    for (int i = 0; i < map_source.nummapbrushsides; ++i)
        result.side_visible.push_back(map_source.mapbrushsides[i].visible);
    return result;
}

// The map side of brush brush_index that lies on the plane x = x (either facing).
BrushSide* SideOnPlaneX(int brush_index, float x) {
    MapBrush& brush = map_source.mapbrushes[brush_index];
    for (int s = 0; s < brush.numsides; ++s) {
        const Plane& plane = planes[brush.sides[s].planenum & ~1];
        if (plane.normal.x == 1.0f && plane.dist == x)
            return &brush.sides[s];
    }
    return nullptr;
}

// A side to strip of its texture after the tree build, so that no side is found for the portals
// on it.
struct StrippedSide {
    int brush;
    float x;
};

class BlockSidesAndFacesTest : public TreeTest {
protected:
    // Loads the map text and runs both stages on its block world: at threads threads, or with
    // the tree taken as one piece (threads 0), the walk of the whole tree.
    StageResult Run(const std::string& map_text, int threads,
                    const std::vector<StrippedSide>& stripped = {}) {
        ResetCompileState();
        thread_count = threads == 0 ? 1 : threads;
        LoadMapSource(dir_.path(), map_text);
        Tree* tree = FloodedBlockWorld();
        EXPECT_GT(tree->block_root_count, 1);
        for (const StrippedSide& strip : stripped) {
            BrushSide* side = SideOnPlaneX(strip.brush, strip.x);
            EXPECT_NE(side, nullptr) << "brush " << strip.brush << " x " << strip.x;
            if (side != nullptr)
                side->texinfo = TEXINFO_NONE;
        }
        const int block_root_count = tree->block_root_count;
        if (threads == 0)
            tree->block_root_count = 0;
        verbose_output = true;
        StdoutCapture capture;
        capture.Start();
        const int side_threads = MarkVisibleSides(tree, map_source, 0, map_source.nummapbrushes);
        const FaceStats stats =
            MakeFaces(tree, compiled_map, map_source, FaceOptionsFrom(compile_settings));
        PrintRepeatedWarningCounts();
        std::string printed = capture.Finish();
        verbose_output = false;
        const int piece_count = static_cast<int>(CutIntoPieces(tree, threads).roots.size());
        EXPECT_EQ(side_threads, threads == 0 ? 1 : std::min(threads, piece_count));
        EXPECT_EQ(stats.threads, side_threads);
        tree->block_root_count = block_root_count;
        StageResult result = ResultOf(tree, std::move(printed), stats);
        // Released at the same thread count, so the live counts come out even.
        DeleteTree(tree);
        thread_count = 1;
        return result;
    }

    // Compares the runs at 1, 2, 4 and 8 threads with the walk of the whole tree; returns that.
    // With 8 threads (and with 4 for the smallest maps) the blocks are cut into smaller pieces.
    StageResult ExpectSameAtEveryThreadCount(const std::string& map_text,
                                             const std::vector<StrippedSide>& stripped = {}) {
        StageResult whole = Run(map_text, 0, stripped);
        EXPECT_GT(whole.stats.made, 0);
        for (int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(threads);
            const StageResult pieces = Run(map_text, threads, stripped);
            EXPECT_EQ(pieces.printed, whole.printed);
            EXPECT_EQ(pieces.node_faces, whole.node_faces);
            EXPECT_EQ(pieces.portals, whole.portals);
            EXPECT_EQ(pieces.side_visible, whole.side_visible);
            EXPECT_EQ(pieces.stats.made, whole.stats.made);
            EXPECT_EQ(pieces.stats.merged, whole.stats.merged);
            EXPECT_EQ(pieces.stats.subdivided, whole.stats.subdivided);
        }
        return whole;
    }

    ScratchDir dir_;
};

TEST_F(BlockSidesAndFacesTest, TreesWithFewBlocksWithNodesAreCutBelowTheBlockHeads) {
    LoadMapSource(dir_.path(),
                  ReadTextFile(std::string(ZONE_SOURCE_DIR) + "/examples/furnished.map"));
    Tree* tree = Keep(FloodedBlockWorld());
    const std::vector<TreeNode*> block_roots(tree->block_roots,
                                             tree->block_roots + tree->block_root_count);
    // Enough blocks for the threads: each block is a piece.
    const TreePieces blocks = CutIntoPieces(tree, 1);
    EXPECT_EQ(blocks.roots, block_roots);
    EXPECT_TRUE(blocks.upper_in_blocks.empty());
    ExpectPiecesCoverTheTree(tree, blocks);

    // A quarter of the blocks with nodes: with enough blocks for 4 threads, and with too few for
    // 8, a block with more than a thread's share of the nodes is cut into subtrees, down to that
    // share or to leaves.
    auto node_count = [](const TreeNode* head) {
        int count = 0;
        VisitPreOrder(head, [&count](const TreeNode*) { return ++count > 0; });
        return count;
    };
    int total = 0;
    int with_nodes = 0;
    for (const TreeNode* root : block_roots) {
        total += node_count(root);
        with_nodes += IsLeafNode(root) ? 0 : 1;
    }
    ASSERT_GE(tree->block_root_count, TREE_PIECES_PER_THREAD * 4);
    ASSERT_LT(tree->block_root_count, TREE_PIECES_PER_THREAD * 8);
    ASSERT_LT(with_nodes, TREE_PIECES_PER_THREAD * 4);
    for (int threads : {4, 8}) {
        SCOPED_TRACE(threads);
        const TreePieces by_count = CutIntoPieces(tree, threads);
        EXPECT_GT(by_count.roots.size(), block_roots.size());
        EXPECT_FALSE(by_count.upper_in_blocks.empty());
        for (const TreeNode* root : by_count.roots) {
            if (!IsLeafNode(root)) {
                EXPECT_LE(node_count(root), total / threads);
            }
        }
        ExpectPiecesCoverTheTree(tree, by_count);
    }
}

TEST_F(BlockSidesAndFacesTest, TheProjectsMapsComeOutAsFromOneWalk) {
    std::vector<std::string> names = {"room", "room220", "two_rooms", "furnished",
                                      "door", "leak",    "rotating"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = ExampleMapText(name);
        ASSERT_FALSE(text.empty());
        ExpectSameAtEveryThreadCount(text);
    }
}

TEST_F(BlockSidesAndFacesTest, ManyBlocksComeOutAsFromOneWalk) {
    // A room over 5 x 4 blocks with a pillar of its own in each. Faces on the join nodes come from
    // several blocks and are merged and cut there.
    std::string pillars;
    for (int bx = -2; bx <= 2; ++bx) {
        for (int by = -2; by <= 1; ++by) {
            const int x = bx * 1024 + 300 + 37 * (bx + 2);
            const int y = by * 1024 + 200 + 53 * (by + 2);
            pillars += BoxBrush({x, y, 0}, {x + 64 + 8 * (by + 2), y + 48, 128 + 16 * (bx + 2)});
        }
    }
    // Walls with a side on a block plane, facing blocks with leaves of their own along it.
    pillars += BoxBrush({1024, -1800, 0}, {1100, -200, 250}, "crate");
    pillars += BoxBrush({-1324, 300, 0}, {-1024, 1700, 250}, "crate");
    pillars += BoxBrush({-2000, 1024, 0}, {-1500, 1100, 250}, "crate");
    const StageResult whole =
        ExpectSameAtEveryThreadCount(ShellMapText({-2300, -1900, 0}, {2300, 1900, 256}, pillars));
    EXPECT_GT(whole.stats.merged, 0);
    EXPECT_GT(whole.stats.subdivided, 0);
}

TEST_F(BlockSidesAndFacesTest, SidesNotFoundArePrintedInTheOrderOfOneWalk) {
    // Boxes against the block plane x = 1024 from either side (their portals there join blocks)
    // and boxes inside each block; the stripped sides leave those portals without a side, so each
    // warns where one walk of the whole tree meets it.
    const std::string boxes = BoxBrush({1024, 0, 40}, {1100, 200, 200}) +   // 0
                              BoxBrush({900, 400, 40}, {1024, 600, 200}) +  // 1
                              BoxBrush({200, 100, 40}, {300, 300, 200}) +   // 2
                              BoxBrush({1300, 500, 40}, {1400, 700, 200});  // 3
    const std::string map_text = ShellMapText({-400, -300, 0}, {1800, 900, 256}, boxes);
    const StageResult whole = ExpectSameAtEveryThreadCount(
        map_text,
        {{0, 1024}, {0, 1100}, {1, 900}, {1, 1024}, {2, 200}, {2, 300}, {3, 1300}, {3, 1400}});
    // The fixture shows the case: the portal at x = 1024 joins two blocks and warns between
    // portals inside its block, and more warnings come than print.
    const size_t joining = whole.printed.find("side not found for portal: at (1024 100 ");
    const size_t inside = whole.printed.find("side not found for portal: at (1100 100 ");
    ASSERT_NE(joining, std::string::npos) << whole.printed;
    ASSERT_NE(inside, std::string::npos) << whole.printed;
    EXPECT_LT(joining, inside);
    EXPECT_NE(whole.printed.find("more not shown"), std::string::npos);
}

}  // namespace
