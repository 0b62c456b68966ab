// The world's block grid: the fit of the requested range, the block lists prepared before the
// work items, the block work item, and the join of the block trees.
#include "bsp/block_grid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "bsp/bsp_brush.h"
#include "bsp/csg.h"
#include "bsp/idle_threads.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/errors.h"
#include "common/stage_times.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "mapsource/map_brush.h"

static constexpr double BLOCK_SCALE = 1.0 / BLOCK_SIZE;  // 0.0009765625
static constexpr double WORLD_Z_PAD = 8.0;

static int BlockColumns(const BlockRange& blocks) {
    return blocks.x_high - blocks.x_low + 1;
}

static int BlockRows(const BlockRange& blocks) {
    return blocks.y_high - blocks.y_low + 1;
}

static void BlockOfItem(const BlockRange& blocks, int n, int& x, int& y) {
    int width = BlockColumns(blocks);
    x = blocks.x_low + n % width;
    y = blocks.y_low + n / width;
}

static void BlockBox(int x, int y, Vec3& mins, Vec3& maxs) {
    mins = Vec3{static_cast<float>(x * BLOCK_SIZE), static_cast<float>(y * BLOCK_SIZE),
                -MAX_WORLD_COORD};
    maxs = Vec3{static_cast<float>(x * BLOCK_SIZE + BLOCK_SIZE),
                static_cast<float>(y * BLOCK_SIZE + BLOCK_SIZE), MAX_WORLD_COORD};
}

// floor(v / 1024) as the block fit computes it, kept inside int range.
static int BlockFloor(float v) {
    double b = std::floor(static_cast<double>(v) * BLOCK_SCALE);
    if (!(b > -1000000.0)) {
        return -1000000;
    }
    if (b > 1000000.0) {
        return 1000000;
    }
    return static_cast<int>(b);
}

static TreeNode* NewLeaf(int contents) {
    TreeNode* leaf = NewTreeNode();
    leaf->planenum = -1;
    leaf->contents = contents;
    return leaf;
}

static void FreeUnusedBlockLists(BlockGrid& grid) {
    for (size_t n = 0; n < grid.lists.size(); ++n) {
        if (grid.list_ready[n] && grid.lists[n] != nullptr) {
            DeleteBspBrushList(grid.lists[n]);
        }
    }
    grid.lists.clear();
    grid.list_ready.clear();
}

static BspBrush* BlockFragments(const BlockBuildInputs& inputs, const Vec3& mins,
                                const Vec3& maxs) {
    return BuildBspBrushList(*inputs.source, inputs.brush_range.first, inputs.brush_range.end, mins,
                             maxs);
}

static BspBrush* TakeBlockList(BlockGrid& grid, int n, const BlockBuildInputs& inputs,
                               const Vec3& mins, const Vec3& maxs) {
    size_t item = static_cast<size_t>(n);
    if (n >= 0 && item < grid.lists.size() && grid.list_ready[item]) {
        BspBrush* list = grid.lists[item];
        grid.lists[item] = nullptr;
        grid.list_ready[item] = 0;
        return list;
    }
    return BlockFragments(inputs, mins, maxs);
}

void BlockGrid::ReleaseKeptCarves() {
    for (size_t n = 0; n < kept_carves.size(); ++n) {
        if (carve_kept[n] && kept_carves[n] != nullptr)
            DeleteBspBrushList(kept_carves[n]);
    }
    kept_carves.clear();
    carve_kept.clear();
}

BlockGrid::~BlockGrid() {
    FreeUnusedBlockLists(*this);
    ReleaseKeptCarves();
    for (auto& column : nodes) {
        for (TreeNode*& entry : column) {
            if (entry != nullptr) {
                DeleteTreeNodes(entry);
                entry = nullptr;
            }
        }
    }
}

