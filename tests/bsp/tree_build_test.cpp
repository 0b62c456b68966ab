// The tree build: whole trees of small maps, the split choice with its passes, veto and tested
// marks, the fragment cutter's outcomes and the list split.
#include "bsp/tree_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "bsp/csg.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/entities.h"
#include "mapsource/map_source.h"
#include "portals/tree_release.h"
#include "support/bsp_tree_fixtures.h"
#include "support/test_support.h"

namespace {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

const Vec3 kWorldMins{-1024, -1024, -1024};
const Vec3 kWorldMaxs{1024, 1024, 1024};
const Vec3 kRegionMins{-128, -128, -128};
const Vec3 kRegionMaxs{192, 192, 192};

// The tree build's switches at their defaults.
TreeBuildOptions DefaultOptions() {
    return TreeBuildOptionsFrom(CompileSettings{});
}

class TreeBuildTest : public testing::Test {
protected:
    // Builds the world's tree of a map source over the region, with the verbose report captured.
    Tree* BuildWorld(const std::string& map_text, bool visible_known = true) {
        LoadMapText(map_text);
        if (!visible_known) {
            for (int i = 0; i < map_source.nummapbrushsides; i++)
                map_source.mapbrushsides[i].visible = 0;
        }
        BspBrush* list = WorldFragments(kWorldMins, kWorldMaxs);
        verbose_output = 1;
        StdoutCapture capture;
        capture.Start();
        Tree* tree = BrushBSP(list, kRegionMins, kRegionMaxs, DefaultOptions(), &stats_);
        report_ = capture.Finish();
        verbose_output = 0;
        return tree;
    }

    BspTestState state_;
    MapBrushPool pool_;
    std::string report_;
    TreeBuildStats stats_;
    const int32_t nodes_at_start_ = LiveTreeNodeCount();
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// SplitBspBrush with verbose output on; returns what it printed.
std::string SplitPrinting(BspBrush* b, int planenum, BspBrush** front, BspBrush** back) {
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    SplitBspBrush(b, planenum, front, back);
    verbose_output = 0;
    return capture.Finish();
}

TEST_F(TreeBuildTest, SingleBoxBrushMakesSixNodesAndSevenLeaves) {
    Tree* tree = BuildWorld(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}));

    const std::vector<TreeNode*> inner = TreeInnerNodes(tree->head_node);
    const std::vector<TreeNode*> leaves = TreeLeaves(tree->head_node);
    ASSERT_EQ(inner.size(), 6u);
    EXPECT_EQ(leaves.size(), 7u);
    int solid_leaves = 0;
    for (const TreeNode* leaf : leaves) {
        if (leaf->contents == CONTENTS_SOLID) {
            solid_leaves++;
            ASSERT_EQ(CountBspBrushes(leaf->brushlist), 1);
            // The leaf keeps the fragment's map brush, and none of its sides: nothing reads them
            // after the build, and they were most of a block's memory.
            EXPECT_EQ(leaf->brushlist->map_brush, &map_source.mapbrushes[0]);
            EXPECT_EQ(leaf->brushlist->numsides, 0);
        } else {
            EXPECT_EQ(leaf->contents, 0);
            EXPECT_EQ(leaf->brushlist, nullptr);
        }
    }
    EXPECT_EQ(solid_leaves, 1);

    // The six candidates score alike; the first side in pass 0 order wins at every node, so the
    // splits follow the side order -x, +x, -y, +y, -z, +z down the chain.
    const float dists[6] = {0, 64, 0, 64, 0, 64};
    for (int i = 0; i < 6; i++) {
        const Plane& plane = planes[inner[i]->planenum];
        EXPECT_EQ(inner[i]->planenum & 1, 0);
        EXPECT_EQ(plane.normal[i / 2], 1.0f) << i;
        EXPECT_EQ(plane.dist, dists[i]) << i;
        EXPECT_EQ(inner[i]->detail_split, 0);
        EXPECT_EQ(inner[i]->split_side, nullptr);  // pointed into a released list
        // Only the head keeps its volume once the tree is built.
        EXPECT_EQ(inner[i]->children[0]->volume, nullptr);
        EXPECT_EQ(inner[i]->children[1]->volume, nullptr);
        EXPECT_EQ(inner[i]->children[0]->parent, inner[i]);
    }

    EXPECT_EQ(tree->mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(tree->maxs, (Vec3{64, 64, 64}));
    EXPECT_EQ(tree->head_node->volume->mins, kRegionMins);
    EXPECT_EQ(tree->head_node->volume->maxs, kRegionMaxs);
    EXPECT_EQ(report_,
              "--- BrushBSP ---\n"
              "    1 brushes\n"
              "    6 visible faces\n"
              "    0 nonvisible faces\n"
              "    6 visible nodes\n"
              "    0 nonvis nodes\n"
              "    7 leafs\n");
    EXPECT_EQ(stats_.nodes, 13);
    EXPECT_EQ(stats_.nonvis_nodes, 0);
    EXPECT_EQ(LiveTreeNodeCount() - nodes_at_start_, 13);
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
}

TEST_F(TreeBuildTest, WithoutVisibleSidesEveryNodeIsNonvisibleAndDetailSplit) {
    Tree* tree = BuildWorld(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}), false);
    const std::vector<TreeNode*> inner = TreeInnerNodes(tree->head_node);
    ASSERT_EQ(inner.size(), 6u);
    for (const TreeNode* node : inner)
        EXPECT_EQ(node->detail_split, 1);
    EXPECT_EQ(stats_.nonvis_nodes, 6);
    EXPECT_TRUE(Contains(report_, "    0 visible faces\n    6 nonvisible faces\n")) << report_;
    EXPECT_TRUE(Contains(report_, "    0 visible nodes\n    6 nonvis nodes\n    7 leafs\n"))
        << report_;
    DeleteTree(tree);
}

