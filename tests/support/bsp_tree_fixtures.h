// Brush BSP test fixtures: a clean start for every module the tree stages touch, map sources of
// boxes loaded through the real map loader, and fragments and trees made by hand where a test
// needs a shape the loader would not give.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/mathlib.h"
#include "mapsource/map_brush.h"

// Resets the plane, map, texinfo, entity, winding, portal, face and tree modules and the
// settings, with one worker thread, on construction and again on destruction (which also frees
// the map brush windings).
class BspTestState {
public:
    BspTestState();
    ~BspTestState();
    BspTestState(const BspTestState&) = delete;
    BspTestState& operator=(const BspTestState&) = delete;
};

// Text of a box brush for a map source: six sides with the texture, each followed by the
// optional "contents surface value" triple when it is not empty. Sides come -x, +x, -y, +y, -z,
// +z; side_triples overrides the triple of single sides (index in that order, "" = default).
std::string BoxBrushText(const Vec3& mins, const Vec3& maxs, const std::string& texture = "wall",
                         const std::string& triple = "",
                         const std::vector<std::string>& side_triples = {});

// A map source of one world entity holding the brushes, then any further entity texts.
std::string WorldMapText(const std::vector<std::string>& brush_texts,
                         const std::vector<std::string>& entities = {});

// Writes the text to a scratch file and loads it with LoadMapFile.
void LoadMapText(const std::string& text);

// The world's fragment list over the box (BuildBspBrushList over the world's brushes).
BspBrush* WorldFragments(const Vec3& mins, const Vec3& maxs);

// Map brush records that only live for a test: fragments made by hand point at them.
class MapBrushPool {
public:
    MapBrush* Add(int contents, int brushnum = 0, int entitynum = 0);

private:
    std::deque<MapBrush> brushes_;
};

// A box fragment of map brush owner whose sides are textured (texinfo 0) and visible.
BspBrush* BoxFragment(const Vec3& mins, const Vec3& maxs, MapBrush* owner);

// Fragment list helpers for tests.
std::vector<BspBrush*> ListToVector(BspBrush* list);
BspBrush* VectorToList(const std::vector<BspBrush*>& fragments);

// Leaves of a tree, front child first; inner nodes likewise.
std::vector<TreeNode*> TreeLeaves(TreeNode* node);
std::vector<TreeNode*> TreeInnerNodes(TreeNode* node);

// A leaf or an inner node made by hand, for the tree maintenance tests.
TreeNode* HandLeaf(int contents, BspBrush* brushlist = nullptr);
TreeNode* HandNode(int planenum, TreeNode* front, TreeNode* back);

// Axial plane number with normal +axis (even) at dist.
int AxialPlane(int axis, float dist);