BlockRange FitBlockRange(const BlockRange& requested, const Vec3& map_mins, const Vec3& map_maxs) {
    BlockRange s = requested;
    if (map_maxs.x < s.x_high * BLOCK_SIZE) {
        s.x_high = BlockFloor(map_maxs.x);
    }
    if (map_mins.x > (s.x_low + 1) * BLOCK_SIZE) {
        s.x_low = BlockFloor(map_mins.x);
    }
    if (map_maxs.y < s.y_high * BLOCK_SIZE) {
        s.y_high = BlockFloor(map_maxs.y);
    }
    if (map_mins.y > (s.y_low + 1) * BLOCK_SIZE) {
        s.y_low = BlockFloor(map_mins.y);
    }
    s.x_low = std::max(s.x_low, LOWEST_BLOCK);
    s.y_low = std::max(s.y_low, LOWEST_BLOCK);
    s.x_high = std::min(s.x_high, HIGHEST_BLOCK);
    s.y_high = std::min(s.y_high, HIGHEST_BLOCK);
    // An empty range would index the block table outside its ends: the world has nothing
    // inside the grid to build.
    if (s.x_low > s.x_high || s.y_low > s.y_high) {
        FatalError(
            "The world has no brushes inside the block grid (x and y from -4096 to 4096): "
            "blocks %i to %i on x, %i to %i on y",
            s.x_low, s.x_high, s.y_low, s.y_high);
    }
    return s;
}

int BlockCount(const BlockRange& blocks) {
    return BlockRows(blocks) * BlockColumns(blocks);
}

namespace {

// Opens the plane table's sealed window for the length of a scope; a fatal error that unwinds a
// run (tests) leaves the table open.
class SealedPlaneTableScope {
public:
    SealedPlaneTableScope() { SealPlaneTable(); }
    ~SealedPlaneTableScope() { UnsealPlaneTable(); }
    SealedPlaneTableScope(const SealedPlaneTableScope&) = delete;
    SealedPlaneTableScope& operator=(const SealedPlaneTableScope&) = delete;
};

// The list builds of one preparation: item n builds the list of block n over its clip box.
struct BlockListRun {
    BlockGrid* grid;
    const BlockBuildInputs* inputs;
    const std::vector<ClipBox>* boxes;
};

BlockListRun* running_lists = nullptr;

void BuildBlockListOfRun(int32_t n) {
    const BlockListRun& run = *running_lists;
    const size_t item = static_cast<size_t>(n);
    const BrushRange& brushes = run.inputs->brush_range;
    run.grid->lists[item] =
        BuildBspBrushList(*run.inputs->source, brushes.first, brushes.end, (*run.boxes)[item]);
    run.grid->list_ready[item] = 1;
}

}  // namespace

// Makes, on the calling thread and in work-item order, the plane lookups one thread running the
// blocks one after the other makes: each block's four clip planes, and for a non-empty block its
// head volume's six box planes. Only the z planes of the box can be new by then (its x and y
// planes are the clip planes just looked up), and once they are in the table no block adds a
// plane whether it is empty or not; so only the emptiness of the blocks up to the first
// non-empty one is settled here, and the lists themselves are built on the worker threads, which
// only find planes. The plane numbers, and with them the output, do not depend on the thread
// count.
int PrepareBlockLists(BlockGrid& grid, const BlockBuildInputs& inputs) {
    FreeUnusedBlockLists(grid);
    const int count = BlockCount(grid.blocks);
    if (!grid.kept_carves.empty()) {
        // The pass that kept them made every plane lookup a list makes.
        assert(grid.kept_carves.size() == static_cast<size_t>(count));
        return 1;
    }
    std::vector<ClipBox> boxes(static_cast<size_t>(count));
    bool box_planes_known = false;
    for (int n = 0; n < count; ++n) {
        int x = 0;
        int y = 0;
        BlockOfItem(grid.blocks, n, x, y);
        Vec3 mins;
        Vec3 maxs;
        BlockBox(x, y, mins, maxs);
        boxes[static_cast<size_t>(n)] = MakeClipBox(mins, maxs);
        if (box_planes_known) {
            continue;
        }
        const BrushRange& brushes = inputs.brush_range;
        if (BoxHasFragments(*inputs.source, brushes.first, brushes.end,
                            boxes[static_cast<size_t>(n)])) {
            DeleteBspBrush(BspBrushFromBox(mins, maxs));
            box_planes_known = true;
        }
    }
    grid.lists.assign(static_cast<size_t>(count), nullptr);
    grid.list_ready.assign(static_cast<size_t>(count), 0);
    BlockListRun run{&grid, &inputs, &boxes};
    const RunPointerScope<BlockListRun> run_scope(running_lists, &run);
    const SealedPlaneTableScope sealed;
    RunWorkItems(count, 0, BuildBlockListOfRun);
    return std::max(1, std::min(thread_count, count));
}

