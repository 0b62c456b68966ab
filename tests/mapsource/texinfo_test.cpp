// Texture table, texture axes and texinfo records of brush sides.
#include "mapsource/texinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "common/paths.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Runs hand-written brush textures through FindTexture and TexinfoFromSideTexture and checks the
// rows and records that come out. FindTexture fills a row of the texture table in source_, from a
// texture file when a game directory is set; TexinfoFromSideTexture turns a plane, a description
// and an origin into a record in map_ and returns its index. Both tables grow during a test, so
// later lookups see what earlier ones added. Files have to be written and the game directory set
// before the first lookup of a name, because a row, once made, is found again by its name.
class TexinfoTest : public ::testing::Test {
protected:
    void SetUp() override { StartOver(); }
    void TearDown() override { ResetMapLoading(); }

    // A texture table and a texinfo table of the test's own, and the plane table and the paths in
    // their start state.
    void StartOver() {
        ResetMapLoading();
        // Both objects are replaced, so row and record numbers start at 0 again and a reference
        // into the old tables is dead after this call.
        source_ = std::make_unique<MapSource>();
        map_ = std::make_unique<CompiledMap>();
    }

    // The defaults give an unshifted, unrotated texture at scale 1. A name longer than the field
    // is cut by snprintf, so a test of overlong names has to call FindTexture directly.
    static BrushTexture Texture(const char* name, float shift_s = 0, float shift_t = 0,
                                float rotate = 0, float scale_s = 1, float scale_t = 1) {
        // The braces zero flags and value, which also take part in the comparison of records; left
        // unset they could keep equal sides from sharing one.
        BrushTexture bt{};
        bt.shift[0] = shift_s;
        bt.shift[1] = shift_t;
        bt.rotate = rotate;
        bt.scale[0] = scale_s;
        bt.scale[1] = scale_t;
        std::snprintf(bt.name, sizeof bt.name, "%s", name);
        return bt;
    }

    // Looked up anew at each call, because StartOver puts the plane table back to its start state
    // and a plane index kept across it could be stale.
    static const Plane& FloorPlane() { return planes[FindFloatPlane({0, 0, 1}, 0)]; }

    // Game directory "<scratch>/game/" holding the texture files of a test.
    std::string GameDir() const { return scratch_.path() + "/game/"; }

    // Not touched by StartOver, so files written before it can still be read after it.
    ScratchDir scratch_;
    std::unique_ptr<MapSource> source_;
    std::unique_ptr<CompiledMap> map_;
};

// One record's two texture vectors: three direction components, then the offset along that axis. A
// shift of 16 on s reads {1, 0, 0, 16}.
struct Axes {
    float s[4];
    float t[4];
};

// Row 0 of the record is s and row 1 is t. The comparison allows a few units in the last place,
// which the 45 degree case needs, and takes 0 and -0 as equal.
void ExpectAxes(const DiskTexinfo& record, const Axes& expected) {
    for (int j = 0; j < 4; ++j) {
        EXPECT_FLOAT_EQ(record.texture_axes[0][j], expected.s[j]) << "s component " << j;
        EXPECT_FLOAT_EQ(record.texture_axes[1][j], expected.t[j]) << "t component " << j;
    }
}

// The sign of the normal must not matter: opposite faces share one pair of axes. Floors and
// ceilings use +x and -y, walls facing along x use +y and -z, walls facing along y use +x and -z.
TEST_F(TexinfoTest, BaseAxesFollowTheClosestDirection) {
    struct Case {
        Vec3 normal;
        Vec3 s;
        Vec3 t;
    };
    // Both components of a halfway normal come from this one float, so the two candidate
    // directions match equally well and the order in which they are tried decides.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0.6f, 0.8f, 0}, {1, 0, 0}, {0, 0, -1}},   // mostly +y: south wall
        {{-0.8f, 0.6f, 0}, {0, 1, 0}, {0, 0, -1}},  // mostly -x: east wall
        {{h, 0, h}, {1, 0, 0}, {0, -1, 0}},         // halfway floor/wall: the floor wins
        {{0, -h, -h}, {1, 0, 0}, {0, -1, 0}},       // halfway ceiling/wall: the ceiling wins
    };
    for (const Case& c : cases) {
        Vec3 s;
        Vec3 t;
        TextureAxesForPlane(c.normal, s, t);
        EXPECT_EQ(s, c.s) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
        EXPECT_EQ(t, c.t) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
    }
}

