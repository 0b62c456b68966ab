// zoneinfo -obj, -svg and -html end to end: every example compiled by the real zonebsp, its views
// read back and compared with the compiled map's tables; the options' errors; broken inputs that
// stop the run with status 1 and leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"
#include "support/view_fixtures.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Base names without extension; the test derives the names of the map, the compiled file and the
// views from them.
const char* const kExamples[] = {"room", "leak", "two_rooms", "furnished", "door", "rotating"};

// Both tools are run with the scratch folder as their last RunTool argument, and the tests pass
// bare file names such as "map.obj" that belong to it.
class ZoneinfoViewsTest : public CompiledMapViewTest {
protected:
    // copy_file without options fails with an exception if the target exists, so an example can be
    // copied only once into a fixture's folder.
    void CopyExample(const std::string& name) {
        std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map",
                                   dir.File(name + ".map"));
    }
    ToolRun Zoneinfo(const std::vector<std::string>& arguments) {
        return RunTool("zoneinfo", arguments, dir.path());
    }
    // The names in the folder, for checking that nothing was left behind.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no particular order; sorting lets two listings be
        // compared with ==.
        std::sort(names.begin(), names.end());
        return names;
    }
};

int LineCount(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Empty lines are skipped because they carry no point of a leak trace. A last line without
        // a newline is still counted.
        if (!line.empty())
            count++;
    }
    return count;
}

// Faces of the world that the plan draws: all but those facing down (ceilings).
int PlanFaceCount() {
    int count = 0;
    for (int f = compiled_map.models[0].first_face;
         f < compiled_map.models[0].first_face + compiled_map.models[0].face_count; f++) {
        // The two facings of a plane are stored next to each other, and side selects between them:
        // planenum 6 with side 1 reads entry 7. Using planenum alone would give the opposite
        // normal for faces on side 1 and count floors as ceilings.
        const DiskPlane& plane =
            compiled_map.diskplanes[compiled_map.faces[f].planenum + compiled_map.faces[f].side];
        // A flat ceiling has z -1 and is left out; walls at 0 and floors at 1 count. A sloped face
        // is left out once its normal points down by 0.5 or more.
        if (plane.normal[2] > -0.5f)
            count++;
    }
    return count;
}

int PointEntityCount() {
    int count = 0;
    // Entity 0 is the world itself, so counting starts at 1.
    for (int e = 1; e < compiled_map.num_entities; e++) {
        // A model value starting with '*' refers to a brush model in the map, which the plan does
        // not mark with an entity circle. Entities without an origin have no place to be drawn.
        // Both tests read the first character directly, so EntityValue has to return a string even
        // for an absent key.
        if (EntityValue(&compiled_map.entities[e], "model")[0] != '*' &&
            EntityValue(&compiled_map.entities[e], "origin")[0] != '\0')
            count++;
    }
    return count;
}

// Compares against the global compiled_map, so the caller must load the matching .bsp first. A
// failed ASSERT leaves only this function, and the calling test carries on.
void ExpectObjMatchesTables(const ParsedObj& obj) {
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(obj.problems.empty()) << obj.problems.front();
    // The sizes must agree before the loop indexes obj.vertices by the map's vertex numbers.
    ASSERT_EQ(static_cast<int>(obj.vertices.size()), compiled_map.numvertexes);
    for (int v = 0; v < compiled_map.numvertexes; v++) {
        // Exact equality requires the written text to carry enough digits to read back as the same
        // floats.
        EXPECT_EQ(obj.vertices[static_cast<size_t>(v)],
                  (Vec3{compiled_map.vertexes[v].point[0], compiled_map.vertexes[v].point[1],
                        compiled_map.vertexes[v].point[2]}))
            << v;
    }
    ASSERT_EQ(static_cast<int>(obj.object_names.size()), compiled_map.nummodels);
    for (int m = 0; m < compiled_map.nummodels; m++) {
        // at() throws when the object is absent, which fails the test instead of quietly comparing
        // an empty list.
        const std::vector<ParsedObjFace>& object = obj.objects.at("model_" + std::to_string(m));
        ASSERT_EQ(static_cast<int>(object.size()), compiled_map.models[m].face_count) << m;
        for (int k = 0; k < compiled_map.models[m].face_count; k++) {
            // Faces are paired by position: face k of the object must be face first_face + k of
            // the map, so the export has to keep the table order.
            const DiskFace& face = compiled_map.faces[compiled_map.models[m].first_face + k];
            EXPECT_EQ(static_cast<int>(object[static_cast<size_t>(k)].corners.size()),
                      face.edge_count);
            EXPECT_EQ(object[static_cast<size_t>(k)].material,
                      std::string(compiled_map.texinfo[face.texinfo].texture_name));
        }
    }
}

