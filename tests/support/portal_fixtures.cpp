// Small maps and trees for the portal, flood, area, side, portal file and GL view tests.
#include "support/portal_fixtures.h"

#include <cstdio>
#include <set>
#include <vector>

#include "bsp/block_grid.h"
#include "bsp/csg.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "debugview/gl_polygons.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/tree_pieces.h"
#include "portals/tree_release.h"
#include "portals/tree_walk.h"
#include "support/test_support.h"

namespace {

// Turns a character plan into map source text, loads it, and builds trees from the loaded world,
// either in one piece or block by block, optionally with portals. The tree builders read
// map_source, compiled_map and compile_settings, so a map must be loaded before they are called.
// The test classes reset that shared state around each test, and TreeTest also frees the trees and
// nodes handed to it. The remaining helpers list leaves and portals, make portals by hand, and
// check how a tree is divided into pieces.
constexpr float WORLD_BOX = 4096.0f;
constexpr int SLAB = 16;  // thickness of the floor and ceiling slabs

// Private to this file. map_fixtures.h declares a global type of the same name, so including that
// header here would make the plain name ambiguous.
struct IntPoint {
    int x, y, z;
};

std::string PointText(const IntPoint& p) {
    return "( " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) +
           " )";
}

// (p0 - p1) × (p2 - p1) · normal: the map's plane normal points out of the brush.
long long FacingOf(const IntPoint& p0, const IntPoint& p1, const IntPoint& p2, const int n[3]) {
    // The products are taken in long long because the normals passed in need not have unit length:
    // differences of 8192 multiply to about 67 million, and a slope normal with a component of 120
    // brings that to 8 billion, beyond a 32-bit int.
    long long ax = p0.x - p1.x, ay = p0.y - p1.y, az = p0.z - p1.z;
    long long bx = p2.x - p1.x, by = p2.y - p1.y, bz = p2.z - p1.z;
    long long cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    return cx * n[0] + cy * n[1] + cz * n[2];
}

// Callers may list the three points in either turning order, since the wanted normal decides it.
// Only the sign of the facing counts, so normal can have any length.
std::string SideText(IntPoint p0, IntPoint p1, IntPoint p2, const int normal[3],
                     const char* texture, int contents, int surface_flags) {
    // Exchanging the outer points around p1 negates the cross product and so turns the plane over.
    if (FacingOf(p0, p1, p2, normal) < 0)
        std::swap(p0, p2);
    std::string text =
        PointText(p0) + " " + PointText(p1) + " " + PointText(p2) + " " + texture + " 0 0 0 1 1";
    // The optional numbers are positional, so both are written as soon as one is nonzero: contents
    // 0 with flags 4 gives "0 4 0".
    if (contents || surface_flags) {
        text += " " + std::to_string(contents) + " " + std::to_string(surface_flags) + " 0";
    }
    return text + "\n";
}

// The integers pass through float and back, which is exact up to 16777216 in magnitude.
std::string BoxText(int x0, int y0, int z0, int x1, int y1, int z1, const char* texture,
                    int contents, int surface_flags = 0) {
    return BoxBrushSource(Vec3{float(x0), float(y0), float(z0)},
                          Vec3{float(x1), float(y1), float(z1)}, texture, contents, surface_flags);
}

std::string BrushText(const std::vector<std::string>& sides) {
    std::string text = "{\n";
    for (const std::string& side : sides)
        text += side;
    return text + "}\n";
}