// On the floor the base axes are (1, 0, 0) and (0, -1, 0). Each expected vector is that pair
// rotated and divided by its scale: a scale of 0.5 gives 1 / 0.5 = 2, a scale of 2 gives -1 / 2 =
// -0.5.
TEST_F(TexinfoTest, FloorSideVectors) {
    struct Case {
        const char* what;
        BrushTexture bt;
        Vec3 origin;
        Axes expected;
    };
    // In the last case the origin (64, 32, 0) measures 64 along s and -32 along t, and the shifts
    // 8 and 4 make that 72 and -28. Dividing the origin part by the scale of 2 would give 40 and
    // -12 instead.
    const Case cases[] = {
        {"unit scales", Texture("a"), {0, 0, 0}, {{1, 0, 0, 0}, {0, -1, 0, 0}}},
        {"scales 0.5 and 2",
         Texture("a", 0, 0, 0, 0.5f, 2),
         {0, 0, 0},
         {{2, 0, 0, 0}, {0, -0.5f, 0, 0}}},
        {"zero scales count as 1",
         Texture("a", 0, 0, 0, 0, 0),
         {0, 0, 0},
         {{1, 0, 0, 0}, {0, -1, 0, 0}}},
        {"shifts", Texture("a", 16, -8), {0, 0, 0}, {{1, 0, 0, 16}, {0, -1, 0, -8}}},
        {"rotation 90", Texture("a", 0, 0, 90), {0, 0, 0}, {{0, 1, 0, 0}, {1, 0, 0, 0}}},
        {"rotation 180", Texture("a", 0, 0, 180), {0, 0, 0}, {{-1, 0, 0, 0}, {0, 1, 0, 0}}},
        {"rotation 270", Texture("a", 0, 0, 270), {0, 0, 0}, {{0, -1, 0, 0}, {-1, 0, 0, 0}}},
        {"rotation 45 with scale 2",
         Texture("a", 0, 0, 45, 2, 2),
         {0, 0, 0},
         {{std::sqrt(0.5f) / 2, std::sqrt(0.5f) / 2, 0, 0},
          {std::sqrt(0.5f) / 2, -std::sqrt(0.5f) / 2, 0, 0}}},
        {"origin offsets", Texture("a"), {64, 32, 0}, {{1, 0, 0, 64}, {0, -1, 0, -32}}},
        // The origin shift uses the unscaled base axes and adds to the written shift.
        {"origin with scale and shift",
         Texture("a", 8, 4, 0, 2, 2),
         {64, 32, 0},
         {{0.5f, 0, 0, 72}, {0, -0.5f, 0, -28}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TexinfoFromSideTexture takes the description by reference and may change its scales, so
        // it gets a copy of the constant case.
        BrushTexture bt = c.bt;
        int index = TexinfoFromSideTexture(FloorPlane(), bt, c.origin, *source_, *map_);
        ASSERT_GE(index, 0);
        // Only the range is checked, not the exact number: the cases share one table, and "zero
        // scales count as 1" ends up on the same record as "unit scales".
        ASSERT_LT(index, map_->numtexinfo);
        ExpectAxes(map_->texinfo[index], c.expected);
        EXPECT_STREQ(map_->texinfo[index].texture_name, "a");
        // -1 marks a record without a following animation frame.
        EXPECT_EQ(map_->texinfo[index].next_texinfo, -1);
    }
}

// The caller's own description is corrected, not just the record: the s scale goes from 0 to 1
// while the t scale of 3 stays.
TEST_F(TexinfoTest, ZeroScalesAreWrittenBackAsOne) {
    BrushTexture bt = Texture("a", 0, 0, 0, 0, 3);
    TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_);
    EXPECT_EQ(bt.scale[0], 1.0f);
    EXPECT_EQ(bt.scale[1], 3.0f);
}

TEST_F(TexinfoTest, RotationMinus90TakesTheGeneralPath) {
    BrushTexture minus = Texture("a", 0, 0, -90);
    BrushTexture plus = Texture("a", 0, 0, 270);
    int general = TexinfoFromSideTexture(FloorPlane(), minus, vec3_zero, *source_, *map_);
    int exact = TexinfoFromSideTexture(FloorPlane(), plus, vec3_zero, *source_, *map_);
    // sin and cos of the float nearest -pi/2: cos is a tiny nonzero number, unlike the exact
    // 270 case, so the two records differ.
    EXPECT_NE(general, exact);
    // The angle is narrowed to float before the cosine is taken in double. The cosine of the
    // double -pi/2 is about 6e-17, that of the float about -4.4e-8, so leaving out the inner cast
    // would break the exact comparison below.
    const float cosine = static_cast<float>(
        std::cos(static_cast<double>(static_cast<float>(-std::numbers::pi / 2))));
    // With a cosine of exactly 0 the next check could not tell the general path from the exact
    // one.
    ASSERT_NE(cosine, 0.0f);
    EXPECT_EQ(map_->texinfo[general].texture_axes[0][0], cosine);
    EXPECT_EQ(map_->texinfo[general].texture_axes[0][1], -1.0f);
    EXPECT_EQ(map_->texinfo[general].texture_axes[1][0], -1.0f);
    EXPECT_EQ(map_->texinfo[exact].texture_axes[0][0], 0.0f);
}

TEST_F(TexinfoTest, EqualRecordsAreSharedAndAnyDifferenceMakesANewOne) {
    BrushTexture base = Texture("wall");
    int first = TexinfoFromSideTexture(FloorPlane(), base, vec3_zero, *source_, *map_);
    // A second description with the same content, which shows that sharing goes by value and not
    // by the object passed in.
    BrushTexture same = Texture("wall");
    EXPECT_EQ(TexinfoFromSideTexture(FloorPlane(), same, vec3_zero, *source_, *map_), first);
    EXPECT_EQ(map_->numtexinfo, 1);

    struct Case {
        const char* what;
        BrushTexture bt;
    };
    Case cases[] = {
        {"shift", Texture("wall", 1)},
        {"scale", Texture("wall", 0, 0, 0, 1, 2)},
        {"rotation", Texture("wall", 0, 0, 90)},
        {"letter case", Texture("Wall")},
        {"other name", Texture("wall2")},
        {"flags", Texture("wall")},
        {"value", Texture("wall")},
    };
    // Texture has no parameters for flags and value, so these two cases are completed by position;
    // a case inserted before them moves both indexes.
    cases[5].bt.flags = SURF_BIT2;
    cases[6].bt.value = 7;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table keeps growing over the cases, so each one must differ from the first record
        // and from those of the cases before it, and must be appended at the end.
        int before = map_->numtexinfo;
        int index = TexinfoFromSideTexture(FloorPlane(), c.bt, vec3_zero, *source_, *map_);
        EXPECT_NE(index, first);
        EXPECT_EQ(index, before);
        EXPECT_EQ(map_->numtexinfo, before + 1);
    }
    // Another plane with other axes is another record too.
    BrushTexture wall = Texture("wall");
    // A wall facing +x has the s axis (0, 1, 0) where the floor has (1, 0, 0); the difference in
    // the vectors is what separates the records.
    EXPECT_NE(TexinfoFromSideTexture(planes[FindFloatPlane({1, 0, 0}, 0)], wall, vec3_zero,
                                     *source_, *map_),
              first);
}