// A trace_points of 0 means that no leak line may be drawn; otherwise it is the exact number of
// points the line must have. The counts come from compiled_map, including its parsed entities, so
// both must be loaded beforehand.
void ExpectSvgMatchesTables(const ParsedSvg& svg, int trace_points) {
    ASSERT_TRUE(svg.well_formed);
    // Polygons are counted whatever their class, so drawing faces of other models as polygons
    // would break the match with the world's faces.
    EXPECT_EQ(static_cast<int>(SvgElementsOf(svg, "polygon").size()), PlanFaceCount());
    EXPECT_EQ(static_cast<int>(SvgElementsOf(svg, "circle", "entity").size()), PointEntityCount());
    // The first parsed element has to be the one carrying viewBox, whose four numbers are left,
    // top, width and height.
    std::istringstream in(svg.elements.at(0).attributes.at("viewBox"));
    double left = 0, top = 0, width = 0, height = 0;
    in >> left >> top >> width >> height;
    // Every corner of the world's faces lies inside the plan.
    for (int f = compiled_map.models[0].first_face;
         f < compiled_map.models[0].first_face + compiled_map.models[0].face_count; f++) {
        for (int k = 0; k < compiled_map.faces[f].edge_count; k++) {
            // The sign of a surfedge gives the walking direction. Entry 5 starts at vertices[0] of
            // edge 5, while -5 starts at vertices[1] of the same edge. Taking one start point per
            // entry visits each corner of the face once.
            int32_t e = compiled_map.surfedges[compiled_map.faces[f].first_edge + k];
            const float* p =
                compiled_map.vertexes[compiled_map.edges[e < 0 ? -e : e].vertices[e < 0 ? 1 : 0]]
                    .point;
            // SVG y grows downwards, so map y appears negated: a corner at y 256 is drawn at -256.
            // The comparisons are strict, so the view box needs some margin around the world's
            // outermost corners.
            EXPECT_TRUE(p[0] > left && p[0] < left + width && -p[1] > top && -p[1] < top + height)
                << p[0] << " " << p[1];
        }
    }
    std::vector<const SvgElement*> trace = SvgElementsOf(svg, "polyline", "leak");
    if (trace_points == 0) {
        EXPECT_TRUE(trace.empty());
        return;
    }
    // The single polyline must be certain before trace[0] is used.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(static_cast<int>(SvgPlanPoints(trace[0]->attributes.at("points")).size()),
              trace_points);
}

TEST_F(ZoneinfoViewsTest, EveryExampleCompiledByZonebspGivesViewsOfItsTables) {
    for (const char* name : kExamples) {
        SCOPED_TRACE(name);
        std::string n = name;
        CopyExample(n);
        ToolRun compile = RunTool("zonebsp", {n}, dir.path());
        ASSERT_EQ(compile.exit_status, 0) << compile.output;
        std::vector<std::string> arguments = {"-obj",     n + ".obj", "-svg",
                                              n + ".svg", "-html",    n + ".html"};
        // The trace file left by the compiler decides the branch: a leaking map is viewed with its
        // .lin, a sealed one with its .prt.
        bool leaked = FileExists(dir.File(n + ".lin"));
        if (leaked) {
            arguments.insert(arguments.end(), {"-lin", n + ".lin"});
        } else {
            arguments.insert(arguments.end(), {"-prt", n + ".prt"});
        }
        // The map name goes last, after all options and their values.
        arguments.push_back(n);
        ToolRun views = Zoneinfo(arguments);
        ASSERT_EQ(views.exit_status, 0) << views.output;
        // The three lines must follow one another directly, in the order obj, svg, html.
        EXPECT_TRUE(Contains(
            views.output, "writing " + n + ".obj\nwriting " + n + ".svg\nwriting " + n + ".html\n"))
            << views.output;

        // compiled_map is global and still holds the previous example. Its entities are cleared
        // first, then the file is loaded, and only then is the entity text parsed, because
        // PointEntityCount reads the parsed entities.
        ResetEntities(compiled_map);
        LoadBSPFile(dir.File(n + ".bsp").c_str(), compiled_map);
        ParseEntityText(compiled_map);
        ExpectObjMatchesTables(ParseObj(ReadTextFile(dir.File(n + ".obj"))));
        // Each non-empty line of the trace is one point, which gives the length expected of the
        // polyline.
        int trace_points = leaked ? LineCount(ReadTextFile(dir.File(n + ".lin"))) : 0;
        ExpectSvgMatchesTables(ParseSvg(ReadTextFile(dir.File(n + ".svg"))), trace_points);
        std::string page = ReadTextFile(dir.File(n + ".html"));
        EXPECT_TRUE(Contains(page, "<title>" + n + " - compiled map view</title>"));
        // Comparing the two booleans checks both directions: portals are null exactly when the map
        // leaked, and the next line requires the trace to be null exactly when it did not.
        EXPECT_EQ(Contains(page, "\"portals\":null"), leaked);
        EXPECT_EQ(Contains(page, "\"trace\":null"), !leaked);
    }
}

