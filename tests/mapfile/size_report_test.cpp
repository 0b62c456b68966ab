// The size report's lines, columns and entity count.
#include "mapfile/size_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/script.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/bsp_fixtures.h"
#include "support/test_support.h"

namespace {

// Sets table counts and sizes by hand in a map record and compares the printed size report with
// exact text. Report captures what ReportBSPSizes sends to standard output. SetEntityText fills
// only the lump and leaves num_entities at 0, so the report has to parse the text to get its
// entity count. That parse creates pairs and uses the script, and therefore both are reset after
// each test.
class SizeReportTest : public ::testing::Test {
protected:
    // ResetScript takes no map: the script state is shared by the whole program and could still
    // hold text from an earlier test.
    void SetUp() override { ResetScript(); }
    void TearDown() override {
        ResetEntities(map);
        ResetScript();
    }

    std::string Report() {
        StdoutCapture capture;
        capture.Start();
        ReportBSPSizes(map);
        return capture.Finish();
    }

    void SetEntityText(const char* text) {
        std::strcpy(map.entdata, text);
        // The byte count includes the terminating zero, and the report shows it that way: "{ }" is
        // listed as 4 bytes.
        map.entdata_size = static_cast<int>(std::strlen(text)) + 1;
    }

    // The report's own record, zeroed, so no other test's tables leak into its counts.
    std::unique_ptr<CompiledMap> owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;
};

// The sixteen lines are six up to entdata and ten after the empty line. Zero counts still get
// their line.
TEST_F(SizeReportTest, EmptyTablesGiveSixteenLinesAndTheEmptyLine) {
    EXPECT_EQ(Report(), EmptyMapSizeReport());
}

// The last column is the count times the record size, for example 5 texinfo of 76 bytes give 380.
// The entdata line instead pairs the parsed entity count with the lump's bytes, and lightdata and
// visdata show bytes only.
TEST_F(SizeReportTest, EachTableHasItsOwnCountAndRecordSize) {
    // Distinct counts, so a line that shows another table's count or record size stands out.
    map.nummodels = 1;
    map.numbrushes = 2;
    map.numbrushsides = 3;
    map.numdiskplanes = 4;
    map.numtexinfo = 5;
    map.numvertexes = 6;
    map.numnodes = 7;
    map.numfaces = 8;
    map.numleafs = 9;
    map.numleaffaces = 10;
    map.numleafbrushes = 11;
    map.numsurfedges = 12;
    map.numedges = 13;
    map.lightdata_size = 14;
    map.visdata_size = 15;
    // Areas and area portals have counts but no line in the report, so these two values must not
    // appear.
    map.numareas = 16;
    map.numareaportals = 17;
    SetEntityText("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n}\n");
    EXPECT_EQ(Report(),
              "    1 models            48\n"
              "    2 brushes           24\n"
              "    3 brushsides        12\n"
              "    4 planes            80\n"
              "    5 texinfo          380\n"
              "    2 entdata           54\n"
              "\n"
              "    6 vertexes          72\n"
              "    7 nodes            196\n"
              "    8 faces            160\n"
              "    9 leafs            252\n"
              "   10 leaffaces         20\n"
              "   11 leafbrushes       22\n"
              "   12 surfedges         48\n"
              "   13 edges             52\n"
              "      lightdata         14\n"
              "      visdata           15\n");
}

// Only the counts are raised; the tables stay zeroed. The count column is five characters wide, so
// the six-digit surfedges and edges push the rest of their lines one place to the right. The
// visibility data starts with a cluster count of 0, so no cluster line follows it.
TEST_F(SizeReportTest, FullTablesWidenTheColumns) {
    map.nummodels = MAX_MAP_MODELS;
    map.numbrushes = MAX_MAP_BRUSHES;
    map.numbrushsides = MAX_MAP_BRUSHSIDES;
    map.numdiskplanes = MAX_MAP_PLANES;
    map.numtexinfo = MAX_MAP_TEXINFO;
    map.numvertexes = MAX_MAP_VERTS;
    map.numnodes = MAX_MAP_NODES;
    map.numfaces = MAX_MAP_FACES;
    map.numleafs = MAX_MAP_LEAFS;
    map.numleaffaces = MAX_MAP_LEAFFACES;
    map.numleafbrushes = MAX_MAP_LEAFBRUSHES;
    map.numsurfedges = MAX_MAP_SURFEDGES;
    map.numedges = MAX_MAP_EDGES;
    map.lightdata_size = MAX_MAP_LIGHTDATA;
    map.visdata_size = MAX_MAP_VISDATA;
    SetEntityText("{ }");
    EXPECT_EQ(Report(),
              " 1024 models         49152\n"
              " 8192 brushes        98304\n"
              "65536 brushsides    262144\n"
              "65536 planes       1310720\n"
              " 8192 texinfo       622592\n"
              "    1 entdata            4\n"
              "\n"
              "65536 vertexes      786432\n"
              "65536 nodes        1835008\n"
              "65536 faces        1310720\n"
              "65536 leafs        1835008\n"
              "65536 leaffaces     131072\n"
              "65536 leafbrushes   131072\n"
              "256000 surfedges    1024000\n"
              "128000 edges         512000\n"
              "      lightdata    2097152\n"
              "      visdata      1048576\n");
}

// A visibility table of three clusters with one-byte rows: cluster 0 sees 0 and 1, cluster 1
// sees all three, cluster 2 sees itself; the hearable rows are the visible ones.
void SetVisTable(CompiledMap& map, const std::vector<uint8_t>& rows,
                 const std::vector<int32_t>& offsets) {
    // The table is a 4-byte cluster count, then two 4-byte offsets per cluster (visible and
    // hearable), then the rows. Offsets count from the start of visdata, so with three clusters
    // the first row is at 4 + 8 * 3 = 28. The offsets are stored unchecked, which lets a test pass
    // damaged ones.
    int32_t clusters = static_cast<int32_t>(offsets.size());
    std::memcpy(map.visdata, &clusters, 4);
    for (int32_t c = 0; c < clusters; c++) {
        std::memcpy(map.visdata + 4 + 8 * c, &offsets[c], 4);
        std::memcpy(map.visdata + 8 + 8 * c, &offsets[c], 4);
    }
    int header = 4 + 8 * clusters;
    std::memcpy(map.visdata + header, rows.data(), rows.size());
    map.visdata_size = header + static_cast<int>(rows.size());
}

// The rows have 2, 3 and 1 bits set, 6 in total over 3 clusters, hence 2.0. The size is 28 header
// bytes plus 3 row bytes.
TEST_F(SizeReportTest, AFilledVisibilityTableAddsItsClustersAndTheAverageVisible) {
    SetVisTable(map, {0x03, 0x07, 0x04}, {28, 29, 30});
    std::string report = Report();
    EXPECT_NE(report.find("      visdata           31\n"
                          "    3 visclusters     2.0 visible on average\n"),
              std::string::npos)
        << report;
}

TEST_F(SizeReportTest, ADamagedVisibleRowIsNamedNotExpanded) {
    // A zero byte in a row is followed by a run length. In the first case cluster 1 starts at byte
    // 29 and finds a run length of 0 at byte 30. In the second the zero is byte 30, the last of
    // the 31, so its run length would be byte 31. In the third the offset 31 is already the
    // table's end.
    struct Case {
        std::vector<uint8_t> rows;
        std::vector<int32_t> offsets;
    } cases[] = {
        {{0x03, 0x00, 0x00}, {28, 29, 28}},  // a zero run length
        {{0x03, 0x07, 0x00}, {28, 29, 30}},  // the last row's run length lies past the table
        {{0x03, 0x07, 0x04}, {28, 29, 31}},  // an offset past the table
    };
    for (const Case& c : cases) {
        SetVisTable(map, c.rows, c.offsets);
        std::string report = Report();
        EXPECT_NE(report.find("    3 visclusters: the row of cluster "), std::string::npos)
            << report;
        // One bad row drops the average for the whole table, not just for its own cluster.
        EXPECT_EQ(report.find("on average"), std::string::npos) << report;
    }
}

// The count of 3 disagrees with the single entity in the text on purpose: a report that parsed
// would print 1 and overwrite num_entities. The byte column still comes from the lump, 11
// characters and the zero.
TEST_F(SizeReportTest, KnownEntitiesAreCountedWithoutParsing) {
    // After a compile the table is filled and the lump may not have been written yet.
    map.num_entities = 3;
    SetEntityText("{ \"a\" \"1\" }");
    std::string report = Report();
    EXPECT_NE(report.find("    3 entdata           12\n"), std::string::npos) << report;
    EXPECT_EQ(map.num_entities, 3);
}

// num_entities is 0 here, so the report has to parse the text, and the parser's own message comes
// through unchanged.
TEST_F(SizeReportTest, MalformedEntityTextStopsTheReport) {
    SetEntityText("{ \"a\" \"1\"");
    // The entity text is read before anything is printed.
    EXPECT_FATAL(ReportBSPSizes(map), "Entity 0, line 1: ParseEntity: EOF without closing brace");
}

}  // namespace
