// Brushes read ahead on the worker threads: which brushes are read ahead, and that a load that
// takes them makes, prints and refuses exactly what the reading in text order does, at every
// thread count and wherever the stretches of text fall.
#include "mapsource/brush_read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/thread_count.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/source_dump.h"
#include "support/test_support.h"

namespace {

// Checks the brushes read ahead at two levels. The first tests call ReadBrushesAhead on a text in
// memory and ask TakeBrushReadAhead for the brush at a given "{", which shows what is read ahead
// and what is left to the load. The later ones write map files and load them twice over:
// LoadSourceInTextOrder gives the reference, and LoadSourceWith must match it at one thread and at
// several. Tests that call the reader directly set the global thread_count, so the fixture puts it
// back afterwards along with the loading state.
class BrushReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMapLoading(); }
    void TearDown() override {
        ResetMapLoading();
        // The tests that call ReadBrushesAhead assign this global themselves; without this their
        // last value would carry over into the tests that follow.
        thread_count = -1;
    }

    std::string MapPath() const { return scratch_.File("test.map"); }
    std::string GameDir() const { return scratch_.path() + "/game/"; }

    ScratchDir scratch_;
};

// The line of the first place where part stands in text, from 1.
int LineOf(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    int line = 1;
    // The second bound matters when part is missing: at is then npos, and the loop must still end
    // with the text. The expectation above has already failed in that case.
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

// count plain boxes in a row along x from x, so that the text around them spans many stretches.
std::string PlainBoxes(int count, int x) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Boxes 16 units wide, 32 apart, so they do not touch: PlainBoxes(6, 0) ends with the box
        // from x = 160 to 176. The comment line before each one stands outside the braces and does
        // not keep it from being read ahead.
        text += "// brush\n" + BoxBrush({x + 32 * i, 0, 0}, {x + 32 * i + 16, 16, 16}, "plain");
    }
    return text;
}

