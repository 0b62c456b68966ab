// Map sources for the benchmarks, made by code: a grid of sealed rooms joined by doorways and
// open archways, with pillars, ramps (sloped sides), detail crates and octagonal detail columns
// (bevels), a light in every room and door entities (submodels) in some doorways. Everything
// is a pure function of the size asked for, so every run measures the same map.
#pragma once

#include <cstdint>
#include <string>

struct GeneratedMap {
    std::string text;  // the whole map source
    int columns = 0;   // rooms along x
    int rows = 0;      // rooms along y
    int brushes = 0;   // brushes written, world and door entities together
    int entities = 0;  // entities written, the world included
};

// A map of about target_brushes brushes (the room grid is chosen to come close). The grid stays
// inside the world's block range (x and y within -4096 to 4096) and within the brush limit, so
// a target above what fits gives the largest map that does.
GeneratedMap GenerateRoomGridMap(int target_brushes);

// A sealed cube room of 1000 units inside one block holding boxes random overlapping boxes of 8
// to 96 units a side (a stand-in for a detailed area, where the split choice dominates), and a
// player start in a corner that no box covers. The same seed gives the same text.
GeneratedMap GenerateDenseRoomMap(int boxes, uint64_t seed);
