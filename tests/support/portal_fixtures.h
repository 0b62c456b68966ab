// Small maps and trees for the tests of portals, floods, areas, visible sides, the portal file and
// the GL view: a plan of square cells turned into map source text, the stages that make a
// portalized tree of it, and hand-made nodes and portals for cases no map shows exactly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/mathlib.h"
#include "portals/portals.h"
#include "support/bsp_tree_fixtures.h"

struct TreePieces;
struct Winding;

// Returns every table and counter a compile touches to its start state, with one worker thread.
void ResetCompileState();

// A test that starts and ends with a clean compile state (one thread, quiet), whatever thread
// count and reports it asked for meanwhile.
class CompileStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A test that starts and ends with a clean compile state and frees, at its end, the trees it kept
// and the nodes outside any tree it made (with their portals).
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Tree* Keep(Tree* tree);
    TreeNode* Loose(TreeNode* node);

    std::vector<Tree*> trees_;
    std::vector<TreeNode*> loose_;
};

// Map source text of one axis-aligned box brush. Nonzero contents or surface flags are written
// as the optional triple on every side.
std::string BoxBrushSource(const Vec3& mins, const Vec3& maxs, const char* texture = "wall",
                           int contents = 0, int surface_flags = 0);

// A point entity of the given class at origin (no "origin" key unless has_origin).
struct PointEntity {
    std::string classname;
    Vec3 origin{0, 0, 0};
    bool has_origin = true;
};

// A floor plan of square cells, extruded from z = 0 to height, with a floor slab below and a
// ceiling slab above the whole plan. rows[0] is the row of highest y; column c spans x from
// c * cell to (c + 1) * cell. Cells:
//   '#' structural solid column      '.' open
//   'D' a func_areaportal brush (one entity per run of 'D' cells in a row)
//   'd' detail solid column
//   'f' open, with a detail box (furniture) in its middle
//   'w' water (CONTENTS_LIQUID1) column
//   'r' two detail brushes that fill the cell, cut by a slope in x and z: the wedge under the
//       slope keeps a textured bevel, so its leaves stay CONTENTS_SOLID | CONTENTS_DETAIL
// Cells beyond the plan are the void: an open cell on the plan's rim leaks.
struct CellPlan {
    std::vector<std::string> rows;
    int cell = 64;
    int height = 64;
    int x0 = 0;  // where column 0 and the last row start
    int y0 = 0;
};

// A sealed corridor of 256-unit cells around the corner of four blocks: its portals join blocks
// and its ring faces the outside.
CellPlan CornerCorridorPlan();

// The centre of a cell at height z.
Vec3 CellCenter(const CellPlan& plan, int row, int column, float z = 32.0f);

// Map source text of the plan and the point entities.
std::string PlanMapText(const CellPlan& plan, const std::vector<PointEntity>& points);

// Writes the text into a file of the folder and loads it as a map source; returns the path
// without extension (what source_name would hold).
std::string LoadMapSource(const std::string& folder, const std::string& text);

// The loaded world's brushes as one tree over a box of ±4096 (fragment list, CSG, BSP).
Tree* BuildWorldTree();
// BuildWorldTree, then PortalizeTree.
Tree* PortalizedWorldTree();
// The loaded world built block by block over the block range of compile_settings, joined under
// the block planes as the compile joins it; then portalized.
Tree* JoinedBlockWorld();
Tree* PortalizedBlockWorld();

// The leaf holding the point (a point on a plane goes to the front).
TreeNode* LeafAt(TreeNode* node, const Vec3& point);
// Every leaf below node, front child first.
std::vector<TreeNode*> LeavesOf(TreeNode* node);
// The portals in a node's list, in list order.
std::vector<Portal*> PortalsOf(const TreeNode* node);
// Every portal of the tree once, from the leaves' lists and the outside node's list.
std::vector<Portal*> AllPortals(Tree* tree);

// Hand-made trees use HandLeaf, HandNode and AxialPlane of the brush BSP fixtures.
// A rectangle on the plane coordinate[axis] = value, spanning u_lo..u_hi on axis (axis + 1) % 3
// and v_lo..v_hi on axis (axis + 2) % 3, wound so that its WindingPlane normal is +axis.
Winding* AxialRectangle(int axis, float value, float u_lo, float u_hi, float v_lo, float v_hi);
// The square form: lo..hi on both other axes.
Winding* AxialRectangle(int axis, float value, float lo, float hi);
// A portal on the plane normal +axis at value, front on the +axis side, linked between front and
// back, with the given owner (none for an outside-like portal).
Portal* LinkAxialPortal(int axis, float value, float lo, float hi, TreeNode* front, TreeNode* back,
                        TreeNode* owner);

// Every node of the tree is either upper or in exactly one piece, the pieces in the order of the
// leaves.
void ExpectPiecesCoverTheTree(const Tree* tree, const TreePieces& pieces);
