// The zonebsp command: option handling, where texture files come from, loading, and the map of
// expanded brushes.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// A plain, case-sensitive substring search. An empty part is found in any text.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// These tests call the parser inside the test process, where it writes to global settings.
// ResetCompileSettings has to restore verbose_output and thread_count too, because the cases below
// expect 0 and -1 when an option is absent.
class ZonebspArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCompileSettings(); }
    void TearDown() override { ResetCompileSettings(); }
};

TEST_F(ZonebspArgumentsTest, OptionsSetTheirSettings) {
    // The columns are the values expected after parsing, including those of options that were not
    // given. A thread count of -1 means that none was asked for.
    struct Case {
        std::vector<std::string> arguments;
        int verbose;
        int threads;
        int skip_detail;
        int skip_liquid;
        int all_structural;
        int expand;
        std::string game_dir;
    };
    // Each option is tried alone, so a setting changed by mistake shows up in the other columns.
    // The last row mixes several options and repeats -v, which stays at 1 and does not count up.
    const Case cases[] = {
        {{"m"}, 0, -1, 0, 0, 0, 0, ""},
        {{"-v", "m"}, 1, -1, 0, 0, 0, 0, ""},
        {{"-threads", "4", "m"}, 0, 4, 0, 0, 0, 0, ""},
        {{"-threads", "32", "m"}, 0, 32, 0, 0, 0, 0, ""},
        {{"-threads", "64", "m"}, 0, 64, 0, 0, 0, 0, ""},
        {{"-nodetail", "m"}, 0, -1, 1, 0, 0, 0, ""},
        {{"-nowater", "m"}, 0, -1, 0, 1, 0, 0, ""},
        {{"-allstructural", "m"}, 0, -1, 0, 0, 1, 0, ""},
        {{"-expand", "m"}, 0, -1, 0, 0, 0, 1, ""},
        {{"-gamedir", "/games/base1", "m"}, 0, -1, 0, 0, 0, 0, "/games/base1"},
        {{"-v", "-v", "-nowater", "-nodetail", "-threads", "2", "m"}, 1, 2, 1, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Settings keep their values between calls, so without this reset a -nodetail from one row
        // would still be on in the rows after it.
        ResetCompileSettings();
        ZonebspOptions options;
        StdoutCapture capture;
        capture.Start();
        bool accepted = ParseZonebspArguments(c.arguments, options);
        // Accepted arguments print nothing. The capture is finished before the ASSERT below, which
        // may leave the test.
        EXPECT_EQ(capture.Finish(), "");
        ASSERT_TRUE(accepted);
        EXPECT_EQ(options.map_name, "m");
        EXPECT_EQ(verbose_output, c.verbose);
        EXPECT_EQ(thread_count, c.threads);
        EXPECT_EQ(compile_settings.skip_detail_brushes, c.skip_detail);
        EXPECT_EQ(compile_settings.skip_liquid_brushes, c.skip_liquid);
        EXPECT_EQ(compile_settings.all_structural, c.all_structural);
        EXPECT_EQ(options.expand, c.expand);
        EXPECT_EQ(options.game_dir, c.game_dir);
    }
}

TEST_F(ZonebspArgumentsTest, BadArgumentsPrintWhatIsWrongAndTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string complaint;
    };
    // Options come before the map name: in "m -v" the -v counts as a second map file. The limits
    // are tested at their edges: a subdivision size of exactly 16 is refused, and so is a prefix
    // of 32 characters where 31 are allowed. A "nan" compares false with everything, so the volume
    // check must accept what is 0 or more instead of refusing what is below 0.
    const Case cases[] = {
        {{}, "No map file given"},
        {{"-v"}, "No map file given"},
        {{"-fast", "m"}, "Unknown option \"-fast\""},
        {{"-V", "m"}, "Unknown option \"-V\""},  // options are case-sensitive
        {{"-", "m"}, "Unknown option \"-\""},
        {{"-threads"}, "-threads needs a value N"},
        {{"-gamedir"}, "-gamedir needs a value DIR"},
        {{"-threads", "0", "m"}, "-threads needs a count of 1 or more, not \"0\""},
        {{"-threads", "-4", "m"}, "-threads needs a count of 1 or more, not \"-4\""},
        {{"-threads", "4x", "m"}, "-threads needs a count of 1 or more, not \"4x\""},
        {{"a", "b"}, "Only one map file may be given; \"b\" follows \"a\""},
        {{"m", "-v"}, "Only one map file may be given; \"-v\" follows \"m\""},
        {{"-subdiv", "16", "m"}, "-subdiv needs a size above 16 texture units, not \"16\""},
        {{"-subdiv", "big", "m"}, "-subdiv needs a size above 16 texture units, not \"big\""},
        {{"-micro", "-1", "m"}, "-micro needs a volume of 0 or more, not \"-1\""},
        {{"-micro", "nan", "m"}, "-micro needs a volume of 0 or more, not \"nan\""},
        {{"-glprefix", std::string(32, 'p'), "m"}, "-glprefix takes at most 31 characters, not 32"},
        {{"-blocks", "0", "0", "1"}, "-blocks needs the values XL YL XH YH"},
        {{"-blocks", "0", "x", "1", "1", "m"}, "-blocks needs four whole block numbers, not \"x\""},
        {{"-blocks", "1", "0", "0", "0", "m"},
         "-blocks needs the lowest block first: 1 0 is above 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ZonebspOptions options;
        StdoutCapture capture;
        capture.Start();
        bool accepted = ParseZonebspArguments(c.arguments, options);
        std::string printed = capture.Finish();
        EXPECT_FALSE(accepted);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the complaint must be the first thing printed, with the usage line directly
        // after it.
        EXPECT_TRUE(printed.rfind(c.complaint + "\n" + ZONEBSP_USAGE + "\n", 0) == 0) << printed;
        EXPECT_TRUE(Contains(printed, "  -nodetail")) << printed;
    }
}

TEST_F(ZonebspArgumentsTest, ThreadCountsAboveTheMostSupportedAreLoweredSayingSo) {
    // Editors pass their processor count, which big workstations have more of.
    for (const char* count : {"65", "128", "1000000"}) {
        SCOPED_TRACE(count);
        ResetCompileSettings();
        ZonebspOptions options;
        StdoutCapture capture;
        capture.Start();
        // A count that is too high is still accepted, unlike 0 or 4x: the parser prints one notice
        // and goes on with the limit. 65 is the first count above it, as 64 passes silently in the
        // option test.
        bool accepted = ParseZonebspArguments({"-threads", count, "m"}, options);
        EXPECT_EQ(capture.Finish(),
                  std::string("-threads ") + count + ": using 64 threads, the most supported\n");
        EXPECT_TRUE(accepted);
        EXPECT_EQ(thread_count, MAX_THREADS);
    }
}

TEST_F(ZonebspArgumentsTest, EverySettingHasAnOption) {
    // Each row points straight at a global variable, so the value is read through the pointer
    // after parsing and needs no column per setting.
    struct Case {
        std::vector<std::string> arguments;
        const int32_t* setting;  // null: checked below
        int32_t value;
    };
    const CompileSettings& s = compile_settings;
    // An option that changes more than one variable has a row for each: -verboseall also turns on
    // verbose_output, and -blocks fills four settings in the order XL, YL, XH, YH. The negative
    // numbers there must be taken as values and not as options.
    const Case cases[] = {
        {{"-nocsg"}, &s.no_csg, 1},
        {{"-noweld"}, &s.no_vertex_weld, 1},
        {{"-notjunc"}, &s.no_tjunction_repair, 1},
        {{"-noshare"}, &s.no_edge_sharing, 1},
        {{"-nomerge"}, &s.no_face_merge, 1},
        {{"-nosubdiv"}, &s.no_subdivide, 1},
        {{"-noprune"}, &s.no_prune, 1},
        {{"-onepass"}, &s.one_world_pass, 1},
        {{"-leaktest"}, &s.leak_test, 1},
        {{"-glview"}, &s.write_gl_view, 1},
        {{"-draw"}, &s.draw_server_enabled, 1},
        {{"-nodetail"}, &s.skip_detail_brushes, 1},
        {{"-nowater"}, &s.skip_liquid_brushes, 1},
        {{"-allstructural"}, &s.all_structural, 1},
        {{"-verboseall"}, &s.verbose_all_models, 1},
        {{"-verboseall"}, &verbose_output, 1},
        {{"-v"}, &verbose_output, 1},
        {{"-threads", "5"}, &thread_count, 5},
        {{"-blocks", "-2", "-1", "1", "3"}, &s.block_x_low, -2},
        {{"-blocks", "-2", "-1", "1", "3"}, &s.block_y_low, -1},
        {{"-blocks", "-2", "-1", "1", "3"}, &s.block_x_high, 1},
        {{"-blocks", "-2", "-1", "1", "3"}, &s.block_y_high, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Starting from the defaults makes sure that the row's own option sets the value, not the
        // row before it.
        ResetCompileSettings();
        std::vector<std::string> arguments = c.arguments;
        // The table leaves the map name out; without one the parser would refuse the arguments.
        arguments.push_back("m");
        ZonebspOptions options;
        ASSERT_TRUE(ParseZonebspArguments(arguments, options));
        EXPECT_EQ(*c.setting, c.value);
        EXPECT_EQ(options.map_name, "m");
    }

    ResetCompileSettings();
    ZonebspOptions options;
    // These settings are floats and text, which the integer pointers of the table cannot reach.
    // 512 and 0.25 are exact in binary, so plain equality is enough.
    ASSERT_TRUE(ParseZonebspArguments(
        {"-subdiv", "512", "-micro", "0.25", "-glprefix", "/tmp/views/", "m"}, options));
    EXPECT_EQ(compile_settings.subdivide_size, 512.0f);
    EXPECT_EQ(compile_settings.micro_volume, 0.25f);
    EXPECT_STREQ(compile_settings.gl_view_prefix, "/tmp/views/");
}

TEST_F(ZonebspArgumentsTest, UsageListsEveryOption) {
    StdoutCapture capture;
    capture.Start();
    PrintZonebspUsage();
    std::string usage = capture.Finish();
    // The two spaces put in front of each name keep -subdiv from being found inside -nosubdiv, and
    // the space after -v keeps it from matching -verboseall. The list is written out by hand, so a
    // new option has to be added here as well.
    for (const char* option : {"-threads N",
                               "-v ",
                               "-verboseall",
                               "-nocsg",
                               "-noweld",
                               "-notjunc",
                               "-noshare",
                               "-nomerge",
                               "-nosubdiv",
                               "-subdiv N",
                               "-micro V",
                               "-noprune",
                               "-onepass",
                               "-leaktest",
                               "-glview",
                               "-glprefix P",
                               "-draw",
                               "-nodetail",
                               "-nowater",
                               "-allstructural",
                               "-blocks XL YL XH YH",
                               "-gamedir DIR",
                               "-expand"}) {
        EXPECT_TRUE(Contains(usage, std::string("  ") + option)) << option << "\n" << usage;
    }
}

// Runs of the built command in a scratch folder.
class ZonebspCommandTest : public ::testing::Test {
protected:
    // The scratch folder is the command's working directory, so tests can pass short relative
    // names such as "small" and find output files there.
    ToolRun Run(const std::vector<std::string>& arguments) {
        return RunTool("zonebsp", arguments, scratch_.path());
    }
    // Creates the folders on the way first, so a test can lay out a whole game tree by naming its
    // files. Folders that already exist are no error.
    void Write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(scratch_.File(relative)).parent_path());
        WriteTextFile(scratch_.File(relative), text);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    ScratchDir scratch_;
};

TEST_F(ZonebspCommandTest, UsageErrorsEndWithStatusOne) {
    // The first element spells out its type because the compiler cannot deduce one from bare
    // braces; the other lists are then converted to it. It stands for a call without arguments.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-fast", "m"}, {"-threads", "x", "m"}, {"a", "b"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(Contains(run.output, std::string(ZONEBSP_USAGE) + "\n")) << run.output;
    }
}

