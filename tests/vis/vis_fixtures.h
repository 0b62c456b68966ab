// Maps for the visibility tests: floor plans drawn as text and compiled in the test, zonevis run
// on them in-process, and questions about the visibility table of the result.
#pragma once

#include <string>
#include <vector>

#include "vis/vis_geometry.h"

// Units of one character of a floor plan, and the height of its open space (0 to
// PLAN_HEIGHT). Plans up to 16 cells wide fit in the world's blocks.
constexpr int PLAN_CELL = 256;
constexpr int PLAN_HEIGHT = 256;

// The map source of a floor plan: row r, column c of the plan is the cell from (c, r) * PLAN_CELL.
// '#' is solid wall, '.' open floor, 'S' open with the player start in its centre, 'D' open with
// a door entity filling the cell. The plan's border must be '#'; a floor and a ceiling close it.
std::string FloorPlanMap(const std::vector<std::string>& plan);

// The centre of cell (column, row) of a plan, at mid height.
VisVec CellCentre(int column, int row);

// Compiles the map text as dir/name (a clean start first, one thread), then runs zonevis on it
// (fast: -fast) and loads the written compiled map. Returns what zonevis printed.
std::string CompileAndSee(const std::string& dir, const std::string& name, const std::string& text,
                          bool fast = false);

// Runs zonevis in-process on the compiled map dir/name (fast: -fast) and loads what it wrote.
// Returns what it printed; a fatal error is passed on (FatalErrorThrown where tests throw).
std::string SeeCompiledMap(const std::string& dir, const std::string& name, bool fast = false);

// On the loaded compiled map: whether cluster `to` is set in the visible (or hearable) row of
// cluster `from`.
bool ClusterSees(int from, int to);
bool ClusterHears(int from, int to);
// The clusters of two points: whether the second's is in the first's visible row. Both points
// must lie in open space.
bool PointSees(VisVec from, VisVec to);
