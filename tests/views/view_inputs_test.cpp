// The leak trace and portal file readers of the views: what the compiler writes reads back,
// and every kind of broken or hostile line stops with its file and line named.
#include "views/view_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// Each test gets a fresh fixture object from GoogleTest, and with it a ScratchDir of its own, so
// files written by one test are not inputs of another.
class ViewInputsTest : public ::testing::Test {
protected:
    // Returns the full path and not the bare name, because the readers put the path they were
    // given at the front of their messages and the tests build the expected text from it. The case
    // loops pass the same name again and again, so each call has to replace the previous text.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir.File(name);
        WriteTextFile(path, text);
        return path;
    }
    ScratchDir dir;
};

// Four lines give three points: the blank line adds none, and neither a CRLF ending nor spaces
// around the numbers disturb the values.
TEST_F(ViewInputsTest, LeakTraceReadsEveryPointOfTheCompilersFormat) {
    std::string path = Write("a.lin",
                             "648.000000 -136.000000 -32.000000\n"
                             "197.333328 106.666672 0.000000\r\n"
                             "\n"
                             "  -128 0 24  \n");
    LeakTrace trace = ReadLeakTrace(path.c_str());
    ASSERT_EQ(trace.points.size(), 3u);
    EXPECT_EQ(trace.points[0], (Vec3{648, -136, -32}));
    // The comparison is exact, so the decimal text has to parse to the same float as the literal
    // with the f suffix.
    EXPECT_EQ(trace.points[1], (Vec3{197.333328f, 106.666672f, 0}));
    EXPECT_EQ(trace.points[2], (Vec3{-128, 0, 24}));
}

