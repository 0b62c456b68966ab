// The visibility table: its layout and rows as the loader reads them, and the compiled map
// written again around it.
#include "vis/vis_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "support/compile_fixtures.h"
#include "support/test_support.h"
#include "vis/vis_command.h"
#include "vis_fixtures.h"

namespace {

int32_t VisWord(const CompiledMap& map, int offset) {
    int32_t value = 0;
    std::memcpy(&value, map.visdata + offset, 4);
    return value;
}

std::vector<uint8_t> DecodedRow(const CompiledMap& map, int cluster, int which) {
    std::vector<uint8_t> row(static_cast<size_t>(VisRowLength(map)));
    DecompressVis(map.visdata + VisWord(map, 4 + 8 * cluster + 4 * which), VisRowLength(map),
                  row.data());
    return row;
}

TEST(BuildVisTable, HoldsTheClusterCountTheOffsetsAndTheRowsTheLoaderExpands) {
    auto owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;
    // 20 clusters: rows of 3 bytes. Cluster c sees c and c + 1; it hears everything.
    const int clusters = 20;
    BitRows visible(clusters, clusters);
    BitRows hearable(clusters, clusters);
    for (int c = 0; c < clusters; c++) {
        visible.Set(c, c);
        if (c + 1 < clusters)
            visible.Set(c, c + 1);
        for (int d = 0; d < clusters; d++)
            hearable.Set(c, d);
    }
    EXPECT_TRUE(BuildVisTable(visible, hearable, map));

    EXPECT_EQ(VisClusterCount(map), clusters);
    EXPECT_EQ(VisWord(map, 4), 4 + 8 * clusters) << "the first row follows the offsets";
    for (int c = 0; c < clusters; c++) {
        std::vector<uint8_t> seen = DecodedRow(map, c, 0);
        std::vector<uint8_t> heard = DecodedRow(map, c, 1);
        for (int d = 0; d < clusters; d++) {
            EXPECT_EQ((seen[d >> 3] >> (d & 7)) & 1, d == c || d == c + 1) << c << " " << d;
            EXPECT_EQ((heard[d >> 3] >> (d & 7)) & 1, 1) << c << " " << d;
        }
    }
    // Cluster 0 sees 0 and 1 only: 0x03 then a run of two zero bytes.
    const uint8_t* first = map.visdata + VisWord(map, 4);
    EXPECT_EQ(first[0], 0x03);
    EXPECT_EQ(first[1], 0x00);
    EXPECT_EQ(first[2], 2);
    // The hearable rows are all the same and stored once; the visible ones differ.
    for (int c = 1; c < clusters; c++) {
        EXPECT_EQ(VisWord(map, 8 + 8 * c), VisWord(map, 8)) << c;
        EXPECT_NE(VisWord(map, 4 + 8 * c), VisWord(map, 4 + 8 * (c - 1))) << c;
    }
}

// Rows with no zero byte, all different (cluster c misses c, or c and c + 7), compress to their
// own length each and share nothing: 3000 clusters need 3000 rows of 375 bytes for each set.
constexpr int BIG_CLUSTERS = 3000;
constexpr int BIG_ROW = (BIG_CLUSTERS + 7) / 8;

BitRows AllBut(int skip) {
    BitRows rows(BIG_CLUSTERS, BIG_CLUSTERS);
    for (int c = 0; c < BIG_CLUSTERS; c++) {
        for (int d = 0; d < BIG_CLUSTERS; d++) {
            if (d != c && d != (c + skip) % BIG_CLUSTERS)
                rows.Set(c, d);
        }
    }
    return rows;
}

TEST(BuildVisTable, HearableRowsThatDoNotFitBecomeOneRowOfEveryCluster) {
    auto owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;
    BitRows visible(BIG_CLUSTERS, BIG_CLUSTERS);
    for (int c = 0; c < BIG_CLUSTERS; c++)
        visible.Set(c, c);
    EXPECT_FALSE(BuildVisTable(visible, AllBut(7), map));
    for (int c = 0; c < BIG_CLUSTERS; c += 499) {
        EXPECT_EQ(VisWord(map, 8 + 8 * c), VisWord(map, 8)) << c;
        std::vector<uint8_t> heard = DecodedRow(map, c, 1);
        for (int d = 0; d < BIG_CLUSTERS; d++)
            ASSERT_EQ((heard[d >> 3] >> (d & 7)) & 1, 1) << c << " " << d;
        std::vector<uint8_t> seen = DecodedRow(map, c, 0);
        for (int d = 0; d < BIG_CLUSTERS; d++)
            ASSERT_EQ((seen[d >> 3] >> (d & 7)) & 1, d == c) << c << " " << d;
    }
}

TEST(BuildVisTable, VisibleRowsThatDoNotFitAreRefused) {
    auto owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;
    // The visible rows alone, and the one row of every cluster for hearing.
    const int needed = 4 + 8 * BIG_CLUSTERS + BIG_CLUSTERS * BIG_ROW + BIG_ROW;
    EXPECT_FATAL(BuildVisTable(AllBut(0), AllBut(7), map),
                 "The visibility table of 3000 clusters needs " + std::to_string(needed) +
                     " bytes, more than MAX_MAP_VISDATA (1048576)");
}

// The lumps of a compiled map file: offset and length of each, from its header.
struct LumpBytes {
    std::string bytes[HEADER_LUMPS];
};

LumpBytes LumpsOf(const std::string& file) {
    LumpBytes lumps;
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        int32_t offset = 0;
        int32_t length = 0;
        std::memcpy(&offset, file.data() + 8 + 8 * lump, 4);
        std::memcpy(&length, file.data() + 12 + 8 * lump, 4);
        lumps.bytes[lump] = file.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    }
    return lumps;
}

TEST(WriteVisTableIntoMap, ReplacesOnlyTheVisibilityLump) {
    ScratchDir dir;
    std::string text =
        FloorPlanMap({"##########", "#S.......#", "#.######.#", "#........#", "##########"});
    ResetWholeCompile();
    CompileMapText(dir.path(), "loop", text);
    std::string before = ReadFileBytes(dir.File("loop.bsp"));
    CompileAndSee(dir.path(), "loop", text);
    std::string after = ReadFileBytes(dir.File("loop.bsp"));

    LumpBytes old_lumps = LumpsOf(before);
    LumpBytes new_lumps = LumpsOf(after);
    EXPECT_EQ(after.compare(0, 8, before, 0, 8), 0) << "magic and version";
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        if (lump != LUMP_VISDATA) {
            EXPECT_EQ(new_lumps.bytes[lump], old_lumps.bytes[lump]) << "lump " << lump;
        }
    }
    EXPECT_TRUE(old_lumps.bytes[LUMP_VISDATA].empty());
    EXPECT_EQ(new_lumps.bytes[LUMP_VISDATA].size(), static_cast<size_t>(compiled_map.visdata_size));
    EXPECT_GT(VisClusterCount(compiled_map), 1);
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::set<std::string>{"loop.map", "loop.bsp", "loop.prt"}))
        << "no temporary file is left";

    // Seeing again gives the same file: the table takes the old one's place.
    CompileAndSee(dir.path(), "loop", text);
    ResetWholeCompile();
    SeeCompiledMap(dir.path(), "loop");
    EXPECT_TRUE(ReadFileBytes(dir.File("loop.bsp")) == after);
}

}  // namespace
