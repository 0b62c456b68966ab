/*
 * Checks that compiled maps survive loading and saving and that damaged ones are refused with an
 * exact message. A test typically fills the lumps of a BspFixture, writes it to a scratch path,
 * loads it into a CompiledMap, and then compares the tables or saves them and takes the written
 * bytes apart again. The texinfo-only load is run beside the full load wherever both must agree.
 * The visibility tests need no file: they set the cluster count in visdata and work on rows in
 * memory.
 */
#include "mapfile/bspfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/bsp_fixtures.h"
#include "support/test_support.h"

// Field offsets that readers of the file rely on.
static_assert(offsetof(DiskModel, head_node) == 36 && offsetof(DiskModel, face_count) == 44);
// The step of 6 from mins to maxs and again to first_face means three 16-bit values each, with no
// padding between them.
static_assert(offsetof(DiskNode, mins) == 12 && offsetof(DiskNode, maxs) == 18 &&
              offsetof(DiskNode, first_face) == 24);
// The name takes bytes 40 to 71 and next_texinfo follows at once, so a write past the name would
// land in that field. TextureNamesAreRepairedWithinTheirThirtyTwoBytes depends on this.
static_assert(offsetof(DiskTexinfo, surface_flags) == 32 &&
              offsetof(DiskTexinfo, texture_name) == 40 &&
              offsetof(DiskTexinfo, next_texinfo) == 72);
static_assert(offsetof(DiskFace, first_edge) == 4 && offsetof(DiskFace, texinfo) == 10 &&
              offsetof(DiskFace, light_styles) == 12 && offsetof(DiskFace, light_offset) == 16);
// Here too the bounds are three 16-bit values each, from 8 to 14 and from 14 to 20.
static_assert(offsetof(DiskLeaf, cluster) == 4 && offsetof(DiskLeaf, mins) == 8 &&
              offsetof(DiskLeaf, maxs) == 14 && offsetof(DiskLeaf, first_leaf_face) == 20 &&
              offsetof(DiskLeaf, leaf_brush_count) == 26);
// The lump table follows 4 bytes of magic and 4 of version. With 19 entries of 8 bytes the header
// comes to 8 + 152 = 160 bytes, the number that the offsets and messages below use.
static_assert(offsetof(DiskHeader, lumps) == 8);

