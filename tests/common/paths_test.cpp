/*
 * Checks the helpers that edit, split and expand file paths, down to the exact text of their fatal
 * messages. In-place edits run on a copy in a full-size buffer, while the overflow test uses
 * deliberately small arrays. The expanding helpers depend on shared state, namely the working
 * directory and the global rootdir, gamedir and archive_dir texts, so the fixture resets the path
 * globals around a test and a guard object restores the working directory. Expected absolute paths
 * are built at run time where they depend on a scratch folder.
 */
#include "common/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace {

// The path settings are globals, so they are reset on both sides of a test; otherwise a rootdir
// set in one test would change the results of the next. verbose_output is put back here because a
// test below turns it on.
struct PathsTest : testing::Test {
    void SetUp() override { ResetPaths(); }
    void TearDown() override {
        ResetPaths();
        verbose_output = 0;
    }
};

// Runs a test body with the working directory changed, and changes it back.
struct WorkingDirectoryChange {
    char previous[PATH_MAX];
    explicit WorkingDirectoryChange(const std::string& directory) {
        // The old directory must be saved before the move, and the short circuit skips the move if
        // saving fails. A throw here means the destructor does not run, so it never uses an
        // unfilled previous.
        if (!getcwd(previous, sizeof previous) || chdir(directory.c_str()) != 0)
            throw std::runtime_error("chdir");
    }
    ~WorkingDirectoryChange() {
        // A destructor must not throw, and carrying on in the wrong directory would upset later
        // tests, so failure ends the process.
        if (chdir(previous) != 0)
            std::abort();
    }
};

// Gives an empty string if the directory cannot be read.
std::string CurrentDirectory() {
    char directory[PATH_MAX];
    return getcwd(directory, sizeof directory) ? directory : "";
}

// A path operation applied to a copy of the input in a buffer with room to spare.
template <typename Operation>
std::string Edited(const char* input, Operation operation) {
    // The copy is unchecked, so the input and its terminator must fit in MAX_PATH_TEXT. path has
    // to stay an array, because the lambdas below take a reference to an array of this size.
    char path[MAX_PATH_TEXT];
    std::strcpy(path, input);
    operation(path);
    return path;
}

struct EditCase {
    const char* input;
    const char* expected;
};