TEST_F(ZonebspCommandTest, MissingOrUnreadableMapFile) {
    // A folder with the name of a map file gives the second kind of failure: the path exists but
    // cannot be read as a file.
    std::filesystem::create_directory(scratch_.File("folder.map"));
    struct Case {
        std::string argument;
        std::string message;
    };
    // The extension is added only when it is absent, so "missing" and "missing.map" lead to the
    // same path in the message. The relative argument is reported as a full path inside the
    // scratch folder.
    const Case cases[] = {
        {"missing",
         "Error opening " + scratch_.File("missing.map") + ": No such file or directory"},
        {"missing.map",
         "Error opening " + scratch_.File("missing.map") + ": No such file or directory"},
        {"folder", "Error opening " + scratch_.File("folder.map") + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ToolRun run = Run({c.argument});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(Contains(run.output, "************ ERROR ************\n" + c.message + "\n"))
            << run.output;
    }
}

TEST_F(ZonebspCommandTest, LoadsTheMapAndPrintsTheReport) {
    // One brush belongs to the world and one to a func_wall entity, which gives two brushes and
    // two entities. The reported size covers the world alone: it ends at 64 although the wall
    // reaches x = 192.
    Write("small.map",
          WorldText(BoxBrush({0, 0, 0}, {64, 64, 64})) +
              EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({128, 0, 0}, {192, 64, 64})));
    ToolRun run = Run({"-v", "-threads", "3", "small"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    for (const char* line :
         {"---- zonebsp ----\n", "3 threads\n", "--- LoadMapFile ---\n",
          "No game directory: texture files are not read, so liquids and other special surfaces "
          "that texture files give are lost (name the game folder with -gamedir DIR)\n",
          "    2 brushes\n", "    2 entities\n",
          "size:     0,    0,    0 to    64,   64,   64\n"}) {
        EXPECT_TRUE(Contains(run.output, line)) << line << run.output;
    }
    // The check above would also pass if the notice were repeated, so here its lines are counted.
    EXPECT_EQ(
        CountLines(
            run.output,
            "No game directory: texture files are not read, so liquids and other special surfaces "
            "that texture files give are lost (name the game folder with -gamedir DIR)"),
        1);

    // Without -v the same map loads with status 0 but the counts are not printed. The name is
    // given with its extension this time.
    ToolRun quiet = Run({"small.map"});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_FALSE(Contains(quiet.output, "brushes")) << quiet.output;
}

TEST_F(ZonebspCommandTest, TextureFilesComeFromTheGameDirectory) {
    // A liquid texture: with -nowater its brush is left out, which the report shows.
    const std::string map = WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}, "stone") +
                                      BoxBrush({0, 0, 64}, {64, 64, 96}, "e1/water"));
    // The same map is placed in three folders, and only the texture files around it differ. Any
    // difference in the brush count therefore comes from the game directory that was chosen.
    Write("tessera/base1/maps/pool.map", map);
    WriteTextureFile(scratch_.File("tessera/base1/"), "e1/water", 0, CONTENTS_LIQUID2, 0);
    Write("elsewhere/pool.map", map);
    WriteTextureFile(scratch_.File("textures_here/"), "e1/water", 0, CONTENTS_LIQUID2, 0);
    Write("tessera/base2/maps/pool.map", map);  // a game folder without texture files

    struct Case {
        std::vector<std::string> arguments;
        std::string gamedir;  // empty: none
        const char* brushes;
    };
    // One brush means that the texture file was found and -nowater dropped the liquid. A map under
    // tessera/base1/maps gets tessera/base1/ as its game directory without being told, while
    // -gamedir wins over the map's own folder and gains a closing slash if it has none. In base2
    // the folder is found but holds no texture file, so the water brush is not known as a liquid
    // and both brushes stay.
    const Case cases[] = {
        {{"-v", "-nowater", "tessera/base1/maps/pool"},
         scratch_.File("tessera/base1/"),
         "    1 brushes\n"},
        {{"-v", "tessera/base1/maps/pool"}, scratch_.File("tessera/base1/"), "    2 brushes\n"},
        {{"-v", "-nowater", "-gamedir", "textures_here", "elsewhere/pool"},
         scratch_.File("textures_here/"),
         "    1 brushes\n"},
        {{"-v", "-nowater", "-gamedir", "textures_here/", "tessera/base2/maps/pool"},
         scratch_.File("textures_here/"),
         "    1 brushes\n"},
        {{"-v", "-nowater", "tessera/base2/maps/pool"},
         scratch_.File("tessera/base2/"),
         "    2 brushes\n"},
        {{"-v", "-nowater", "elsewhere/pool"}, "", "    2 brushes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, c.brushes)) << run.output;
        // The output names either the directory in use or its absence, and the two must not appear
        // together.
        if (c.gamedir.empty()) {
            EXPECT_TRUE(Contains(run.output,
                                 "No game directory: texture files are not read, so liquids and "
                                 "other special surfaces that texture files give are lost (name "
                                 "the game folder with -gamedir DIR)\n"))
                << run.output;
        } else {
            EXPECT_TRUE(Contains(run.output, "gamedir: " + c.gamedir + "\n")) << run.output;
            EXPECT_FALSE(Contains(run.output, "No game directory")) << run.output;
        }
    }
}