namespace {

// Members are initialised in the order they are declared, so dir has to stand before path, which
// is built from it, and owned_map before the reference map.
struct BspFileTest : testing::Test {
    ScratchDir dir;
    std::string path = dir.File("map.bsp");
    std::unique_ptr<CompiledMap> owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;
    // Writes to the same path each time, replacing the previous file. The path is returned by
    // value, so Write(...).c_str() is valid only until the end of the statement it stands in.
    std::string Write(const BspFixture& fixture) {
        WriteBspFixture(path, fixture);
        return path;
    }
};

// A fixture with a few records in every lump, each with recognisable values.
BspFixture FullFixture() {
    // Only the first name has a capital letter, so a load reports exactly one repaired name.
    BspFixture fixture = FixtureWithTextures({"e1u1/Wall1", "e1u1/floor"});
    DiskModel model{};
    model.mins[0] = -64;
    model.maxs[2] = 128;
    model.head_node = 0;
    model.face_count = 1;
    fixture.lumps[LUMP_MODELS] = RecordBytes(std::vector<DiskModel>{model});
    fixture.lumps[LUMP_PLANES] =
        RecordBytes(std::vector<DiskPlane>{{{1, 0, 0}, 64, 0}, {{-1, 0, 0}, -64, 0}});
    fixture.lumps[LUMP_VERTEXES] =
        RecordBytes(std::vector<DiskVertex>{{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}});
    // The negative children show whether signed values come through a save and reload, as do the
    // -2 among the surfedges and the cluster -1 of the first leaf.
    DiskNode node{0, {-1, -2}, {-64, -64, -64}, {64, 64, 64}, 0, 1};
    fixture.lumps[LUMP_NODES] = RecordBytes(std::vector<DiskNode>{node});
    DiskFace face{0, 1, 0, 3, 1, {0, 0, 0, 0}, 0};
    fixture.lumps[LUMP_FACES] = RecordBytes(std::vector<DiskFace>{face});
    DiskLeaf solid{1, -1, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0};
    DiskLeaf open{0, 0, 1, {-64, -64, -64}, {64, 64, 64}, 0, 1, 0, 1};
    fixture.lumps[LUMP_LEAFS] = RecordBytes(std::vector<DiskLeaf>{solid, open});
    fixture.lumps[LUMP_LEAFFACES] =
        RecordBytes(std::vector<uint16_t>{0});  // 2 bytes: padded in the file
    // Three 16-bit values make 6 bytes, which a save has to pad to 8.
    fixture.lumps[LUMP_LEAFBRUSHES] = RecordBytes(std::vector<uint16_t>{0, 0, 0});
    fixture.lumps[LUMP_EDGES] =
        RecordBytes(std::vector<DiskEdge>{{{0, 0}}, {{0, 1}}, {{1, 2}}, {{2, 0}}});
    fixture.lumps[LUMP_SURFEDGES] = RecordBytes(std::vector<int32_t>{1, -2, 3});
    fixture.lumps[LUMP_BRUSHES] = RecordBytes(std::vector<DiskBrush>{{0, 2, 1}});
    fixture.lumps[LUMP_BRUSHSIDES] = RecordBytes(std::vector<DiskBrushSide>{{0, 0}, {1, -1}});
    fixture.lumps[LUMP_AREAS] = RecordBytes(std::vector<DiskArea>{{0, 0}, {1, 0}});
    fixture.lumps[LUMP_AREAPORTALS] = RecordBytes(std::vector<DiskAreaPortal>{{0, 0}, {1, 1}});
    fixture.lumps[LUMP_LIGHTDATA] = "light";
    fixture.lumps[LUMP_VISDATA] = RecordBytes(std::vector<int32_t>{1, 12, 14, 0x3412});
    return fixture;
}

// Takes the length explicitly, so zero bytes inside a table do not end the string.
std::string Bytes(const void* data, size_t count) {
    return std::string(static_cast<const char*>(data), count);
}

TEST_F(BspFileTest, FullLoadFillsEveryTableAndCount) {
    BspFixture fixture = FullFixture();
    EXPECT_EQ(LoadBSPFile(Write(fixture).c_str(), map), 1);  // "Wall1"
    struct Count {
        int lump;
        int count;
        const void* table;
        size_t record_size;
    };
    // Built after the load on purpose: the counts are copied into the array here and would not
    // follow later changes of the map. Texinfo is absent because its bytes no longer match the
    // fixture once a name has been repaired.
    const Count counts[] = {
        {LUMP_MODELS, map.nummodels, map.models, sizeof(DiskModel)},
        {LUMP_PLANES, map.numdiskplanes, map.diskplanes, sizeof(DiskPlane)},
        {LUMP_VERTEXES, map.numvertexes, map.vertexes, sizeof(DiskVertex)},
        {LUMP_NODES, map.numnodes, map.nodes, sizeof(DiskNode)},
        {LUMP_FACES, map.numfaces, map.faces, sizeof(DiskFace)},
        {LUMP_LEAFS, map.numleafs, map.leafs, sizeof(DiskLeaf)},
        {LUMP_LEAFFACES, map.numleaffaces, map.leaffaces, 2},
        {LUMP_LEAFBRUSHES, map.numleafbrushes, map.leafbrushes, 2},
        {LUMP_EDGES, map.numedges, map.edges, sizeof(DiskEdge)},
        {LUMP_SURFEDGES, map.numsurfedges, map.surfedges, 4},
        {LUMP_BRUSHES, map.numbrushes, map.brushes, sizeof(DiskBrush)},
        {LUMP_BRUSHSIDES, map.numbrushsides, map.brushsides, sizeof(DiskBrushSide)},
        {LUMP_AREAS, map.numareas, map.areas, sizeof(DiskArea)},
        {LUMP_AREAPORTALS, map.numareaportals, map.areaportals, sizeof(DiskAreaPortal)},
        {LUMP_LIGHTDATA, map.lightdata_size, map.lightdata, 1},
        {LUMP_VISDATA, map.visdata_size, map.visdata, 1},
        {LUMP_ENTDATA, map.entdata_size, map.entdata, 1},
        {LUMP_OPAQUE_BLOCK, OPAQUE_BLOCK_SIZE, map.opaque_block, 1},
    };
    for (const Count& c : counts) {
        const std::string& lump = fixture.lumps[c.lump];
        // The count must equal the lump size divided by the record size, so the two planes, for
        // example, have to come back as 2. The raw bytes are compared next, which covers each
        // field without naming it.
        EXPECT_EQ(static_cast<size_t>(c.count), lump.size() / c.record_size) << "lump " << c.lump;
        EXPECT_EQ(Bytes(c.table, lump.size()), lump) << "lump " << c.lump;
    }
    // The byte-order pass repaired the texture names on the way in.
    EXPECT_EQ(map.numtexinfo, 2);
    EXPECT_STREQ(map.texinfo[0].texture_name, "e1u1/wall1");
    EXPECT_EQ(map.texinfo[0].surface_value, 7);
    EXPECT_EQ(map.texinfo[1].next_texinfo, -1);
}

TEST_F(BspFileTest, SaveWritesTheLumpsInFileOrderAndReloadsTheSame) {
    BspFixture fixture = FullFixture();
    LoadBSPFile(Write(fixture).c_str(), map);
    const std::string saved_path = dir.File("saved.bsp");
    // The load has already put the names in lower case, so the save finds none to change and
    // returns 0.
    EXPECT_EQ(SaveBSPFile(map, saved_path.c_str()), 0);  // nothing was left to repair
    std::string saved = ReadTextFile(saved_path);
    DiskHeader header = HeaderOf(saved);
    EXPECT_EQ(std::string(header.magic, 4), "ZMAP");
    EXPECT_EQ(header.version, 38);

    const int file_order[] = {LUMP_PLANES,    LUMP_LEAFS,       LUMP_VERTEXES,    LUMP_NODES,
                              LUMP_TEXINFO,   LUMP_FACES,       LUMP_BRUSHES,     LUMP_BRUSHSIDES,
                              LUMP_LEAFFACES, LUMP_LEAFBRUSHES, LUMP_SURFEDGES,   LUMP_EDGES,
                              LUMP_MODELS,    LUMP_AREAS,       LUMP_AREAPORTALS, LUMP_LIGHTDATA,
                              LUMP_VISDATA,   LUMP_ENTDATA,     LUMP_OPAQUE_BLOCK};
    int32_t expected_offset = 160;
    for (int lump : file_order) {
        EXPECT_EQ(header.lumps[lump].offset, expected_offset) << "lump " << lump;
        // Rounds each length up to a multiple of 4 before the next lump: 2 bytes of leaffaces take
        // 4 and 6 bytes of leafbrushes take 8. The header itself keeps the unpadded length.
        expected_offset += (header.lumps[lump].length + 3) & ~3;
    }
    EXPECT_EQ(static_cast<size_t>(expected_offset), saved.size());
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        // The saved names are in lower case and differ from the fixture's, so they are compared on
        // their own below.
        if (lump == LUMP_TEXINFO)
            continue;
        EXPECT_EQ(LumpOf(saved, lump), fixture.lumps[lump]) << "lump " << lump;
    }
    EXPECT_EQ(TextureNamesOf(saved), (std::vector<std::string>{"e1u1/wall1", "e1u1/floor"}));

