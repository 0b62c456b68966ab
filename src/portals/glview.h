// GL view of a portalized tree: every portal between an empty leaf and a leaf of other contents,
// written as a polygon facing the empty side.
#pragma once

#include <cstdio>

struct Tree;
struct TreeNode;
struct Portal;

extern int c_glfaces;  // portal polygons written by the last WriteGlView
void ResetGlView();

// 0 (not written), 1 (written as is) or 2 (written reversed).
int PortalViewSide(const Portal* p);
void WriteGlPortal(const Portal* p, std::FILE* file);
// Writes "%s%s.gl" from gl_view_prefix and base_name.
void WriteGlView(Tree* tree, const char* base_name);
