// The compile driver: the stage order of a whole compile, the world's block grid with its two
// passes, and the single-tree build of every other brush entity.
#include "driver/compile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/csg.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "common/stage_times.h"
#include "common/threads.h"
#include "common/world_limits.h"
#include "emit/emit.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_parser.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/glview.h"
#include "portals/portal_file.h"
#include "portals/portals.h"
#include "portals/tree_check.h"
#include "portals/tree_release.h"
#include "portals/visible_sides.h"

int current_entity = 0;
int model_first_brush = 0;
int model_end_brush = 0;
TreeNode* block_nodes[BLOCK_TABLE_SIZE][BLOCK_TABLE_SIZE];
int world_leaked = 0;
BlockRange world_blocks;

namespace {

constexpr double BLOCK_SCALE = 1.0 / BLOCK_SIZE;  // 0.0009765625
constexpr double WORLD_Z_PAD = 8.0;

// Fragment lists of the blocks of the current pass, built on the calling thread before the
// work items start (see PrepareBlockLists), and taken over by CompileBlock.
std::vector<BspBrush*> block_lists;
std::vector<char> block_list_ready;

void SetBrushRange(int entity) {
    model_first_brush = entities[entity].first_brush;
    model_end_brush = entities[entity].first_brush + entities[entity].brush_count;
}

int BlockColumns() {
    return world_blocks.x_high - world_blocks.x_low + 1;
}
int BlockRows() {
    return world_blocks.y_high - world_blocks.y_low + 1;
}

void BlockOfItem(int n, int& x, int& y) {
    int width = BlockColumns();
    x = world_blocks.x_low + n % width;
    y = world_blocks.y_low + n / width;
}

void BlockBox(int x, int y, Vec3& mins, Vec3& maxs) {
    mins = Vec3{static_cast<float>(x * BLOCK_SIZE), static_cast<float>(y * BLOCK_SIZE),
                -MAX_WORLD_COORD};
    maxs = Vec3{static_cast<float>(x * BLOCK_SIZE + BLOCK_SIZE),
                static_cast<float>(y * BLOCK_SIZE + BLOCK_SIZE), MAX_WORLD_COORD};
}

// floor(v / 1024) as the block fit computes it, kept inside int range.
int BlockFloor(float v) {
    double b = std::floor(static_cast<double>(v) * BLOCK_SCALE);
    if (!(b > -1000000.0)) {
        return -1000000;
    }
    if (b > 1000000.0) {
        return 1000000;
    }
    return static_cast<int>(b);
}

void ClearBlockNodes() {
    for (auto& column : block_nodes) {
        for (TreeNode*& entry : column) {
            entry = nullptr;
        }
    }
}

// The finished build of the model being compiled, from its build to its release, so that the
// reset after a fatal error caught in this process (tests, fuzz targets) can release it instead
// of losing it with the unwound stage; null between models.
Tree* model_tree = nullptr;

Tree* HoldModelTree(Tree* tree) {
    model_tree = tree;
    return tree;
}

// Releases the held tree; a world tree holds the block trees, so their table entries go too.
void ReleaseModelTree() {
    if (model_tree != nullptr) {
        DeleteTree(model_tree);
        model_tree = nullptr;
    }
    ClearBlockNodes();
}

void FreeUnusedBlockLists() {
    for (size_t n = 0; n < block_lists.size(); ++n) {
        if (block_list_ready[n] && block_lists[n] != nullptr) {
            DeleteBspBrushList(block_lists[n]);
        }
    }
    block_lists.clear();
    block_list_ready.clear();
}

// Builds every block's fragment list on the calling thread, in work-item order, and makes the
// plane lookups of each non-empty block's head volume right after its list. These are all the
// planes a block can add, in the order one thread running the blocks one after the other adds
// them; the work items then only find planes, so the plane numbers, and with them the output,
// do not depend on the thread count.
void PrepareBlockLists(int count) {
    FreeUnusedBlockLists();
    block_lists.assign(static_cast<size_t>(count), nullptr);
    block_list_ready.assign(static_cast<size_t>(count), 0);
    for (int n = 0; n < count; ++n) {
        int x = 0;
        int y = 0;
        BlockOfItem(n, x, y);
        Vec3 mins;
        Vec3 maxs;
        BlockBox(x, y, mins, maxs);
        BspBrush* list = BuildBspBrushList(model_first_brush, model_end_brush, mins, maxs);
        if (list != nullptr) {
            DeleteBspBrush(BspBrushFromBox(mins, maxs));
        }
        block_lists[static_cast<size_t>(n)] = list;
        block_list_ready[static_cast<size_t>(n)] = 1;
    }
}

BspBrush* TakeBlockList(int n, const Vec3& mins, const Vec3& maxs) {
    if (n >= 0 && static_cast<size_t>(n) < block_lists.size() &&
        block_list_ready[static_cast<size_t>(n)]) {
        BspBrush* list = block_lists[static_cast<size_t>(n)];
        block_lists[static_cast<size_t>(n)] = nullptr;
        block_list_ready[static_cast<size_t>(n)] = 0;
        return list;
    }
    return BuildBspBrushList(model_first_brush, model_end_brush, mins, maxs);
}

TreeNode* NewLeaf(int contents) {
    TreeNode* leaf = NewTreeNode();
    leaf->planenum = -1;
    leaf->contents = contents;
    return leaf;
}

void PrintDashLine() {
    VerbosePrint("--------------------------------------------\n");
}

// One build of the world tree from the blocks; returns the portalized, flooded tree.
Tree* BuildWorldPass() {
    PrintDashLine();
    int count = BlockRows() * BlockColumns();
    ClearBlockNodes();
    PrepareBlockLists(count);
    NoteStage("block lists");
    int32_t unplanned_before = plane_table.unplanned_additions;
    SealPlaneTable();
    RunWorkItems(count, verbose_output ? 0 : 1, CompileBlock);
    NoteParallelStage("blocks", std::min(thread_count, count));
    UnsealPlaneTable();
    if (plane_table.unplanned_additions != unplanned_before) {
        VerbosePrint("WARNING: %i planes were added by block work items\n",
                     plane_table.unplanned_additions - unplanned_before);
    }
    FreeUnusedBlockLists();
    PrintDashLine();

    Tree* tree = JoinBlockTrees();
    CheckTreeAfter(tree, "the block join");
    NoteStage("block join");
    PortalizeTree(tree);
    CheckTreeAfter(tree, "portalization");
    NoteStage("portalize");
    return tree;
}

// The GL view file goes beside the map source; a prefix names another place (or a name prefix),
// which is put before the map's base name, as a prefix before a whole path names nothing.
void WriteWorldGlView(Tree* tree) {
    if (compile_settings.gl_view_prefix[0] == '\0') {
        WriteGlView(tree, source_name);
        return;
    }
    char base_name[MAX_PATH_TEXT];
    BaseNamePart(source_name, base_name);
    WriteGlView(tree, base_name);
}

// Removes the output file source_name + extension when there is one, saying which and why: an
// output an earlier compile left that this compile does not write would describe other geometry.
// The removal, like every output of the compile, happens only when the whole compile succeeds.
void RemoveStaleOutput(const char* extension, const char* reason) {
    std::string path = std::string(source_name) + extension;
    std::string note = "Removed " + path + ": " + reason + "\n";
    RemoveOutputFile(path.c_str(), note.c_str());
}

// The line after "**** leaked ****" that tells the map maker where to look.
void PrintLeakingEntity(Tree* tree) {
    if (tree->outside_node.flood_depth == 0) {
        std::printf(
            "no entity stands in open space (each is inside a brush, at the origin or "
            "without an origin), so there is no leak trace\n");
        return;
    }
    std::string trace = std::string(source_name) + ".lin";
    const Entity* entity = LeakingEntity(tree);
    if (entity == nullptr) {
        std::printf("leak trace written to %s\n", trace.c_str());
        return;
    }
    std::printf("entity %i (%s) at %s reaches the void; leak trace written to %s\n",
                static_cast<int>(entity - entities), EntityValue(entity, "classname"),
                EntityValue(entity, "origin"), trace.c_str());
}

// Reports the world's leak and removes the outputs it makes stale; false when -leaktest asks the
// compile to stop here (the trace and the removals are then committed already).
bool HandleLeak(Tree* tree) {
    std::printf("**** leaked ****\n");
    world_leaked = 1;
    LeakFile(tree);
    PrintLeakingEntity(tree);
    RemoveStaleOutput(".prt", "the map leaks, so the portal file of an earlier compile is stale");
    if (tree->outside_node.flood_depth == 0) {
        RemoveStaleOutput(".lin",
                          "this compile writes no leak trace, so the one of an earlier "
                          "compile is stale");
    }
    if (!compile_settings.leak_test)
        return true;
    CommitOutputGroup();  // the trace, and the removal of a stale portal file
    std::printf("--- MAP LEAKED ---\n");
    std::fflush(stdout);
    return false;
}

}  // namespace