    // Empties the tables first; otherwise values left from the first load could pass for reloaded
    // ones.
    ResetBspTables(map);
    LoadBSPFile(saved_path.c_str(), map);
    EXPECT_EQ(map.numleafs, 2);
    EXPECT_EQ(map.leafs[0].cluster, -1);
    EXPECT_EQ(map.surfedges[1], -2);
    EXPECT_EQ(map.nodes[0].children[1], -2);
}

TEST_F(BspFileTest, TwoRecordsLoadAndSaveWithoutSharingTables) {
    auto other = std::make_unique<CompiledMap>();
    LoadBSPFile(Write(FullFixture()).c_str(), map);
    const std::string other_path = dir.File("other.bsp");
    WriteBspFixture(other_path, FixtureWithTextures({"Other"}));
    EXPECT_EQ(LoadBSPFile(other_path.c_str(), *other), 1);
    EXPECT_EQ(map.numleafs, 2);
    EXPECT_STREQ(map.texinfo[0].texture_name, "e1u1/wall1");
    EXPECT_EQ(other->numleafs, 0);
    EXPECT_STREQ(other->texinfo[0].texture_name, "other");

    // Overwrites the file that map was loaded from. Its tables have to stay as they are, since
    // they do not depend on the file once loaded.
    SaveBSPFile(*other, path.c_str());
    EXPECT_EQ(map.numleafs, 2);
    EXPECT_EQ(TextureNamesOf(ReadTextFile(path)), std::vector<std::string>{"other"});
}

