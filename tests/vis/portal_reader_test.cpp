// Reading portal files: what a well-formed file gives, and the message for each malformed one.
#include "vis/portal_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

const char kTwoPortals[] =
    "PRT1\n"
    "3\n"
    "2\n"
    "4 0 1 (0 0 0 ) (0 0 64 ) (0 64 64 ) (0 64 0 ) \n"
    "3 2 1 (12.500000 0 0 ) (12.500000 0 64 ) (12.500000 64 -8 ) \n";

TEST(ParsePortalFile, ReadsTheCountsClustersAndCornersOfEveryLine) {
    PortalFile file = ParsePortalFile(kTwoPortals, "two.prt");
    EXPECT_EQ(file.cluster_count, 3);
    // Fatal on a wrong size, because the lines below index both portals.
    ASSERT_EQ(file.portals.size(), 2u);
    EXPECT_EQ(file.portals[0].clusters[0], 0);
    EXPECT_EQ(file.portals[0].clusters[1], 1);
    EXPECT_EQ(file.portals[0].winding.count, 4);
    EXPECT_EQ(file.portals[0].winding.points[2].y, 64);
    EXPECT_EQ(file.portals[0].line, 4);
    EXPECT_EQ(file.portals[1].clusters[0], 2);
    EXPECT_EQ(file.portals[1].winding.count, 3);
    // 12.5 has an exact binary form, so plain equality is enough for the parsed "12.500000".
    EXPECT_EQ(file.portals[1].winding.points[1].x, 12.5);
    EXPECT_EQ(file.portals[1].winding.points[2].z, -8);
}

TEST(ParsePortalFile, TakesAFileWithoutPortalsAndWindowsLineEnds) {
    PortalFile empty = ParsePortalFile("PRT1\n1\n0\n", "empty.prt");
    EXPECT_EQ(empty.cluster_count, 1);
    EXPECT_TRUE(empty.portals.empty());
    PortalFile crlf =
        ParsePortalFile("PRT1\r\n2\r\n1\r\n3 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \r\n", "crlf.prt");
    // The carriage return before each newline must not count as text after the corners, which is
    // otherwise refused.
    EXPECT_EQ(crlf.portals.size(), 1u);
}

// The name in what becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct MalformedCase {
    const char* what;
    std::string text;
    std::string message;
};

class MalformedPortalFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPortalFile, IsRefusedWithItsLine) {
    EXPECT_FATAL(ParsePortalFile(GetParam().text, "bad.prt"), GetParam().message);
}

const std::string kHeader = "PRT1\n2\n1\n";

const MalformedCase kMalformed[] = {
    {"other_magic", "PRT2\n2\n0\n",
     "bad.prt line 1: not a portal file (the first line is not \"PRT1\")"},
    {"empty", "", "bad.prt line 1: not a portal file (the first line is not \"PRT1\")"},
    {"no_cluster_count", "PRT1\n\n0\n", "bad.prt line 2: expected the cluster count"},
    {"negative_clusters", "PRT1\n-1\n0\n",
     "bad.prt line 2: cluster count -1 is outside 0 .. 65536"},
    {"too_many_portals", "PRT1\n2\n131073\n",
     "bad.prt line 3: portal count 131073 is outside 0 .. 131072"},
    {"two_corners", kHeader + "2 0 1 (0 0 0 ) (0 0 8 ) \n",
     "bad.prt line 4: portal 0 has 2 corners, not 3 to 64"},
    {"sixty_five_corners", kHeader + "65 0 1\n",
     "bad.prt line 4: portal 0 has 65 corners, not 3 to 64"},
    {"cluster_minus_one", kHeader + "3 -1 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt line 4: portal 0 names cluster -1, outside 0 .. 1"},
    {"cluster_past_the_count", kHeader + "3 0 2 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt line 4: portal 0 names cluster 2, outside 0 .. 1"},
    {"missing_cluster", kHeader + "3 0\n(0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt line 4: expected the clusters of a portal"},
    {"short_corner_list", kHeader + "4 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt line 4: expected \"(\" before a portal corner"},
    {"corner_missing_a_coordinate", kHeader + "3 0 1 (0 0 0 ) (0 0 ) (0 8 8 ) \n",
     "bad.prt line 4: expected a corner coordinate"},
    {"unclosed_corner", kHeader + "3 0 1 (0 0 0 ) (0 0 8 (0 8 8 ) \n",
     "bad.prt line 4: expected \")\" after a portal corner"},
    {"coordinate_not_finite", kHeader + "3 0 1 (0 0 0 ) (0 0 nan ) (0 8 8 ) \n",
     "bad.prt line 4: expected a corner coordinate"},
    {"coordinate_far_outside", kHeader + "3 0 1 (0 0 0 ) (0 0 1e9 ) (0 8 8 ) \n",
     "bad.prt line 4: expected a corner coordinate"},
    {"text_after_the_corners", kHeader + "3 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) x\n",
     "bad.prt line 4: unexpected text at the end of the line"},
    {"fewer_lines_than_announced", "PRT1\n2\n2\n3 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt: 2 portals announced, the file ends after 1"},
    {"more_lines_than_announced",
     kHeader + "3 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n3 0 1 (0 0 0 ) (0 0 8 ) (0 8 8 ) \n",
     "bad.prt line 5: more portal lines than the header announces"},
};

INSTANTIATE_TEST_SUITE_P(Files, MalformedPortalFile, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& bad) {
                             return std::string(bad.param.what);
                         });

TEST(ReadPortalFile, NamesAFileThatDoesNotOpen) {
    ScratchDir dir;
    // The path is only built, never written, so opening it must fail.
    std::string path = dir.File("missing.prt");
    EXPECT_FATAL(ReadPortalFile(path.c_str()),
                 "Error opening " + path + ": No such file or directory");
}

}  // namespace
