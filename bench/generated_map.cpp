// Map sources for the benchmarks: a grid of sealed rooms made by code.
#include "generated_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Rooms are cells of 256 units with walls 16 thick centred on the cell borders.
constexpr int CELL = 256;
constexpr int HALF_WALL = 8;
constexpr int DOOR_WIDTH = 64;
// Most rooms along one axis: 30 cells keep the outer walls inside -4096..4096.
constexpr int MAX_CELLS = 30;
// Brushes a room adds on average (floor, ceiling, two walls, props, doors); picks the grid.
constexpr double BRUSHES_PER_ROOM = 9.4;
// Stays below the brush table (8192) and, with the bevels of ramps and columns, below the side
// table (49152): six sides per brush on average leave no room above this.
constexpr int MAX_GENERATED_BRUSHES = 7800;

constexpr char STRUCTURAL[] = "0 0 0 1 1";
constexpr char DETAIL[] = "0 0 0 1 1 134217729 0 0";  // CONTENTS_DETAIL | CONTENTS_SOLID

struct Point {
    int x;
    int y;
    int z;
};

// A well-mixed number of a room and a purpose, so that neighbouring rooms differ.
uint32_t RoomHash(int i, int j, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^ static_cast<uint32_t>(j) * 0x85EBCA77u ^
                 salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

std::string PointText(Point p) {
    return "( " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) +
           " )";
}

struct MapWriter {
    std::string text;
    int brushes = 0;
    int entities = 0;