TEST_F(BspFileTest, AnAllEmptyFileSavesAsHeaderAndBlock) {
    BspFixture empty;
    LoadBSPFile(Write(empty).c_str(), map);
    EXPECT_EQ(map.nummodels + map.numdiskplanes + map.numvertexes + map.numnodes + map.numtexinfo +
                  map.numfaces + map.numleafs,
              0);
    EXPECT_EQ(map.numleaffaces + map.numleafbrushes + map.numedges + map.numsurfedges +
                  map.numbrushes + map.numbrushsides,
              0);
    EXPECT_EQ(map.numareas + map.numareaportals + map.visdata_size + map.lightdata_size +
                  map.entdata_size,
              0);

    SaveBSPFile(map, path.c_str());
    std::string saved = ReadTextFile(path);
    // The opaque block is written at its full 256 bytes, so the smallest saved file is the
    // 160-byte header plus the block.
    ASSERT_EQ(saved.size(), 160u + 256u);
    DiskHeader header = HeaderOf(saved);
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        // An empty lump does not move the write position on. As the block comes last in file
        // order, it too starts at 160, and all the offsets are equal.
        EXPECT_EQ(header.lumps[lump].offset, 160) << "lump " << lump;
        EXPECT_EQ(header.lumps[lump].length, lump == LUMP_OPAQUE_BLOCK ? 256 : 0)
            << "lump " << lump;
    }
}

TEST_F(BspFileTest, ByteLumpsArePaddedToFourWithTheTableBytesAfterThem) {
    // Eight bytes lie in the table but the size says five. The length in the header stays 5, while
    // the three padding bytes are the table's own next ones, FGH, and visdata starts 8 bytes
    // further on.
    std::memcpy(map.lightdata, "abcdeFGH", 8);
    map.lightdata_size = 5;
    SaveBSPFile(map, path.c_str());
    std::string saved = ReadTextFile(path);
    DiskHeader header = HeaderOf(saved);
    EXPECT_EQ(header.lumps[LUMP_LIGHTDATA].length, 5);
    EXPECT_EQ(header.lumps[LUMP_VISDATA].offset, header.lumps[LUMP_LIGHTDATA].offset + 8);
    EXPECT_EQ(header.lumps[LUMP_VISDATA].offset % 4, 0);
    EXPECT_EQ(saved.substr(static_cast<size_t>(header.lumps[LUMP_LIGHTDATA].offset), 8),
              "abcdeFGH");
}

