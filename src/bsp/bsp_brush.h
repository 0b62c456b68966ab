// Brush fragments, tree nodes and trees of the brush BSP: their allocation, copying and release,
// the geometric queries the tree build, CSG, portalization and the driver run on them, and small
// debug outputs of fragment lists.
#pragma once

#include <cstdint>

#include "common/mathlib.h"
#include "mapsource/map_brush.h"

struct Winding;
struct Plane;
struct Face;
struct Portal;
struct Entity;

// Plane-side codes are bit sets. PSIDE_FACING means the fragment has a side lying on the plane;
// it always comes with one of the first two bits (5: facing, in front; 6: facing, behind).
constexpr int PSIDE_IN_FRONT = 1;
constexpr int PSIDE_BEHIND = 2;
constexpr int PSIDE_CROSSES = 3;
constexpr int PSIDE_FACING = 4;

// Plane numbers at or above this are corrupt ("bad planenum").
constexpr int BSP_MAX_PLANENUM = 65536;

// Tolerances of the box test against a plane (double).
constexpr double BOX_PLANE_EPSILON = 0.001;
// How far a side polygon must reach across a plane to count as cut by it (double).
constexpr double SIDE_SPLIT_EPSILON = 0.1;
// Edges longer than this (the length taken as a float) count towards a polygon that is not tiny.
constexpr double TINY_EDGE_LENGTH = 0.2;
// Polygons with a coordinate beyond this are huge (float).
constexpr float HUGE_WINDING_COORD = 8000.0f;

// One brush fragment: a convex piece of a map brush carrying its own copy of the sides. The side
// array is the last member and is allocated with room for exactly the number of sides asked for
// at allocation; only the first numsides entries are in use.
struct BspBrush {
    BspBrush* next;  // next fragment of a list (lists are built by pushing at the head)
    Vec3 mins;       // bounding box of the side windings
    Vec3 maxs;
    int plane_side;       // code against the split plane chosen for the node being built
    int test_plane_side;  // code against the split candidate being scored
    MapBrush* map_brush;  // the map brush this fragment was cut from
    int numsides;         // sides in use
    BrushSide sides[];    // the block is allocated to fit the sides asked for
};

// A node or a leaf of a brush BSP tree.
struct TreeNode {
    int planenum;      // -1 for a leaf; otherwise the split plane, always the even member
    TreeNode* parent;  // none for a root
    Vec3 mins;         // bounds of the node's region, set from its portals
    Vec3 maxs;
    BspBrush* volume;       // convex fragment enclosing the node's region (owned); once
                            // built, only a head node keeps it
    int detail_split;       // split chosen from detail or non-visible sides
    BrushSide* split_side;  // the side whose plane was chosen; none once the split is done
    TreeNode* children[2];  // [0] front of the plane, [1] back (owned)
    Face* faces;            // faces made on this node (owned)
    BspBrush* brushlist;    // in a leaf, the fragments that ended in it (owned)
    int contents;           // contents bits of a leaf
    int flood_depth;        // 0 = never reached by the entity flood; 1 in the starting leaf
    Entity* occupant;       // the entity whose origin started the flood in this leaf
    int cluster;            // visibility cluster of a leaf
    int area;               // area number of a leaf
    Portal* portals;        // portals that touch the node
    // The two former children of a leaf made by pruning. Portals of neighbouring leaves may still
    // name them, so they are kept (owned) until the portals of the tree are released. Always none
    // on nodes that were never pruned.
    TreeNode* pruned_children[2];
    // A node of the block join above the world's block trees: its portals join blocks.
    bool joins_blocks;
    // While a joined tree's portals are cut in pieces: the entries at the head of this leaf's
    // portal list pushed after its piece's turn; 0 otherwise.
    int32_t late_entries;
};

// The most block trees a tree is joined from: the block table, ring included.
constexpr int MAX_TREE_BLOCKS = 100;

// A tree: its root, the leaf that stands for all space outside it, and its bounds.
struct Tree {
    TreeNode* head_node;
    TreeNode outside_node;  // held inside the tree record
    Vec3 mins;
    Vec3 maxs;
    // A tree joined from blocks: the heads of its block trees (leaves for empty blocks) in
    // pre-order, front first. Below them no node joins blocks, so a portal whose owner is below a
    // block head has both sides in that block. None for a tree built in one piece.
    TreeNode* block_roots[MAX_TREE_BLOCKS];
    int block_root_count;
    // Set once the faces are made and the portals' polygons are given back: the later stages
    // read only how the portals link the leaves and the faces made from them.
    bool portal_windings_released;
};

