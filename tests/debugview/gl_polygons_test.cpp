// GL view file blocks with their shade sequence, and the recorded drawing of polygons.
#include "debugview/gl_polygons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "debugview/gl_calls.h"
#include "geometry/winding.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

// What WriteGlWinding writes for the windings, one after another, into one file.
std::string WrittenText(const std::vector<const Winding*>& windings) {
    // The temporary file is open for both writing and reading and disappears when closed. The
    // rewind below is needed between the two, as C requires a repositioning before a stream
    // switches from output to input.
    std::FILE* file = std::tmpfile();
    if (!file)
        throw std::runtime_error("tmpfile failed");
    for (const Winding* w : windings)
        WriteGlWinding(w, file);
    std::string text;
    std::rewind(file);
    // The character is kept as an int so that EOF stays distinct from every byte value.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// The shade column of a one-point polygon block, as printed.
std::string ShadeOf(const std::string& block) {
    // Skips the count line. Three coordinates of six characters, each followed by a space, put the
    // first shade at column 21. This holds only while the coordinates fit six characters; 128.000
    // would shift the column.
    size_t line = block.find('\n') + 1;
    return block.substr(line + 21, 6);
}

class GlPolygonsTest : public ::testing::Test {
protected:
    // The shade counter lives on between blocks and files, so without this reset the expected
    // shades would depend on which tests ran before.
    void SetUp() override {
        ResetGlPolygons();
        ResetCompileSettings();
        zgl::ClearRecordedCalls();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(GlPolygonsTest, BlockFormatCharacterForCharacter) {
    // The third point shows that the column width is a minimum and that values are rounded to
    // three decimals: 1234.5678 becomes 1234.568, 0.0004 becomes 0.000 and -0.0006 becomes -0.001.
    WindingHolder w(MakeWinding({{0, 0, 0}, {128, -64.5f, 8}, {1234.5678f, 0.0004f, -0.0006f}}));
    EXPECT_EQ(WrittenText({w.w}),
              "3\n"
              " 0.000  0.000  0.000  0.612  0.612  0.612\n"
              "128.000 -64.500  8.000  0.612  0.612  0.612\n"
              "1234.568  0.000 -0.001  0.612  0.612  0.612\n"
              "\n");
    // The counter is advanced before the block is written: a reset leaves 128, the first block
    // makes it 156, and 156 / 255 prints as 0.612.
    EXPECT_EQ(gl_shade_level, 156);
}

TEST_F(GlPolygonsTest, ShadesAdvanceBy28AndWrapAt256) {
    WindingHolder w(MakeWinding({{1, 2, 3}}));
    // The levels are 156, 184, 212 and 240, then 268, whose low byte 12 prints as 12 / 255 =
    // 0.047, and so on up to 124.
    const char* expected[] = {"0.612", "0.722", "0.831", "0.941", "0.047",
                              "0.157", "0.267", "0.376", "0.486"};
    for (const char* shade : expected) {
        SCOPED_TRACE(shade);
        EXPECT_EQ(ShadeOf(WrittenText({w.w})), std::string(" ") + shade);
    }
}

TEST_F(GlPolygonsTest, ShadeCarriesOverFromOneFileToTheNext) {
    WindingHolder w(MakeWinding({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    std::string first = WrittenText({w.w, w.w});
    std::string second = WrittenText({w.w});
    // A shade followed by an empty line can only be the end of a block, so this finds the second
    // polygon of the first file.
    EXPECT_NE(first.find(" 0.722\n\n"), std::string::npos);
    EXPECT_NE(second.find(" 0.831\n"), std::string::npos);
    EXPECT_EQ(second.find("0.612"), std::string::npos);
}

TEST_F(GlPolygonsTest, EmptyWindingStillUsesAShade) {
    WindingHolder empty(MakeWinding(std::vector<Vec3>{}));
    WindingHolder point(MakeWinding({{0, 0, 0}}));
    // The block is just the count and the closing empty line, yet the counter moves on, so the
    // next polygon gets 0.722 instead of 0.612.
    EXPECT_EQ(WrittenText({empty.w}), "0\n\n");
    EXPECT_EQ(ShadeOf(WrittenText({point.w})), " 0.722");
}

TEST_F(GlPolygonsTest, ShadeCounterWrapsInsteadOfOverflowing) {
    gl_shade_level = INT32_MAX - 10;
    WindingHolder w(MakeWinding({{0, 0, 0}}));
    std::string text = WrittenText({w.w});
    // INT32_MAX - 10 + 28 wraps to INT32_MIN + 17, whose low byte is 17.
    EXPECT_EQ(gl_shade_level, INT32_MIN + 17);
    // 17 / 255 prints as 0.067. The low byte must be taken by masking or an unsigned conversion,
    // since the remainder of this negative counter by 256 would be -239.
    EXPECT_EQ(ShadeOf(text), " 0.067");
}

using zgl::Op;
using zgl::Primitive;

// The four values are compared with the first four recorded arguments; those an operation does not
// use are expected to be 0.
struct ExpectedCall {
    Op op;
    float a, b, c, d;
};

void ExpectCalls(const std::vector<ExpectedCall>& expected) {
    const std::vector<zgl::Call>& calls = zgl::RecordedCalls();
    // A failed ASSERT leaves only this helper, not the test that called it. A test that indexes
    // the calls afterwards has to check their number again.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].op, expected[i].op);
        EXPECT_EQ(calls[i].args[0], expected[i].a);
        EXPECT_EQ(calls[i].args[1], expected[i].b);
        EXPECT_EQ(calls[i].args[2], expected[i].c);
        EXPECT_EQ(calls[i].args[3], expected[i].d);
    }
}

TEST_F(GlPolygonsTest, DrawingDoesNothingUnlessSwitchedOn) {
    WindingHolder w(MakeWinding({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    GlColourRed();
    GlColourGrey();
    GlColourBlack();
    GlDrawWinding(w.w);
    GlDrawAuxWinding(w.w);
    EXPECT_TRUE(zgl::RecordedCalls().empty());
}

TEST_F(GlPolygonsTest, ColourOperations) {
    // Drawing through GL is switched by the same setting as the draw server; there is no separate
    // one.
    compile_settings.draw_server_enabled = 1;
    GlColourRed();
    GlColourGrey();
    GlColourBlack();
    ExpectCalls({{Op::kColor3f, 1, 0, 0, 0},
                 {Op::kColor3f, 0.5f, 0.5f, 0.5f, 0},
                 {Op::kColor3f, 0, 0, 0, 0}});
}

TEST_F(GlPolygonsTest, PolygonIsOutlinedThenFilledThenFlushed) {
    compile_settings.draw_server_enabled = 1;
    WindingHolder w(MakeWinding({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    // Both functions make the same calls and differ only in the fill colour, green for
    // GlDrawWinding and red for GlDrawAuxWinding.
    struct Case {
        void (*draw)(const Winding*);
        float fill_red, fill_green;
    };
    const Case cases[] = {{GlDrawWinding, 0, 1}, {GlDrawAuxWinding, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill_red);
        // Without this the second case would find its calls behind the 13 of the first.
        zgl::ClearRecordedCalls();
        c.draw(w.w);
        ExpectCalls({{Op::kColor4f, 0, 0, 0, 0.5f},
                     {Op::kBegin, 0, 0, 0, 0},
                     {Op::kVertex3f, 1, 2, 3, 0},
                     {Op::kVertex3f, 4, 5, 6, 0},
                     {Op::kVertex3f, 7, 8, 9, 0},
                     {Op::kEnd, 0, 0, 0, 0},
                     {Op::kColor4f, c.fill_red, c.fill_green, 0, 0.3f},
                     {Op::kBegin, 0, 0, 0, 0},
                     {Op::kVertex3f, 1, 2, 3, 0},
                     {Op::kVertex3f, 4, 5, 6, 0},
                     {Op::kVertex3f, 7, 8, 9, 0},
                     {Op::kEnd, 0, 0, 0, 0},
                     {Op::kFlush, 0, 0, 0, 0}});
        const std::vector<zgl::Call>& calls = zgl::RecordedCalls();
        ASSERT_EQ(calls.size(), 13u);
        // ExpectCalls does not look at the primitive, so the two kBegin calls, at 1 and 7, are
        // checked here: the outline is a line loop and the fill a polygon.
        EXPECT_EQ(calls[1].primitive, Primitive::kLineLoop);
        EXPECT_EQ(calls[7].primitive, Primitive::kPolygon);
    }
}

}  // namespace
