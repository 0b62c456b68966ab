// The two side formats of a map source through the real zonebsp: a map written with texture axes
// (the 220 format) that the standard format would choose compiles to the same map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/mathlib.h"
#include "mapfile/bspfile.h"
#include "mapsource/texinfo.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr int kSeconds = 120;

// A side line of the standard format with rotation 0 written in the 220 format, with the base
// axes of the side's plane, which the standard format would take; other lines stay as they are.
std::string WithWrittenAxes(const std::string& line) {
    double p[3][3];
    char texture[64];
    double shift[2];
    double rotation;
    double scale[2];
    int consumed = 0;
    int read = std::sscanf(line.c_str(),
                           "( %lf %lf %lf ) ( %lf %lf %lf ) ( %lf %lf %lf ) %63s %lf %lf %lf %lf "
                           "%lf%n",
                           &p[0][0], &p[0][1], &p[0][2], &p[1][0], &p[1][1], &p[1][2], &p[2][0],
                           &p[2][1], &p[2][2], texture, &shift[0], &shift[1], &rotation, &scale[0],
                           &scale[1], &consumed);
    if (read != 15) {
        return line;
    }
    EXPECT_EQ(rotation, 0.0) << line;
    Vec3 a{float(p[0][0] - p[1][0]), float(p[0][1] - p[1][1]), float(p[0][2] - p[1][2])};
    Vec3 b{float(p[2][0] - p[1][0]), float(p[2][1] - p[1][1]), float(p[2][2] - p[1][2])};
    Vec3 normal;
    Vec3Cross(a, b, normal);
    Vec3Normalize(normal, normal);
    Vec3 axes[2];
    TextureAxesForPlane(normal, axes[0], axes[1]);
    char out[512];
    std::snprintf(out, sizeof out,
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s [ %g %g %g %g ] [ %g %g %g %g ] 0 %g "
                  "%g%s",
                  p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2],
                  texture, axes[0].x, axes[0].y, axes[0].z, shift[0], axes[1].x, axes[1].y,
                  axes[1].z, shift[1], scale[0], scale[1], line.c_str() + consumed);
    return out;
}

std::string AllWithWrittenAxes(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        out += WithWrittenAxes(line) + "\n";
    }
    return out;
}

int CountLinesStartingWith(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    }
    return count;
}

// The bytes of lump n of a compiled map.
std::string Lump(const std::string& bsp, int n) {
    DiskHeader header;
    EXPECT_GE(bsp.size(), sizeof header);
    if (bsp.size() < sizeof header) {
        return "";
    }
    std::memcpy(&header, bsp.data(), sizeof header);
    const DiskLump& lump = header.lumps[n];
    return bsp.substr(static_cast<size_t>(lump.offset), static_cast<size_t>(lump.length));
}

std::string Compile(const ScratchDir& dir, const std::string& name, const std::string& text) {
    WriteTextFile(dir.File(name + ".map"), text);
    ToolRun run = RunTool("zonebsp", {name}, dir.path(), kSeconds);
    EXPECT_EQ(run.exit_status, 0) << run.output.substr(0, 4000);
    return ReadFileBytes(dir.File(name + ".bsp"));
}

TEST(MapFormatsCompileTest, WrittenAxesThatTheStandardFormatWouldChooseCompileToTheSameMap) {
    // Shifts and scales on the room, sides of every direction, and a rotating brush entity that
    // an origin brush moves (its sides keep scale 1: the standard format shifts a moved texture
    // by the origin along the unscaled axes).
    const std::string rotating =
        EntityText("\"classname\" \"func_rotating\"\n" +
                   BoxBrush({-8, -8, 40}, {8, 8, 56}, "origin", "0 0 0 1 1 16777216 0 0") +
                   BoxBrush({-40, -8, 40}, {40, 8, 56}, "blade", "3 5 0 1 1"));
    const std::string standard =
        WorldText(RoomShellBrushes({-256, -256, 0}, {256, 256, 192}) +
                  BoxBrush({-64, -64, 0}, {64, 64, 24}, "step", "8 -4 0 0.5 2")) +
        rotating + PointEntityText("info_player_start", {0, 128, 40}) +
        PointEntityText("light", {0, 0, 160});
    std::string written = AllWithWrittenAxes(standard);
    ASSERT_NE(written.find("[ 1 0 0 8 ] [ 0 -1 0 -4 ] 0 0.5 2"), std::string::npos) << written;
    // Every side was rewritten.
    EXPECT_EQ(CountLinesStartingWith(written, "( "), CountLinesStartingWith(standard, "( "));
    EXPECT_EQ(written.find(" 0 0 0 1 1"), std::string::npos) << written;
    written.replace(written.find("\"classname\" \"worldspawn\"\n"), 0, "\"mapversion\" \"220\"\n");

    ScratchDir dir;
    std::string a = Compile(dir, "standard", standard);
    std::string b = Compile(dir, "written", written);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    for (int lump = 0; lump < HEADER_LUMPS; ++lump) {
        if (lump == LUMP_ENTDATA) {
            continue;
        }
        EXPECT_EQ(Lump(a, lump) == Lump(b, lump), true) << "lump " << lump;
    }
    EXPECT_GT(Lump(a, LUMP_TEXINFO).size(), 0u);
    // The entity text differs by the version pair only.
    std::string entities = Lump(b, LUMP_ENTDATA);
    size_t at = entities.find("\"mapversion\" \"220\"\n");
    ASSERT_NE(at, std::string::npos);
    entities.erase(at, std::strlen("\"mapversion\" \"220\"\n"));
    EXPECT_EQ(entities, Lump(a, LUMP_ENTDATA));
    std::string portals = ReadFileBytes(dir.File("standard.prt"));
    EXPECT_FALSE(portals.empty());
    EXPECT_EQ(portals, ReadFileBytes(dir.File("written.prt")));
}

}  // namespace