TEST_F(TreeBuildTest, DetailBrushSplitsAreDetailButVisible) {
    // CONTENTS_DETAIL comes with the optional contents triple.
    const std::string detail = std::to_string(CONTENTS_SOLID | CONTENTS_DETAIL) + " 0 0";
    Tree* tree = BuildWorld(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64}, "wall", detail)}));
    const std::vector<TreeNode*> inner = TreeInnerNodes(tree->head_node);
    ASSERT_EQ(inner.size(), 6u);
    for (const TreeNode* node : inner)
        EXPECT_EQ(node->detail_split, 1);
    EXPECT_EQ(stats_.nonvis_nodes, 0);
    DeleteTree(tree);
}

TEST_F(TreeBuildTest, TwoBoxesFillExactlyTheirOwnLeavesWithoutTryingAParentPlane) {
    // Coplanar sides of different boxes would be candidates below their plane's node unless the
    // list split had made them untextured.
    Tree* tree = BuildWorld(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64}),
                                          BoxBrushText({0, 0, 64}, {64, 64, 128}),
                                          BoxBrushText({100, 0, 0}, {128, 64, 64})}));
    int solid = 0;
    for (const TreeNode* leaf : TreeLeaves(tree->head_node)) {
        if (!leaf->contents)
            continue;
        solid++;
        EXPECT_EQ(leaf->contents, CONTENTS_SOLID);
        EXPECT_EQ(CountBspBrushes(leaf->brushlist), 1);
    }
    EXPECT_EQ(solid, 3);
    DeleteTree(tree);
}

TEST_F(TreeBuildTest, MicrobrushBelowTheOptionsVolumeIsReportedEvenWithoutVerboseAndKept) {
    // The small fragment's volume is 0.5: exactly at the limit, it is no microbrush.
    const struct {
        float micro_volume;
        const char* printed;
    } cases[] = {{1.0f, "WARNING: entity 2, brush 4: microbrush\n"}, {0.5f, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micro_volume);
        ResetConsole();
        MapBrush* owner = pool_.Add(CONTENTS_SOLID, 4, 2);
        BspBrush* list = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
        list->next = BoxFragment({100, 0, 0}, {100.5f, 1, 1}, owner);
        TreeBuildOptions options = DefaultOptions();
        options.micro_volume = c.micro_volume;
        StdoutCapture capture;
        capture.Start();
        Tree* tree = BrushBSP(list, kRegionMins, kRegionMaxs, options);
        EXPECT_EQ(capture.Finish(), c.printed);
        bool micro_in_a_leaf = false;
        for (const TreeNode* leaf : TreeLeaves(tree->head_node)) {
            for (const BspBrush* b = leaf->brushlist; b; b = b->next) {
                micro_in_a_leaf = micro_in_a_leaf || b->map_brush == owner;
            }
        }
        EXPECT_TRUE(micro_in_a_leaf);
        DeleteTree(tree);
    }
}

TEST_F(TreeBuildTest, StatsAndNodeCountDoNotDependOnTheThreadCount) {
    thread_count = 4;
    Tree* tree = BuildWorld(WorldMapText({BoxBrushText({0, 0, 0}, {64, 64, 64})}));
    // The same counts as one thread reports, so a block's report does not depend on the count.
    EXPECT_TRUE(Contains(report_, "    6 visible nodes\n    0 nonvis nodes\n    7 leafs\n"))
        << report_;
    EXPECT_EQ(stats_.nodes, 13);
    EXPECT_EQ(LiveTreeNodeCount() - nodes_at_start_, 13);
    EXPECT_EQ(TreeInnerNodes(tree->head_node).size(), 6u);
    DeleteTree(tree);
    EXPECT_EQ(LiveTreeNodeCount(), nodes_at_start_);
    thread_count = 1;
}

// ---------------------------------------------------------------------------------------------
// Split choice

// Overlapping boxes of a few sizes at half-unit coordinates, so that candidates often score
// alike: enough of them that the choices near the head are shared out among threads.
std::vector<std::pair<Vec3, Vec3>> GridBoxes(int count) {
    std::vector<std::pair<Vec3, Vec3>> boxes;
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < count; i++) {
        const Vec3 mins{-120 + 0.5f * next(540), -120 + 0.5f * next(540), -120 + 0.5f * next(540)};
        const Vec3 size{8 + 8 * next(4), 8 + 8 * next(4), 8 + 8 * next(4)};
        boxes.push_back({mins, {mins.x + size.x, mins.y + size.y, mins.z + size.z}});
    }
    return boxes;
}

class SplitChoiceTest : public TreeBuildTest {
protected:
    void SetUp() override {
        node_ = NewTreeNode();
        node_->volume = BspBrushFromBox(kRegionMins, kRegionMaxs);
    }
    void TearDown() override { DeleteTreeNodes(node_); }

