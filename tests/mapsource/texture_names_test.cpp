// Texture names are names inside the game's textures folder: one that would reach outside it is
// not looked up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/paths.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "mapsource/texinfo.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

class TextureNamesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMapLoading(); }
    void TearDown() override { ResetMapLoading(); }

    std::string GameDir() const { return scratch_.path() + "/game/"; }

    ScratchDir scratch_;
    std::unique_ptr<MapSource> source_ = std::make_unique<MapSource>();  // its texture table
};

TEST_F(TextureNamesTest, ANameLeavingTheTexturesFolderIsNotLookedUpAndWarnedOfOnce) {
    struct Case {
        const char* name;
        const char* file;  // where a texture file with flags lies, under the game folder
        bool looked_up;
    };
    const Case cases[] = {
        {"../secret", "secret", false},
        {"e1/../../secret", "secret", false},
        {"..\\secret", "secret", false},
        {"/abs", "textures/abs", false},  // the same file as "abs", but named as a path
        {"e1/water", "textures/e1/water", true},
        {"..x/y", "textures/..x/y", true},  // ".." only as a whole part
        {"e1/..", "textures/e1/..", true},  // the last part gets ".wal": "e1/...wal"
    };
    SetGamedirForTest(GameDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextureFile(GameDir(), std::string("../") + c.file, SURF_HINT, CONTENTS_LIQUID1, 9);
        StdoutCapture capture;
        capture.Start();
        int row = FindTexture(*source_, c.name);
        EXPECT_EQ(FindTexture(*source_, c.name), row) << "one row, one warning";
        std::string printed = capture.Finish();
        EXPECT_STREQ(source_->textures[row].name, c.name);
        EXPECT_EQ(source_->textures[row].flags, c.looked_up ? SURF_HINT : 0);
        EXPECT_EQ(source_->textures[row].contents, c.looked_up ? CONTENTS_LIQUID1 : 0);
        EXPECT_EQ(source_->textures[row].value, c.looked_up ? 9 : 0);
        EXPECT_EQ(printed, c.looked_up ? ""
                                       : "WARNING: texture name \"" + std::string(c.name) +
                                             "\" leaves the textures folder, not looked up\n");
    }
}

}  // namespace