// Records can also come from elsewhere (a loaded compiled map, a reset table refilled): a side
// shares the first record equal to its own, as a scan of the whole table from record 0 finds it.
TEST_F(TexinfoTest, SharingFindsTheFirstEqualRecordWhoeverAddedIt) {
    BrushTexture wall = Texture("wall");
    TexinfoFromSideTexture(FloorPlane(), wall, vec3_zero, *source_, *map_);
    // Copied by value, because StartOver destroys the map that holds the record before the cases
    // run.
    const DiskTexinfo wall_record = map_->texinfo[0];
    DiskTexinfo other_record = wall_record;
    std::snprintf(other_record.texture_name, TEXTURE_NAME_SIZE, "%s", "other");
    // 0.0f and -0.0f compare equal but differ in their bits, so a lookup that compared or hashed
    // raw bytes would miss this record.
    DiskTexinfo signed_zero = wall_record;
    ASSERT_EQ(signed_zero.texture_axes[0][1], 0.0f);
    signed_zero.texture_axes[0][1] = -0.0f;

    struct Case {
        const char* what;
        std::vector<DiskTexinfo> table;  // the table before the side looks its record up
        bool looked_up_before;           // a lookup saw a longer table before it was refilled
        int expected;
    };
    const Case cases[] = {
        {"added by other code, twice: the first is shared",
         {other_record, wall_record, wall_record},
         false,
         1},
        {"refilled after a lookup saw a longer table", {other_record, wall_record}, true, 1},
        {"refilled without the record", {other_record}, true, 1},
        {"an axis component zero of the other sign is equal",
         {other_record, signed_zero},
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOver();
        // Four fillers make the lookup see a table of four records; the refill then leaves two or
        // one. Anything remembered about the longer table must not decide the result.
        if (c.looked_up_before) {
            for (int i = 0; i < 4; ++i) {
                std::string name = "filler";
                name += std::to_string(i);
                BrushTexture filler = Texture(name.c_str());
                TexinfoFromSideTexture(FloorPlane(), filler, vec3_zero, *source_, *map_);
            }
            map_->numtexinfo = 0;  // as a reset of the compiled map's tables leaves it
        }
        // Written straight into the table, past TexinfoFromSideTexture, so the lookup gets no
        // notice of these records.
        for (const DiskTexinfo& record : c.table) {
            map_->texinfo[map_->numtexinfo++] = record;
        }
        const int count = map_->numtexinfo;
        BrushTexture side = Texture("wall");
        EXPECT_EQ(TexinfoFromSideTexture(FloorPlane(), side, vec3_zero, *source_, *map_),
                  c.expected);
        // An expected index equal to the old count can only be a record appended now. For a table
        // holding just other_record, count is 1, the side gets index 1 and the count becomes 2.
        const bool added = c.expected == count;
        EXPECT_EQ(map_->numtexinfo, count + (added ? 1 : 0));
    }
}

// The returned 0 does not prove that a record 0 exists: the table is still empty here, and no
// texture row is made either.
TEST_F(TexinfoTest, EmptyNameGivesRecordZeroWithoutAddingOne) {
    BrushTexture bt = Texture("");
    EXPECT_EQ(TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_), 0);
    EXPECT_EQ(map_->numtexinfo, 0);
    EXPECT_EQ(source_->numtextures, 0);
}