    // A box whose sides are not candidates (untextured), except those listed.
    BspBrush* Box(const Vec3& mins, const Vec3& maxs, int contents,
                  std::initializer_list<int> candidates = {}, int flags = 0) {
        BspBrush* b = BoxFragment(mins, maxs, pool_.Add(contents));
        for (int i = 0; i < b->numsides; i++) {
            b->sides[i].texinfo = TEXINFO_NONE;
            b->sides[i].surface_flags = flags;
        }
        for (int i : candidates)
            b->sides[i].texinfo = 0;
        return b;
    }
    // Fragments of GridBoxes(count), every side a visible candidate.
    BspBrush* GridBoxList(int count) {
        BspBrush* list = nullptr;
        for (const auto& [mins, maxs] : GridBoxes(count)) {
            BspBrush* b = BoxFragment(mins, maxs, pool_.Add(CONTENTS_SOLID));
            b->next = list;
            list = b;
        }
        return list;
    }
    // Visible textured hint sides on every face: a plane crossing it cuts hint sides.
    BspBrush* HintBox(const Vec3& mins, const Vec3& maxs, int contents) {
        BspBrush* b = BoxFragment(mins, maxs, pool_.Add(contents));
        for (int i = 0; i < b->numsides; i++)
            b->sides[i].surface_flags = SURF_HINT;
        return b;
    }

    TreeNode* node_ = nullptr;
};

// BspBrushFromBox side order: +x, +y, +z, -x, -y, -z.
constexpr int kMinusX = 3;
constexpr int kPlusX = 0;

TEST_F(SplitChoiceTest, HintCutInTheLastFragmentVetoesANonHintCandidate) {
    BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID, {kMinusX});
    BspBrush* hint = HintBox({-32, 100, 0}, {32, 164, 64}, CONTENTS_SOLID | CONTENTS_DETAIL);
    BspBrush* list = VectorToList({a, hint});
    // Pass 0 has only a's side on x = 0, which cuts the hint sides of the last fragment: vetoed.
    // Pass 1 then takes a hint side of the detail fragment.
    BrushSide* side = ChooseSplitSide(list, node_, stats_);
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side >= hint->sides && side < hint->sides + hint->numsides);
    EXPECT_EQ(node_->detail_split, 1);
    EXPECT_EQ(stats_.nonvis_nodes, 0);  // pass 1 takes visible sides
    DeleteBspBrushList(list);
}

TEST_F(SplitChoiceTest, HintCutInAnEarlierFragmentOnlyCountsAsSplits) {
    BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID, {kMinusX});
    BspBrush* hint = HintBox({-32, 100, 0}, {32, 164, 64}, CONTENTS_SOLID | CONTENTS_DETAIL);
    BspBrush* list = VectorToList({hint, a});
    EXPECT_EQ(ChooseSplitSide(list, node_, stats_), &a->sides[kMinusX]);
    EXPECT_EQ(node_->detail_split, 0);
    EXPECT_EQ(a->plane_side, PSIDE_IN_FRONT | PSIDE_FACING);
    EXPECT_EQ(hint->plane_side, PSIDE_CROSSES);
    DeleteBspBrushList(list);
}

TEST_F(SplitChoiceTest, VetoedCandidateIsNeverChosen) {
    // The last fragment's sides are bevels: they are never candidates themselves but still count
    // when a plane cuts them. With the hint flag, a's only candidate is vetoed and no split is
    // left; without it, the same candidate is chosen.
    for (int hint_flag : {SURF_HINT, 0}) {
        BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID, {kMinusX});
        BspBrush* last = BoxFragment({-32, 100, 0}, {32, 164, 64}, pool_.Add(CONTENTS_SOLID));
        for (int i = 0; i < last->numsides; i++) {
            last->sides[i].bevel = 1;
            last->sides[i].surface_flags = hint_flag;
        }
        BspBrush* list = VectorToList({a, last});
        EXPECT_EQ(ChooseSplitSide(list, node_, stats_), hint_flag ? nullptr : &a->sides[kMinusX]);
        DeleteBspBrushList(list);
    }
}

struct CoplanarCase {
    const char* name;
    Vec3 b_mins;
    Vec3 b_maxs;
    int b_side;  // side of b on x = 0
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const CoplanarCase& c, std::ostream* os) {
    *os << c.name;
}

class CoplanarSidesTest : public SplitChoiceTest,
                          public testing::WithParamInterface<CoplanarCase> {};

TEST_P(CoplanarSidesTest, LaterCoplanarSideIsSkippedAsTested) {
    const CoplanarCase& c = GetParam();
    // a's side on x = 0 is vetoed by the hint fragment at the end of the list. b's side on the
    // same plane is a hint side and would not be vetoed, but it is the same candidate plane and
    // has been marked tested: the choice falls to pass 1 and the hint fragment's sides.
    BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID, {kMinusX});
    BspBrush* b = Box(c.b_mins, c.b_maxs, CONTENTS_SOLID, {c.b_side}, SURF_HINT);
    BspBrush* hint = HintBox({-32, 300, 0}, {32, 364, 64}, CONTENTS_SOLID | CONTENTS_DETAIL);
    BspBrush* list = VectorToList({a, b, hint});
    BrushSide* side = ChooseSplitSide(list, node_, stats_);
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side >= hint->sides && side < hint->sides + hint->numsides);
    for (const BspBrush* f = list; f; f = f->next) {
        for (int i = 0; i < f->numsides; i++)
            EXPECT_EQ(f->sides[i].tested, 0);
    }
    DeleteBspBrushList(list);
}

