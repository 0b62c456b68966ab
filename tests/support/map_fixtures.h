// Map sources and texture files written by the tests, and a clean start for the tables that map
// loading fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mathlib.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"

// Returns the loading tables (entities, map brushes, textures, texinfo, planes), the loader's
// counters, paths and compile settings to their start state.
void ResetMapLoading();

struct IntPoint {
    int x;
    int y;
    int z;
};

// One side line: "( p0 ) ( p1 ) ( p2 ) texture rest\n". The plane's normal is
// (p0 - p1) × (p2 - p1) and points out of the brush.
std::string SideLine(IntPoint p0, IntPoint p1, IntPoint p2, const std::string& texture,
                     const std::string& rest = "0 0 0 1 1");

// A side on an axial plane whose outward normal is sign (+1 or -1) along axis (0, 1, 2), at the
// given coordinate on that axis.
std::string AxialSide(int axis, int sign, int coordinate, const std::string& texture = "stone",
                      const std::string& rest = "0 0 0 1 1");

// A box brush with sides in the order -x, +x, -y, +y, -z, +z, all with the same texture and rest.
std::string BoxBrush(IntPoint mins, IntPoint maxs, const std::string& texture = "stone",
                     const std::string& rest = "0 0 0 1 1");

// The walls, floor and ceiling around the open box lo..hi, 16 units thick; without the +x wall
// whatever is inside reaches the void.
std::string RoomShellBrushes(IntPoint lo, IntPoint hi, bool with_plus_x_wall = true);

// "{\n" body "}\n", and the world entity around brushes.
std::string EntityText(const std::string& body);
std::string WorldText(const std::string& brush_text);

// Writes a texture file of the given header fields as game_dir/textures/<name>.wal (creating
// the folders). With anim_terminated false, the 32 bytes of the animation field hold no zero:
// animname is repeated to fill them.
void WriteTextureFile(const std::string& game_dir, const std::string& name, int32_t flags,
                      int32_t contents, int32_t value, const std::string& animname = "",
                      bool anim_terminated = true);

// Writes text as dir/name and loads it with LoadMapFile into the process-wide records; returns
// what loading printed, and the load's counts in statistics when given.
std::string LoadMapText(const std::string& dir, const std::string& text,
                        const std::string& name = "test.map",
                        MapLoadStatistics* statistics = nullptr);

// Sets gamedir to the folder (which must end in '/').
void SetGamedirForTest(const std::string& dir);

// Adds a brush made of the planes to the end of the map brush tables, with the given texinfo and
// contents on every side, without preparing it (no windings, no bevels). Returns its index.
struct TestPlane {
    Vec3 normal;
    float dist;
};
int AddTestBrush(const std::vector<TestPlane>& sides, int32_t texinfo_index = 0,
                 int32_t contents = CONTENTS_SOLID);

// The planes of sides, as (normal, dist), for comparisons.
std::vector<TestPlane> SidePlanes(const MapBrush& brush);

// Number of lines of text that equal line exactly.
int CountLines(const std::string& text, const std::string& line);
