// Map sources and texture files written by the tests.
#include "support/map_fixtures.h"

#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/compile_settings.h"
#include "common/paths.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/test_support.h"

// Builds map source text from integer coordinates, writes map and texture files to disk, and runs
// the loader on them with its printed output captured. SideLine is the base of the brush text:
// AxialSide picks three points for it, BoxBrush joins six axial sides, and RoomShellBrushes joins
// boxes into a room. Loading and AddTestBrush both work on the process-wide map_source, so what
// one test leaves there is visible to the next until this reset has run.
void ResetMapLoading() {
    ResetMapSource(map_source, compiled_map);
    ResetCompileSettings();
    ResetPaths();
    ResetWindingCounters();
}

namespace {

std::string PointText(IntPoint p) {
    return "( " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) +
           " )";
}

// The point is taken by value, so the caller's point stays as it was. The pointer array lets axis
// select the member: axis 2 with amount 64 turns (0, 0, 0) into (0, 0, 64).
IntPoint Offset(IntPoint p, int axis, int amount) {
    int* c[3] = {&p.x, &p.y, &p.z};
    *c[axis] += amount;
    return p;
}

}  // namespace

std::string SideLine(IntPoint p0, IntPoint p1, IntPoint p2, const std::string& texture,
                     const std::string& rest) {
    return PointText(p0) + " " + PointText(p1) + " " + PointText(p2) + " " + texture + " " + rest +
           "\n";
}

// For axis 0, sign 1, coordinate 64 the points are p0 (64, 64, 0), p1 (64, 0, 0) and p2 (64, 0,
// 64), whose cross product is (4096, 0, 0), facing +x. With sign -1, p0 and p2 trade places and
// the normal becomes -x.
std::string AxialSide(int axis, int sign, int coordinate, const std::string& texture,
                      const std::string& rest) {
    // Along the next two axes a and b (cyclic), e_a × e_b = e_axis; swapping them flips it.
    int a = (axis + 1) % 3;
    int b = (axis + 2) % 3;
    if (sign < 0) {
        std::swap(a, b);
    }
    IntPoint p1 = Offset(IntPoint{0, 0, 0}, axis, coordinate);
    return SideLine(Offset(p1, a, 64), p1, Offset(p1, b, 64), texture, rest);
}

std::string BoxBrush(IntPoint mins, IntPoint maxs, const std::string& texture,
                     const std::string& rest) {
    const int low[3] = {mins.x, mins.y, mins.z};
    const int high[3] = {maxs.x, maxs.y, maxs.z};
    std::string text = "{\n";
    for (int axis = 0; axis < 3; ++axis) {
        text += AxialSide(axis, -1, low[axis], texture, rest);
        text += AxialSide(axis, 1, high[axis], texture, rest);
    }
    return text + "}\n";
}

std::string RoomShellBrushes(IntPoint lo, IntPoint hi, bool with_plus_x_wall) {
    const int t = 16;
    std::string text;
    // Floor and ceiling reach t past the room on all four sides and so cover the wall ends; the
    // walls fit between them in height.
    text += BoxBrush({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}, "floor");
    text += BoxBrush({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}, "ceiling");
    // The x walls also run t past the room in y and fill the corners, while the y walls stop at
    // lo.x and hi.x. The brushes therefore touch without overlapping.
    text += BoxBrush({lo.x - t, lo.y - t, lo.z}, {lo.x, hi.y + t, hi.z});
    if (with_plus_x_wall)
        text += BoxBrush({hi.x, lo.y - t, lo.z}, {hi.x + t, hi.y + t, hi.z});
    text += BoxBrush({lo.x, lo.y - t, lo.z}, {hi.x, lo.y, hi.z});
    text += BoxBrush({lo.x, hi.y, lo.z}, {hi.x, hi.y + t, hi.z});
    return text;
}

// The body needs its own final newline, since the closing brace is appended directly to it.
std::string EntityText(const std::string& body) {
    return "{\n" + body + "}\n";
}

std::string WorldText(const std::string& brush_text) {
    return EntityText("\"classname\" \"worldspawn\"\n" + brush_text);
}

// game_dir is joined without a separator, so it must end in '/'. The file is just a 100-byte
// header with no pixels; bytes not set below stay zero.
void WriteTextureFile(const std::string& game_dir, const std::string& name, int32_t flags,
                      int32_t contents, int32_t value, const std::string& animname,
                      bool anim_terminated) {
    std::string path = game_dir + "textures/" + name + ".wal";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string bytes(100, '\0');
    if (anim_terminated) {
        // At most 31 bytes are copied, so byte 87, the last of the field at 56..87, stays zero and
        // ends the name.
        std::memcpy(&bytes[56], animname.data(), std::min<size_t>(animname.size(), 31));
    } else {
        for (int i = 0; i < 32; ++i) {
            // The name repeats through all 32 bytes: "ab" gives "abab...". It must not be empty
            // here, because its size is the divisor.
            bytes[56 + i] = animname[i % animname.size()];
        }
    }
    std::memcpy(&bytes[88], &flags, 4);
    std::memcpy(&bytes[92], &contents, 4);
    std::memcpy(&bytes[96], &value, 4);
    WriteTextFile(path, bytes);
}

std::string LoadMapText(const std::string& dir, const std::string& text, const std::string& name,
                        MapLoadStatistics* statistics) {
    std::string path = dir + "/" + name;
    WriteTextFile(path, text);
    StdoutCapture capture;
    capture.Start();
    try {
        MapLoadStatistics counts = LoadMapFile(path.c_str(), map_source, compiled_map,
                                               MapLoadOptionsFrom(compile_settings));
        // Filled in after a load that returned; when loading throws, the caller's record keeps its
        // old values.
        if (statistics != nullptr) {
            *statistics = counts;
        }
    } catch (...) {
        // The capture has to end before the exception leaves, and the text printed up to then is
        // dropped.
        capture.Finish();
        throw;
    }
    return capture.Finish();
}

void SetGamedirForTest(const std::string& dir) {
    std::snprintf(gamedir, sizeof gamedir, "%s", dir.c_str());
}

// The new brush's sides start at the first unused entry of the shared side table and are appended
// one by one, so they stay contiguous.
int AddTestBrush(const std::vector<TestPlane>& sides, int32_t texinfo_index, int32_t contents) {
    MapBrush& brush = map_source.mapbrushes[map_source.nummapbrushes];
    brush = MapBrush{};
    brush.sides = map_source.mapbrushsides + map_source.nummapbrushsides;
    brush.brushnum = map_source.nummapbrushes;
    for (const TestPlane& plane : sides) {
        BrushSide& side = map_source.mapbrushsides[map_source.nummapbrushsides++];
        side = BrushSide{};
        side.planenum = FindFloatPlane(plane.normal, plane.dist);
        side.texinfo = texinfo_index;
        side.contents = contents;
        ++brush.numsides;
    }
    // The old count is the new brush's index, the same value as stored in brushnum.
    return map_source.nummapbrushes++;
}

std::vector<TestPlane> SidePlanes(const MapBrush& brush) {
    std::vector<TestPlane> result;
    for (int i = 0; i < brush.numsides; ++i) {
        const Plane& plane = planes[brush.sides[i].planenum];
        result.push_back({plane.normal, plane.dist});
    }
    return result;
}

// getline strips the newline, so line must be given without one. "a\nb\na" holds "a" twice, the
// unterminated last line included.
int CountLines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    std::string current;
    int count = 0;
    while (std::getline(in, current)) {
        if (current == line) {
            ++count;
        }
    }
    return count;
}