INSTANTIATE_TEST_SUITE_P(
    Facings, CoplanarSidesTest,
    testing::Values(CoplanarCase{"facing_the_same_way", {0, 100, 0}, {64, 164, 64}, kMinusX},
                    CoplanarCase{"facing_the_other_way", {-64, 100, 0}, {0, 164, 64}, kPlusX}),
    CaseName<CoplanarCase>);

// A box with one corner cut off by a sloped side, which comes first in the fragment's sides:
// on their own fragment the sloped candidate and the box's axial ones score alike but for the
// axial bonus, so only the bonus decides between them.
TEST_F(SplitChoiceTest, SlopedPlaneNearAnAxisGetsNoAxialBonus) {
    struct Case {
        const char* name;
        Vec3 normal;  // before normalizing
        int type;
    };
    const Case cases[] = {
        {"near x", {1.0f, 0.5f, 0.0f}, PLANE_NEAR_X},
        {"near y", {0.5f, 1.0f, 0.0f}, PLANE_NEAR_Y},
        {"near z", {0.0f, 0.5f, 1.0f}, PLANE_NEAR_Z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 normal;
        Vec3Normalize(c.normal, normal);
        const int sloped = FindFloatPlane(normal, 72.0f);
        ASSERT_EQ(planes[sloped].type, c.type);

        BspBrush* box = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID);
        BspBrush* wedge = NewBspBrush(box->numsides + 1);
        wedge->map_brush = box->map_brush;
        wedge->numsides = box->numsides + 1;
        wedge->sides[0] = BrushSide{};
        wedge->sides[0].planenum = sloped;
        for (int i = 0; i < box->numsides; i++) {
            wedge->sides[i + 1] = BrushSide{};
            wedge->sides[i + 1].planenum = box->sides[i].planenum;
        }
        for (int i = 0; i < wedge->numsides; i++) {
            wedge->sides[i].texinfo = 0;
            wedge->sides[i].visible = 1;
        }
        DeleteBspBrush(box);
        BuildBspBrushWindings(wedge);

        BrushSide* side = ChooseSplitSide(wedge, node_, stats_);
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side, &wedge->sides[1]);
        EXPECT_LT(planes[side->planenum].type, PLANE_NEAR_X);
        DeleteBspBrush(wedge);
    }
}

TEST_F(SplitChoiceTest, SharedOutChoiceIsTheSerialChoice) {
    BspBrush* list = GridBoxList(500);

    struct Choice {
        BrushSide* side;
        std::vector<int> plane_sides;
    };
    auto choose = [&](int threads) {
        thread_count = threads;
        stats_ = TreeBuildStats{};
        Choice c{ChooseSplitSide(list, node_, stats_), {}};
        for (const BspBrush* b = list; b; b = b->next)
            c.plane_sides.push_back(b->plane_side);
        return c;
    };
    const Choice serial = choose(1);
    ASSERT_NE(serial.side, nullptr);
    EXPECT_EQ(stats_.shared_split_choices, 0);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const Choice shared = choose(threads);
        EXPECT_EQ(stats_.shared_split_choices, 1);
        EXPECT_EQ(shared.side, serial.side);
        EXPECT_EQ(shared.plane_sides, serial.plane_sides);
    }
    thread_count = 1;
    DeleteBspBrushList(list);
}

// The planes of a tree in pre-order, then each leaf's contents and fragment count, then the
// node count of its build.
std::vector<int> TreeShape(Tree* tree, const TreeBuildStats& stats) {
    std::vector<int> shape;
    for (const TreeNode* n : TreeInnerNodes(tree->head_node))
        shape.push_back(n->planenum);
    for (const TreeNode* leaf : TreeLeaves(tree->head_node)) {
        shape.push_back(leaf->contents);
        shape.push_back(CountBspBrushes(leaf->brushlist));
    }
    shape.push_back(stats.nodes);
    return shape;
}

TEST_F(SplitChoiceTest, TreeOfManyBoxesIsTheSameAtEveryThreadCount) {
    // Large nodes share their split choice out, and large back subtrees are built on idle
    // threads: the planes in pre-order, the leaves' contents and fragments and the node count
    // stay those of one thread.
    TreeBuildStats stats;
    auto tree_shape = [&](int threads) {
        thread_count = threads;
        stats = TreeBuildStats{};
        Tree* tree =
            BrushBSP(GridBoxList(500), kRegionMins, kRegionMaxs, TreeBuildOptions{}, &stats);
        std::vector<int> shape = TreeShape(tree, stats);
        DeleteTree(tree);
        return shape;
    };
    const std::vector<int> serial = tree_shape(1);
    EXPECT_GT(serial.size(), 1500u);
    EXPECT_EQ(stats.shared_split_choices, 0);
    EXPECT_EQ(stats.lent_subtrees, 0);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(tree_shape(threads), serial);
        EXPECT_GT(stats.shared_split_choices, 0);
        EXPECT_GT(stats.lent_subtrees, 0);
    }
    // A verbose build lends no subtree: its reports come in build order.
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    EXPECT_EQ(tree_shape(8), serial);
    capture.Finish();
    verbose_output = 0;
    EXPECT_EQ(stats.lent_subtrees, 0);
    thread_count = 1;
}