TEST_F(TexinfoTest, TextureFileHeaderGivesFlagsContentsAndValue) {
    WriteTextureFile(GameDir(), "e1/water", SURF_TRANS1, CONTENTS_LIQUID2, 77);
    SetGamedirForTest(GameDir());
    int row = FindTexture(*source_, "e1/water");
    EXPECT_EQ(source_->textures[row].flags, SURF_TRANS1);
    EXPECT_EQ(source_->textures[row].contents, CONTENTS_LIQUID2);
    EXPECT_EQ(source_->textures[row].value, 77);
    EXPECT_STREQ(source_->textures[row].animname, "");
    EXPECT_EQ(FindTexture(*source_, "e1/water"), row);
    EXPECT_EQ(source_->numtextures, 1);

    // The texinfo record takes flags and value from the description, not from the table.
    BrushTexture bt = Texture("e1/water");
    bt.flags = source_->textures[row].flags;
    bt.value = source_->textures[row].value;
    int index = TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_);
    EXPECT_EQ(map_->texinfo[index].surface_flags, SURF_TRANS1);
    EXPECT_EQ(map_->texinfo[index].surface_value, 77);
}

TEST_F(TexinfoTest, MissingOrUnusableTextureFilesGiveZeroDefaults) {
    WriteTextureFile(GameDir(), "present", SURF_HINT, CONTENTS_LIQUID1, 5);
    // Every byte is nonzero, so any field taken from the truncated file would show up against the
    // zero defaults.
    WriteTextFile(GameDir() + "textures/short.wal", std::string(99, '\x7f'));

    // Without a game directory no file is read, not even one the working directory would reach.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(GameDir());
    int unread = FindTexture(*source_, "present");
    // Restored straight after the lookup, since the working directory belongs to the whole process
    // and not to this test.
    std::filesystem::current_path(previous);
    EXPECT_EQ(source_->textures[unread].flags, 0);
    EXPECT_EQ(source_->textures[unread].contents, 0);

    // Drops the row made for "present" and resets the paths, which is why the game directory is
    // set only after it.
    StartOver();
    SetGamedirForTest(GameDir());
    int missing = FindTexture(*source_, "absent");
    StdoutCapture capture;
    capture.Start();
    int too_short = FindTexture(*source_, "short");
    std::string printed = capture.Finish();
    for (int row : {missing, too_short}) {
        EXPECT_EQ(source_->textures[row].flags, 0);
        EXPECT_EQ(source_->textures[row].contents, 0);
        EXPECT_EQ(source_->textures[row].value, 0);
        EXPECT_STREQ(source_->textures[row].animname, "");
    }
    // Searched for as a part of the output, because the path in front of the file name depends on
    // the scratch directory.
    EXPECT_NE(printed.find("short.wal: 99 bytes are too short for a texture header"),
              std::string::npos)
        << printed;
}