TEST_F(ViewInputsTest, BrokenLeakTracesNameTheirLine) {
    struct Case {
        std::string text;
        std::string message;  // after the path
    };
    const Case cases[] = {
        {"1 2\n", " line 1: expected three finite numbers \"x y z\", found \"1 2\""},
        {"1 2 3\n1 2 3 4\n", " line 2: expected three finite numbers \"x y z\", found \"1 2 3 4\""},
        {"1 2 3x\n", " line 1: expected three finite numbers \"x y z\", found \"1 2 3x\""},
        {"PRT1\n", " line 1: expected three finite numbers \"x y z\", found \"PRT1\""},
        {"nan 0 0\n", " line 1: expected three finite numbers \"x y z\", found \"nan 0 0\""},
        {"1e39 0 0\n", " line 1: expected three finite numbers \"x y z\", found \"1e39 0 0\""},
        {"\n\n0 0 \x01\n", " line 3: expected three finite numbers \"x y z\", found \"0 0 ?\""},
        {"", " holds no points"},
        {"\n  \n", " holds no points"},
        {"1 2 3\n" + std::string(100, '7') + "\n",
         " line 2: expected three finite numbers \"x y z\", found \"" + std::string(60, '7') +
             "...\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = Write("bad.lin", c.text);
        EXPECT_FATAL(ReadLeakTrace(path.c_str()), path + c.message);
    }
    // The explicit length of 9 keeps the zero byte inside the string. Built from the bare literal,
    // the text would end at "1 2 3" and be a valid trace.
    std::string nul = Write("nul.lin", std::string("1 2 3\0 4\n", 9));
    EXPECT_FATAL(ReadLeakTrace(nul.c_str()),
                 nul + " line 1: expected three finite numbers \"x y z\", found \"1 2 3? 4\"");
    std::string missing = dir.File("none.lin");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves open
    // the reason that follows the path.
    EXPECT_EQ(FATAL_MESSAGE_OF(ReadLeakTrace(missing.c_str())).rfind("Error opening " + missing, 0),
              0u);
}

TEST_F(ViewInputsTest, PortalFileReadsCountsClustersAndPoints) {
    std::string path = Write("a.prt",
                             "PRT1\n3\n2\n"
                             "4 0 1 (0 0 0 ) (0 0 64 ) (0 64 64 ) (0 64 0 ) \n"
                             "3 2 1 (12.500000 -4 8 ) (1 2 3 ) (4 5 6 ) \r\n");
    PortalFileContents contents = ReadPortalFileForView(path.c_str());
    // The header gives the cluster count first and the portal count second; the differing values 3
    // and 2 would expose a swap.
    EXPECT_EQ(contents.cluster_count, 3);
    ASSERT_EQ(contents.portals.size(), 2u);
    EXPECT_EQ(contents.portals[0].clusters[0], 0);
    EXPECT_EQ(contents.portals[0].clusters[1], 1);
    ASSERT_EQ(contents.portals[0].points.size(), 4u);
    EXPECT_EQ(contents.portals[0].points[2], (Vec3{0, 64, 64}));
    // The second portal line ends in CRLF and mixes "12.500000" with plain integers.
    EXPECT_EQ(contents.portals[1].clusters[0], 2);
    EXPECT_EQ(contents.portals[1].points[0], (Vec3{12.5f, -4, 8}));

    // Zero clusters and zero portals make a valid file that yields an empty list, not an error.
    std::string empty = Write("empty.prt", "PRT1\n0\n0\n");
    EXPECT_TRUE(ReadPortalFileForView(empty.c_str()).portals.empty());
}

TEST_F(ViewInputsTest, BrokenPortalFilesNameTheirLine) {
    // A well-formed portal line, used below where only the number of lines is wrong.
    const std::string square = "4 0 1 (0 0 0 ) (0 0 64 ) (0 64 64 ) (0 64 0 ) \n";
    // One point more than the limit of 64. All 65 points are really written out, so the count
    // alone is the reason for the refusal.
    std::string many_points = "65 0 1";
    for (int k = 0; k < 65; k++)
        many_points += " (0 0 0 )";
    struct Case {
        std::string text;
        std::string message;  // after the path
    };
    const Case cases[] = {
        {"", " line 1: expected \"PRT1\", found \"\""},
        {"PRT2\n2\n0\n", " line 1: expected \"PRT1\", found \"PRT2\""},
        {"1 2 3\n", " line 1: expected \"PRT1\", found \"1 2 3\""},
        {"PRT1\n", ": the file ends before the cluster count (line 2)"},
        {"PRT1\n2\n", ": the file ends before the portal count (line 3)"},
        {"PRT1\n-1\n0\n", " line 2: expected the cluster count (0 to 65536), found \"-1\""},
        {"PRT1\ntwo\n0\n", " line 2: expected the cluster count (0 to 65536), found \"two\""},
        {"PRT1\n99999999\n0\n",
         " line 2: expected the cluster count (0 to 65536), found \"99999999\""},
        {"PRT1\n2\n1 1\n", " line 3: expected the portal count (0 to 2147483647), found \"1 1\""},
        {"PRT1\n2\n1\n2 0 1 (0 0 0 ) (1 1 1 )\n",
         " line 4: a portal line starts with its point count (3 to 64), found \"2 0 1 (0 0 0 ) "
         "(1 1 1 )\""},
        {"PRT1\n2\n1\n" + many_points + "\n",
         " line 4: a portal line starts with its point count (3 to 64), found \"" +
             many_points.substr(0, 60) + "...\""},
        {"PRT1\n2\n1\n3 0 2 (0 0 0 ) (0 1 0 ) (0 1 1 )\n",
         " line 4: cluster numbers run from 0 to 1, found \"3 0 2 (0 0 0 ) (0 1 0 ) (0 1 1 )\""},
        {"PRT1\n2\n1\n3 -1 1 (0 0 0 ) (0 1 0 ) (0 1 1 )\n",
         " line 4: cluster numbers run from 0 to 1, found \"3 -1 1 (0 0 0 ) (0 1 0 ) (0 1 1 )\""},
        {"PRT1\n2\n1\n3 0 1 (0 0 0 ) (0 1 0 ) (0 1 )\n",
         " line 4: point 3 of 3 is not \"( x y z )\" with finite numbers: \"3 0 1 (0 0 0 ) (0 1 "
         "0 ) (0 1 )\""},
        {"PRT1\n2\n1\n3 0 1 (0 0 0 ) (0 1 0 ) 0 1 1 )\n",
         " line 4: point 3 of 3 is not \"( x y z )\" with finite numbers: \"3 0 1 (0 0 0 ) (0 1 "
         "0 ) 0 1 1 )\""},
        {"PRT1\n2\n1\n3 0 1 (0 0 0 ) (inf 1 0 ) (0 1 1 )\n",
         " line 4: point 2 of 3 is not \"( x y z )\" with finite numbers: \"3 0 1 (0 0 0 ) (inf "
         "1 0 ) (0 1 1 )\""},
        {"PRT1\n2\n1\n3 0 1 (0 0 0 ) (0 1 0 ) (0 1 1 ) (2 2 2 )\n",
         " line 4: text after the 3 points: \"3 0 1 (0 0 0 ) (0 1 0 ) (0 1 1 ) (2 2 2 )\""},
        {"PRT1\n2\n1\n" + square + square, " line 5: more portal lines than the 1 of line 3"},
        {"PRT1\n2\n3\n" + square, ": line 3 announces 3 portals, but the file holds 1"},
        {"PRT1\n2\n2147483647\n", ": line 3 announces 2147483647 portals, but the file holds 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = Write("bad.prt", c.text);
        // The stored messages start right after the path, since the scratch folder's name is known
        // only at run time.
        EXPECT_FATAL(ReadPortalFileForView(path.c_str()), path + c.message);
    }
}

}  // namespace
