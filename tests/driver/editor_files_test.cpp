// The leak trace and the portal file, read back with the rules that level editors load them by:
// a point file is lines of three numbers with at least two distinct points; a portal file is
// "PRT1", the cluster count, the portal count and one line per portal with its point count, two
// cluster numbers and the points in parentheses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/compile_fixtures.h"
#include "support/test_support.h"

namespace {

// What an editor's loader makes of a file: the number of points or portals, or why it refuses.
struct EditorLoad {
    std::string fault;  // empty when the file loads
    int count = 0;      // points of a trace, portals of a portal file
};

EditorLoad Refused(const std::string& fault) {
    return EditorLoad{fault, 0};
}

// Words of a line, with every parenthesis a word of its own.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    auto end_word = [&] {
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            end_word();
        } else if (c == '(' || c == ')') {
            end_word();
            words.push_back(std::string(1, c));
        } else {
            word += c;
        }
    }
    end_word();
    return words;
}

bool IsNumber(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0';
}

bool IsWholeNumber(const std::string& word, long& value) {
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return !word.empty() && *end == '\0';
}

// Lines of the text; a last line without its newline counts, blank lines at the end do not.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    while (!lines.empty() && Words(lines.back()).empty())
        lines.pop_back();
    return lines;
}

EditorLoad LoadPointFile(const std::string& text) {
    std::vector<std::vector<double>> points;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> words = Words(line);
        std::vector<double> point(3);
        if (words.size() != 3 || !IsNumber(words[0], point[0]) || !IsNumber(words[1], point[1]) ||
            !IsNumber(words[2], point[2])) {
            return Refused("not three numbers: \"" + line + "\"");
        }
        points.push_back(point);
    }
    for (const std::vector<double>& point : points) {
        if (point != points.front())
            return EditorLoad{"", static_cast<int>(points.size())};
    }
    return Refused("fewer than two distinct points");
}

// One portal line: point count, two clusters below cluster_count, then the points.
std::string PortalLineFault(const std::string& line, long cluster_count) {
    std::vector<std::string> words = Words(line);
    long points = 0;
    long clusters[2] = {};
    if (words.size() < 3 || !IsWholeNumber(words[0], points) ||
        !IsWholeNumber(words[1], clusters[0]) || !IsWholeNumber(words[2], clusters[1])) {
        return "no point count and two clusters";
    }
    if (points < 3)
        return "fewer than three points";
    for (long cluster : clusters) {
        if (cluster < 0 || cluster >= cluster_count)
            return "cluster " + std::to_string(cluster) + " does not exist";
    }
    size_t at = 3;
    for (long p = 0; p < points; p++, at += 5) {
        double value = 0;
        if (words.size() < at + 5 || words[at] != "(" || words[at + 4] != ")" ||
            !IsNumber(words[at + 1], value) || !IsNumber(words[at + 2], value) ||
            !IsNumber(words[at + 3], value)) {
            return "point " + std::to_string(p) + " is not ( x y z )";
        }
    }
    if (at != words.size())
        return "more than " + std::to_string(points) + " points";
    return "";
}

EditorLoad LoadPortalFile(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    long clusters = 0;
    long portals = 0;
    if (lines.size() < 3 || lines[0] != "PRT1")
        return Refused("no PRT1 header");
    if (!IsWholeNumber(lines[1], clusters) || !IsWholeNumber(lines[2], portals) || clusters < 0 ||
        portals < 0) {
        return Refused("no cluster and portal counts");
    }
    if (lines.size() - 3 != static_cast<size_t>(portals))
        return Refused(std::to_string(lines.size() - 3) + " portal lines for " +
                       std::to_string(portals) + " portals");
    for (size_t i = 3; i < lines.size(); i++) {
        std::string fault = PortalLineFault(lines[i], clusters);
        if (!fault.empty())
            return Refused("line " + std::to_string(i + 1) + ": " + fault);
    }
    return EditorLoad{"", static_cast<int>(portals)};
}