void FitBlockRange() {
    const CompileSettings& requested = compile_settings;
    BlockRange& s = world_blocks;
    s = BlockRange{requested.block_x_low, requested.block_y_low, requested.block_x_high,
                   requested.block_y_high};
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
    if (s.x_low < LOWEST_BLOCK) {
        s.x_low = LOWEST_BLOCK;
    }
    if (s.y_low < LOWEST_BLOCK) {
        s.y_low = LOWEST_BLOCK;
    }
    if (s.x_high > HIGHEST_BLOCK) {
        s.x_high = HIGHEST_BLOCK;
    }
    if (s.y_high > HIGHEST_BLOCK) {
        s.y_high = HIGHEST_BLOCK;
    }
    // An empty range would index the block table outside its ends: the world has nothing
    // inside the grid to build.
    if (s.x_low > s.x_high || s.y_low > s.y_high) {
        FatalError(
            "The world has no brushes inside the block grid (x and y from -4096 to 4096): "
            "blocks %i to %i on x, %i to %i on y",
            s.x_low, s.x_high, s.y_low, s.y_high);
    }
}

void CompileBlock(int n) {
    int x = 0;
    int y = 0;
    BlockOfItem(n, x, y);
    VerbosePrint("############### block %2i,%2i ###############\n", x, y);
    Vec3 mins;
    Vec3 maxs;
    BlockBox(x, y, mins, maxs);
    BspBrush* list = TakeBlockList(n, mins, maxs);
    TreeNode*& entry = block_nodes[x + BLOCK_TABLE_OFFSET][y + BLOCK_TABLE_OFFSET];
    if (list == nullptr) {
        // A block with no brush in it is solid.
        entry = NewLeaf(CONTENTS_SOLID);
        return;
    }
    if (!compile_settings.no_csg) {
        list = ChopBrushes(list);
    }
    Tree* tree = BrushBSP(list, mins, maxs);
    CheckTreeAfter(tree, "the block's tree build");
    entry = tree->head_node;
    std::free(tree);  // only the head node is kept; the block's outside node was never used
}