// The candidates of a list of structural boxes with every side a visible candidate, in the order
// the choice walks them (the first side of each plane), each with its walked value.
struct WalkedCandidate {
    BrushSide* side;
    int value;
};
std::vector<WalkedCandidate> WalkedCandidates(BspBrush* list) {
    std::vector<WalkedCandidate> walked;
    std::vector<int> seen;
    for (BspBrush* b = list; b; b = b->next) {
        for (int i = 0; i < b->numsides; i++) {
            const int planenum = b->sides[i].planenum & ~1;
            if (std::find(seen.begin(), seen.end(), planenum) != seen.end())
                continue;
            seen.push_back(planenum);
            walked.push_back({&b->sides[i], ScoreSplitCandidate(list, planenum, b->sides[i])});
        }
    }
    return walked;
}

TEST_F(SplitChoiceTest, TiesAcrossSharedOutChunksGoToTheFirstInCandidateOrder) {
    // A lattice of equal boxes, mirror images of each other about the region's middle: the best
    // value is shared by planes far apart in candidate order, so in chunks of different threads.
    BspBrush* list = nullptr;
    for (int x = 0; x < 8; x++) {
        for (int y = 0; y < 8; y++) {
            for (int z = 0; z < 8; z++) {
                const Vec3 mins{-120.0f + 36 * x + 0.5f * y, -120.0f + 36 * y + 0.5f * z,
                                -120.0f + 36 * z + 0.5f * x};
                BspBrush* b = BoxFragment(mins, {mins.x + 16, mins.y + 16, mins.z + 16},
                                          pool_.Add(CONTENTS_SOLID));
                b->next = list;
                list = b;
            }
        }
    }
    const std::vector<WalkedCandidate> walked = WalkedCandidates(list);
    int best = SPLIT_START_VALUE;
    for (const WalkedCandidate& c : walked)
        best = std::max(best, c.value);
    std::vector<size_t> tied;
    for (size_t i = 0; i < walked.size(); i++) {
        if (walked[i].value == best)
            tied.push_back(i);
    }
    ASSERT_GE(tied.size(), 2u);
    ASSERT_GE(tied.back() - tied.front(), static_cast<size_t>(SPLIT_PARALLEL_GRAIN))
        << "the tie must span chunks";
    ASSERT_GE(static_cast<long long>(walked.size()) * 512, SPLIT_PARALLEL_MIN_TESTS);
    const int first_planenum = walked[tied.front()].side->planenum & ~1;
    ASSERT_TRUE(PlaneSplitsVolume(first_planenum, node_));

    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        thread_count = threads;
        stats_ = TreeBuildStats{};
        EXPECT_EQ(ChooseSplitSide(list, node_, stats_), walked[tied.front()].side);
        EXPECT_EQ(stats_.shared_split_choices, threads > 1 ? 1 : 0);
    }
    thread_count = 1;
    DeleteBspBrushList(list);
}

struct DenseRoomCase {
    std::string name;
    int boxes;
    int hint_every;  // every so many boxes have hint sides (0: none)
    int detail_every;
    bool lends;  // a subtree is handed on at 2 and 8 threads
};

class DenseRoomTreeTest : public SplitChoiceTest,
                          public testing::WithParamInterface<DenseRoomCase> {
protected:
    // A room (floor, ceiling, four walls) around GridBoxes, some of them hint or detail boxes.
    BspBrush* RoomList(const DenseRoomCase& c) {
        std::vector<std::pair<Vec3, Vec3>> boxes = {
            {{-128, -128, -128}, {192, 192, -120}}, {{-128, -128, 184}, {192, 192, 192}},
            {{-128, -128, -120}, {-120, 192, 184}}, {{184, -128, -120}, {192, 192, 184}},
            {{-120, -128, -120}, {184, -120, 184}}, {{-120, 184, -120}, {184, 192, 184}}};
        for (const auto& box : GridBoxes(c.boxes))
            boxes.push_back(box);
        std::vector<BspBrush*> fragments;
        for (size_t i = 0; i < boxes.size(); i++) {
            const bool detail = c.detail_every > 0 && i % static_cast<size_t>(c.detail_every) == 1;
            BspBrush* b =
                BoxFragment(boxes[i].first, boxes[i].second,
                            pool_.Add(detail ? CONTENTS_SOLID | CONTENTS_DETAIL : CONTENTS_SOLID));
            if (c.hint_every > 0 && i % static_cast<size_t>(c.hint_every) == 0) {
                for (int k = 0; k < b->numsides; k++)
                    b->sides[k].surface_flags = SURF_HINT;
            }
            fragments.push_back(b);
        }
        return VectorToList(fragments);
    }
};

TEST_P(DenseRoomTreeTest, TreeIsTheSameAtEveryThreadCount) {
    const DenseRoomCase& c = GetParam();
    TreeBuildStats stats;
    auto build = [&](int threads) {
        thread_count = threads;
        stats = TreeBuildStats{};
        Tree* tree = BrushBSP(RoomList(c), kRegionMins, kRegionMaxs, TreeBuildOptions{}, &stats);
        std::vector<int> shape = TreeShape(tree, stats);
        DeleteTree(tree);
        return shape;
    };
    const std::vector<int> serial = build(1);
    EXPECT_EQ(stats.lent_subtrees, 0);
    int lent = 0;
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(build(threads), serial);
        EXPECT_LE(stats.taken_subtrees, stats.lent_subtrees);
        lent += stats.lent_subtrees;
    }
    if (c.lends) {
        EXPECT_GT(lent, 0);
    } else {
        EXPECT_EQ(lent, 0);
    }
    thread_count = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, DenseRoomTreeTest,
    testing::Values(
        // 6 walls and boxes: a head list one short of the size of a subtree handed on, and one
        // at it, which is not handed on either, as it is all the build has to do.
        DenseRoomCase{"HeadListJustUnderTheHandOnSize", SUBTREE_LEND_MIN_FRAGMENTS - 7, 0, 0,
                      false},
        DenseRoomCase{"HeadListAtTheHandOnSize", SUBTREE_LEND_MIN_FRAGMENTS - 6, 0, 0, false},
        DenseRoomCase{"DenseBoxes", 600, 0, 0, true},
        DenseRoomCase{"DenseBoxesWithHintsAndDetail", 600, 5, 3, true}),
    CaseName<DenseRoomCase>);