// Two detail brushes filling x0..x1, y0..y1, 0..h, cut by the plane through the edges (x0, z 0)
// and (x1, z h - 8): a wedge under the slope and the rest above it. The wedge gets bevels at x0
// and z = h - 8; no brush of a plan has a side on z = h - 8, so that bevel never lies on a split
// and keeps its texture, which keeps the wedge's leaves CONTENTS_SOLID | CONTENTS_DETAIL.
std::string WedgePairText(int x0, int y0, int x1, int y1, int h) {
    const int detail = CONTENTS_SOLID | CONTENTS_DETAIL;
    const int top = h - 8;
    const int down[3] = {0, 0, -1}, up[3] = {0, 0, 1}, west[3] = {-1, 0, 0}, east[3] = {1, 0, 0};
    const int south[3] = {0, -1, 0}, north[3] = {0, 1, 0};
    // Both normals are perpendicular to the slope's direction (x1 - x0, 0, top). For x0 0, x1 64,
    // h 64 the direction is (64, 0, 56) and over is (-56, 0, 64), with dot product 0. under is its
    // negation, so the two brushes share one plane and face each other across it.
    const int over[3] = {-top, 0, x1 - x0}, under[3] = {top, 0, x0 - x1};
    IntPoint a{x0, y0, 0}, b{x1, y0, top}, c{x0, y1, 0};
    auto side = [&](IntPoint p0, IntPoint p1, IntPoint p2, const int* n) {
        return SideText(p0, p1, p2, n, "ramp", detail, 0);
    };
    // Five sides close the wedge: the slope meets the floor along x0, which leaves no west face.
    // The points with z = h only define vertical planes; the slope sets the actual height.
    std::string lower = BrushText({
        side({x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, down),
        side({x1, y0, 0}, {x1, y1, 0}, {x1, y0, h}, east),
        side({x0, y0, 0}, {x1, y0, 0}, {x0, y0, h}, south),
        side({x0, y1, 0}, {x1, y1, 0}, {x0, y1, h}, north),
        side(a, b, c, over),
    });
    // This part has no bottom side, because the slope closes it from below. Its east face is the
    // strip between h - 8 and h.
    std::string upper = BrushText({
        side({x0, y0, h}, {x1, y0, h}, {x0, y1, h}, up),
        side({x0, y0, 0}, {x0, y1, 0}, {x0, y0, h}, west),
        side({x1, y0, 0}, {x1, y1, 0}, {x1, y0, h}, east),
        side({x0, y0, 0}, {x1, y0, 0}, {x0, y0, h}, south),
        side({x0, y1, 0}, {x1, y1, 0}, {x0, y1, h}, north),
        side(a, b, c, under),
    });
    return lower + upper;
}

}  // namespace

void ResetCompileState() {
    ResetMapSource(map_source, compiled_map);
    ResetPortalCounters();
    ResetCompileSettings();
    ResetPaths();
    ResetGlPolygons();
    ResetWindingCounters();
    thread_count = 1;
}

// Six columns and four rows of 256 units starting at (-768, -512) span -768..768 by -512..512,
// which puts the origin in the middle of the open cells.
CellPlan CornerCorridorPlan() {
    CellPlan plan;
    plan.rows = {"######", "#....#", "#....#", "######"};
    plan.cell = 256;
    plan.height = 128;
    plan.x0 = -768;
    plan.y0 = -512;
    return plan;
}

void CompileStateTest::SetUp() {
    ResetCompileState();
}

// Reporting is switched off first, so the reset itself already runs with it off.
void CompileStateTest::TearDown() {
    verbose_output = 0;
    ResetCompileState();
}

void TreeTest::SetUp() {
    ResetCompileState();
}

// Trees and nodes are released before the tables are reset. For loose nodes the portals go first,
// because the portal walk starts from the node and needs it alive.
void TreeTest::TearDown() {
    for (Tree* tree : trees_)
        DeleteTree(tree);
    for (TreeNode* node : loose_) {
        DeleteTreePortals(node);
        DeleteTreeNodes(node);
    }
    ResetCompileState();
}

// Hands the tree over to TearDown and returns the same pointer, so it can wrap a building call.
// Keep a tree once only, as each entry is passed to DeleteTree.
Tree* TreeTest::Keep(Tree* tree) {
    trees_.push_back(tree);
    return tree;
}

// The node must not belong to a kept tree or be given twice, or it would be released twice.
TreeNode* TreeTest::Loose(TreeNode* node) {
    loose_.push_back(node);
    return node;
}