// Needs a file system that tells letter case apart; on another one the second file would replace
// the first and both rows would read CONTENTS_LIQUID3.
TEST_F(TexinfoTest, NamesDifferingInCaseAreDifferentTextures) {
    WriteTextureFile(GameDir(), "Lava", 0, CONTENTS_LIQUID2, 0);
    WriteTextureFile(GameDir(), "lava", 0, CONTENTS_LIQUID3, 0);
    SetGamedirForTest(GameDir());
    int upper = FindTexture(*source_, "Lava");
    int lower = FindTexture(*source_, "lava");
    EXPECT_NE(upper, lower);
    EXPECT_EQ(source_->textures[upper].contents, CONTENTS_LIQUID2);
    EXPECT_EQ(source_->textures[lower].contents, CONTENTS_LIQUID3);
    BrushTexture a = Texture("Lava");
    BrushTexture b = Texture("lava");
    EXPECT_NE(TexinfoFromSideTexture(FloorPlane(), a, vec3_zero, *source_, *map_),
              TexinfoFromSideTexture(FloorPlane(), b, vec3_zero, *source_, *map_));
}

TEST_F(TexinfoTest, AnimationFramesFormACycleOfRecords) {
    WriteTextureFile(GameDir(), "anim/a", 0, 0, 0, "anim/b");
    WriteTextureFile(GameDir(), "anim/b", 0, 0, 0, "anim/c");
    WriteTextureFile(GameDir(), "anim/c", 0, 0, 0, "anim/a");
    SetGamedirForTest(GameDir());

    // One lookup pulls in the whole chain: each row's animname is looked up in turn, and the walk
    // ends when "anim/c" names "anim/a", which already has its row.
    int a_row = FindTexture(*source_, "anim/a");
    ASSERT_EQ(source_->numtextures, 3);  // the frames are read in chain order
    EXPECT_STREQ(source_->textures[a_row].name, "anim/a");
    EXPECT_STREQ(source_->textures[a_row + 1].name, "anim/b");
    EXPECT_STREQ(source_->textures[a_row + 2].name, "anim/c");

    BrushTexture bt = Texture("anim/a", 8, 0, 0, 2, 2);
    int a = TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_);
    ASSERT_EQ(map_->numtexinfo, 3);
    int b = map_->texinfo[a].next_texinfo;
    // Checked before b is used as an index, because a missing successor is -1 and would read in
    // front of the table.
    ASSERT_GE(b, 0);
    int c = map_->texinfo[b].next_texinfo;
    ASSERT_GE(c, 0);
    EXPECT_STREQ(map_->texinfo[b].texture_name, "anim/b");
    EXPECT_STREQ(map_->texinfo[c].texture_name, "anim/c");
    EXPECT_EQ(map_->texinfo[c].next_texinfo, a);
    // Every frame keeps the alignment of the side.
    for (int index : {a, b, c}) {
        EXPECT_EQ(map_->texinfo[index].texture_axes[0][0], 0.5f);
        EXPECT_EQ(map_->texinfo[index].texture_axes[0][3], 8.0f);
    }
    // A side that starts on a later frame finds the chain already made.
    BrushTexture later = Texture("anim/b", 8, 0, 0, 2, 2);
    EXPECT_EQ(TexinfoFromSideTexture(FloorPlane(), later, vec3_zero, *source_, *map_), b);
    EXPECT_EQ(map_->numtexinfo, 3);
}

