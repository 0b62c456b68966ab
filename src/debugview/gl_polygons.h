// GL polygon output: the GL view file format (polygons with a grey shade each) and the drawing
// of single polygons through the immediate-mode layer of debugview/gl_calls.h.
#pragma once

#include <cstdint>
#include <cstdio>

struct Winding;

// Shade counter of the GL view files: starts at 128, advanced by 28 for every polygon written and
// carried from one file to the next within a run.
constexpr int32_t GL_SHADE_START = 128;
constexpr int32_t GL_SHADE_STEP = 28;
extern int32_t gl_shade_level;

// Writes the polygon as one block: "%i\n" point count, one "%6.3f" line of x y z and the shade
// three times per point, then an empty line.
void WriteGlWinding(const Winding* w, std::FILE* file);

// Set the current drawing colour; nothing unless draw_server_enabled is set.
void GlColourRed();
void GlColourGrey();
void GlColourBlack();
// Draws the outline (black, alpha 0.5) and then the filled polygon (green, alpha 0.3; red for the
// auxiliary form), then flushes; nothing unless draw_server_enabled is set.
void GlDrawWinding(const Winding* w);
void GlDrawAuxWinding(const Winding* w);

// Sets gl_shade_level back to GL_SHADE_START.
void ResetGlPolygons();
