/*
 * Turns floor plans drawn as text into map source, compiles it, runs the visibility pass
 * in-process and answers which clusters see or hear each other. The steps share two globals:
 * source_name tells the pass which files to use, and compiled_map holds the map that the questions
 * read. A compile and a visibility run must therefore come before any question, and each new run
 * replaces the answers of the last.
 */
#include "vis_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/paths.h"
#include "mapfile/bspfile.h"
#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"
#include "vis/map_match.h"
#include "vis/vis_command.h"

namespace {

// The brush fills the whole cell: column 2, row 1 gives the corners (512, 256, 0) and (768, 512,
// 256).
std::string DoorEntity(int column, int row) {
    IntPoint lo{column * PLAN_CELL, row * PLAN_CELL, 0};
    IntPoint hi{lo.x + PLAN_CELL, lo.y + PLAN_CELL, PLAN_HEIGHT};
    return EntityText("\"classname\" \"func_door\"\n\"angle\" \"90\"\n" + BoxBrush(lo, hi, "door"));
}

// The table starts with the cluster count, followed by two 4-byte offsets for each cluster: which
// is 0 for the visible row and 1 for the hearable one. The hearable offset of cluster 2 is at byte
// 4 + 16 + 4 = 24.
bool RowBit(int from, int to, int which) {
    int32_t count = 0;
    std::memcpy(&count, compiled_map.visdata, 4);
    EXPECT_GE(from, 0);
    EXPECT_LT(from, count);
    EXPECT_GE(to, 0);
    EXPECT_LT(to, count);
    // The expectations above record a failure but do not stop, so this return keeps a bad cluster
    // from reading outside the table.
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    int32_t offset = 0;
    std::memcpy(&offset, compiled_map.visdata + 4 + 8 * from + 4 * which, 4);
    std::vector<uint8_t> row(static_cast<size_t>(VisRowLength(compiled_map)) + 1);
    DecompressVis(compiled_map.visdata + offset, VisRowLength(compiled_map), row.data());
    // Eight clusters share a byte, lowest bit first: cluster 11 is bit 3 of byte 1.
    return (row[static_cast<size_t>(to >> 3)] >> (to & 7)) & 1;
}

}  // namespace

// The width comes from the first row, so the plan needs at least one row and no row may be shorter
// than the first.
std::string FloorPlanMap(const std::vector<std::string>& plan) {
    int rows = static_cast<int>(plan.size());
    int columns = static_cast<int>(plan[0].size());
    std::string world;
    world += BoxBrush({0, 0, -16}, {columns * PLAN_CELL, rows * PLAN_CELL, 0}, "floor");
    world += BoxBrush({0, 0, PLAN_HEIGHT},
                      {columns * PLAN_CELL, rows * PLAN_CELL, PLAN_HEIGHT + 16}, "ceiling");
    // Gathered apart from the world's brushes, because the world's text has to be closed before
    // other entities follow it.
    std::string entities;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            char cell = plan[static_cast<size_t>(r)][static_cast<size_t>(c)];
            IntPoint lo{c * PLAN_CELL, r * PLAN_CELL, 0};
            if (cell == '#')
                world += BoxBrush(lo, {lo.x + PLAN_CELL, lo.y + PLAN_CELL, PLAN_HEIGHT});
            if (cell == 'S') {
                entities += PointEntityText("info_player_start",
                                            {lo.x + PLAN_CELL / 2, lo.y + PLAN_CELL / 2, 24});
            }
            if (cell == 'D')
                entities += DoorEntity(c, r);
        }
    }
    return WorldText(world) + entities;
}

VisVec CellCentre(int column, int row) {
    return {(column + 0.5) * PLAN_CELL, (row + 0.5) * PLAN_CELL, PLAN_HEIGHT / 2.0};
}

std::string SeeCompiledMap(const std::string& dir, const std::string& name, bool fast) {
    std::snprintf(source_name, sizeof source_name, "%s/%s", dir.c_str(), name.c_str());
    ZonevisOptions options;
    options.fast = fast ? 1 : 0;
    StdoutCapture capture;
    capture.Start();
    try {
        ComputeVisibility(options, compiled_map);
    } catch (...) {
        capture.Finish();  // the test's own output goes on as before
        throw;
    }
    // Pushes out what stdio still buffers while the capture is running, so that it lands in the
    // returned text.
    std::fflush(stdout);
    std::string printed = capture.Finish();
    // Reads the map back from disk, so later questions test the written file and not just what the
    // pass left in memory.
    LoadBSPFile((dir + "/" + name + ".bsp").c_str(), compiled_map);
    return printed;
}

std::string CompileAndSee(const std::string& dir, const std::string& name, const std::string& text,
                          bool fast) {
    ResetWholeCompile();
    CompileMapText(dir, name, text);
    return SeeCompiledMap(dir, name, fast);
}

bool ClusterSees(int from, int to) {
    return RowBit(from, to, 0);
}

bool ClusterHears(int from, int to) {
    return RowBit(from, to, 1);
}

bool PointSees(VisVec from, VisVec to) {
    int a = PointCluster(compiled_map, from);
    int b = PointCluster(compiled_map, to);
    EXPECT_GE(a, 0) << "the first point lies in solid";
    EXPECT_GE(b, 0) << "the second point lies in solid";
    return a >= 0 && b >= 0 && ClusterSees(a, b);
}