TreeNode* BuildBlockTree(int xl, int yl, int xh, int yh) {
    if (xl == xh && yl == yh) {
        TreeNode* block = block_nodes[xl + BLOCK_TABLE_OFFSET][yl + BLOCK_TABLE_OFFSET];
        return block != nullptr ? block : NewLeaf(0);
    }
    TreeNode* node = NewTreeNode();
    if (xh - xl > yh - yl) {
        int mid = xl + (xh - xl) / 2 + 1;
        node->planenum =
            FindFloatPlane(Vec3{1.0f, 0.0f, 0.0f}, static_cast<float>(mid * BLOCK_SIZE));
        node->children[0] = BuildBlockTree(mid, yl, xh, yh);
        node->children[1] = BuildBlockTree(xl, yl, mid - 1, yh);
    } else {
        int mid = yl + (yh - yl) / 2 + 1;
        node->planenum =
            FindFloatPlane(Vec3{0.0f, 1.0f, 0.0f}, static_cast<float>(mid * BLOCK_SIZE));
        node->children[0] = BuildBlockTree(xl, mid, xh, yh);
        node->children[1] = BuildBlockTree(xl, yl, xh, mid - 1);
    }
    return node;
}

Tree* JoinBlockTrees() {
    const BlockRange& s = world_blocks;
    Tree* tree = NewTree();
    tree->head_node = BuildBlockTree(s.x_low - 1, s.y_low - 1, s.x_high + 1, s.y_high + 1);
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

// False when the compile stops at the world's leak (-leaktest); the model is then released.
static bool CompileWorldModel() {
    SetBrushRange(0);
    FitBlockRange();
    world_leaked = 0;

    Tree* tree = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        tree = HoldModelTree(BuildWorldPass());
        if (FloodEntities(tree)) {
            FillOutside(tree->head_node);
        } else if (!HandleLeak(tree)) {
            ReleaseModelTree();
            return false;
        }
        CheckTreeAfter(tree, "the entity flood");
        NoteStage("flood");
        MarkVisibleSides(tree, model_first_brush, model_end_brush);
        NoteStage("visible sides");
        if (compile_settings.one_world_pass || world_leaked || pass == 1) {
            break;
        }
        ReleaseModelTree();
        NoteStage("free trees");
        tree = nullptr;
    }
    if (!world_leaked) {
        RemoveStaleOutput(".lin",
                          "the map is sealed, so the leak trace of an earlier compile is "
                          "stale");
    }

    FloodAreas(tree);
    CheckTreeAfter(tree, "the area flood");
    NoteStage("areas");
    if (compile_settings.write_gl_view) {
        WriteWorldGlView(tree);
        NoteStage("gl view");
    }
    MakeFaces(tree->head_node);
    CheckTreeAfter(tree, "the faces");
    NoteStage("faces");
    RepairTJunctions(tree->head_node);
    CheckTreeAfter(tree, "the T-junction repair");
    NoteStage("t-junctions");
    if (!compile_settings.no_prune) {
        PruneNodes(tree->head_node);
        CheckTreeAfter(tree, "pruning");
        NoteStage("prune");
    }
    WriteBSP(tree->head_node);
    NoteStage("emit");
    if (!world_leaked) {
        WritePortalFile(tree);
        NoteStage("portal file");
    }
    ReleaseModelTree();
    NoteStage("free trees");
    return true;
}