// A room 0..256 x 0..256 x 0..128 inside walls, floor and ceiling 16 thick, less the brushes
// named in left_out, and a player start.
std::string LeakyRoomText(const std::vector<std::string>& brushes, const Vec3& player) {
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (const std::string& brush : brushes)
        text += brush;
    char origin[96];
    // %g writes whole numbers without decimals, so 400 becomes "400". It keeps six significant
    // digits, plenty for the positions used here.
    std::snprintf(origin, sizeof origin, "%g %g %g", player.x, player.y, player.z);
    return text + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + origin + "\"\n}\n";
}

// The ring of the plan sits on the trace where it goes through the hole of a leaking map (or
// on the entity, when that stands outside the world's brushes), however the portals lie.
TEST_F(ZoneinfoViewsTest, ThePlanRingsTheHoleOfALeakingMap) {
    // The walls cover 0..256 along their length and meet only at the corner edges, while floor and
    // ceiling reach out to -16 and 272 to lie under and over all of them.
    const std::string west = BoxBrushSource({-16, 0, 0}, {0, 256, 128});
    const std::string south = BoxBrushSource({0, -16, 0}, {256, 0, 128});
    const std::string north = BoxBrushSource({0, 256, 0}, {256, 272, 128});
    const std::string east = BoxBrushSource({256, 0, 0}, {272, 256, 128});
    const std::string floor = BoxBrushSource({-16, -16, -16}, {272, 272, 0});
    const std::string ceiling = BoxBrushSource({-16, -16, 128}, {272, 272, 144});
    // The east wall with a window at y 96..160, z 32..96.
    const std::vector<std::string> east_with_window = {
        BoxBrushSource({256, 0, 0}, {272, 96, 128}), BoxBrushSource({256, 160, 0}, {272, 256, 128}),
        BoxBrushSource({256, 96, 0}, {272, 160, 32}),
        BoxBrushSource({256, 96, 96}, {272, 160, 128})};
    // The floor with a hole at x, y 96..160.
    const std::vector<std::string> floor_with_hole = {
        BoxBrushSource({-16, -16, -16}, {96, 272, 0}),
        BoxBrushSource({160, -16, -16}, {272, 272, 0}),
        BoxBrushSource({96, -16, -16}, {160, 96, 0}),
        BoxBrushSource({96, 160, -16}, {160, 272, 0})};
    // The first list is taken by value, so the joined result is a new list and the shared wall
    // lists stay as they are for the next case.
    auto with = [](std::vector<std::string> brushes, const std::vector<std::string>& more) {
        brushes.insert(brushes.end(), more.begin(), more.end());
        return brushes;
    };
    struct Case {
        const char* name;
        std::string text;
        Vec3 lo, hi;  // where the ring's point must lie
        const char* label;
    };
    // Boxes for the ring are the hole grown by one unit on each side: the window x 256..272, y
    // 96..160, z 32..96 becomes 255..273, 95..161, 31..97. The sealed room has no hole, so its lo
    // and hi are both the player's position and the match must be exact.
    const Case cases[] = {
        {"a window in a wall",
         LeakyRoomText(with({west, south, north, floor, ceiling}, east_with_window), {64, 128, 24}),
         {255, 95, 31},
         {273, 161, 97},
         "hole next to here, z "},
        // The pillar widens the world's box: the void beyond the window lies inside it.
        {"a window facing a pillar further out",
         LeakyRoomText(with({west, south, north, floor, ceiling,
                             BoxBrushSource({600, -16, -16}, {616, 272, 144})},
                            east_with_window),
                       {64, 128, 24}),
         {255, 95, 31},
         {273, 161, 97},
         "hole next to here, z "},
        {"a hole in the floor",
         LeakyRoomText(with({west, south, north, east, ceiling}, floor_with_hole), {64, 64, 24}),
         {95, 95, -17},
         {161, 161, 1},
         "hole next to here, z "},
        {"the entity outside a sealed room",
         LeakyRoomText({west, south, north, east, floor, ceiling}, {400, 128, 24}),
         {400, 128, 24},
         {400, 128, 24},
         "entity outside the world, z 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(dir.File("hole.map"), c.text);
        ToolRun compile = RunTool("zonebsp", {"hole"}, dir.path());
        ASSERT_EQ(compile.exit_status, 0) << compile.output;
        // The check on the ring only makes sense if the compiler reported a leak; the sealed room
        // must do so too, because its player stands outside at x 400.
        ASSERT_TRUE(FileExists(dir.File("hole.lin"))) << compile.output;
        ToolRun view = Zoneinfo({"-svg", "hole.svg", "-lin", "hole.lin", "hole"});
        ASSERT_EQ(view.exit_status, 0) << view.output;
        ParsedSvg svg = ParseSvg(ReadTextFile(dir.File("hole.svg")));
        std::vector<const SvgElement*> rings = SvgElementsOf(svg, "circle", "leak-exit");
        std::vector<const SvgElement*> labels = SvgElementsOf(svg, "text", "leak-exit-label");
        ASSERT_EQ(rings.size(), 1u) << ReadTextFile(dir.File("hole.lin"));
        ASSERT_EQ(labels.size(), 1u);
        float x = std::stof(rings[0]->attributes.at("cx"));
        // Undoes the flip of the plan's y axis, so the point can be compared in map coordinates.
        float y = -std::stof(rings[0]->attributes.at("cy"));
        ASSERT_EQ(labels[0]->text.rfind(c.label, 0), 0u) << labels[0]->text;
        // A plan has no height, so z comes from the last word of the label: "hole next to here, z
        // 64" gives 64. The prefix check before it makes sure the label has that form.
        float z = std::stof(labels[0]->text.substr(labels[0]->text.rfind(' ') + 1));
        // Bounds are inclusive, without which the case with equal lo and hi could not pass.
        EXPECT_TRUE(x >= c.lo.x && x <= c.hi.x && y >= c.lo.y && y <= c.hi.y && z >= c.lo.z &&
                    z <= c.hi.z)
            << x << " " << y << " " << z << "\n"
            << ReadTextFile(dir.File("hole.lin"));
    }
}

TEST_F(ZoneinfoViewsTest, OptionMistakesPrintWhatIsWrongAndTheUsage) {
    WriteViewFixture(dir.File("map.bsp"), RoomAndDoorFixture());
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The first row ends right after an option that needs a value. In the others, an input file is
    // given without a view that would draw it.
    const Case cases[] = {
        {{"map", "-obj"}, "-obj needs a file name\n"},
        {{"-lin", "t.lin", "map"}, "-lin is drawn only by -svg and -html\n"},
        {{"-prt", "p.prt", "-svg", "s.svg", "map"},
         "-prt is drawn only by -html and checked only by -check\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = Zoneinfo(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        // The reason has to come first in the output, ahead of the usage text that is looked for
        // next.
        EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
        EXPECT_TRUE(Contains(run.output, "usage: zoneinfo [options] file.bsp\n")) << run.output;
    }
    ToolRun usage = Zoneinfo({"-help"});
    EXPECT_TRUE(Contains(usage.output, "  -obj FILE    write the faces of every model"))
        << usage.output;
    EXPECT_TRUE(Contains(usage.output, "  -prt FILE    "));
}

// A trace or portal file that does not read stops the run before any view is written.
TEST_F(ZoneinfoViewsTest, BrokenInputsStopWithStatusOneAndNoViewWritten) {
    WriteViewFixture(dir.File("map.bsp"), RoomAndDoorFixture());
    WriteTextFile(dir.File("bad.lin"), "1 2 3\n4 5\n");
    WriteTextFile(dir.File("bad.prt"), "PRT1\n1\n1\n3 0 0 (0 0 0 ) (1 1 1 )\n");
    // Taken after the inputs are written, so any later difference comes from the tool.
    std::vector<std::string> before = Files();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The second row asks for -obj, which does not use portals, yet map.obj must not appear
    // either: all inputs have to be read before the first view is written. The last row has good
    // input and an output folder that does not exist.
    const Case cases[] = {
        {{"-svg", "map.svg", "-lin", "bad.lin", "map"},
         "bad.lin line 2: expected three finite numbers \"x y z\", found \"4 5\""},
        {{"-obj", "map.obj", "-html", "map.html", "-prt", "bad.prt", "map"},
         "bad.prt line 4: point 3 of 3 is not \"( x y z )\" with finite numbers"},
        {{"-html", "map.html", "-lin", "missing.lin", "map"}, "Error opening missing.lin: "},
        {{"-svg", "no/such/folder/map.svg", "map"}, "Error opening no/such/folder/map.svg: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = Zoneinfo(c.arguments);
        EXPECT_EQ(run.exit_status, 1) << run.output;
        // The message must directly follow the error banner, and it names files as they were
        // typed, without the scratch folder.
        EXPECT_TRUE(Contains(run.output, "\n************ ERROR ************\n" + c.message))
            << run.output;
        EXPECT_EQ(Files(), before);
    }
}

// A forgotten file name after a view option makes the next argument the view's output.
TEST_F(ZoneinfoViewsTest, ViewsNeverWriteOverTheFilesTheRunReads) {
    WriteViewFixture(dir.File("map.bsp"), RoomAndDoorFixture());
    WriteTextFile(dir.File("map.lin"), "1 2 3\n4 5 6\n");
    // Kept to prove afterwards that the refused runs left the map's contents as they were.
    std::string bsp = ReadTextFile(dir.File("map.bsp"));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // "map" stands for map.bsp, so the first row clashes although the two arguments differ. The
    // second shows that "./map.bsp" and "map.bsp" count as the same file, which comparing the
    // spellings would not reveal. The third protects an input other than the map.
    const Case cases[] = {
        {{"-obj", "map.bsp", "map"},
         "-obj map.bsp would write over map.bsp, which this run reads\n"},
        {{"-svg", "./map.bsp", "map.bsp"},
         "-svg ./map.bsp would write over map.bsp, which this run reads\n"},
        {{"-html", "map.lin", "-lin", "map.lin", "map"},
         "-html map.lin would write over map.lin, which this run reads\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = Zoneinfo(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        // The whole output is compared, so neither the usage text nor a "writing" line may appear
        // beside the message.
        EXPECT_EQ(run.output, c.message);
    }
    EXPECT_EQ(ReadTextFile(dir.File("map.bsp")), bsp);
    EXPECT_EQ(ReadTextFile(dir.File("map.lin")), "1 2 3\n4 5 6\n");
}

TEST_F(ZoneinfoViewsTest, BrokenCompiledMapStopsWithStatusOneInsteadOfCrashing) {
    ViewFixture fixture = RoomAndDoorFixture();
    // Face 3 points past the surfedges.
    DiskFace broken{};
    // The lump is raw bytes, so the face is copied into a real DiskFace, changed and copied back
    // at the same offset, which avoids reading the bytes through a pointer of another type.
    std::memcpy(&broken, fixture.file.lumps[LUMP_FACES].data() + 3 * sizeof(DiskFace),
                sizeof broken);
    // Only the start is changed. The face keeps its 4 edges, which now begin far beyond the 48
    // surfedges, as the expected message spells out.
    broken.first_edge = 1000000;
    std::memcpy(fixture.file.lumps[LUMP_FACES].data() + 3 * sizeof(DiskFace), &broken,
                sizeof broken);
    WriteViewFixture(dir.File("map.bsp"), fixture);
    ToolRun run = Zoneinfo({"-obj", "map.obj", "-svg", "map.svg", "-html", "map.html", "map"});
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output,
                         "map.bsp: face 3: 4 edges from surfedge 1000000 lie outside "
                         "the 48 surfedges of the file\n"))
        << run.output;
    // The first view asked for is absent, so the map's tables were checked before writing began.
    EXPECT_FALSE(FileExists(dir.File("map.obj")));
}

}  // namespace