TEST_F(SplitChoiceTest, NoCandidateMakesNoSplitAndClearsNothingElse) {
    BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID);
    EXPECT_EQ(ChooseSplitSide(a, node_, stats_), nullptr);
    EXPECT_EQ(node_->detail_split, 0);
    DeleteBspBrush(a);
}

TEST_F(SplitChoiceTest, PlaneOfAnAncestorIsFatal) {
    BspBrush* a = Box({0, 0, 0}, {64, 64, 64}, CONTENTS_SOLID, {kMinusX});
    TreeNode* root = NewTreeNode();
    root->planenum = a->sides[kMinusX].planenum & ~1;
    node_->parent = root;
    EXPECT_FATAL(ChooseSplitSide(a, node_, stats_), "Tried parent");
    EXPECT_FATAL(CheckAncestorPlanes(root->planenum, node_), "Tried parent");
    CheckAncestorPlanes(root->planenum, root);  // the node's own plane is not an ancestor's
    node_->parent = nullptr;
    DeleteBspBrush(a);
    DeleteTreeNodes(root);
}

TEST_F(SplitChoiceTest, CandidatesThatDoNotCutTheVolumeAreSkipped) {
    // The region's own border planes never split its volume.
    BspBrush* a = Box(kRegionMins, {0, 0, 0}, CONTENTS_SOLID, {kMinusX});
    EXPECT_FALSE(PlaneSplitsVolume(a->sides[kMinusX].planenum & ~1, node_));
    EXPECT_TRUE(PlaneSplitsVolume(AxialPlane(0, 0), node_));
    EXPECT_EQ(ChooseSplitSide(a, node_, stats_), nullptr);
    DeleteBspBrush(a);
}

// ---------------------------------------------------------------------------------------------
// Fragment cutter

struct CutCase {
    const char* name;
    Vec3 maxs;  // of a box from the origin
    float plane_x;
    bool front_whole;  // front is a clone of the fragment
    bool back_whole;
    float front_volume;  // 0 = no front piece
    float back_volume;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitBspBrushTest : public testing::TestWithParam<CutCase> {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

TEST_P(SplitBspBrushTest, Outcome) {
    const CutCase& c = GetParam();
    BspBrush* b = BoxFragment({0, 0, 0}, c.maxs, pool_.Add(CONTENTS_SOLID));
    b->next = b;  // a clone must not keep the link
    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    EXPECT_EQ(SplitPrinting(b, AxialPlane(0, c.plane_x), &front, &back), "");
    b->next = nullptr;

    EXPECT_EQ(front != nullptr, c.front_volume > 0);
    EXPECT_EQ(back != nullptr, c.back_volume > 0);
    for (BspBrush* piece : {front, back}) {
        if (!piece)
            continue;
        EXPECT_EQ(piece->next, nullptr);
        EXPECT_EQ(piece->map_brush, b->map_brush);
    }
    const int p = AxialPlane(0, c.plane_x);
    struct {
        BspBrush* piece;
        bool whole;
        float volume;
        int outward_plane;
    } outputs[2] = {{front, c.front_whole, c.front_volume, p ^ 1},
                    {back, c.back_whole, c.back_volume, p}};
    for (const auto& o : outputs) {
        if (!o.piece)
            continue;
        EXPECT_NEAR(ComputeBspBrushVolume(o.piece), o.volume, o.volume * 1e-4);
        if (o.whole) {
            ASSERT_EQ(o.piece->numsides, 6);
            for (int i = 0; i < 6; i++) {
                EXPECT_EQ(o.piece->sides[i].planenum, b->sides[i].planenum);
                EXPECT_NE(o.piece->sides[i].winding, b->sides[i].winding);
            }
            continue;
        }
        // A cut piece keeps the five sides reaching its half and is closed on the plane by an
        // untextured side facing out of it.
        ASSERT_EQ(o.piece->numsides, 6);
        const BrushSide& closing = o.piece->sides[5];
        EXPECT_EQ(closing.planenum, o.outward_plane);
        EXPECT_EQ(closing.texinfo, TEXINFO_NONE);
        EXPECT_EQ(closing.visible, 0);
        EXPECT_EQ(closing.source_side, nullptr);
        ASSERT_NE(closing.winding, nullptr);
        EXPECT_EQ(closing.winding->numpoints, 4);
    }
    if (front && back && !c.front_whole) {
        EXPECT_NE(front->sides[5].winding, back->sides[5].winding);
    }
    if (front)
        DeleteBspBrush(front);
    if (back)
        DeleteBspBrush(back);
    // The input is left intact.
    EXPECT_EQ(ComputeBspBrushVolume(b), c.maxs.x * c.maxs.y * c.maxs.z);
    DeleteBspBrush(b);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SplitBspBrushTest,
    testing::Values(
        CutCase{"cut_in_the_middle", {64, 64, 64}, 16, false, false, 48 * 4096, 16 * 4096},
        CutCase{
            "within_0_1_in_front_cloned_to_the_back", {64, 64, 64}, 63.95f, false, true, 0, 262144},
        CutCase{
            "within_0_1_behind_cloned_to_the_front", {64, 64, 64}, 0.05f, true, false, 262144, 0},
        CutCase{
            "beyond_the_fragment_cloned_to_the_back", {64, 64, 64}, 100, false, true, 0, 262144},
        CutCase{
            "just_over_0_1_is_cut", {64, 64, 64}, 63.8f, false, false, 0.2f * 4096, 63.8f * 4096},
        CutCase{
            "sliver_below_volume_1_disappears_silently", {8, 1, 1}, 0.5f, false, false, 7.5f, 0}),
    CaseName<CutCase>);

class CutterTest : public TreeBuildTest {};

// Keeps the windings of only the listed sides of a box fragment.
BspBrush* BoxWithWindingsOn(MapBrushPool& pool, std::initializer_list<int> kept) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool.Add(CONTENTS_SOLID));
    for (int i = 0; i < b->numsides; i++) {
        bool keep = false;
        for (int k : kept)
            keep = keep || k == i;
        if (keep)
            continue;
        FreeWinding(b->sides[i].winding);
        b->sides[i].winding = nullptr;
    }
    return b;
}