// A dot at the end counts as an extension, so "name." is kept. A leading dot does not, nor does a
// dot in a folder name: "a.b/c" becomes "a.b/c.map".
TEST_F(PathsTest, AddExtensionIfMissingLooksOnlyAtTheLastComponent) {
    const EditCase cases[] = {
        {"name.", "name."},     {"dir/a.b", "dir/a.b"},           {".profile", ".profile.map"},
        {"a.b/c", "a.b/c.map"}, {"maps/start", "maps/start.map"}, {"", ".map"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(
            Edited(c.input, [](char(&p)[MAX_PATH_TEXT]) { AddExtensionIfMissing(p, ".map"); }),
            c.expected)
            << c.input;
}

// One extension is removed per call, so "a.b.c" becomes "a.b". A name that starts with its sole
// dot is kept whole.
TEST_F(PathsTest, CutExtensionStopsAtTheLastSeparator) {
    const EditCase cases[] = {
        {"maps/start.map", "maps/start"},
        {"dir.old/file", "dir.old/file"},
        {".profile", ".profile"},
        {"a.b.c", "a.b"},
        {"", ""},
        {"/x/my.maps/start", "/x/my.maps/start"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Edited(c.input, CutExtension), c.expected) << c.input;
}

// The separator goes with the component, even a leading one: "/start" leaves an empty string, not
// "/".
TEST_F(PathsTest, CutLastComponentKeepsTheFolder) {
    const EditCase cases[] = {
        {"maps/start.map", "maps"}, {"start.map", ""}, {"", ""}, {"/start", ""}, {"a/b/c", "a/b"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Edited(c.input, CutLastComponent), c.expected) << c.input;
}

// The empty path counts as relative, so the result is the prefix alone.
TEST_F(PathsTest, PrefixIfRelativeLeavesRootedPathsAlone) {
    const EditCase cases[] = {
        {"/abs/file", "/abs/file"}, {"rel/file", "/base/rel/file"}, {"", "/base/"}};
    for (const EditCase& c : cases)
        EXPECT_EQ(Edited(c.input, [](char(&p)[MAX_PATH_TEXT]) { PrefixIfRelative(p, "/base/"); }),
                  c.expected)
            << c.input;
    // Longer than the design's 128-byte temporary: only the buffer limits the result.
    std::string deep(300, 'd');
    EXPECT_EQ(Edited(deep.c_str(), [](char(&p)[MAX_PATH_TEXT]) { PrefixIfRelative(p, "/base/"); }),
              "/base/" + deep);
}

// The three parts follow different rules and need not add up to the path. The directory ends at
// either kind of slash, but the base name starts after a forward slash: "a/b\c" gives "a/b\" and
// "b\c". The base name stops at the first dot and the extension starts after the last, so "tar" in
// "x.tar.gz" is in neither. The extension search does not stop at a slash, hence "old/file".
TEST_F(PathsTest, PartsOfAPath) {
    struct Case {
        const char* path;
        const char* directory;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"a/b\\c", "a/b\\", "b\\c", ""},
        {"file", "", "file", ""},
        {"a/", "", "a/", ""},  // the last character is never the closing separator
        {"dir.old/file", "dir.old/", "file", "old/file"},
        {".profile", "", "", "profile"},
        {"maps/start.map", "maps/", "start", "map"},
        {"/tmp/x.tar.gz", "/tmp/", "x", "gz"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // One buffer serves the three calls, so an empty part must still write its terminator or
        // the previous result would show through.
        char out[MAX_PATH_TEXT];
        DirectoryPart(c.path, out);
        EXPECT_STREQ(out, c.directory) << c.path;
        BaseNamePart(c.path, out);
        EXPECT_STREQ(out, c.base) << c.path;
        ExtensionPart(c.path, out);
        EXPECT_STREQ(out, c.extension) << c.path;
    }
}

TEST_F(PathsTest, ResultsThatDoNotFitAreRefusedAndTheBufferKept) {
    struct Guarded {
        char path[12];
        char guard[4];
    } buffer;
    std::strcpy(buffer.path, "abcdefgh");
    std::memcpy(buffer.guard, "GGGG", 4);
    // No size is passed, so the limit comes from the array type. "abcdefgh.map" has 12 characters
    // and needs 13 bytes with the terminator, one more than path holds; a stray write would land
    // in guard.
    EXPECT_FATAL(AddExtensionIfMissing(buffer.path, ".map"), "Path too long: abcdefgh.map");
    EXPECT_FATAL(PrefixIfRelative(buffer.path, "/base/"), "Path too long: /base/abcdefgh");
    EXPECT_STREQ(buffer.path, "abcdefgh");
    EXPECT_EQ(std::string(buffer.guard, 4), "GGGG");

    char small[4];
    // "abcd/" needs 6 bytes and small has 4. The message names the whole input, not the part that
    // did not fit.
    EXPECT_FATAL(DirectoryPart("abcd/e", small), "Path too long: abcd/e");
    // This relies on the tests running in a folder whose path, closing slash included, has at
    // least 4 characters.
    EXPECT_FATAL(WorkingDirectory(small), "Path too long: " + CurrentDirectory() + "/");
    std::string too_long(MAX_PATH_TEXT, 'x');
    // The rest of the message depends on the working directory, so the check stops at the prefix;
    // rfind with position 0 matches at the start or not at all.
    EXPECT_EQ(
        FATAL_MESSAGE_OF(AbsoluteFromWorkingDir(too_long.c_str())).rfind("Path too long: ", 0), 0u);
}

TEST_F(PathsTest, WorkingDirectoryEndsWithASlash) {
    char out[MAX_PATH_TEXT];
    WorkingDirectory(out);
    EXPECT_EQ(std::string(out), CurrentDirectory() + "/");
    WorkingDirectoryChange change("/");
    WorkingDirectory(out);
    // The root already ends in a slash and gets no second one.
    EXPECT_STREQ(out, "/");
}

TEST_F(PathsTest, AbsoluteFromWorkingDirJoinsRelativePathsWithASlash) {
    ScratchDir dir;
    // Declared after dir so that it is destroyed first: the process leaves the scratch folder
    // before dir goes away.
    WorkingDirectoryChange change(dir.path());
    // Asking the system for the path, rather than using dir.path(), keeps the comparison valid if
    // the scratch folder is reached through a symbolic link.
    const std::string here = CurrentDirectory() + "/";
    // A leading slash of either kind or a drive letter makes a path absolute. A null expected text
    // means here + input, known only at run time.
    const EditCase cases[] = {
        {"/abs/start.bsp", "/abs/start.bsp"},
        {"\\abs\\start", "\\abs\\start"},
        {"C:/maps/start", "C:/maps/start"},
        {"maps/start", nullptr},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(std::string(AbsoluteFromWorkingDir(c.input)),
                  c.expected ? c.expected : here + c.input);
}

TEST_F(PathsTest, AbsoluteFromRootdir) {
    const char* absolute = "/games/x.wal";
    // EXPECT_EQ on two char pointers compares addresses; EXPECT_STREQ compares the text.
    EXPECT_EQ(AbsoluteFromRootdir(absolute), absolute);  // the same text, not a copy
    const char* relative = "textures/x.wal";
    const char* copy = AbsoluteFromRootdir(relative);
    EXPECT_NE(copy, relative);
    EXPECT_STREQ(copy, relative);  // an empty rootdir
    std::strcpy(rootdir, "/games/tessera/");
    EXPECT_STREQ(AbsoluteFromRootdir(relative), "/games/tessera/textures/x.wal");
}

TEST_F(PathsTest, ArchivedFilesAreCopiedUnderTheArchiveFolder) {
    ScratchDir dir;
    std::snprintf(rootdir, sizeof rootdir, "%s/", dir.path().c_str());
    std::snprintf(archive_dir, sizeof archive_dir, "%s/archive", dir.path().c_str());
    // Only the source folder is made here, so the archiving call has to create archive and
    // archive/textures itself.
    ASSERT_EQ(mkdir(dir.File("textures").c_str(), 0777), 0);
    WriteTextFile(dir.File("textures/floor.wal"), "wal bytes");

    EXPECT_EQ(std::string(AbsoluteFromRootdirArchived("textures/floor.wal")),
              dir.File("textures/floor.wal"));
    EXPECT_FALSE(FileExists(dir.File("archive/textures/floor.wal")));  // archiving is off
    archive_enabled = 1;
    // The returned path is still the source file; the copy keeps its relative name below
    // archive_dir.
    EXPECT_EQ(std::string(AbsoluteFromRootdirArchived("textures/floor.wal")),
              dir.File("textures/floor.wal"));
    EXPECT_EQ(ReadTextFile(dir.File("archive/textures/floor.wal")), "wal bytes");
}

// The word is matched without regard to case, and the component after it becomes the game folder.
// In "/tessera/old/tessera/mod/maps/a.map" the second match wins, so the game folder is "mod" and
// not "old". Both results keep the input's case, slash style and closing separator.
TEST_F(PathsTest, SetRootdirFromPathFindsTheRightmostBaseWord) {
    struct Case {
        const char* path;
        const char* root;
        const char* game;
    };
    const Case cases[] = {
        {"C:/games/tessera/base1/maps/start.map", "C:/games/tessera/", "C:/games/tessera/base1/"},
        {"/home/u/TESSERA/base1/maps/start.map", "/home/u/TESSERA/", "/home/u/TESSERA/base1/"},
        {"/tessera/old/tessera/mod/maps/a.map", "/tessera/old/tessera/",
         "/tessera/old/tessera/mod/"},
        {"C:\\games\\tessera\\base1\\maps\\a.map", "C:\\games\\tessera\\",
         "C:\\games\\tessera\\base1\\"},
    };
    for (const Case& c : cases) {
        SetRootdirFromPath(c.path);
        EXPECT_STREQ(rootdir, c.root) << c.path;
        EXPECT_STREQ(gamedir, c.game) << c.path;
    }
}

TEST_F(PathsTest, SetRootdirFromPathOfARelativePathUsesTheWorkingDirectory) {
    ScratchDir dir;
    WorkingDirectoryChange change(dir.path());
    const std::string here = CurrentDirectory();
    // Verbose output prints both folders, so the captured text checks the messages and the values
    // together.
    verbose_output = 1;
    StdoutCapture capture;
    capture.Start();
    SetRootdirFromPath("tessera/base1/maps/a.map");
    EXPECT_EQ(capture.Finish(),
              "rootdir: " + here + "/tessera/\ngamedir: " + here + "/tessera/base1/\n");
}

TEST_F(PathsTest, SetRootdirFromPathFailures) {
    EXPECT_FATAL(SetRootdirFromPath("/home/u/maps/start.map"),
                 "SetRootdirFromPath: no 'tessera' in /home/u/maps/start.map");
    EXPECT_FATAL(SetRootdirFromPath("/x/tessera"), "No gamedir in /x/tessera");
    EXPECT_FATAL(SetRootdirFromPath("/x/tessera/"), "No gamedir in /x/tessera/");
    // "base1" is not accepted as the game folder because no separator follows it.
    EXPECT_FATAL(SetRootdirFromPath("/x/tessera/base1"), "No gamedir in /x/tessera/base1");
}

// Names are judged by their text and not resolved: "a/../b" is refused although it would end up
// inside. Two dots matter as a whole component, so "..x/y" and "x../y" pass. Rooted names and
// drive prefixes are refused.
TEST_F(PathsTest, NameStaysInFolder) {
    struct Case {
        const char* name;
        bool inside;
    };
    const Case cases[] = {
        {"stone", true}, {"e1/water", true}, {"a/../b", false},
        {"../x", false}, {"..\\x", false},   {"a/b/../../../x", false},
        {"/x", false},   {"\\x", false},     {"C:x", false},
        {"..", true},    {"a/..", true},     {"..x/y", true},
        {"x../y", true}, {"./x", true},      {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameStaysInFolder(c.name), c.inside) << c.name;
}

}  // namespace