// Keeps a copy of the block's carved fragments, in their order, for the next pass; a block
// compiled outside a run that keeps carves (BuildBlockTrees sizes the table) keeps none.
static void KeepCarve(BlockGrid& grid, int n, const BspBrush* list) {
    const auto item = static_cast<size_t>(n);
    if (item >= grid.kept_carves.size())
        return;
    grid.kept_carves[item] = CopyBspBrushList(list);
    grid.carve_kept[item] = 1;
}

// Takes the carve a pass before kept for block n, each side's visibility read again as a
// fragment of its map side gets it: false when none was kept.
static bool TakeKeptCarve(BlockGrid& grid, int n, const Vec3& mins, const Vec3& maxs,
                          BspBrush*& list) {
    const auto item = static_cast<size_t>(n);
    if (item >= grid.kept_carves.size() || !grid.carve_kept[item])
        return false;
    list = std::exchange(grid.kept_carves[item], nullptr);
    grid.carve_kept[item] = 0;
    RefreshSideVisibility(list, MakeClipBox(mins, maxs));
    return true;
}

void CompileBlock(BlockGrid& grid, int n, const BlockBuildInputs& inputs) {
    int x = 0;
    int y = 0;
    BlockOfItem(grid.blocks, n, x, y);
    VerbosePrint("############### block %2i,%2i ###############\n", x, y);
    Vec3 mins;
    Vec3 maxs;
    BlockBox(x, y, mins, maxs);
    TreeNode*& entry = grid.nodes[x + BLOCK_TABLE_OFFSET][y + BLOCK_TABLE_OFFSET];
    BspBrush* list = nullptr;
    if (!TakeKeptCarve(grid, n, mins, maxs, list)) {
        list = TakeBlockList(grid, n, inputs, mins, maxs);
        if (list != nullptr && !inputs.no_csg)
            list = ChopBrushes(list);
        if (inputs.keep_carves)
            KeepCarve(grid, n, list);
    }
    if (list == nullptr) {
        // A block with no brush in it is solid.
        entry = NewLeaf(CONTENTS_SOLID);
        return;
    }
    Tree* tree = BrushBSP(list, mins, maxs, inputs.tree_options);
    entry = tree->head_node;  // the grid's from here, whatever the check finds
    // Only the head node is kept; the block's outside node was never used.
    struct FreeShell {
        Tree* tree;
        ~FreeShell() { std::free(tree); }
    } shell{tree};
    if (inputs.check_tree != nullptr) {
        inputs.check_tree(tree, "the block's tree build");
    }
}

namespace {

// The inputs of the block work items of one run: the dispatcher hands an item only its index.
struct BlockRun {
    BlockGrid* grid;
    const BlockBuildInputs* inputs;
};

// The run in progress, set by BuildBlockTrees for its length only.
BlockRun* running_blocks = nullptr;

void CompileBlockOfRun(int32_t n) {
    const BlockRun& run = *running_blocks;
    CompileBlock(*run.grid, n, *run.inputs);
}

}  // namespace

