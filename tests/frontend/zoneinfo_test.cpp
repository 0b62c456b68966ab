// The zoneinfo command from end to end, on compiled map files the tests write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "support/bsp_fixtures.h"
#include "support/test_support.h"

namespace {

// The two entities take 50 and 42 bytes, 92 in all. The exact length matters because the entdata
// row of the expected report is counted from it.
const char* const kEntityText =
    "{\n\"classname\" \"worldspawn\"\n\"message\" \"Test map\"\n}\n"
    "{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n}\n";

// A small map: one of each record where the report distinguishes them, and two entities.
BspFixture SmallMap() {
    // Most lumps are a record count times the record size, filled with zeros, since the report
    // depends on how many records there are and not on what they hold. Changing a count here means
    // changing its row in kSmallMapReport: 5 nodes give 140 bytes, so a node record is 28.
    BspFixture fixture;
    // The terminating zero has to be added by hand, because building a std::string from a C string
    // drops it. It is part of the lump's size: 92 characters plus 1 gives the 93 in the report.
    fixture.lumps[LUMP_ENTDATA] = std::string(kEntityText) + '\0';
    fixture.lumps[LUMP_MODELS] = std::string(1 * sizeof(DiskModel), '\0');
    fixture.lumps[LUMP_PLANES] = std::string(6 * sizeof(DiskPlane), '\0');
    fixture.lumps[LUMP_VERTEXES] = std::string(8 * sizeof(DiskVertex), '\0');
    fixture.lumps[LUMP_NODES] = std::string(5 * sizeof(DiskNode), '\0');
    fixture.lumps[LUMP_TEXINFO] = RecordBytes(std::vector<DiskTexinfo>{MakeTexinfo("wall")});
    fixture.lumps[LUMP_FACES] = std::string(6 * sizeof(DiskFace), '\0');
    fixture.lumps[LUMP_LEAFS] = std::string(7 * sizeof(DiskLeaf), '\0');
    // Leaf faces and leaf brushes are bare two-byte numbers without a record type, so 9 of them
    // make 18 bytes. Surfedges are four bytes each in the same way.
    fixture.lumps[LUMP_LEAFFACES] = std::string(9 * 2, '\0');
    fixture.lumps[LUMP_LEAFBRUSHES] = std::string(3 * 2, '\0');
    fixture.lumps[LUMP_EDGES] = std::string(13 * sizeof(DiskEdge), '\0');
    fixture.lumps[LUMP_SURFEDGES] = std::string(24 * 4, '\0');
    fixture.lumps[LUMP_BRUSHES] = std::string(2 * sizeof(DiskBrush), '\0');
    fixture.lumps[LUMP_BRUSHSIDES] = std::string(12 * sizeof(DiskBrushSide), '\0');
    // Light and visibility data are reported in bytes only, with the count column left blank, so
    // any length does here.
    fixture.lumps[LUMP_LIGHTDATA] = std::string(5, '\x7f');
    fixture.lumps[LUMP_VISDATA] = std::string(12, '\0');
    // This lump has no row in the expected report.
    fixture.lumps[LUMP_OPAQUE_BLOCK] = std::string(OPAQUE_BLOCK_SIZE, '\0');
    return fixture;
}

// Each row is a count, a name and a size in bytes. The entdata count is the number of entities
// parsed from the text, 2 here, not a number of fixed-size records.
const char* const kSmallMapReport =
    "    1 models            48\n"
    "    2 brushes           24\n"
    "   12 brushsides        48\n"
    "    6 planes           120\n"
    "    1 texinfo           76\n"
    "    2 entdata           93\n"
    "\n"
    "    8 vertexes          96\n"
    "    5 nodes            140\n"
    "    6 faces            120\n"
    "    7 leafs            196\n"
    "    9 leaffaces         18\n"
    "    3 leafbrushes        6\n"
    "   24 surfedges         96\n"
    "   13 edges             52\n"
    "      lightdata          5\n"
    "      visdata           12\n";

const char* const kSmallMapEntities =
    "// entity 0\n{\n\"classname\" \"worldspawn\"\n\"message\" \"Test map\"\n}\n"
    "// entity 1\n{\n\"classname\" \"light\"\n\"origin\" \"0 0 64\"\n}\n";

const char* const kUsageLine = "usage: zoneinfo [options] file.bsp\n";

class ZoneinfoTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // scratch directory and has to write the maps it needs.
    ScratchDir dir;

    ToolRun Run(const std::vector<std::string>& arguments) {
        return RunTool("zoneinfo", arguments, dir.path());
    }
};