// Coordinates are cut toward zero to whole units, so 10.7 becomes 10 and -10.7 becomes -10.
// SideText receives the outward normal of each face and fixes the point order.
std::string BoxBrushSource(const Vec3& mins, const Vec3& maxs, const char* texture, int contents,
                           int surface_flags) {
    int lo[3] = {int(mins.x), int(mins.y), int(mins.z)};
    int hi[3] = {int(maxs.x), int(maxs.y), int(maxs.z)};
    std::string text = "{\n";
    for (int axis = 0; axis < 3; axis++) {
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int dir = 0; dir < 2; dir++) {
            int normal[3] = {0, 0, 0};
            normal[axis] = dir == 0 ? 1 : -1;
            int fixed = dir == 0 ? hi[axis] : lo[axis];
            int c0[3], c1[3], c2[3];
            c0[axis] = c1[axis] = c2[axis] = fixed;
            // As listed, the corners turn toward the negative axis when mins lie below maxs.
            // SideText therefore keeps them for the low face and swaps c0 and c2 for the high
            // face.
            c0[u] = lo[u], c0[v] = lo[v];
            c1[u] = hi[u], c1[v] = lo[v];
            c2[u] = lo[u], c2[v] = hi[v];
            text += SideText({c0[0], c0[1], c0[2]}, {c1[0], c1[1], c1[2]}, {c2[0], c2[1], c2[2]},
                             normal, texture, contents, surface_flags);
        }
    }
    return text + "}\n";
}

// Rows count downward from the highest y, hence the flip. In CornerCorridorPlan, row 1, column 1
// gives x = -768 + 1.5 * 256 = -384 and y = -512 + 2.5 * 256 = 128.
Vec3 CellCenter(const CellPlan& plan, int row, int column, float z) {
    int rows = static_cast<int>(plan.rows.size());
    return Vec3{plan.x0 + (column + 0.5f) * plan.cell,
                plan.y0 + (rows - 1 - row + 0.5f) * plan.cell, z};
}

// World brushes and other entities are collected in separate strings, so that the world entity can
// be closed before the others begin. The world must come first, because the tree builders take
// entity 0 as the world. A character without a case below counts as open.
std::string PlanMapText(const CellPlan& plan, const std::vector<PointEntity>& points) {
    int rows = static_cast<int>(plan.rows.size());
    int columns = 0;
    // Rows may differ in length. The slabs span the widest one, and a shorter row simply has no
    // cells at its end.
    for (const std::string& r : plan.rows)
        columns = std::max(columns, static_cast<int>(r.size()));
    const int c = plan.cell, h = plan.height;
    const int px = plan.x0, py = plan.y0;

    std::string world = "{\n\"classname\" \"worldspawn\"\n";
    world += BoxText(px, py, -SLAB, px + columns * c, py + rows * c, 0, "floor", 0);
    world += BoxText(px, py, h, px + columns * c, py + rows * c, h + SLAB, "ceiling", 0);
    std::string others;
    for (int r = 0; r < rows; r++) {
        const std::string& line = plan.rows[r];
        int y0 = py + (rows - 1 - r) * c, y1 = y0 + c;
        // The loop header has no step: runs of '#' and 'D' jump to their end, other cells advance
        // by one at the bottom.
        for (int col = 0; col < static_cast<int>(line.size());) {
            char kind = line[col];
            int x0 = px + col * c;
            if (kind == '#') {  // one brush per run of solid cells
                // Merging goes along the row only. The row "######" with 256-unit cells gives one
                // brush 1536 units long, while solid cells in the rows above and below stay
                // separate brushes.
                int end = col;
                while (end < static_cast<int>(line.size()) && line[end] == '#')
                    end++;
                world += BoxText(x0, y0, 0, px + end * c, y1, h, "wall", 0);
                col = end;
                continue;
            }
            if (kind == 'd')
                world +=
                    BoxText(x0, y0, 0, x0 + c, y1, h, "detail", CONTENTS_SOLID | CONTENTS_DETAIL);
            if (kind == 'w')
                world += BoxText(x0, y0, 0, x0 + c, y1, h, "water", CONTENTS_LIQUID1);
            if (kind == 'f') {
                // A quarter cell is left free on each side: in a 64-unit cell the table covers
                // 16..48 in x and y and is half the room's height.
                int q = c / 4;
                world += BoxText(x0 + q, y0 + q, 0, x0 + c - q, y1 - q, h / 2, "table",
                                 CONTENTS_SOLID | CONTENTS_DETAIL);
            }
            if (kind == 'r')
                world += WedgePairText(x0, y0, x0 + c, y1, h);
            if (kind == 'D') {  // one area portal entity per run of door cells
                int end = col;
                while (end < static_cast<int>(line.size()) && line[end] == 'D')
                    end++;
                // The door goes into its own entity after the world, so the world text has no
                // brush for these cells.
                others += "{\n\"classname\" \"func_areaportal\"\n" +
                          BoxText(x0, y0, 0, px + end * c, y1, h, "door", 0) + "}\n";
                col = end;
                continue;
            }
            col++;
        }
    }
    world += "}\n";
    for (const PointEntity& e : points) {
        others += "{\n\"classname\" \"" + e.classname + "\"\n";
        if (e.has_origin) {
            char origin[128];
            // %g keeps six significant digits, so an origin of 1234.567 would be written as
            // 1234.57.
            std::snprintf(origin, sizeof(origin), "\"origin\" \"%g %g %g\"\n", e.origin.x,
                          e.origin.y, e.origin.z);
            others += origin;
        }
        others += "}\n";
    }
    return world + others;
}