// Tree nodes allocated and not yet released, for the leak checks of tests. One count for the
// process: nodes are made on the block builds' worker threads and released by whichever stage
// lets go of the tree.
int32_t LiveTreeNodeCount();

// Zero-filled fragment with room for n sides; numsides is left 0 for the caller to set.
BspBrush* NewBspBrush(int n);
// Releases every present side winding, then the fragment.
void DeleteBspBrush(BspBrush* brush);
// Releases every fragment of the list.
void DeleteBspBrushList(BspBrush* list);
// New fragment with every field copied (next too: the caller resets it when linking the clone)
// and every present side winding copied.
BspBrush* CloneBspBrush(const BspBrush* brush);
int CountBspBrushes(const BspBrush* list);

// Zero-filled node from the block pools, counted live until FreeTreeNode (not free) releases it.
TreeNode* NewTreeNode();
// Frees a node record alone (its contents are the caller's), for DeleteTreeNodes.
void FreeTreeNode(TreeNode* node);
// Zero-filled tree with cleared bounds.
Tree* NewTree();

// Bounds of every point of every present side winding.
void ComputeBspBrushBounds(BspBrush* brush);
// Cuts every side's polygon from its plane by the other non-bevel sides, then sets the bounds.
// For fresh fragments whose sides have no winding yet.
void BuildBspBrushWindings(BspBrush* brush);
// Volume of the fragment; 0 for none or for a fragment without windings.
float ComputeBspBrushVolume(const BspBrush* brush);
// Six-sided fragment of the box with windings and bounds (side texinfo is 0).
BspBrush* BspBrushFromBox(const Vec3& mins, const Vec3& maxs);

// The leaf below node that holds the point; a point on a node plane (distance 0 as a float) goes
// to the front child.
TreeNode* LocateLeafTieToFront(TreeNode* node, const Vec3& point);

// Code 0 to 3 of the box against the plane.
int ClassifyBoxToPlane(const Vec3& mins, const Vec3& maxs, const Plane& plane);
// Code of the fragment against plane planenum from its facing sides and its box alone;
// split_estimate becomes 3 when the box crosses the plane, else 0.
int QuickClassifyBrushToPlane(const BspBrush* brush, int planenum, int* split_estimate);
// Code of the fragment against plane planenum, with the number of its visible textured sides cut
// by the plane (split_count), whether a cut one is a hint (hint_split), and near_plane_count
// raised by 1 when the fragment reaches less than 1 unit across (it accumulates over calls).
int ClassifyBrushToPlane(const BspBrush* brush, int planenum, int* split_count, int* hint_split,
                         int* near_plane_count);
// A visible textured side with a polygon: the sides whose cuts the classification counts.
bool CountsForSplits(const BrushSide& side);
// The part of ClassifyBrushToPlane after the box test, for a fragment that faces no side of the
// plane and whose box crosses it: always PSIDE_CROSSES.
int ClassifyCrossingBrushToPlane(const BspBrush* brush, const Plane& plane, int* split_count,
                                 int* hint_split, int* near_plane_count);

// At most two edges longer than TINY_EDGE_LENGTH.
bool IsWindingTiny(const Winding* w);
// Some coordinate beyond ±HUGE_WINDING_COORD.
bool IsWindingHuge(const Winding* w);

// Turns the node into a leaf that keeps the list and takes its contents from it.
void MakeLeaf(TreeNode* node, BspBrush* list);

// Debug outputs. PrintBspBrush prints unconditionally.
void PrintBspBrush(const BspBrush* brush);
// Prints "here\n" for each fragment of brush number brushnum in the leaves below node.
void ReportBrushInLeaves(TreeNode* node, int brushnum);
// GL view file of every side polygon of the list (only those marked visible when only_visible).
void WriteBspBrushListGL(const char* path, const BspBrush* list, int only_visible);
// Sends every side polygon of the list to the draw server.
void DrawBspBrushList(const BspBrush* list);