    // One side through a, b, c, written in the order whose normal (a - b) × (c - b) points away
    // from inside.
    void Side(Point a, Point b, Point c, const double inside[3], const char* texture,
              const char* rest) {
        const double u[3] = {double(a.x - b.x), double(a.y - b.y), double(a.z - b.z)};
        const double v[3] = {double(c.x - b.x), double(c.y - b.y), double(c.z - b.z)};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                             u[0] * v[1] - u[1] * v[0]};
        const double toward_inside =
            n[0] * (inside[0] - b.x) + n[1] * (inside[1] - b.y) + n[2] * (inside[2] - b.z);
        if (toward_inside > 0) {
            std::swap(a, c);
        }
        text += PointText(a) + " " + PointText(b) + " " + PointText(c) + " " + texture + " " +
                rest + "\n";
    }

    void Box(Point lo, Point hi, const char* texture, const char* rest = STRUCTURAL) {
        const double inside[3] = {(lo.x + hi.x) / 2.0, (lo.y + hi.y) / 2.0, (lo.z + hi.z) / 2.0};
        text += "{\n";
        Side({lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, inside, texture, rest);
        Side({hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, hi.z}, inside, texture, rest);
        Side({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, inside, texture, rest);
        Side({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, inside, texture, rest);
        Side({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, inside, texture, rest);
        Side({lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, inside, texture, rest);
        text += "}\n";
        ++brushes;
    }

    // A wedge on the floor rising along +x (rising_x) or -x from 0 to rise over lo.x..hi.x.
    void Ramp(Point lo, Point hi, bool rising_x) {
        const int low_x = rising_x ? lo.x : hi.x;
        const int high_x = rising_x ? hi.x : lo.x;
        const double inside[3] = {(2.0 * high_x + low_x) / 3.0, (lo.y + hi.y) / 2.0, hi.z / 4.0};
        text += "{\n";
        Side({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, inside, "t/ramp",
             STRUCTURAL);
        Side({high_x, lo.y, lo.z}, {high_x, hi.y, lo.z}, {high_x, lo.y, hi.z}, inside, "t/ramp",
             STRUCTURAL);
        Side({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, inside, "t/ramp",
             STRUCTURAL);
        Side({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, inside, "t/ramp",
             STRUCTURAL);
        Side({low_x, lo.y, lo.z}, {high_x, lo.y, hi.z}, {low_x, hi.y, lo.z}, inside, "t/slope",
             STRUCTURAL);
        text += "}\n";
        ++brushes;
    }

    // An eight-sided detail column around (cx, cy) from z 0 to height: half width r, the
    // diagonal sides cut a corners.
    void Octagon(int cx, int cy, int r, int a, int height) {
        const double inside[3] = {double(cx), double(cy), height / 2.0};
        const Point corners[8] = {{cx + r, cy - a, 0}, {cx + r, cy + a, 0}, {cx + a, cy + r, 0},
                                  {cx - a, cy + r, 0}, {cx - r, cy + a, 0}, {cx - r, cy - a, 0},
                                  {cx - a, cy - r, 0}, {cx + a, cy - r, 0}};
        text += "{\n";
        for (int k = 0; k < 8; ++k) {
            const Point p = corners[k];
            const Point q = corners[(k + 1) % 8];
            Side(p, q, {p.x, p.y, height}, inside, "t/column", DETAIL);
        }
        Side({cx, cy, 0}, {cx + 8, cy, 0}, {cx, cy + 8, 0}, inside, "t/column", DETAIL);
        Side({cx, cy, height}, {cx + 8, cy, height}, {cx, cy + 8, height}, inside, "t/column",
             DETAIL);
        text += "}\n";
        ++brushes;
    }

    void PointEntity(const char* classname, Point origin, const std::string& extra = "") {
        text += "{\n\"classname\" \"" + std::string(classname) + "\"\n\"origin\" \"" +
                std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
                std::to_string(origin.z) + "\"\n" + extra + "}\n";
        ++entities;
    }
};

struct Grid {
    int columns;
    int rows;
    int x0;  // west edge of column 0
    int y0;  // south edge of row 0

    int CellX(int i) const { return x0 + i * CELL; }
    int CellY(int j) const { return y0 + j * CELL; }
};

// Ceiling height of a room: 128 to 224.
int RoomHeight(int i, int j) {
    return 128 + 32 * static_cast<int>(RoomHash(i, j, 1) % 4);
}

enum class WallKind { SOLID, DOOR, OPEN };

// Walls between rooms along x are doorways or archways, so every row is one connected run;
// walls between rows may also be solid.
WallKind InnerWallKind(uint32_t h, bool across_rows) {
    const uint32_t roll = h % 100;
    if (across_rows) {
        return roll < 55 ? WallKind::DOOR : roll < 75 ? WallKind::OPEN : WallKind::SOLID;
    }
    return roll < 70 ? WallKind::DOOR : WallKind::OPEN;
}

// Where a door begins along a wall of 240 open units: 48 to 136 from its start.
int DoorOffset(uint32_t h) {
    return 48 + 8 * static_cast<int>((h >> 8) % 12);
}

struct DoorEntity {
    Point lo;
    Point hi;
};

// The wall on the line x = x between the rows' y range lo_y..hi_y (the wall's inner length),
// from the floor to top; a doorway or archway opens below open_top.
void WallAlongY(MapWriter& map, int x, int lo_y, int hi_y, int top, int open_top, WallKind kind,
                uint32_t h, std::vector<DoorEntity>& doors) {
    const int x_lo = x - HALF_WALL;
    const int x_hi = x + HALF_WALL;
    if (kind == WallKind::SOLID) {
        map.Box({x_lo, lo_y, 0}, {x_hi, hi_y, top}, "t/wall");
        return;
    }
    if (kind == WallKind::OPEN) {
        map.Box({x_lo, lo_y, open_top - 16}, {x_hi, hi_y, top}, "t/beam");
        return;
    }
    const int door_lo = lo_y + DoorOffset(h);
    const int door_hi = door_lo + DOOR_WIDTH;
    const int door_top = open_top - 32;
    map.Box({x_lo, lo_y, 0}, {x_hi, door_lo, top}, "t/wall");
    map.Box({x_lo, door_hi, 0}, {x_hi, hi_y, top}, "t/wall");
    map.Box({x_lo, door_lo, door_top}, {x_hi, door_hi, top}, "t/lintel");
    if (h % 6 == 0) {
        doors.push_back({{x - 4, door_lo, 0}, {x + 4, door_hi, door_top}});
    }
}

// The wall on the line y = y over the column's x range lo_x..hi_x, corners included.
void WallAlongX(MapWriter& map, int y, int lo_x, int hi_x, int top, int open_top, WallKind kind,
                uint32_t h) {
    const int y_lo = y - HALF_WALL;
    const int y_hi = y + HALF_WALL;
    if (kind == WallKind::SOLID) {
        map.Box({lo_x, y_lo, 0}, {hi_x, y_hi, top}, "t/wall");
        return;
    }
    const int inner_lo = lo_x + 2 * HALF_WALL;
    const int inner_hi = hi_x - 2 * HALF_WALL;
    if (kind == WallKind::OPEN) {
        map.Box({lo_x, y_lo, 0}, {inner_lo, y_hi, top}, "t/post");
        map.Box({inner_hi, y_lo, 0}, {hi_x, y_hi, top}, "t/post");
        map.Box({inner_lo, y_lo, open_top - 16}, {inner_hi, y_hi, top}, "t/beam");
        return;
    }
    const int door_lo = inner_lo + DoorOffset(h);
    const int door_hi = door_lo + DOOR_WIDTH;
    map.Box({lo_x, y_lo, 0}, {door_lo, y_hi, top}, "t/wall");
    map.Box({door_hi, y_lo, 0}, {hi_x, y_hi, top}, "t/wall");
    map.Box({door_lo, y_lo, open_top - 32}, {door_hi, y_hi, top}, "t/lintel");
}

// Floor, ceiling and the props of one room.
void RoomBrushes(MapWriter& map, const Grid& grid, int i, int j) {
    const int x = grid.CellX(i);
    const int y = grid.CellY(j);
    const int height = RoomHeight(i, j);
    map.Box({x, y, -16}, {x + CELL, y + CELL, 0}, "t/floor");
    map.Box({x, y, height}, {x + CELL, y + CELL, height + 16}, "t/ceiling");

    const uint32_t h = RoomHash(i, j, 2);
    const int pillars = static_cast<int>(h % 3);
    for (int k = 0; k < pillars; ++k) {
        const int px = x + 56 + 8 * static_cast<int>((h >> (4 + 8 * k)) % 16);
        const int py = y + 56 + 8 * static_cast<int>((h >> (8 + 8 * k)) % 16);
        map.Box({px, py, 0}, {px + 24, py + 24, height}, "t/pillar");
    }
    const uint32_t props = RoomHash(i, j, 3);
    if (props % 2 == 0) {
        const int run = 96 + 8 * static_cast<int>((props >> 4) % 8);
        const int rise = 32 + 8 * static_cast<int>((props >> 8) % 4);
        map.Ramp({x + 40, y + HALF_WALL, 0}, {x + 40 + run, y + 56, rise}, (props >> 12) % 2 == 0);
    }
    if (props % 10 < 7) {
        const int size = (props >> 14) % 2 == 0 ? 32 : 48;
        const int cx = x + 64 + 8 * static_cast<int>((props >> 16) % 12);
        const int cy = y + 72 + 8 * static_cast<int>((props >> 20) % 12);
        map.Box({cx, cy, 0}, {cx + size, cy + size, size}, "t/crate", DETAIL);
    }
    if ((props >> 24) % 100 < 15) {
        const int cx = x + 96 + 8 * static_cast<int>((props >> 26) % 8);
        map.Octagon(cx, y + 168, 20, 8, height);
    }
}

// Rooms for the target; the grid is as square as the target allows.
Grid ChooseGrid(int target_brushes) {
    const int wanted = std::max(1, std::min(target_brushes, MAX_GENERATED_BRUSHES));
    const double rooms = std::max(1.0, wanted / BRUSHES_PER_ROOM);
    int columns = std::clamp(static_cast<int>(std::ceil(std::sqrt(rooms))), 1, MAX_CELLS);
    int rows = std::clamp(static_cast<int>(std::lround(rooms / columns)), 1, MAX_CELLS);
    // Centred on the origin, on the 16-unit grid.
    return Grid{columns, rows, -(columns * CELL / 2) / 16 * 16, -(rows * CELL / 2) / 16 * 16};
}

void WriteMap(MapWriter& map, const Grid& grid) {
    map.text += "{\n\"classname\" \"worldspawn\"\n\"message\" \"generated room grid\"\n";
    map.entities = 1;
    std::vector<DoorEntity> doors;
    for (int j = 0; j < grid.rows; ++j) {
        for (int i = 0; i < grid.columns; ++i) {
            const int x = grid.CellX(i);
            const int y = grid.CellY(j);
            const int height = RoomHeight(i, j);
            RoomBrushes(map, grid, i, j);

            // West wall (the map's border for the first column), and the east border.
            const uint32_t hx = RoomHash(i, j, 4);
            const int lo_y = y + HALF_WALL;
            const int hi_y = y + CELL - HALF_WALL;
            if (i == 0) {
                map.Box({x - HALF_WALL, lo_y, 0}, {x + HALF_WALL, hi_y, height + 16}, "t/wall");
            } else {
                const int other = RoomHeight(i - 1, j);
                WallAlongY(map, x, lo_y, hi_y, std::max(height, other) + 16,
                           std::min(height, other), InnerWallKind(hx, false), hx, doors);
            }
            if (i == grid.columns - 1) {
                map.Box({x + CELL - HALF_WALL, lo_y, 0}, {x + CELL + HALF_WALL, hi_y, height + 16},
                        "t/wall");
            }

            // South wall (the border for the first row), and the north border.
            const uint32_t hy = RoomHash(i, j, 5);
            const int lo_x = x - HALF_WALL;
            const int hi_x = x + CELL + HALF_WALL;
            if (j == 0) {
                map.Box({lo_x, y - HALF_WALL, 0}, {hi_x, y + HALF_WALL, height + 16}, "t/wall");
            } else {
                const int other = RoomHeight(i, j - 1);
                WallAlongX(map, y, lo_x, hi_x, std::max(height, other) + 16,
                           std::min(height, other), InnerWallKind(hy, true), hy);
            }
            if (j == grid.rows - 1) {
                map.Box({lo_x, y + CELL - HALF_WALL, 0}, {hi_x, y + CELL + HALF_WALL, height + 16},
                        "t/wall");
            }
        }
    }
    map.text += "}\n";

    map.PointEntity("info_player_start", {grid.CellX(0) + 24, grid.CellY(0) + 100, 24});
    for (int j = 0; j < grid.rows; ++j) {
        for (int i = 0; i < grid.columns; ++i) {
            map.PointEntity("light",
                            {grid.CellX(i) + 32, grid.CellY(j) + CELL - 32, RoomHeight(i, j) - 24},
                            "\"light\" \"200\"\n");
        }
    }
    for (const DoorEntity& door : doors) {
        map.text += "{\n\"classname\" \"func_door\"\n\"angle\" \"90\"\n";
        map.Box(door.lo, door.hi, "t/door");
        map.text += "}\n";
        ++map.entities;
    }
}

// The dense room: open space 12..1012 on x and y and 0..1000 on z, walls 12 thick, so the whole
// room lies in the block at the origin.
constexpr int DENSE_WALL = 12;
constexpr int DENSE_LOW = DENSE_WALL;
constexpr int DENSE_HIGH_XY = DENSE_WALL + 1000;
constexpr int DENSE_HIGH_Z = 1000;
constexpr int DENSE_MIN_BOX = 8;
constexpr int DENSE_MAX_BOX = 96;
// The corner kept free for the player start, so the flood starts in open space.
constexpr Point DENSE_START{44, 44, 24};
constexpr Point DENSE_FREE_HIGH{DENSE_LOW + 64, DENSE_LOW + 64, 64};

// splitmix64: small, well mixed and the same on every platform (the standard distributions
// are not).
struct SeededRandom {
    uint64_t state;

    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in lo..hi (inclusive) for a benchmark map.
    int Between(int lo, int hi) { return lo + static_cast<int>(Next() % uint64_t(hi - lo + 1)); }
};

// Every box reaches past the corner's low faces, so only its low corner decides.
bool CoversFreeCorner(Point lo) {
    return lo.x < DENSE_FREE_HIGH.x && lo.y < DENSE_FREE_HIGH.y && lo.z < DENSE_FREE_HIGH.z;
}

// One box of random size and place inside the room, clear of the free corner.
void DenseBox(MapWriter& map, SeededRandom& random) {
    for (;;) {
        const Point size{random.Between(DENSE_MIN_BOX, DENSE_MAX_BOX),
                         random.Between(DENSE_MIN_BOX, DENSE_MAX_BOX),
                         random.Between(DENSE_MIN_BOX, DENSE_MAX_BOX)};
        const Point lo{random.Between(DENSE_LOW, DENSE_HIGH_XY - size.x),
                       random.Between(DENSE_LOW, DENSE_HIGH_XY - size.y),
                       random.Between(0, DENSE_HIGH_Z - size.z)};
        const Point hi{lo.x + size.x, lo.y + size.y, lo.z + size.z};
        if (CoversFreeCorner(lo))
            continue;
        map.Box(lo, hi, "t/box");
        return;
    }
}

void DenseRoomShell(MapWriter& map) {
    const int lo = DENSE_LOW - DENSE_WALL;
    const int hi = DENSE_HIGH_XY + DENSE_WALL;
    const int top = DENSE_HIGH_Z + DENSE_WALL;
    map.Box({lo, lo, -DENSE_WALL}, {hi, hi, 0}, "t/floor");
    map.Box({lo, lo, DENSE_HIGH_Z}, {hi, hi, top}, "t/ceiling");
    map.Box({lo, lo, 0}, {DENSE_LOW, hi, DENSE_HIGH_Z}, "t/wall");
    map.Box({DENSE_HIGH_XY, lo, 0}, {hi, hi, DENSE_HIGH_Z}, "t/wall");
    map.Box({DENSE_LOW, lo, 0}, {DENSE_HIGH_XY, DENSE_LOW, DENSE_HIGH_Z}, "t/wall");
    map.Box({DENSE_LOW, DENSE_HIGH_XY, 0}, {DENSE_HIGH_XY, hi, DENSE_HIGH_Z}, "t/wall");
}

}  // namespace

GeneratedMap GenerateRoomGridMap(int target_brushes) {
    Grid grid = ChooseGrid(target_brushes);
    MapWriter map;
    WriteMap(map, grid);
    // The estimate per room can overshoot the limit on a large grid: drop rows until it fits.
    while (map.brushes > MAX_GENERATED_BRUSHES && grid.rows > 1) {
        --grid.rows;
        grid.y0 = -(grid.rows * CELL / 2) / 16 * 16;
        map = MapWriter{};
        WriteMap(map, grid);
    }
    GeneratedMap result;
    result.text = std::move(map.text);
    result.columns = grid.columns;
    result.rows = grid.rows;
    result.brushes = map.brushes;
    result.entities = map.entities;
    return result;
}

GeneratedMap GenerateDenseRoomMap(int boxes, uint64_t seed) {
    MapWriter map;
    map.text += "{\n\"classname\" \"worldspawn\"\n\"message\" \"generated dense room\"\n";
    map.entities = 1;
    DenseRoomShell(map);
    SeededRandom random{seed};
    for (int n = 0; n < boxes; ++n) {
        DenseBox(map, random);
    }
    map.text += "}\n";
    map.PointEntity("info_player_start", DENSE_START);
    map.PointEntity("light", {DENSE_START.x, DENSE_START.y, 56}, "\"light\" \"300\"\n");
    GeneratedMap result;
    result.text = std::move(map.text);
    result.columns = 1;
    result.rows = 1;
    result.brushes = map.brushes;
    result.entities = map.entities;
    return result;
}
