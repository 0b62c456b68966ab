// A top-down plan of the compiled map as SVG: the world's floors (faces facing up) light and
// shaded by height, its walls dark, point entities as marks named on hover, the leak trace as a
// red line with its two ends marked, and a scale bar in map units.
#pragma once

struct CompiledMap;
struct ViewMap;
struct LeakTrace;

// Classes of the world's faces on the plan, by the z of the face normal.
constexpr float PLAN_FLOOR_NORMAL_Z = 0.5f;  // nz at least this: a floor, drawn filled
// nz at most -PLAN_FLOOR_NORMAL_Z: a ceiling, left out (it would hide the floors); anything
// between: a wall, drawn as a dark outline.

// Longest side of the drawing, in pixels of the svg element.
constexpr int PLAN_PIXELS = 1024;

// Writes the plan of map, collected from tables, through atomic output; trace may be null.
// Coordinates are map units with y negated (the plan's y grows downward), so (x, y) of the map is
// "x,-y" in the file.
void WriteSvgView(const char* path, const CompiledMap& tables, const ViewMap& map,
                  const LeakTrace* trace);