void BuildBlockTrees(BlockGrid& grid, const BlockBuildInputs& inputs, int show_progress,
                     PlaneTable& table) {
    assert(&table == &plane_table && "the seal acts on the process's plane table");
    const int32_t unplanned_before = table.unplanned_additions;
    NoteParallelStage("block lists", PrepareBlockLists(grid, inputs));
    const bool taking_kept = !grid.kept_carves.empty();
    if (inputs.keep_carves) {
        assert(!taking_kept && "a pass that takes kept carves keeps none");
        grid.kept_carves.assign(static_cast<size_t>(BlockCount(grid.blocks)), nullptr);
        grid.carve_kept.assign(grid.kept_carves.size(), 0);
    }
    {
        BlockRun run{&grid, &inputs};
        const RunPointerScope<BlockRun> run_scope(running_blocks, &run);
        const SealedPlaneTableScope sealed;
        ResetPeakBusyThreads();
        RunWorkItems(BlockCount(grid.blocks), show_progress, CompileBlockOfRun);
    }
    // The block builds and the threads they lent from those the blocks left idle (a lent thread
    // may briefly overlap a block that starts after it, so the peak can pass the thread count).
    NoteParallelStage("blocks", std::clamp(PeakBusyThreads(), 1, std::max(1, thread_count)));
    if (table.unplanned_additions != unplanned_before) {
        VerbosePrint("WARNING: %i planes were added by block work items\n",
                     table.unplanned_additions - unplanned_before);
    }
    FreeUnusedBlockLists(grid);
    if (taking_kept)
        grid.ReleaseKeptCarves();
}

TreeNode* BuildBlockTree(BlockGrid& grid, int xl, int yl, int xh, int yh) {
    if (xl == xh && yl == yh) {
        TreeNode*& entry = grid.nodes[xl + BLOCK_TABLE_OFFSET][yl + BLOCK_TABLE_OFFSET];
        TreeNode* block = entry;
        entry = nullptr;
        return block != nullptr ? block : NewLeaf(0);
    }
    TreeNode* node = NewTreeNode();
    node->joins_blocks = true;
    if (xh - xl > yh - yl) {
        int mid = xl + (xh - xl) / 2 + 1;
        node->planenum =
            FindFloatPlane(Vec3{1.0f, 0.0f, 0.0f}, static_cast<float>(mid * BLOCK_SIZE));
        node->children[0] = BuildBlockTree(grid, mid, yl, xh, yh);
        node->children[1] = BuildBlockTree(grid, xl, yl, mid - 1, yh);
    } else {
        int mid = yl + (yh - yl) / 2 + 1;
        node->planenum =
            FindFloatPlane(Vec3{0.0f, 1.0f, 0.0f}, static_cast<float>(mid * BLOCK_SIZE));
        node->children[0] = BuildBlockTree(grid, xl, mid, xh, yh);
        node->children[1] = BuildBlockTree(grid, xl, yl, xh, mid - 1);
    }
    return node;
}

static_assert(MAX_TREE_BLOCKS >= BLOCK_TABLE_SIZE * BLOCK_TABLE_SIZE);

// The heads of the block trees below node, in pre-order, front first.
static void CollectBlockRoots(TreeNode* node, Tree* tree) {
    if (!node->joins_blocks) {
        tree->block_roots[tree->block_root_count++] = node;
        return;
    }
    CollectBlockRoots(node->children[0], tree);
    CollectBlockRoots(node->children[1], tree);
}

void ListBlockRoots(Tree* tree) {
    tree->block_root_count = 0;
    CollectBlockRoots(tree->head_node, tree);
}

Tree* JoinBlockTrees(BlockGrid& grid, const Vec3& map_mins, const Vec3& map_maxs) {
    const BlockRange& s = grid.blocks;
    Tree* tree = NewTree();
    tree->head_node = BuildBlockTree(grid, s.x_low - 1, s.y_low - 1, s.x_high + 1, s.y_high + 1);
    ListBlockRoots(tree);
    // The blocks hold nothing past the world's height, and the outside portals' windings reach
    // only a little farther: brushes far above or below it (reported while loading) would leave
    // the outside box without polygons.
    float low_z = std::clamp(map_mins.z, -MAX_WORLD_COORD, MAX_WORLD_COORD);
    float high_z = std::clamp(map_maxs.z, -MAX_WORLD_COORD, MAX_WORLD_COORD);
    tree->mins =
        Vec3{static_cast<float>(s.x_low * BLOCK_SIZE), static_cast<float>(s.y_low * BLOCK_SIZE),
             static_cast<float>(low_z - WORLD_Z_PAD)};
    tree->maxs = Vec3{static_cast<float>((s.x_high + 1) * BLOCK_SIZE),
                      static_cast<float>((s.y_high + 1) * BLOCK_SIZE),
                      static_cast<float>(high_z + WORLD_Z_PAD)};
    return tree;
}