// Being left out does not mean being wrong. Some of the texts marked -1 are fine for the load,
// such as a quoted texture name or a comment between sides, while others, such as a missing ")",
// make it stop. The reader ahead only takes what is written in the plain form.
TEST_F(BrushReadAheadTest, OnlyPlainlyWrittenBrushesAreReadAhead) {
    const std::string side = "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n";
    struct Case {
        const char* what;
        std::string brush;  // from its "{" through its "}"
        int32_t sides;      // read ahead; -1: not read ahead
    };
    // Zero and -1 differ: "{" and "}" with nothing between them is a brush read ahead with no
    // sides, found by the lookup, while -1 means that the lookup finds nothing.
    const Case cases[] = {
        {"a box", BoxBrush({0, 0, 0}, {16, 16, 16}), 6},
        {"written axes",
         "{\n" + AxialSide(2, 1, 64, "top", "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1") + "}\n", 1},
        {"a triple", "{\n" + AxialSide(2, 1, 64, "top", "0 0 0 1 1 8 16 4") + "}\n", 1},
        {"points on three lines", "{\n( 0 0 0 )\n( 1 0 0 )\n( 0 1 0 ) a 0 0 0 1 1\n}\n", 1},
        {"fractions and exponents", "{\n( 0.5 0 0 ) ( 1e2 0 0 ) ( 0 1 -0.25 ) a 0 0 0 0.5 1\n}\n",
         1},
        {"carriage returns",
         "{\r\n" + std::string("( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\r\n") + "}\r\n", 1},
        {"no sides", "{\n}\n", 0},
        {"a comment between sides", "{\n" + side + "// note\n" + side + "}\n", -1},
        {"a comment after a side", "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1 // note\n}\n", -1},
        {"a comment right after a number", "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1;x\n}\n",
         -1},
        {"a quoted texture name", "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) \"a\" 0 0 0 1 1\n}\n", -1},
        {"a number with a plus", "{\n( +1 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n", -1},
        {"a number beyond the limit", "{\n( 70000 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n", -1},
        {"a scale too small", "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 0.000001 1\n}\n", -1},
        {"a texture name too long",
         "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) " + std::string(32, 't') + " 0 0 0 1 1\n}\n", -1},
        {"mixed formats",
         "{\n" + side + "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n}\n", -1},
        {"a missing )", "{\n( 0 0 0 ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n", -1},
        {"the brace closing on the side's line", "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1 }\n",
         -1},
        {"an include", "{\n" + side + "$include other.map\n}\n", -1},
        // The world's "}" after it closes it as a side would be expected.
        {"the text ends inside", "{\n" + side + "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "{\n\"classname\" \"worldspawn\"\n" + c.brush + "}\n";
        // Brushes are looked up by the address of their "{" in the text, so this pointer must
        // point into the very string that was read.
        const char* open = text.c_str() + text.find(c.brush);
        // The outcome must not depend on whether the brush lies in one stretch or is crossed by
        // the border between two.
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            thread_count = threads;
            BrushesReadAhead ahead;
            const int used = ReadBrushesAhead(text.c_str(), text.size(), ahead);
            // A short text is still cut into stretches, one per thread at most.
            EXPECT_EQ(used, std::min(threads, static_cast<int>(ahead.chunks.size())));
            const SideText* sides = nullptr;
            const BrushText* brush = TakeBrushReadAhead(ahead, open, &sides);
            if (c.sides < 0) {
                EXPECT_EQ(brush, nullptr);
                continue;
            }
            ASSERT_NE(brush, nullptr);
            EXPECT_EQ(brush->side_count, c.sides);
            const size_t close = c.brush.rfind('}');
            // The end is the place just after the closing brace, where reading goes on once the
            // brush has been taken.
            EXPECT_EQ(brush->end, open + close + 1);
            // Line ends from the "{" to the "}". For the box these are the one after "{" and one
            // per side, 7 in all, which is the line of "}" counted from 1, less 1.
            EXPECT_EQ(brush->newline_count, LineOf(c.brush, "}") - 1);
            // Taken once: a second lookup at the same place finds nothing.
            EXPECT_EQ(TakeBrushReadAhead(ahead, open, &sides), nullptr);
        }
    }
}

TEST_F(BrushReadAheadTest, SidesHoldWhatTheTextWrites) {
    // The first side gives shift, rotation and scale, the second writes its axes in brackets.
    const std::string brush =
        "{\n( 1 2 3 ) ( 4 5 6 )\n( 7 8 9.5 ) wall 16 -8 90 0.5 2 1 512 7\n"
        "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) top [ 1 0 0 4 ] [ 0 -1 0 -2 ] 0 1 1\n"
        "}\n";
    const std::string text = "{\n" + brush + "}\n";
    thread_count = 1;
    BrushesReadAhead ahead;
    ReadBrushesAhead(text.c_str(), text.size(), ahead);
    const SideText* sides = nullptr;
    // Two formats in one brush are refused, so the brush is left to the load.
    EXPECT_EQ(TakeBrushReadAhead(ahead, text.c_str() + 2, &sides), nullptr);

    // The same first side, broken over two lines, now with a second side in the same format, so
    // that the brush is read ahead.
    const std::string standard =
        "{\n( 1 2 3 ) ( 4 5 6 )\n( 7 8 9.5 ) wall 16 -8 90 0.5 2 1 512 7\n"
        "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) top 0 0 0 1 1\n}\n";
    const std::string second = "{\n" + standard + "}\n";
    // Starts afresh, since what was read before belongs to the other text.
    ahead = BrushesReadAhead{};
    ReadBrushesAhead(second.c_str(), second.size(), ahead);
    const BrushText* read = TakeBrushReadAhead(ahead, second.c_str() + 2, &sides);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->side_count, 2);
    const SideText& first = sides[0];
    // Lines are counted from the one with the "{". The first side starts on the next line and
    // covers two, so the second side has offset 3, and the four line ends put the "}" at offset 4.
    EXPECT_EQ(first.line_offset, 1);
    // Compared exactly, without a tolerance: whole numbers and 9.5 have an exact binary form.
    const double points[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5}};
    for (int i = 0; i < 3; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(first.points[i][axis], points[i][axis]);
        }
    }
    EXPECT_STREQ(first.texture.name, "wall");
    EXPECT_EQ(first.texture.shift[0], 16.0f);
    EXPECT_EQ(first.texture.shift[1], -8.0f);
    EXPECT_EQ(first.texture.rotate, 90.0f);
    EXPECT_EQ(first.texture.scale[0], 0.5f);
    EXPECT_EQ(first.texture.scale[1], 2.0f);
    EXPECT_EQ(first.texture.explicit_axes, 0);
    // The three numbers after the scale are optional, so a flag tells whether they were written.
    // The second side has none.
    EXPECT_EQ(first.has_triple, 1);
    EXPECT_EQ(first.triple[0], 1);
    EXPECT_EQ(first.triple[1], 512);
    EXPECT_EQ(first.triple[2], 7);
    EXPECT_EQ(sides[1].line_offset, 3);
    EXPECT_EQ(sides[1].has_triple, 0);
    EXPECT_EQ(read->newline_count, 4);
}