TEST_F(BspFileTest, OddTexinfoLumpFailsAFullLoadButGivesOneRecordToTheTexinfoLoad) {
    BspFixture fixture = FixtureWithTextures({"Sky"});
    // One record is 76 bytes. The full load insists on a whole number of records, while the
    // texinfo load divides 77 by 76 and takes the one complete record.
    fixture.lumps[LUMP_TEXINFO] += "x";  // 77 bytes
    Write(fixture);
    EXPECT_FATAL(LoadBSPFile(path.c_str(), map), "LoadBSPFile: odd lump size");
    // The refusal comes before the count is set, so the map still holds no texinfo.
    EXPECT_EQ(map.numtexinfo, 0);
    EXPECT_EQ(LoadBSPFileTexinfo(path.c_str(), map), 1);
    EXPECT_EQ(map.numtexinfo, 1);
    EXPECT_STREQ(map.texinfo[0].texture_name, "sky");
    EXPECT_EQ(map.entdata_size, 0);  // nothing but texinfo is read
}

TEST_F(BspFileTest, HeadersThatAreNotACompiledMap) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    BspFixture wrong_magic = FixtureWithTextures({"a"});
    // Differs from the real magic in the fourth letter only, so a comparison that stopped earlier
    // would accept it.
    std::memcpy(wrong_magic.magic, "ZMAX", 4);
    BspFixture version37 = FixtureWithTextures({"a"});
    version37.version = 37;
    const std::string good = BuildBspBytes(FixtureWithTextures({"a"}));
    // The text file has just 20 bytes and is still refused for its magic, so the magic is looked
    // at before the header's length once four bytes are there. With only "ZM", or with the right
    // magic and a cut header, the message gives the size instead.
    const Case cases[] = {
        {"wrong magic", BuildBspBytes(wrong_magic), path + " is not a ZMAP file"},
        {"text file", "// a map source\n{\n}\n", path + " is not a ZMAP file"},
        {"version 37", BuildBspBytes(version37), path + " is version 37, not 38"},
        {"empty", "", path + " is too short for a ZMAP file: 0 bytes, the header alone takes 160"},
        {"magic only", "ZM",
         path + " is too short for a ZMAP file: 2 bytes, the header alone takes 160"},
        {"short header", good.substr(0, 100),
         path + " is too short for a ZMAP file: 100 bytes, the header alone takes 160"},
    };
    for (const Case& c : cases) {
        WriteTextFile(path, c.bytes);
        EXPECT_FATAL(LoadBSPFile(path.c_str(), map), c.message) << c.what;
        EXPECT_FATAL(LoadBSPFileTexinfo(path.c_str(), map), c.message) << c.what;
    }
    const std::string missing = dir.File("missing.bsp");
    EXPECT_FATAL(LoadBSPFile(missing.c_str(), map),
                 "Error opening " + missing + ": No such file or directory");
    EXPECT_FATAL(LoadBSPFileTexinfo(missing.c_str(), map),
                 "Error opening " + missing + ": No such file or directory");
}

