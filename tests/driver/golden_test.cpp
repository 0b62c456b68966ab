// Each example map compiled by zonebsp and compared, as a text dump of every table and as its
// portal file or leak trace, with the expected files in tests/golden, so that any change of
// output shows in review as a diff of those files. ZONE_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "support/map_dump.h"
#include "support/test_support.h"

namespace {

const char* const kExamples[] = {"door",    "furnished", "leak",     "room",
                                 "room220", "rotating",  "two_rooms"};

// Lines shown around the first difference.
constexpr int DIFF_CONTEXT_LINES = 3;
constexpr int DIFF_SHOWN_LINES = 8;

std::string GoldenPath(const std::string& file) {
    return std::string(ZONE_SOURCE_DIR) + "/tests/golden/" + file;
}

bool UpdatingGolden() {
    const char* value = std::getenv("ZONE_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The first differing line of the two texts with a few lines around it, numbered from 1, and
// both line counts; empty when the texts are equal.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return "";
    }
    std::vector<std::string> want = LinesOf(expected);
    std::vector<std::string> got = LinesOf(actual);
    size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) {
        first++;
    }
    std::ostringstream report;
    report << "expected " << want.size() << " lines, got " << got.size()
           << "; first difference at line " << first + 1 << "\n";
    size_t from = first > DIFF_CONTEXT_LINES ? first - DIFF_CONTEXT_LINES : 0;
    for (size_t i = from; i < first; i++) {
        report << "  " << i + 1 << "  " << want[i] << "\n";
    }
    for (size_t i = first; i < first + DIFF_SHOWN_LINES && i < want.size(); i++) {
        report << "- " << i + 1 << "  " << want[i] << "\n";
    }
    for (size_t i = first; i < first + DIFF_SHOWN_LINES && i < got.size(); i++) {
        report << "+ " << i + 1 << "  " << got[i] << "\n";
    }
    if (want == got) {
        report << "(the texts differ only in line endings)\n";
    }
    return report.str();
}

// Compares the text with the golden file of that name, or rewrites the file when updating.
void ExpectMatchesGolden(const std::string& file, const std::string& actual) {
    const std::string path = GoldenPath(file);
    if (UpdatingGolden()) {
        WriteTextFile(path, actual);
        return;
    }
    ASSERT_TRUE(FileExists(path)) << path
                                  << " is missing; run the test with ZONE_UPDATE_GOLDEN=1 to "
                                     "write it";
    std::string difference = FirstDifference(ReadTextFile(path), actual);
    if (difference.empty()) {
        return;
    }
    ADD_FAILURE() << "tests/golden/" << file << " differs from the compiled output:\n"
                  << difference
                  << "If the change is intended, run the test with ZONE_UPDATE_GOLDEN=1 to "
                     "rewrite the file, and review its diff.";
}

class GoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenTest, CompiledMapAndItsPortalFileOrLeakTraceMatchTheGoldenFiles) {
    const std::string name = GetParam();
    ScratchDir dir;
    std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map",
                               dir.File(name + ".map"));
    ToolRun compiled = RunTool("zonebsp", {name}, dir.path());
    ASSERT_EQ(compiled.exit_status, 0) << compiled.output;

    ResetBspTables(compiled_map);
    LoadBSPFile(dir.File(name + ".bsp").c_str(), compiled_map);
    ExpectMatchesGolden(name + ".txt", DumpLoadedMap());

    // A sealed map has a portal file, a leaking one a leak trace instead; exactly one is written.
    const bool sealed = FileExists(dir.File(name + ".prt"));
    EXPECT_NE(sealed, FileExists(dir.File(name + ".lin"))) << compiled.output;
    const std::string trace = name + (sealed ? ".prt" : ".lin");
    ExpectMatchesGolden(trace, ReadTextFile(dir.File(trace)));
    ResetBspTables(compiled_map);
}

INSTANTIATE_TEST_SUITE_P(Examples, GoldenTest, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             return std::string(param_info.param);
                         });

TEST(GoldenDifferenceTest, NamesTheFirstDifferingLineWithBothVersions) {
    const std::string expected = "a\nb\nc\nd\ne\n";
    struct Case {
        const char* actual;
        const char* report;
    };
    const Case cases[] = {
        {"a\nb\nc\nd\ne\n", ""},
        {"a\nb\nX\nd\ne\n",
         "expected 5 lines, got 5; first difference at line 3\n"
         "  1  a\n  2  b\n- 3  c\n- 4  d\n- 5  e\n+ 3  X\n+ 4  d\n+ 5  e\n"},
        {"a\nb\n",
         "expected 5 lines, got 2; first difference at line 3\n"
         "  1  a\n  2  b\n- 3  c\n- 4  d\n- 5  e\n"},
        {"a\nb\nc\nd\ne",
         "expected 5 lines, got 5; first difference at line 6\n"
         "  3  c\n  4  d\n  5  e\n(the texts differ only in line endings)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actual);
        EXPECT_EQ(FirstDifference(expected, c.actual), c.report);
    }
}

}  // namespace