// Maps that put the cases the read ahead leaves to the load (or must not take) among plain
// brushes, so that at several threads they fall into different stretches of text.
std::vector<std::pair<std::string, std::string>> UnusualMaps(const std::string& include_path) {
    // A well-formed side, so that the brushes written in the quoted value and in the block comment
    // look real to a reader that starts in the middle of the text.
    const std::string fake = "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) fake 0 0 0 1 1\n";
    // Brush numbers matter to the test that checks the warnings: 6 plain boxes are brushes 0 to 5,
    // the one with a comment between its sides is 6, 4 more boxes are 7 to 10, and the one with
    // the warnings is 11. A brush added before it shifts that number. The box after the quoted
    // brace loses its first two characters, its own "{" and line end, because the quoted one opens
    // it.
    const std::string world =
        "// entity 0 { ( \n{\n\"classname\" \"worldspawn\"\n"
        // A brush written in a value and in a block comment: read ahead, never taken.
        "\"message\" \" {\n" +
        fake + "} \"\n" + PlainBoxes(6, 0) + "/* {\n" + fake + "} */\n; {\n# {\n" + "{\n" +
        AxialSide(0, -1, 0, "c") + "// between sides\n" + AxialSide(0, 1, 16, "c") +
        AxialSide(1, -1, 0, "c") + AxialSide(1, 1, 16, "c") + AxialSide(2, -1, 0, "c") +
        AxialSide(2, 1, 16, "c") + "}\n" + PlainBoxes(4, 256) +
        // Warnings, in their order.
        "{\n" + AxialSide(0, -1, 0, "w") + AxialSide(0, -1, 0, "dup") +
        AxialSide(0, 1, 0, "mirror") + "( 0 0 0 ) ( 1 0 0 ) ( 2 0 0 ) line 0 0 0 1 1\n" +
        AxialSide(1, -1, 0, "tiny", "0 0 0 0.0000001 1") + "}\n" +
        BoxBrush({512, 0, 0}, {528, 16, 16}, "t", "0 0 0 1 1 8 16 4") +
        BoxBrush({544, 0, 0}, {560, 16, 16}, "\"q\"") + PlainBoxes(3, 600) +
        // A brush opened by a quoted brace.
        "\"{\"\n" + BoxBrush({700, 0, 0}, {716, 16, 16}).substr(2) + "{\n}\n" + "}\n";
    const std::string light = "{\n\"classname\" \"light\"\n\"origin\" \"8 8 8\"\n}\n";
    // Contains an origin brush among the plain ones, so its brushes take part in the handling of a
    // moved entity.
    const std::string door = "{\n\"classname\" \"func_door\"\n" + PlainBoxes(3, 0) +
                             BoxBrush({0, 0, 0}, {8, 8, 8}, "origin", "0 0 0 1 1 16777216 0 0") +
                             "}\n";
    const std::string group = "{\n\"classname\" \"func_group\"\n" + PlainBoxes(3, 900) + "}\n";
    const std::string portal =
        "{\n\"classname\" \"func_areaportal\"\n" + BoxBrush({0, 0, 64}, {16, 16, 80}) + "}\n";
    // Here the origin comes from a key in the text and not from an origin brush.
    const std::string moved =
        "{\n\"classname\" \"func_wall\"\n\"origin\" \"32 0 0\"\n" + PlainBoxes(2, 0) + "}\n";
    // The include stands in the middle of the entity, so reading leaves this text for another file
    // and comes back to the plain boxes after it.
    const std::string included = "{\n\"classname\" \"func_wall\"\n$include " + include_path + "\n" +
                                 PlainBoxes(3, 0) + "}\n";
    // The tests below take the first map by its index 0, for its warnings and as the source to
    // edit, so it has to stay first.
    return {
        {"unusual brushes among plain ones", world + light + door + group + light + portal + moved},
        {"an included file", world + included + light},
        {"windows line ends",
         [&] {
             std::string text = world + light + door;
             std::string crlf;
             // Each line end becomes two characters while the number of lines stays the same, so
             // places move but line numbers in messages do not.
             for (char c : text) {
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return crlf;
         }()},
    };
}

TEST_F(BrushReadAheadTest, LoadsAsTheReadingInTextOrderAtEveryThreadCount) {
    const std::string include_path = scratch_.File("inner.map");
    // Written before any map is loaded, as the second map names this path. It ends with a brush of
    // a single side, so the included text is not made of whole boxes alone.
    WriteTextFile(include_path, PlainBoxes(3, 0) + "{\n" + AxialSide(0, -1, 0, "i") + "}\n");
    std::vector<std::pair<std::string, std::string>> maps = UnusualMaps(include_path);
    for (const char* name : {"room", "room220", "door", "furnished", "rotating", "two_rooms"}) {
        maps.emplace_back(name, ExampleMapText(name));
    }
    for (const auto& [what, text] : maps) {
        SCOPED_TRACE(what);
        // Stops at an example that came back empty, as loads of an empty text would agree without
        // showing anything.
        ASSERT_FALSE(text.empty());
        WriteTextFile(MapPath(), text);
        const SourceLoad reference = LoadSourceInTextOrder(MapPath(), GameDir());
        const SourceLoad serial = LoadSourceWith(MapPath(), 1, GameDir());
        // The load at one thread is held against the reading in text order, and the threaded loads
        // below against the one at one thread, so a difference shows which step brought it in.
        EXPECT_EQ(serial.printed, reference.printed);
        EXPECT_EQ(serial.source, reference.source);
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            const SourceLoad threaded = LoadSourceWith(MapPath(), threads, GameDir());
            EXPECT_EQ(threaded.printed, serial.printed);
            EXPECT_EQ(threaded.source, serial.source);
            EXPECT_EQ(threaded.world_mins, serial.world_mins);
            EXPECT_EQ(threaded.world_maxs, serial.world_maxs);
        }
    }
    // The unusual map's warnings are there to be compared, in text order.
    WriteTextFile(MapPath(), maps[0].second);
    // Loaded at 8 threads, where the order of the warnings could most easily come apart.
    const std::string printed = LoadSourceWith(MapPath(), 8, GameDir()).printed;
    const std::string place = "Entity 0, Brush 11, line ";
    const std::string& world = maps[0].second;
    // The expected line numbers are found from the texture names, each used on one side only. The
    // spaces around a name keep it from matching inside another word.
    const auto line = [&](const char* texture) { return std::to_string(LineOf(world, texture)); };
    // One string of four lines, looked for as a whole: the warnings must follow each other in this
    // order with nothing printed between them. The second side repeats the plane x = 0, the third
    // is the same plane facing the other way, the fourth has its three points on one line, and the
    // fifth has the tiny scale.
    const std::string expected = place + line(" dup ") + ": duplicate plane\n" + place +
                                 line(" mirror ") + ": mirrored plane\n" + place + line(" line ") +
                                 ": plane with no normal\n" + place + line(" tiny ") +
                                 ": texture scale 0.0000001 is too small, 1 used\n";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

// Every text has plain boxes before its error, and two of them hold a second error further on.
// With several threads a later stretch may be read before an earlier one, and the message must
// still be that of the first error in the text.
TEST_F(BrushReadAheadTest, TheFirstErrorInTextOrderStopsTheLoad) {
    const std::string head = "{\n\"classname\" \"worldspawn\"\n";
    const std::string bad_number = "{\n( 0 0 0 ) ( 1 zero 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n";
    const std::string no_close = "{\n( 0 0 0 ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n}\n";
    // The line ends after the third point, where the texture name should follow; the name stands
    // on the next line.
    const std::string no_texture = "{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )\na 0 0 0 1 1\n}\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    std::vector<Case> cases;
    {
        // Two boxes come first, so the bad brush is number 2. The 12 boxes between the errors put
        // distance between them, so that they can fall into different stretches.
        const std::string text = head + PlainBoxes(2, 0) + bad_number + PlainBoxes(12, 100) +
                                 no_close + PlainBoxes(2, 800) + "}\n";
        cases.push_back({"a bad number before a missing )", text,
                         "Entity 0, Brush 2, line " + std::to_string(LineOf(text, "zero")) +
                             ": coordinate \"zero\" is not a number"});
    }
    {
        // The same two errors the other way round: now the missing ")" comes first, after 12 boxes
        // numbered 0 to 11, and is reported for brush 12.
        const std::string text =
            head + PlainBoxes(12, 0) + no_close + PlainBoxes(2, 800) + bad_number + "}\n";
        cases.push_back({"a missing ) before a bad number", text,
                         "Entity 0, Brush 12, line " + std::to_string(LineOf(text, "( 0 0 0 (")) +
                             ": parsing brush: \")\" expected, \"(\" found"});
    }
    {
        // Brush numbers start again in each entity: the 3 boxes of the world do not count, and the
        // 8 before the error make it brush 8 of entity 1.
        const std::string text = head + PlainBoxes(3, 0) + "}\n{\n\"classname\" \"func_wall\"\n" +
                                 PlainBoxes(8, 0) + no_texture + PlainBoxes(3, 0) + "}\n";
        cases.push_back({"a line cut short in a later entity", text,
                         "Entity 1, Brush 8: Line " +
                             std::to_string(LineOf(text, "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )\n")) +
                             " is incomplete: a texture name expected"});
    }
    {
        // Neither the brush nor the entity is closed. The message gives the line where the brush
        // opens, not the last line of the text.
        const std::string text = head + PlainBoxes(12, 0) + "{\n" + AxialSide(0, -1, 0);
        cases.push_back({"the text ends inside the last brush", text,
                         "Entity 0, Brush 12, line " +
                             std::to_string(LineOf(text, "{\n" + AxialSide(0, -1, 0))) +
                             ": ParseEntity: EOF without closing brace"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTextFile(MapPath(), c.text);
        // The reading in text order has to stop with the same message, which ties the expected
        // text to the reference and not just to the threaded loads.
        EXPECT_FATAL(LoadSourceInTextOrder(MapPath(), GameDir()), c.message);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            EXPECT_FATAL(LoadSourceWith(MapPath(), threads, GameDir()), c.message);
        }
    }
}

}  // namespace

namespace {

// The outcome of a load that a comparison needs: what it made and printed, or its fatal error.
std::string LoadOutcome(const std::function<SourceLoad()>& load) {
    std::string message;
    SourceLoad result;
    message = FATAL_MESSAGE_OF(result = load());
    if (!message.empty()) {
        return "fatal: " + message;
    }
    return result.printed + result.source;
}

// Bytes that the tokenizer and the read ahead treat specially, for the edits below.
constexpr char EDIT_BYTES[] = "{}()[]\"/;#*$\n\r\t 0123456789.-+eE";

TEST_F(BrushReadAheadTest, EditedSourcesLoadAsTheReadingInTextOrder) {
    // Small random edits of a source with every construct, at fixed seeds: each edited source
    // must load (or be refused) by LoadMapFile exactly as the reading in text order does.
    const std::string base = UnusualMaps(scratch_.File("none.map"))[0].second;
    // std::mt19937 gives the same numbers for the same seed on every platform, so each run edits
    // the same places.
    std::mt19937 random(17);
    constexpr int EDITED_SOURCES = 150;
    for (int n = 0; n < EDITED_SOURCES; ++n) {
        std::string text = base;
        // Between 1 and 4 edits. Each works on the result of the one before, so the place is drawn
        // again from the current size.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % text.size();
            // Less 1 leaves out the zero byte that ends the array, which would otherwise be drawn
            // as an edit byte.
            const char byte = EDIT_BYTES[random() % (sizeof EDIT_BYTES - 1)];
            // Inserts a byte, removes one or overwrites one, which can open or close a brush, a
            // quote or a comment far from where it was.
            switch (random() % 3) {
                case 0:
                    text.insert(at, 1, byte);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text[at] = byte;
                    break;
            }
        }
        // Puts the whole edited text into a failure message, so that the source can be tried again
        // without repeating the draws before it.
        SCOPED_TRACE(text);
        WriteTextFile(MapPath(), text);
        const std::string reference =
            LoadOutcome([&] { return LoadSourceInTextOrder(MapPath(), GameDir()); });
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            const std::string loaded =
                LoadOutcome([&] { return LoadSourceWith(MapPath(), threads, GameDir()); });
            ASSERT_EQ(loaded, reference);
        }
    }
}

}  // namespace