static void CompileSubModel() {
    SetBrushRange(current_entity);
    Vec3 mins{-MAX_WORLD_COORD, -MAX_WORLD_COORD, -MAX_WORLD_COORD};
    Vec3 maxs{MAX_WORLD_COORD, MAX_WORLD_COORD, MAX_WORLD_COORD};
    BspBrush* list = BuildBspBrushList(model_first_brush, model_end_brush, mins, maxs);
    if (!compile_settings.no_csg) {
        list = ChopBrushes(list);
    }
    Tree* tree = HoldModelTree(BrushBSP(list, mins, maxs));
    CheckTreeAfter(tree, "the tree build");
    PortalizeTree(tree);
    CheckTreeAfter(tree, "portalization");
    MarkVisibleSides(tree, model_first_brush, model_end_brush);
    MakeFaces(tree->head_node);
    CheckTreeAfter(tree, "the faces");
    RepairTJunctions(tree->head_node);
    CheckTreeAfter(tree, "the T-junction repair");
    WriteBSP(tree->head_node);
    ReleaseModelTree();
    NoteStage("submodels");
}

void RefuseMapWithoutWorld() {
    if (num_entities == 0) {
        FatalError("Nothing to compile: the map has no entities");
    }
    if (entities[0].brush_count == 0) {
        FatalError("Nothing to compile: the world entity has no brushes");
    }
}

CompileOutcome CompileAllModels() {
    RefuseMapWithoutWorld();
    // The compiled map, the portal file or leak trace, and the removal of the one of an earlier
    // compile that no longer holds land together at the end: a compile that stops with a fatal
    // error leaves the outputs of the earlier compile as they were.
    BeginOutputGroup();
    BeginCompiledMap();
    for (current_entity = 0; current_entity < num_entities; ++current_entity) {
        if (entities[current_entity].brush_count == 0) {
            continue;
        }
        VerbosePrint("############### model %i ###############\n", nummodels);
        StartModel(current_entity);
        if (current_entity == 0) {
            if (!CompileWorldModel())
                return CompileOutcome::STOPPED_AT_LEAK;
        } else {
            CompileSubModel();
        }
        FinishModel();
        // Warnings of one model that repeat are counted until here, so the count line follows
        // the model's report, whatever order the threads built its blocks in.
        PrintRepeatedWarningCounts();
        if (!compile_settings.verbose_all_models) {
            verbose_output = 0;
        }
    }
    FinishCompiledMap();
    CommitOutputGroup();
    NoteStage("write files");
    return CompileOutcome::COMPILED;
}

void ResetCompileDriver() {
    AbandonOutputGroup();
    ReleaseModelTree();
    current_entity = 0;
    world_blocks = BlockRange{};
    model_first_brush = 0;
    model_end_brush = 0;
    world_leaked = 0;
    ClearBlockNodes();
    FreeUnusedBlockLists();
}