TEST_F(BspFileTest, CorruptLumpsAreRefusedBeforeAnyTableChanges) {
    // A good load first: a refused file must leave these tables as they are.
    LoadBSPFile(Write(FixtureWithTextures({"keep1", "keep2"})).c_str(), map);
    // Taken from the same fixture that the loop writes. PlaceLump changes a header entry and adds
    // no bytes, so the size in the messages stays right for each case.
    const int size = static_cast<int>(BuildBspBytes(FixtureWithTextures({"x"})).size());
    struct Case {
        int lump;
        int32_t offset;  // -1: where the fixture puts it
        int32_t length;
        std::string message;
    };
    // Two cases guard the arithmetic: 0x7ffffff0 + 0x7ffffff0 wraps to -32 in 32 bits, and 160 +
    // 0x7fffffff also turns negative. A check that compared such a sum with the file size would
    // let both through.
    const Case cases[] = {
        {LUMP_TEXINFO, size, 76,
         "lump 5 (texinfo) lies outside the file: offset " + std::to_string(size) +
             ", length 76, file size " + std::to_string(size)},
        {LUMP_TEXINFO, 160, 76 * 1000,
         "lump 5 (texinfo) lies outside the file: offset 160, length 76000, file size " +
             std::to_string(size)},
        {LUMP_TEXINFO, -4, 76,
         "lump 5 (texinfo) lies outside the file: offset -4, length 76, file size " +
             std::to_string(size)},
        {LUMP_TEXINFO, 160, -76,
         "lump 5 (texinfo) lies outside the file: offset 160, length -76, file size " +
             std::to_string(size)},
        {LUMP_TEXINFO, 0x7ffffff0, 0x7ffffff0,
         "lump 5 (texinfo) lies outside the file: offset 2147483632, length "
         "2147483632, file size " +
             std::to_string(size)},
        {LUMP_ENTDATA, 160, 0x7fffffff,
         "lump 0 (entdata) lies outside the file: offset 160, length 2147483647, "
         "file size " +
             std::to_string(size)},
    };
    for (const Case& c : cases) {
        BspFixture fixture = FixtureWithTextures({"x"});
        PlaceLump(fixture, c.lump, c.offset, c.length);
        Write(fixture);
        EXPECT_FATAL(LoadBSPFile(path.c_str(), map), path + ": " + c.message);
        // Still the two records of the first load: all the lumps are checked before the first
        // table is written.
        EXPECT_EQ(map.numtexinfo, 2);
        EXPECT_STREQ(map.texinfo[0].texture_name, "keep1");
        if (c.lump == LUMP_TEXINFO) {
            EXPECT_FATAL(LoadBSPFileTexinfo(path.c_str(), map), path + ": " + c.message);
        }
    }
}

TEST_F(BspFileTest, LumpsLargerThanTheirTablesAreRefused) {
    struct Case {
        int lump;
        std::string bytes;
        std::string message;
    };
    // Each record lump is one record over its limit, for example 8 * 257 bytes of areas for a
    // table of 256. The lumps lie wholly inside their files, so the table size is the only ground
    // for refusal. The opaque block is counted in bytes and not in records.
    const Case cases[] = {
        {LUMP_AREAS, std::string(8 * (MAX_MAP_AREAS + 1), '\0'),
         "lump 17 (areas) holds 257 records, more than MAX_MAP_AREAS (256)"},
        {LUMP_MODELS, std::string(48 * (MAX_MAP_MODELS + 1), '\0'),
         "lump 13 (models) holds 1025 records, more than MAX_MAP_MODELS (1024)"},
        {LUMP_OPAQUE_BLOCK, std::string(300, '\0'),
         "lump 16 (opaque_block) holds 300 bytes, more than OPAQUE_BLOCK_SIZE (256)"},
        {LUMP_TEXINFO, std::string(76 * (MAX_MAP_TEXINFO + 1), '\0'),
         "lump 5 (texinfo) holds 8193 records, more than MAX_MAP_TEXINFO (8192)"},
    };
    for (const Case& c : cases) {
        BspFixture fixture;
        fixture.lumps[c.lump] = c.bytes;
        Write(fixture);
        EXPECT_FATAL(LoadBSPFile(path.c_str(), map), path + ": " + c.message);
        if (c.lump == LUMP_TEXINFO) {
            EXPECT_FATAL(LoadBSPFileTexinfo(path.c_str(), map), path + ": " + c.message);
        }
    }
}

