// Marks the map brush sides that a portal between visibly different leaves lies on.
#pragma once

struct Tree;
struct TreeNode;
struct Portal;
struct MapSource;

// Clears visible on the sides of the source's map brushes first..end-1, then marks the sides seen
// through portals. A tree joined from blocks is walked in pieces (portals/tree_pieces.h) on the
// worker threads, with the same result and console output as one walk; returns the threads the
// walk ran on.
int MarkVisibleSides(Tree* tree, MapSource& source, int first_brush, int end_brush);
void MarkLeafVisibleSides(TreeNode* node);
// Finds the map brush side that p lies on; fills p's brush_side and side_searched.
void FindPortalBrushSide(Portal* p);
