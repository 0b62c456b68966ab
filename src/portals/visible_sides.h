// Marks the map brush sides that a portal between visibly different leaves lies on.
#pragma once

struct Tree;
struct TreeNode;
struct Portal;
struct MapSource;

// Clears visible on the sides of the source's map brushes first..end-1, then marks the sides seen
// through portals.
void MarkVisibleSides(Tree* tree, MapSource& source, int first_brush, int end_brush);
void MarkLeafVisibleSides(TreeNode* node);
// Finds the map brush side that p lies on; fills p's brush_side and side_searched.
void FindPortalBrushSide(Portal* p);