TEST_F(BspFileTest, TextureNamesAreRepairedWithinTheirThirtyTwoBytes) {
    DiskTexinfo full = MakeTexinfo("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");  // no zero byte
    // Lower-casing that ran past the 32 bytes would turn each 0x41 into 0x61, and the changed
    // number would show it.
    full.next_texinfo = 0x41414141;  // "AAAA" right after the name
    DiskTexinfo digits = MakeTexinfo("123_+-");
    DiskTexinfo high = MakeTexinfo("\xc4\xd6\xdc");
    DiskTexinfo tail = MakeTexinfo("Ab");
    std::memcpy(tail.texture_name + 3, "ZZZ",
                3);  // bytes after the terminator are not part of the name
    BspFixture fixture;
    fixture.lumps[LUMP_TEXINFO] = RecordBytes(std::vector<DiskTexinfo>{full, digits, high, tail});
    // Only the 32-letter name and "Ab" change. Digits, punctuation and bytes above 127 are left
    // alone and do not add to the count.
    EXPECT_EQ(LoadBSPFile(Write(fixture).c_str(), map), 2);
    // The name fills its field without a terminator, so the length is given; a plain C string
    // comparison would read on into next_texinfo.
    EXPECT_EQ(std::string(map.texinfo[0].texture_name, 32), "abcdefghijklmnopqrstuvwxyzabcdef");
    EXPECT_EQ(map.texinfo[0].next_texinfo, 0x41414141);
    EXPECT_STREQ(map.texinfo[1].texture_name, "123_+-");
    EXPECT_STREQ(map.texinfo[2].texture_name, "\xc4\xd6\xdc");
    EXPECT_EQ(std::string(map.texinfo[3].texture_name, 6), std::string("ab\0ZZZ", 6));
}

// Visibility rows work on the cluster count at the start of visdata.
void SetClusters(CompiledMap& map, int32_t count) {
    // Copies the four bytes instead of writing through an int pointer, which keeps clear of
    // alignment and aliasing rules for the byte table.
    std::memcpy(map.visdata, &count, 4);
}

// Starts with room for the longest possible compressed row, then shrinks the vector to the length
// that CompressVisRow returns.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(MAX_COMPRESSED_VIS_ROW);
    int row_length = static_cast<int>(row.size());
    out.resize(static_cast<size_t>(CompressVisRow(row.data(), row_length, out.data())));
    return out;
}

TEST_F(BspFileTest, VisibilityRowsCompressZeroRunsOfAtMost255) {
    struct Case {
        int clusters;
        std::vector<uint8_t> row;
        std::vector<uint8_t> compressed;
    };
    // A zero byte is always followed by the length of its run, so two zeros become 00 02 and even
    // a single zero takes two bytes. The length is one byte, hence 600 zeros are written as runs
    // of 255, 255 and 90. Rows hold one bit per cluster, rounded up to bytes: 20 clusters make 3
    // bytes, 4800 make 600.
    const Case cases[] = {
        {20, {0x00, 0x00, 0x05}, {0x00, 0x02, 0x05}},
        {20, {0xff, 0x01, 0x80}, {0xff, 0x01, 0x80}},
        {20, {0x00, 0x00, 0x00}, {0x00, 0x03}},
        {4800, std::vector<uint8_t>(600, 0), {0x00, 255, 0x00, 255, 0x00, 90}},
        {8, {0x00}, {0x00, 0x01}},
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        SetClusters(map, c.clusters);
        ASSERT_EQ(VisRowLength(map), static_cast<int>(c.row.size()));
        EXPECT_EQ(Compressed(c.row), c.compressed) << c.clusters;
        // One byte more than the row, set to 0xEE, shows whether the expansion writes past the
        // end.
        std::vector<uint8_t> expanded(c.row.size() + 1, 0xEE);
        DecompressVis(c.compressed.data(), VisRowLength(map), expanded.data());
        EXPECT_EQ(std::vector<uint8_t>(expanded.begin(), expanded.end() - 1), c.row);
        EXPECT_EQ(expanded.back(), 0xEE);
    }
}