TEST_F(ZonebspCommandTest, DetailOptions) {
    Write("detail.map",
          WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}) +
                    BoxBrush({0, 0, 64}, {8, 8, 72}, "trim", "0 0 0 1 1 134217729 0 0")));
    struct Case {
        std::vector<std::string> arguments;
        const char* brushes;
    };
    // -nodetail drops the small trim brush and keeps the plain box. With -allstructural added the
    // trim brush stays, so that option takes precedence and -nodetail finds nothing to leave out.
    const Case cases[] = {
        {{"-v", "detail"}, "    2 brushes\n"},
        {{"-v", "-nodetail", "detail"}, "    1 brushes\n"},
        {{"-v", "-nodetail", "-allstructural", "detail"}, "    2 brushes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, c.brushes)) << run.output;
    }
}

TEST_F(ZonebspCommandTest, ExpandWritesTheGrownBrushesAndStops) {
    // A box with an axial top at z = 64, a brush with the sloped side (0.6, 0.8, 0) at distance 0,
    // and a clip brush, whose sides have no texinfo.
    const std::string slope = "{\n" + AxialSide(0, -1, -64, "rock") +
                              AxialSide(1, -1, -64, "rock") +
                              SideLine({-64, 48, 0}, {0, 0, 0}, {0, 0, 64}, "slope") +
                              AxialSide(2, -1, 0, "rock") + AxialSide(2, 1, 64, "rock") + "}\n";
    Write("grow.map",
          WorldText(BoxBrush({0, 0, 0}, {64, 64, 64}) + slope +
                    BoxBrush({256, 0, 0}, {320, 64, 64}, "clip", "0 0 0 1 1 65536 0 0")));
    ToolRun run = Run({"-expand", "grow"});
    // Status 1 is the expected end here: after writing the expanded map the command stops through
    // its fatal error path, so a script does not go on as if a compiled map existed.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Contains(run.output, "writing expanded.map\n")) << run.output;
    EXPECT_TRUE(Contains(
        run.output, "************ ERROR ************\ncan't proceed after expanding brushes\n"))
        << run.output;

    const std::string expanded = ReadTextFile(scratch_.File("expanded.map"));
    EXPECT_EQ(expanded.rfind("{\n\"classname\" \"worldspawn\"\n{\n", 0), 0u) << expanded;
    // The last four characters close the last brush and then the world entity, which shows that
    // the file was written to its end.
    EXPECT_EQ(expanded.substr(expanded.size() - 4), "}\n}\n");
    // The top z = 64 moves to z = 80; the slope moves by 16 × (0.6 + 0.8) = 22.4.
    EXPECT_EQ(CountLines(expanded,
                         "( 8192 8192 80 ) ( 8192 -8192 80 ) ( -8192 -8192 80 ) stone 0 0 0 1 1"),
              1)
        << expanded;
    // The written points are rounded to whole units, so they lie close to the moved plane but not
    // exactly on it: 0.6 × 6567 - 0.8 × 4897 = 22.6, and -0.6 × 6540 + 0.8 × 4933 = 22.4.
    EXPECT_EQ(
        CountLines(expanded,
                   "( 6567 -4897 8192 ) ( -6540 4933 8192 ) ( -6540 4933 -8192 ) slope 0 0 0 1 1"),
        1)
        << expanded;
    // 6 + 7 + 6 sides (the slope brush has two box bevels), the clip brush's without a texture.
    EXPECT_EQ(CountLines(expanded, "{"), 4);
    // One pair of braces belongs to the world entity and one to each of the three brushes.
    EXPECT_EQ(CountLines(expanded, "}"), 4);
    int clip_sides = 0;
    int sides = 0;
    std::istringstream lines(expanded);
    for (std::string line; std::getline(lines, line);) {
        // Lines that start with an opening parenthesis are brush sides; braces and the classname
        // line are passed over.
        if (line.rfind("( ", 0) == 0) {
            ++sides;
            const std::string suffix = ") no_texinfo 0 0 0 1 1";
            // The length is tested first because the sizes are unsigned: on a shorter line the
            // subtraction would wrap to a huge position and compare would throw. The result of the
            // whole condition is added as 0 or 1.
            clip_sides += line.size() > suffix.size() &&
                          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        }
    }
    // The slope brush is written with five sides and gains two bevels, for the +x and +y
    // directions in which it has no axial side. That makes 7, and 6 + 7 + 6 = 19.
    EXPECT_EQ(sides, 19);
    EXPECT_EQ(clip_sides, 6);

    // Loaded back, the box is the original grown by 16 on every side: the written points keep
    // each side's facing.
    ResetMapLoading();
    StdoutCapture capture;
    capture.Start();
    // The capture around this call keeps the loader's report out of the test output; the text
    // itself is not checked.
    LoadMapFile(scratch_.File("expanded.map").c_str(), map_source, compiled_map,
                MapLoadOptionsFrom(compile_settings));
    capture.Finish();
    // An ASSERT, because the checks below index brushes up to number 2.
    ASSERT_EQ(map_source.nummapbrushes, 3);
    EXPECT_EQ(map_source.mapbrushes[0].mins, (Vec3{-16, -16, -16}));
    EXPECT_EQ(map_source.mapbrushes[0].maxs, (Vec3{80, 80, 80}));
    // The clip brush began at x = 256 and now begins at 240, so it has grown like the others
    // although its sides name no texture.
    EXPECT_EQ(map_source.mapbrushes[2].mins, (Vec3{240, -16, -16}));
    // map_source and compiled_map are shared by the whole test process, so the loaded map is
    // cleared for the tests that follow.
    ResetMapLoading();
}

// A map without world brushes is refused before any output, the expanded map too.
TEST_F(ZonebspCommandTest, ExpandWithoutBrushes) {
    // The file does have a world entity, just without a brush in it, so it can be opened and the
    // refusal comes from the missing brushes.
    Write("empty.map", WorldText(""));
    ToolRun run = Run({"-expand", "empty"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("Nothing to compile: the world entity has no brushes"),
              std::string::npos)
        << run.output;
    // The scratch folder starts out without this file, so its absence shows that the command
    // stopped before writing it.
    EXPECT_FALSE(FileExists(scratch_.File("expanded.map")));
}

}  // namespace