TEST(EditorLoadRulesTest, FilesThatBreakARuleAreRefused) {
    struct Case {
        const char* name;
        bool portal_file;
        std::string text;
        std::string fault;
    };
    const std::string square = "4 0 1 (0 0 0 ) (0 8 0 ) (0 8 8 ) (0 0 8 )\n";
    const Case cases[] = {
        {"a trace of one point", false, "1 2 3\n", "fewer than two distinct points"},
        {"a trace that stays put", false, "1 2 3\n1 2 3\n", "fewer than two distinct points"},
        {"an empty trace", false, "", "fewer than two distinct points"},
        {"two numbers", false, "1 2 3\n4 5\n", "not three numbers: \"4 5\""},
        {"four numbers", false, "1 2 3 4\n4 5 6\n", "not three numbers: \"1 2 3 4\""},
        {"a word", false, "1 2 3\n4 x 6\n", "not three numbers: \"4 x 6\""},
        {"another magic", true, "PRT2\n2\n1\n" + square, "no PRT1 header"},
        {"no portal count", true, "PRT1\n2\n", "no PRT1 header"},
        {"a count that is no number", true, "PRT1\ntwo\n1\n" + square,
         "no cluster and portal counts"},
        {"a missing portal line", true, "PRT1\n2\n2\n" + square, "1 portal lines for 2 portals"},
        {"a point short", true, "PRT1\n2\n1\n4 0 1 (0 0 0 ) (0 8 0 ) (0 8 8 )\n",
         "line 4: point 3 is not ( x y z )"},
        {"a point too many", true, "PRT1\n2\n1\n3 0 1 (0 0 0 ) (0 8 0 ) (0 8 8 ) (0 0 8 )\n",
         "line 4: more than 3 points"},
        {"a point without parentheses", true, "PRT1\n2\n1\n3 0 1 (0 0 0 ) 0 8 0 (0 8 8 )\n",
         "line 4: point 1 is not ( x y z )"},
        {"a cluster beyond the count", true, "PRT1\n1\n1\n" + square,
         "line 4: cluster 1 does not exist"},
        {"cluster -1", true, "PRT1\n2\n1\n4 -1 1 (0 0 0 ) (0 8 0 ) (0 8 8 ) (0 0 8 )\n",
         "line 4: cluster -1 does not exist"},
        {"a line of two points", true, "PRT1\n2\n1\n2 0 1 (0 0 0 ) (0 8 0 )\n",
         "line 4: fewer than three points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorLoad load = c.portal_file ? LoadPortalFile(c.text) : LoadPointFile(c.text);
        EXPECT_EQ(load.fault, c.fault);
    }
    // And what they accept, blank lines at the end included.
    EXPECT_EQ(LoadPortalFile("PRT1\n2\n1\n" + square + "\n").fault, "");
    EXPECT_EQ(LoadPointFile("0 0 0\n0.5 0 -1e3\n").count, 2);
}

class EditorFilesTest : public testing::Test {
protected:
    ToolRun Compile(const std::string& name, const std::string& text) {
        WriteTextFile(dir.File(name + ".map"), text);
        return RunTool("zonebsp", {name}, dir.path());
    }
    ScratchDir dir;
};

TEST_F(EditorFilesTest, OurLeakTraceAndPortalFilesLoad) {
    struct Case {
        const char* name;
        std::string map;
        const char* file;
        int count;  // points or portals
    };
    const std::string start = PointEntityText("info_player_start", {100, 100, 24});
    std::string leaking = RoomShellBrushes({0, 0, 0}, {256, 256, 128});
    leaking.erase(0, leaking.find("}\n") + 2);  // the first wall goes
    const Case cases[] = {
        // The room crosses the block planes x = 0 and y = 0: four clusters, four portals.
        {"across blocks", WorldText(RoomShellBrushes({-256, -256, 0}, {256, 256, 192})) + start,
         ".prt", 4},
        {"many blocks", ManyBlocksMapText(), ".prt", -1},
        {"leaking", WorldText(leaking) + start, ".lin", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = Compile("m", c.map);
        ASSERT_EQ(run.exit_status, 0) << run.output;
        const std::string text = ReadTextFile(dir.File(std::string("m") + c.file));
        EditorLoad load =
            std::string(c.file) == ".prt" ? LoadPortalFile(text) : LoadPointFile(text);
        EXPECT_EQ(load.fault, "") << text;
        EXPECT_GE(load.count, c.file == std::string(".prt") ? 1 : 2) << text;
        if (c.count >= 0) {
            EXPECT_EQ(load.count, c.count) << text;
        }
    }
}

TEST_F(EditorFilesTest, ASealedMapOfOneClusterWritesAPortalFileOfThreeLines) {
    // One room inside one block is one open leaf. Some editors' loaders refuse this file, looking
    // for a fourth header line; the visibility tool needs no more.
    ToolRun run = Compile("m", WorldText(RoomShellBrushes({64, 64, 0}, {512, 512, 192})) +
                                   PointEntityText("info_player_start", {100, 100, 24}));
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::string text = ReadTextFile(dir.File("m.prt"));
    EXPECT_EQ(text, "PRT1\n1\n0\n");
    EXPECT_EQ(LoadPortalFile(text).fault, "");
}

TEST_F(EditorFilesTest, ThePortalFileAnEditorsOwnTestsLoadAndOursOfItsMapFollowTheSameRules) {
    // Beside the project when the designers' maps are there; the project does not need them.
    const std::string corpus = std::string(ZONE_SOURCE_DIR) + "/../shared/corpus/";
    if (!FileExists(corpus + "m11.editor-sample.prt") || !FileExists(corpus + "m11.map"))
        GTEST_SKIP() << "no " << corpus;
    EditorLoad sample = LoadPortalFile(ReadTextFile(corpus + "m11.editor-sample.prt"));
    EXPECT_EQ(sample.fault, "");
    EXPECT_GT(sample.count, 0);

    ToolRun run = Compile("m11", ReadTextFile(corpus + "m11.map"));
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EditorLoad ours = LoadPortalFile(ReadTextFile(dir.File("m11.prt")));
    EXPECT_EQ(ours.fault, "");
    EXPECT_GT(ours.count, 0);
}

}  // namespace