std::string LoadMapSource(const std::string& folder, const std::string& text) {
    std::string base = folder + "/test";
    WriteTextFile(base + ".map", text);
    LoadMapFile((base + ".map").c_str(), map_source, compiled_map,
                MapLoadOptionsFrom(compile_settings));
    // Set after the load, so source_name is unchanged when loading throws.
    std::snprintf(source_name, sizeof(source_name), "%s", base.c_str());
    return base;
}

// The brush range starts at 0 and not at first_brush, so this relies on the world's brushes being
// first in the table. The caller owns the tree; a TreeTest can hand it to Keep.
Tree* BuildWorldTree() {
    Vec3 mins{-WORLD_BOX, -WORLD_BOX, -WORLD_BOX};
    Vec3 maxs{WORLD_BOX, WORLD_BOX, WORLD_BOX};
    BspBrush* list =
        BuildBspBrushList(map_source, 0, compiled_map.entities[0].brush_count, mins, maxs);
    // The list has to be taken from the return value; the chopped list replaces the one passed in.
    list = ChopBrushes(list);
    return BrushBSP(list, mins, maxs, TreeBuildOptionsFrom(compile_settings));
}

Tree* PortalizedWorldTree() {
    Tree* tree = BuildWorldTree();
    PortalizeTree(tree);
    return tree;
}

// Takes the block range from compile_settings and fits it to the map's bounds, so both the
// settings and the map must be in place. The caller owns the joined tree.
Tree* JoinedBlockWorld() {
    BlockGrid grid;
    grid.blocks =
        FitBlockRange(BlockRange{compile_settings.block_x_low, compile_settings.block_y_low,
                                 compile_settings.block_x_high, compile_settings.block_y_high},
                      map_source.map_mins, map_source.map_maxs);
    const BrushRange world{
        compiled_map.entities[0].first_brush,
        compiled_map.entities[0].first_brush + compiled_map.entities[0].brush_count};
    const BlockBuildInputs inputs{&map_source, world, false, TreeBuildOptionsFrom(compile_settings),
                                  nullptr};
    // Blocks are compiled one after another into the grid. Joining has to wait until the loop has
    // gone through all of them.
    for (int n = 0; n < BlockCount(grid.blocks); ++n)
        CompileBlock(grid, n, inputs);
    return JoinBlockTrees(grid, map_source.map_mins, map_source.map_maxs);
}

Tree* PortalizedBlockWorld() {
    Tree* tree = JoinedBlockWorld();
    PortalizeTree(tree);
    return tree;
}

// A planenum of -1 marks a leaf, so a node that is itself a leaf is returned at once.
TreeNode* LeafAt(TreeNode* node, const Vec3& point) {
    while (node->planenum != -1) {
        const Plane& plane = planes[node->planenum];
        node = PlaneDistance(point, plane.normal, plane.dist) >= 0 ? node->children[0]
                                                                   : node->children[1];
    }
    return node;
}

std::vector<TreeNode*> LeavesOf(TreeNode* node) {
    std::vector<TreeNode*> leaves, stack{node};
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        if (n->planenum == -1) {
            leaves.push_back(n);
            continue;
        }
        // The stack hands back the last node pushed, so the back child goes in first for the front
        // child to be visited first.
        stack.push_back(n->children[1]);
        stack.push_back(n->children[0]);
    }
    return leaves;
}

