// Maps compiled as a map maker would, checked as the next tool would read them: the examples, and
// the designers' maps of ../shared/corpus beside the project when that folder is there. Each
// compiles with status 0 and passes zoneinfo -check, with its portal file when one is written,
// with pruning and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Compile options a map maker uses that change the tree the portal file is written from.
const std::vector<std::vector<std::string>> kOptionSets = {{}, {"-noprune"}};

std::vector<std::string> MapsIn(const std::filesystem::path& folder) {
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".map") {
            maps.push_back(entry.path().string());
        }
    }
    std::sort(maps.begin(), maps.end());
    return maps;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + " ";
    }
    return text;
}

// Compiles a copy of the map in a folder of its own and checks what the compile wrote.
void ExpectCompilesAndPassesTheCheck(const std::string& map_path,
                                     const std::vector<std::string>& options) {
    const std::string name = std::filesystem::path(map_path).stem().string();
    SCOPED_TRACE(Joined(options) + name);
    ScratchDir dir;
    std::filesystem::copy_file(map_path, dir.File(name + ".map"));

    std::vector<std::string> compile = options;
    compile.push_back(name);
    ToolRun compiled = RunTool("zonebsp", compile, dir.path());
    ASSERT_EQ(compiled.exit_status, 0) << compiled.output;
    ASSERT_TRUE(FileExists(dir.File(name + ".bsp"))) << compiled.output;

    std::vector<std::string> check = {"-check"};
    if (FileExists(dir.File(name + ".prt"))) {
        check.insert(check.end(), {"-prt", name + ".prt"});
    }
    check.push_back(name);
    ToolRun checked = RunTool("zoneinfo", check, dir.path());
    EXPECT_EQ(checked.exit_status, 0) << checked.output;
}

TEST(CorpusTest, EveryExampleCompilesAndPassesTheCheckWithItsPortalFile) {
    std::vector<std::string> maps = MapsIn(std::string(ZONE_SOURCE_DIR) + "/examples");
    ASSERT_FALSE(maps.empty());
    for (const std::string& map : maps) {
        for (const std::vector<std::string>& options : kOptionSets) {
            ExpectCompilesAndPassesTheCheck(map, options);
        }
    }
}

TEST(CorpusTest, EveryDesignersMapCompilesAndPassesTheCheckWithItsPortalFile) {
    const std::filesystem::path corpus =
        std::filesystem::path(ZONE_SOURCE_DIR).parent_path() / "shared" / "corpus";
    if (!std::filesystem::is_directory(corpus)) {
        GTEST_SKIP() << "no corpus of designers' maps at " << corpus.string();
    }
    std::vector<std::string> maps = MapsIn(corpus);
    ASSERT_FALSE(maps.empty()) << "no .map file in " << corpus.string();
    for (const std::string& map : maps) {
        for (const std::vector<std::string>& options : kOptionSets) {
            ExpectCompilesAndPassesTheCheck(map, options);
        }
    }
}

}  // namespace
