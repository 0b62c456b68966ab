// The size report's lines, columns and entity count.
#include "mapfile/size_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
        ResetBspTables();
        ResetEntities();
        ResetScript();
    }

    static std::string Report() {
        StdoutCapture capture;
        capture.Start();
        ReportBSPSizes();
        return capture.Finish();
    }

    static void SetEntityText(const char* text) {
        std::strcpy(entdata, text);
        entdata_size = static_cast<int>(std::strlen(text)) + 1;
    }
};

TEST_F(SizeReportTest, EmptyTablesGiveSixteenLinesAndTheEmptyLine) {
    EXPECT_EQ(Report(), EmptyMapSizeReport());
}

TEST_F(SizeReportTest, EachTableHasItsOwnCountAndRecordSize) {
    // Distinct counts, so a line that shows another table's count or record size stands out.
    nummodels = 1;
    numbrushes = 2;
    numbrushsides = 3;
    numdiskplanes = 4;
    numtexinfo = 5;
    numvertexes = 6;
    numnodes = 7;
    numfaces = 8;
    numleafs = 9;
    numleaffaces = 10;
    numleafbrushes = 11;
    numsurfedges = 12;
    numedges = 13;
    lightdata_size = 14;
    visdata_size = 15;
    numareas = 16;
    numareaportals = 17;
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
    nummodels = MAX_MAP_MODELS;
    numbrushes = MAX_MAP_BRUSHES;
    numbrushsides = MAX_MAP_BRUSHSIDES;
    numdiskplanes = MAX_MAP_PLANES;
    numtexinfo = MAX_MAP_TEXINFO;
    numvertexes = MAX_MAP_VERTS;
    numnodes = MAX_MAP_NODES;
    numfaces = MAX_MAP_FACES;
    numleafs = MAX_MAP_LEAFS;
    numleaffaces = MAX_MAP_LEAFFACES;
    numleafbrushes = MAX_MAP_LEAFBRUSHES;
    numsurfedges = MAX_MAP_SURFEDGES;
    numedges = MAX_MAP_EDGES;
    lightdata_size = MAX_MAP_LIGHTDATA;
    visdata_size = MAX_MAP_VISDATA;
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

TEST_F(SizeReportTest, KnownEntitiesAreCountedWithoutParsing) {
    // After a compile the table is filled and the lump may not have been written yet.
    num_entities = 3;
    SetEntityText("{ \"a\" \"1\" }");
    std::string report = Report();
    EXPECT_NE(report.find("    3 entdata           12\n"), std::string::npos) << report;
    EXPECT_EQ(num_entities, 3);
}

TEST_F(SizeReportTest, MalformedEntityTextStopsTheReport) {
    SetEntityText("{ \"a\" \"1\"");
    // The entity text is read before anything is printed.
    EXPECT_FATAL(ReportBSPSizes(), "Entity 0, line 1: ParseEntity: EOF without closing brace");
}

}  // namespace