TEST_F(ZoneinfoTest, ReportsTheTablesOfAMap) {
    WriteBspFixture(dir.File("small.bsp"), SmallMap());
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    // The option is accepted on either side of the file name, and the entity text comes after the
    // complete size table.
    const Case cases[] = {
        {{"small.bsp"}, kSmallMapReport},
        {{"small"}, kSmallMapReport},  // ".bsp" is added when the name has no extension
        {{dir.File("small.bsp")}, kSmallMapReport},
        {{"-entities", "small.bsp"}, std::string(kSmallMapReport) + kSmallMapEntities},
        {{"small.bsp", "-entities"}, std::string(kSmallMapReport) + kSmallMapEntities},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST_F(ZoneinfoTest, MapWithoutEntityTextOrTables) {
    BspFixture fixture;
    fixture.lumps[LUMP_OPAQUE_BLOCK] = std::string(OPAQUE_BLOCK_SIZE, '\0');
    WriteBspFixture(dir.File("empty.bsp"), fixture);
    // With no entity text the option adds nothing, so the output is the size report alone.
    ToolRun run = Run({"-entities", "empty.bsp"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, EmptyMapSizeReport());
}

TEST_F(ZoneinfoTest, EntitiesArePrintedInFileOrderWithEmptyOnesKept) {
    BspFixture fixture = SmallMap();
    // The keys are out of alphabetical order to catch sorting, and the last entity is unquoted to
    // show that the printed form always has quotes. The text is 31 characters, 32 with its
    // terminating zero.
    const std::string text = "{ \"b\" \"2\" \"a\" \"1\" }\n{ }\n{ c 3 }";
    fixture.lumps[LUMP_ENTDATA] = text + '\0';
    WriteBspFixture(dir.File("order.bsp"), fixture);
    ToolRun run = Run({"-entities", "order.bsp"});
    EXPECT_EQ(run.exit_status, 0);
    const std::string entities =
        "// entity 0\n{\n\"b\" \"2\"\n\"a\" \"1\"\n}\n"
        "// entity 1\n{\n}\n"
        "// entity 2\n{\n\"c\" \"3\"\n}\n";
    // Without this guard a short output would wrap the unsigned subtraction below, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(run.output.size(), entities.size());
    EXPECT_EQ(run.output.substr(run.output.size() - entities.size()), entities);
    EXPECT_NE(run.output.find("    3 entdata           32\n"), std::string::npos) << run.output;
}

TEST_F(ZoneinfoTest, BadCommandLinesPrintTheUsage) {
    WriteBspFixture(dir.File("small.bsp"), SmallMap());
    struct Case {
        std::vector<std::string> arguments;
        std::string first_lines;
    };
    // Option names are case-sensitive, and an unknown one is named ahead of the usage text.
    const Case cases[] = {
        {{}, kUsageLine},
        {{"-entities"}, kUsageLine},
        {{"small.bsp", "other.bsp"}, kUsageLine},
        {{"-x", "small.bsp"}, std::string("Unknown option \"-x\"\n") + kUsageLine},
        {{"small.bsp", "-ENTITIES"}, std::string("Unknown option \"-ENTITIES\"\n") + kUsageLine},
    };
    for (const Case& c : cases) {
        // The label is the expected text because the first case has no arguments, so front() would
        // be invalid.
        SCOPED_TRACE(c.first_lines);
        ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        // Only the start is compared, which leaves the option descriptions free to change.
        EXPECT_EQ(run.output.substr(0, c.first_lines.size()), c.first_lines);
        EXPECT_NE(run.output.find("\n  -entities "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("models"), std::string::npos) << "nothing is loaded";
    }
}

TEST_F(ZoneinfoTest, FilesThatCannotBeReportedEndWithTheirError) {
    BspFixture wrong_magic = SmallMap();
    wrong_magic.magic[0] = 'X';
    WriteBspFixture(dir.File("magic.bsp"), wrong_magic);
    BspFixture broken_entities = SmallMap();
    broken_entities.lumps[LUMP_ENTDATA] = std::string("{ \"classname\" \"worldspawn\"") + '\0';
    WriteBspFixture(dir.File("broken.bsp"), broken_entities);

    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"missing.bsp", "Error opening missing.bsp: No such file or directory"},
        {"magic.bsp", "magic.bsp is not a ZMAP file"},
        {"broken.bsp", "Entity 0, line 1: ParseEntity: EOF without closing brace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolRun run = Run({"-entities", c.file});
        EXPECT_EQ(run.exit_status, 1);
        // The whole output is compared, so a failing run must not print any part of the size
        // report first, even for broken.bsp, whose other lumps are those of the good map.
        EXPECT_EQ(run.output, "\n************ ERROR ************\n" + c.message + "\n");
    }
}

}  // namespace