// A portal is linked between two nodes and sits in both lists, so the step to the next one needs
// to know whose list is being followed.
std::vector<Portal*> PortalsOf(const TreeNode* node) {
    std::vector<Portal*> list;
    for (Portal* p = node->portals; p; p = NextPortalInNode(p, node))
        list.push_back(p);
    return list;
}

// A portal shows up in the lists of both nodes it joins; seen lets it through the first time. The
// result is a vector because the set orders by address, which would change from run to run.
std::vector<Portal*> AllPortals(Tree* tree) {
    std::vector<Portal*> all;
    std::set<Portal*> seen;
    std::vector<TreeNode*> holders = LeavesOf(tree->head_node);
    // The outside node is not below head_node, so the leaf walk doesn't reach it.
    holders.push_back(&tree->outside_node);
    for (TreeNode* n : holders) {
        for (Portal* p : PortalsOf(n)) {
            if (seen.insert(p).second)
                all.push_back(p);
        }
    }
    return all;
}

// The base winding is used for its corner order alone and is freed here; the caller owns the
// result.
Winding* AxialRectangle(int axis, float value, float u_lo, float u_hi, float v_lo, float v_hi) {
    Vec3 normal{0, 0, 0};
    normal[axis] = 1.0f;
    Winding* base = BaseWindingForPlane(normal, value);
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    Winding* w = AllocWinding(4);
    w->numpoints = 4;
    // Same corner order as the base winding, so the facing is +axis.
    for (int i = 0; i < 4; i++) {
        w->p[i][axis] = value;
        // The base winding is centred on the other two axes, so the sign of its corner tells which
        // end to use. The requested range may lie entirely on one side of zero: with 32..64 a
        // negative corner gives 32 and a positive one 64.
        w->p[i][u] = base->p[i][u] > 0 ? u_hi : u_lo;
        w->p[i][v] = base->p[i][v] > 0 ? v_hi : v_lo;
    }
    FreeWinding(base);
    return w;
}

Winding* AxialRectangle(int axis, float value, float lo, float hi) {
    return AxialRectangle(axis, value, lo, hi, lo, hi);
}

// Only one component of the normal is set, which relies on NewPortal returning a zeroed plane.
// Plane, winding and owner are filled in before the portal is linked into the two nodes.
Portal* LinkAxialPortal(int axis, float value, float lo, float hi, TreeNode* front, TreeNode* back,
                        TreeNode* owner) {
    Portal* p = NewPortal();
    p->plane.normal[axis] = 1.0f;
    p->plane.dist = value;
    p->winding = AxialRectangle(axis, value, lo, hi);
    p->owner_node = owner;
    AddPortalToNode(p, front, back);
    return p;
}

void ExpectPiecesCoverTheTree(const Tree* tree, const TreePieces& pieces) {
    std::set<const TreeNode*> roots(pieces.roots.begin(), pieces.roots.end());
    // A smaller set means that a root is listed twice. The assertion then leaves the function, as
    // the checks below need distinct roots.
    ASSERT_EQ(roots.size(), pieces.roots.size());
    std::vector<const TreeNode*> leaves_of_pieces;
    for (const TreeNode* root : pieces.roots) {
        ForEachLeaf(root, [&](const TreeNode* leaf) { leaves_of_pieces.push_back(leaf); });
        VisitPreOrder(root, [&](const TreeNode* node) {
            EXPECT_FALSE(pieces.IsUpper(node));
            return true;
        });
    }
    std::vector<const TreeNode*> leaves;
    ForEachLeaf(static_cast<const TreeNode*>(tree->head_node),
                [&](const TreeNode* leaf) { leaves.push_back(leaf); });
    // Comparing the ordered lists catches a leaf that is missing, held by two pieces or out of
    // order.
    EXPECT_EQ(leaves_of_pieces, leaves);
    // Returning false at a root stops the descent there, so this walk checks just the nodes above
    // the pieces; those inside were checked in the loop.
    VisitPreOrder(static_cast<const TreeNode*>(tree->head_node), [&](const TreeNode* node) {
        if (roots.count(node) != 0)
            return false;
        EXPECT_TRUE(pieces.IsUpper(node));
        return true;
    });
}