TEST_F(CutterTest, PieceWithFewerThanThreeSidesGivesAWholeCloneOnTheOtherSide) {
    // Windings on -x, +x and +y: the front of y = 32 gets three side polygons, the back two.
    BspBrush* b = BoxWithWindingsOn(pool_, {3, 0, 1});
    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    EXPECT_EQ(SplitPrinting(b, AxialPlane(1, 32), &front, &back),
              "split not on both sides: entity 0, brush 0\n");
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(front->numsides, 6);
    EXPECT_EQ(front->sides[1].winding->numpoints, b->sides[1].winding->numpoints);
    DeleteBspBrush(front);
    DeleteBspBrush(b);
}

TEST_F(CutterTest, PieceBeyondTheWorldIsDroppedNamingItsMapBrush) {
    BspBrush* b = BoxFragment({0, 0, 0}, {5000, 64, 64}, pool_.Add(CONTENTS_SOLID, 3, 1));
    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    EXPECT_EQ(SplitPrinting(b, AxialPlane(0, 32), &front, &back),
              "bogus brush after clip: entity 1, brush 3\n"
              "split not on both sides: entity 1, brush 3\n");
    EXPECT_EQ(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->maxs.x, 5000);  // the whole fragment, not the piece
    DeleteBspBrush(back);
    DeleteBspBrush(b);
}

