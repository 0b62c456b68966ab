// The size report's lines, columns and entity count.
#include "mapfile/size_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/script.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/bsp_fixtures.h"
#include "support/test_support.h"

namespace {

class SizeReportTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    static void ResetAll() {
        ResetBspTables(compiled_map);
        ResetEntities(compiled_map);
        ResetScript();
    }

    static std::string Report() {
        StdoutCapture capture;
        capture.Start();
        ReportBSPSizes();
        return capture.Finish();
    }

    static void SetEntityText(const char* text) {
        std::strcpy(compiled_map.entdata, text);
        compiled_map.entdata_size = static_cast<int>(std::strlen(text)) + 1;
    }
};

TEST_F(SizeReportTest, EmptyTablesGiveSixteenLinesAndTheEmptyLine) {
    EXPECT_EQ(Report(), EmptyMapSizeReport());
}

TEST_F(SizeReportTest, EachTableHasItsOwnCountAndRecordSize) {
    // Distinct counts, so a line that shows another table's count or record size stands out.
    compiled_map.nummodels = 1;
    compiled_map.numbrushes = 2;
    compiled_map.numbrushsides = 3;
    compiled_map.numdiskplanes = 4;
    compiled_map.numtexinfo = 5;
    compiled_map.numvertexes = 6;
    compiled_map.numnodes = 7;
    compiled_map.numfaces = 8;
    compiled_map.numleafs = 9;
    compiled_map.numleaffaces = 10;
    compiled_map.numleafbrushes = 11;
    compiled_map.numsurfedges = 12;
    compiled_map.numedges = 13;
    compiled_map.lightdata_size = 14;
    compiled_map.visdata_size = 15;
    compiled_map.numareas = 16;
    compiled_map.numareaportals = 17;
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

TEST_F(SizeReportTest, FullTablesWidenTheColumns) {
    compiled_map.nummodels = MAX_MAP_MODELS;
    compiled_map.numbrushes = MAX_MAP_BRUSHES;
    compiled_map.numbrushsides = MAX_MAP_BRUSHSIDES;
    compiled_map.numdiskplanes = MAX_MAP_PLANES;
    compiled_map.numtexinfo = MAX_MAP_TEXINFO;
    compiled_map.numvertexes = MAX_MAP_VERTS;
    compiled_map.numnodes = MAX_MAP_NODES;
    compiled_map.numfaces = MAX_MAP_FACES;
    compiled_map.numleafs = MAX_MAP_LEAFS;
    compiled_map.numleaffaces = MAX_MAP_LEAFFACES;
    compiled_map.numleafbrushes = MAX_MAP_LEAFBRUSHES;
    compiled_map.numsurfedges = MAX_MAP_SURFEDGES;
    compiled_map.numedges = MAX_MAP_EDGES;
    compiled_map.lightdata_size = MAX_MAP_LIGHTDATA;
    compiled_map.visdata_size = MAX_MAP_VISDATA;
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
void SetVisTable(const std::vector<uint8_t>& rows, const std::vector<int32_t>& offsets) {
    int32_t clusters = static_cast<int32_t>(offsets.size());
    std::memcpy(compiled_map.visdata, &clusters, 4);
    for (int32_t c = 0; c < clusters; c++) {
        std::memcpy(compiled_map.visdata + 4 + 8 * c, &offsets[c], 4);
        std::memcpy(compiled_map.visdata + 8 + 8 * c, &offsets[c], 4);
    }
    int header = 4 + 8 * clusters;
    std::memcpy(compiled_map.visdata + header, rows.data(), rows.size());
    compiled_map.visdata_size = header + static_cast<int>(rows.size());
}

TEST_F(SizeReportTest, AFilledVisibilityTableAddsItsClustersAndTheAverageVisible) {
    SetVisTable({0x03, 0x07, 0x04}, {28, 29, 30});
    std::string report = Report();
    EXPECT_NE(report.find("      visdata           31\n"
                          "    3 visclusters     2.0 visible on average\n"),
              std::string::npos)
        << report;
}

TEST_F(SizeReportTest, ADamagedVisibleRowIsNamedNotExpanded) {
    struct Case {
        std::vector<uint8_t> rows;
        std::vector<int32_t> offsets;
    } cases[] = {
        {{0x03, 0x00, 0x00}, {28, 29, 28}},  // a zero run length
        {{0x03, 0x07, 0x00}, {28, 29, 30}},  // the last row's run length lies past the table
        {{0x03, 0x07, 0x04}, {28, 29, 31}},  // an offset past the table
    };
    for (const Case& c : cases) {
        SetVisTable(c.rows, c.offsets);
        std::string report = Report();
        EXPECT_NE(report.find("    3 visclusters: the row of cluster "), std::string::npos)
            << report;
        EXPECT_EQ(report.find("on average"), std::string::npos) << report;
    }
}

TEST_F(SizeReportTest, KnownEntitiesAreCountedWithoutParsing) {
    // After a compile the table is filled and the lump may not have been written yet.
    compiled_map.num_entities = 3;
    SetEntityText("{ \"a\" \"1\" }");
    std::string report = Report();
    EXPECT_NE(report.find("    3 entdata           12\n"), std::string::npos) << report;
    EXPECT_EQ(compiled_map.num_entities, 3);
}

TEST_F(SizeReportTest, MalformedEntityTextStopsTheReport) {
    SetEntityText("{ \"a\" \"1\"");
    // The entity text is read before anything is printed.
    EXPECT_FATAL(ReportBSPSizes(), "Entity 0, line 1: ParseEntity: EOF without closing brace");
}

}  // namespace
