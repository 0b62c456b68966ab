// GL view of a portalized tree: every portal between an empty leaf and a leaf of other contents,
// written as a polygon facing the empty side.
#pragma once

#include <cstdio>

struct Tree;
struct TreeNode;
struct Portal;

// 0 (not written), 1 (written as is) or 2 (written reversed).
int PortalViewSide(const Portal* p);
// Returns the number of polygons written: 1, or 0 when p is not seen from an empty leaf.
int WriteGlPortal(const Portal* p, std::FILE* file);
// Writes "%s%s.gl" from prefix (the gl_view_prefix setting) and base_name, and prints and returns
// the number of polygons written.
int WriteGlView(Tree* tree, const char* prefix, const char* base_name);