TEST_F(CutterTest, HugeCutNamesTheMapBrushOrAPointOfTheCut) {
    // Both pieces reach past 4096 as well, so both are dropped. The cut's polygon is the plane's
    // base winding (up to 8192) inside the box: its centre lies at 4096.
    struct Case {
        const char* name;
        MapBrush* owner;
        std::string printed;
    };
    const Case cases[] = {
        {"a fragment of a map brush", pool_.Add(CONTENTS_SOLID, 7, 2),
         "WARNING: huge winding: entity 2, brush 7\n"
         "bogus brush after clip: entity 2, brush 7\n"
         "bogus brush after clip: entity 2, brush 7\n"
         "split removed brush: entity 2, brush 7\n"},
        {"a node volume", nullptr,
         "WARNING: huge winding: at (32 4096 4096)\n"
         "bogus brush after clip\nbogus brush after clip\nsplit removed brush\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConsole();
        BspBrush* b = BoxFragment({0, 0, 0}, {9000, 9000, 9000}, c.owner);
        BspBrush* front = b;
        BspBrush* back = b;
        EXPECT_EQ(SplitPrinting(b, AxialPlane(0, 32), &front, &back), c.printed);
        EXPECT_EQ(front, nullptr);
        EXPECT_EQ(back, nullptr);
        DeleteBspBrush(b);
    }
}

TEST_F(CutterTest, BothPiecesTooSmallRemovesTheFragment) {
    BspBrush* b = BoxWithWindingsOn(pool_, {3, 1});
    BspBrush* front = b;
    BspBrush* back = b;
    EXPECT_EQ(SplitPrinting(b, AxialPlane(1, 32), &front, &back),
              "split removed brush: entity 0, brush 0\n");
    EXPECT_EQ(front, nullptr);
    EXPECT_EQ(back, nullptr);
    DeleteBspBrush(b);
}

struct NoPolygonCase {
    const char* name;
    int extra_axis;  // a seventh side without winding: +axis at extra_dist (brush behind)
    float extra_dist;
    float plane_x;      // the split plane x = plane_x
    bool expect_front;  // the whole clone goes to the dominant side
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const NoPolygonCase& c, std::ostream* os) {
    *os << c.name;
}

class NoCutPolygonTest : public testing::TestWithParam<NoPolygonCase> {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

TEST_P(NoCutPolygonTest, WholeCloneGoesToTheDominantSide) {
    // The side polygons reach well across the plane, but the fragment's own planes leave no
    // polygon on it (or only a thin strip): no cut is made.
    const NoPolygonCase& c = GetParam();
    BspBrush* box = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    BspBrush* b = NewBspBrush(7);
    std::memcpy(static_cast<void*>(b), box, sizeof(BspBrush) + 6 * sizeof(BrushSide));
    for (int i = 0; i < 6; i++)
        box->sides[i].winding = nullptr;  // moved to b
    b->numsides = 7;
    b->sides[6] = BrushSide{};
    b->sides[6].planenum = AxialPlane(c.extra_axis, c.extra_dist);
    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    EXPECT_EQ(SplitPrinting(b, AxialPlane(0, c.plane_x), &front, &back), "");
    BspBrush* clone = c.expect_front ? front : back;
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(c.expect_front ? back : front, nullptr);
    EXPECT_EQ(clone->numsides, 7);
    EXPECT_EQ(clone->sides[6].planenum, b->sides[6].planenum);
    DeleteBspBrush(clone);
    DeleteBspBrush(b);
    DeleteBspBrush(box);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoCutPolygonTest,
    testing::Values(NoPolygonCase{"polygon_gone_mostly_behind", 0, 32, 48, false},
                    NoPolygonCase{"polygon_gone_mostly_in_front", 0, 8, 16, true},
                    NoPolygonCase{"tiny_strip_mostly_behind", 1, 0.1f, 48, false},
                    NoPolygonCase{"tiny_strip_mostly_in_front", 1, 0.1f, 16, true}),
    CaseName<NoPolygonCase>);

struct DominantCase {
    const char* name;
    float plane_x;
    int expected;
};
// Test names show the case name instead of the raw bytes of the record.
void PrintTo(const DominantCase& c, std::ostream* os) {
    *os << c.name;
}

class DominantSideTest : public testing::TestWithParam<DominantCase> {
protected:
    BspTestState state_;
    MapBrushPool pool_;
};

TEST_P(DominantSideTest, SideReachedFarthest) {
    BspBrush* b = BoxFragment({0, 0, 0}, {64, 64, 64}, pool_.Add(CONTENTS_SOLID));
    EXPECT_EQ(DominantSideOfBrush(b, planes[AxialPlane(0, GetParam().plane_x)]),
              GetParam().expected);
    DeleteBspBrush(b);
}

INSTANTIATE_TEST_SUITE_P(Planes, DominantSideTest,
                         testing::Values(DominantCase{"mostly_in_front", 10, PSIDE_IN_FRONT},
                                         DominantCase{"mostly_behind", 60, PSIDE_BEHIND},
                                         DominantCase{"tie_goes_to_front", 32, PSIDE_IN_FRONT}),
                         CaseName<DominantCase>);

TEST_F(CutterTest, FragmentWithoutPointsCountsAsInFront) {
    BspBrush* b = NewBspBrush(0);
    EXPECT_EQ(DominantSideOfBrush(b, planes[AxialPlane(0, 5)]), PSIDE_IN_FRONT);
    DeleteBspBrush(b);
}

// ---------------------------------------------------------------------------------------------
// List split

TEST_F(CutterTest, ListSplitFollowsEachFragmentsPlaneSide) {
    TreeNode* node = NewTreeNode();
    node->planenum = AxialPlane(0, 64);
    MapBrush* owner = pool_.Add(CONTENTS_SOLID);
    BspBrush* facing_behind = BoxFragment({0, 0, 0}, {64, 64, 64}, owner);  // side on x = 64
    facing_behind->plane_side = PSIDE_BEHIND | PSIDE_FACING;
    BspBrush* facing_front = BoxFragment({64, 0, 0}, {128, 64, 64}, owner);  // side on -x = -64
    facing_front->plane_side = PSIDE_IN_FRONT | PSIDE_FACING;
    BspBrush* crossing = BoxFragment({32, 100, 0}, {96, 164, 64}, owner);
    crossing->plane_side = PSIDE_CROSSES;
    BspBrush* flat = BoxFragment({64, 200, 0}, {64.0005f, 264, 64}, owner);
    flat->plane_side = 0;  // within 0.001 of the plane, no side on it: in neither child
    BspBrush* behind = BoxFragment({0, 300, 0}, {8, 308, 8}, owner);
    behind->plane_side = PSIDE_BEHIND;
    BspBrush* list = VectorToList({facing_behind, facing_front, crossing, flat, behind});

    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    SplitBspBrushList(list, node, &front, &back);
    // Pushed at the head: reverse input order. The fragments on one side move, the crossing one
    // gives way to its pieces.
    ASSERT_EQ(CountBspBrushes(front), 2);
    ASSERT_EQ(CountBspBrushes(back), 3);
    EXPECT_EQ(front->mins.x, 64);  // the front piece of the crossing fragment
    EXPECT_EQ(front->maxs.x, 96);
    EXPECT_EQ(front->next, facing_front);
    EXPECT_EQ(back, behind);
    EXPECT_EQ(back->next->maxs.x, 64);
    EXPECT_EQ(back->next->next, facing_behind);
    // Sides on the node plane, either facing, became untextured; the others kept their texture.
    EXPECT_EQ(facing_behind->sides[0].texinfo, TEXINFO_NONE);
    EXPECT_EQ(facing_front->sides[3].texinfo, TEXINFO_NONE);
    EXPECT_EQ(facing_behind->sides[3].texinfo, 0);
    EXPECT_EQ(facing_front->sides[0].texinfo, 0);
    DeleteBspBrushList(front);
    DeleteBspBrushList(back);
    DeleteTreeNodes(node);
}

}  // namespace