TEST_F(BspFileTest, DecompressVisStopsAtTheRowsEnd) {
    // Gives a row of 3 bytes. After 0x07 only two of the nine zeros are written, and the fourth
    // output byte keeps its 0xEE.
    SetClusters(map, 20);
    const uint8_t long_run[] = {0x07, 0x00, 0x09};  // nine zeros where two fit
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    DecompressVis(long_run, VisRowLength(map), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x07, 0, 0, 0xEE}));

    // A run of length 0 adds nothing to the output, so it is reported as an error instead of being
    // skipped.
    const uint8_t zero_repeat[] = {0x00, 0x00};
    EXPECT_FATAL(DecompressVis(zero_repeat, VisRowLength(map), out), "DecompressVis: 0 repeat");

    SetClusters(map, -5);  // a broken header gives no row at all
    EXPECT_EQ(VisRowLength(map), 0);
    // The row length is capped, so a buffer of MAX_VIS_ROW bytes is enough whatever the count in
    // the file says.
    SetClusters(map, 0x7fffffff);
    EXPECT_EQ(VisRowLength(map), MAX_VIS_ROW);
}

TEST_F(BspFileTest, VisHeaderWithAHugeClusterCountLoadsAndSaves) {
    BspFixture fixture;
    // The count claims far more clusters than 12 bytes can describe. Load and save have to go by
    // the size of the lump, and the bytes must come back unchanged.
    fixture.lumps[LUMP_VISDATA] = RecordBytes(std::vector<int32_t>{0x7fffffff, 8, 8});
    LoadBSPFile(Write(fixture).c_str(), map);
    EXPECT_EQ(map.visdata_size, 12);
    SaveBSPFile(map, path.c_str());
    EXPECT_EQ(LumpOf(ReadTextFile(path), LUMP_VISDATA), fixture.lumps[LUMP_VISDATA]);
}

TEST_F(BspFileTest, SaveRefusesCountsOutsideTheirTables) {
    map.numareas = MAX_MAP_AREAS + 1;
    EXPECT_FATAL(SaveBSPFile(map, path.c_str()),
                 "SaveBSPFile: areas count 257 is outside 0 .. MAX_MAP_AREAS (256)");
    // Set back to a valid count, so that the second refusal can only be about entdata.
    map.numareas = 0;
    map.entdata_size = -1;
    EXPECT_FATAL(SaveBSPFile(map, path.c_str()),
                 "SaveBSPFile: entdata count -1 is outside 0 .. MAX_MAP_ENTDATA (262144)");
    // Nothing else in this test writes to the path, so its absence shows that the counts are
    // checked before the output is created.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(BspFileTest, AFailedSaveLeavesNoFileBehind) {
    const std::string missing_folder = dir.File("no/map.bsp");
    EXPECT_FATAL(SaveBSPFile(map, missing_folder.c_str()),
                 "Error opening " + missing_folder + ": No such file or directory");

    BspFixture fixture = FullFixture();
    // The light data alone is larger than the 64 * 1024 = 65536 bytes that the child process below
    // may write, so the save is certain to fail after it has begun.
    fixture.lumps[LUMP_LIGHTDATA] = std::string(200000, 'L');
    const std::string original = BuildBspBytes(fixture);
    Write(fixture);
    // Replacing the input in place: the write fails half-way through.
    EXPECT_EXIT(
        {
            LoadBSPFile(path.c_str(), map);
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            SaveBSPFile(map, path.c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    // The exit test runs in a child process, so its size limit does not apply here. Ignoring
    // SIGXFSZ makes the write return an error instead of killing the child, and exit code 1 then
    // comes from the failed save, as a successful one would reach exit(0). The input must still
    // hold its old bytes.
    EXPECT_EQ(ReadTextFile(path), original);
    // The single entry is map.bsp itself, so the failed save has left no partial file beside it.
    EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
}

}  // namespace