// The absent file still gives "second" a row with defaults. Its empty animname ends the chain, so
// there are two records and the last one has no successor.
TEST_F(TexinfoTest, AnimationEndsAtAFrameWithoutSuccessor) {
    WriteTextureFile(GameDir(), "first", 0, 0, 0, "second");  // second.wal does not exist
    SetGamedirForTest(GameDir());
    BrushTexture bt = Texture("first");
    int first = TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_);
    int second = map_->texinfo[first].next_texinfo;
    ASSERT_GE(second, 0);
    EXPECT_STREQ(map_->texinfo[second].texture_name, "second");
    EXPECT_EQ(map_->texinfo[second].next_texinfo, -1);
    EXPECT_EQ(map_->numtexinfo, 2);
}

TEST_F(TexinfoTest, UnterminatedAnimationNameIsCutWithAWarning) {
    const std::string frame = "anim/abcdefghijklmnopqrstuvwxyz0123";  // 35 characters
    WriteTextureFile(GameDir(), "start", 0, 0, 0, frame, false);
    SetGamedirForTest(GameDir());
    StdoutCapture capture;
    capture.Start();
    int row = FindTexture(*source_, "start");
    std::string printed = capture.Finish();
    // The 31 characters kept are "anim/" with 5 and the alphabet with 26; the four digits are
    // dropped.
    const std::string cut = frame.substr(0, 31);
    EXPECT_EQ(source_->textures[row].animname, cut);
    // The cut name is what gets looked up as the next frame, hence the second row.
    EXPECT_EQ(source_->numtextures, 2);
    EXPECT_EQ(source_->textures[row + 1].name, cut);
    EXPECT_NE(printed.find("start.wal: animation name is not terminated, cut to \"" + cut + "\""),
              std::string::npos)
        << printed;
}

TEST_F(TexinfoTest, Limits) {
    for (int i = 0; i < MAX_MAP_TEXTURES; ++i) {
        std::string name = "t";  // appended rather than "t" + ...: g++ 12 -O3 warns on that
        name += std::to_string(i);
        FindTexture(*source_, name.c_str());
    }
    EXPECT_EQ(source_->numtextures, MAX_MAP_TEXTURES);
    // A full table still answers for names it holds; only a new name needs a free row. Rows are in
    // order of first lookup, so "t5" is row 5.
    EXPECT_EQ(FindTexture(*source_, "t5"), 5);
    EXPECT_FATAL(FindTexture(*source_, "one_too_many"),
                 "MAX_MAP_TEXTURES: the map needs more than 1024 textures");

    // Also empties the texture table, so that "new" cannot run into the texture limit instead of
    // the texinfo one.
    StartOver();
    // The count is set by hand in place of 8192 lookups. The zeroed records have empty names, so
    // none equals the record for "new".
    map_->numtexinfo = MAX_MAP_TEXINFO;  // a full table of all-zero records
    BrushTexture bt = Texture("new");
    EXPECT_FATAL(TexinfoFromSideTexture(FloorPlane(), bt, vec3_zero, *source_, *map_),
                 "MAX_MAP_TEXINFO: the map needs more than 8192 texture infos");
    // The refused record must not have raised the count.
    EXPECT_EQ(map_->numtexinfo, MAX_MAP_TEXINFO);

    // This name has 33 characters.
    EXPECT_FATAL(FindTexture(*source_, "abcdefghijklmnopqrstuvwxyz0123456"),
                 "Texture name \"abcdefghijklmnopqrstuvwxyz0123456\" is longer than 31 characters");
}

}  // namespace
