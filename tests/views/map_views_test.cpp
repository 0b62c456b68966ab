// The views of a compiled map, in process: the OBJ file and the SVG plan read back and compared
// with what a small known map holds, the 3-D page's data and self-containment, and broken tables
// refused with a message instead of a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/test_support.h"
#include "support/view_fixtures.h"
#include "views/html_view.h"
#include "views/obj_view.h"
#include "views/svg_view.h"
#include "views/view_geometry.h"
#include "views/view_inputs.h"

namespace {

// Tests load a small fixture map into the process-wide compiled_map, may change its tables in
// memory, and then collect it. A change therefore belongs between Load and Collect: before Load it
// would be overwritten, and after Collect the collected lists would not show it.
class MapViewsTest : public CompiledMapViewTest {
protected:
    // Goes through a real file, so the loader is exercised along with the views. It also sets
    // path, which Collect passes on and which the expected messages start with, so it has to run
    // first. Tests that load more than once call ResetEntities before each further load.
    void Load(const ViewFixture& fixture) {
        path = dir.File("map.bsp");
        WriteViewFixture(path, fixture);
        LoadBSPFile(path.c_str(), compiled_map);
    }
    // Reads compiled_map as it stands at the moment of the call, so each call sees the latest
    // edits. The path does not cause a second load; it is the prefix of the messages for broken
    // tables.
    ViewMap Collect() { return CollectViewMap(compiled_map, path.c_str()); }

    std::string path;
};

// Keeps the order of the corners, which the plan test relies on when it compares point by point.
// The indexes are not range checked, so they must come from the fixture itself.
std::vector<Vec3> CornerPoints(const ViewFixture& fixture, const std::vector<int>& corners) {
    std::vector<Vec3> points;
    for (int v : corners)
        points.push_back(fixture.vertices[static_cast<size_t>(v)]);
    return points;
}

// Used for its sign: the result is positive when the two vectors point less than 90 degrees apart,
// whatever their lengths.
float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Collecting must give back the corner order, model and normal that the fixture was written with.
// Twelve faces of four corners each are stored, six for the room (model 0) and six for the door
// (model 1), and the exact numbers in the tests below depend on that layout.
TEST_F(MapViewsTest, CollectedFacesFollowTheEdgesInBothDirections) {
    ViewFixture fixture = RoomAndDoorFixture();
    Load(fixture);
    ViewMap map = Collect();
    ASSERT_EQ(map.faces.size(), fixture.faces.size());
    for (size_t i = 0; i < map.faces.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.faces[i].face, static_cast<int>(i));
        EXPECT_EQ(map.faces[i].model, fixture.faces[i].model);
        // The door's faces use their edges backwards and lie on the odd plane of their pair.
        EXPECT_EQ(map.faces[i].corners, fixture.faces[i].corners);
        // The normal is worked out from the loaded record and the collected face, so a face on
        // side 1 of its plane pair has to yield the fixture's direction, not the opposite one.
        Vec3 n = ViewFaceNormal(compiled_map, map.faces[i]);
        EXPECT_EQ(n, fixture.faces[i].normal);
    }
    ASSERT_EQ(map.models.size(), 2u);
    EXPECT_EQ(map.models[0].classname, "worldspawn");
    EXPECT_EQ(map.models[1].classname, "func_door");
    // Entities are numbered from 0 in the order of the entity text: worldspawn, player start,
    // light, door. The door is therefore 3, though it is the second model.
    EXPECT_EQ(map.models[1].entity, 3);
    EXPECT_EQ(map.models[1].first_face, 6);
    EXPECT_EQ(map.models[1].face_count, 6);
    // The door has a brush model, so only the player start and the light are point entities.
    ASSERT_EQ(map.point_entities.size(), 2u);
    EXPECT_EQ(map.point_entities[0].classname, "info_player_start");
    EXPECT_EQ(map.point_entities[0].origin, (Vec3{64, 64, 24}));
    EXPECT_EQ(map.point_entities[1].classname, "light");

    // Both calls below write into the same two vectors. The door's maximum is 32 48 56 and the
    // whole map's is 128 128 64, so values left over from the first call would not pass the second
    // check.
    Vec3 mins{};
    Vec3 maxs{};
    ASSERT_TRUE(ViewBounds(compiled_map, map, 1, mins, maxs));
    EXPECT_EQ(mins, (Vec3{16, 40, 0}));
    EXPECT_EQ(maxs, (Vec3{32, 48, 56}));
    // A model number of -1 asks for the bounds of the whole map instead of one model.
    ASSERT_TRUE(ViewBounds(compiled_map, map, -1, mins, maxs));
    EXPECT_EQ(maxs, (Vec3{128, 128, 64}));
}

// Guards against the collector or a writer reaching for the process-wide record instead of the one
// it was given. Load is not used here because it would fill compiled_map and hide such a mix-up.
TEST_F(MapViewsTest, AMapLoadedIntoItsOwnRecordIsDrawnFromThatRecord) {
    ViewFixture fixture = RoomAndDoorFixture();
    path = dir.File("map.bsp");
    WriteViewFixture(path, fixture);
    auto own = std::make_unique<CompiledMap>();
    LoadBSPFile(path.c_str(), *own);
    ViewMap map = CollectViewMap(*own, path.c_str());
    // The entity text is parsed into the record drawn; the process-wide one stays empty.
    EXPECT_EQ(own->num_entities, 4);
    EXPECT_EQ(compiled_map.num_entities, 0);
    EXPECT_EQ(compiled_map.numvertexes, 0);
    ASSERT_EQ(map.faces.size(), fixture.faces.size());
    EXPECT_EQ(ViewTextureName(*own, map.faces[0].texinfo), fixture.faces[0].texture);

    std::string obj_path = dir.File("own.obj");
    WriteObjView(obj_path.c_str(), *own, map);
    ParsedObj obj = ParseObj(ReadTextFile(obj_path));
    EXPECT_TRUE(obj.problems.empty());
    EXPECT_EQ(obj.vertices, fixture.vertices);
    ResetEntities(*own);
}

TEST_F(MapViewsTest, FacesOfFewerThanThreeCornersAreLeftOutAndCounted) {
    Load(RoomAndDoorFixture());
    // One face is damaged in each model, with two corners and with none, so both counts below the
    // limit of three are covered, and so is the effect on both models' ranges.
    compiled_map.faces[2].edge_count = 2;
    compiled_map.faces[7].edge_count = 0;
    ViewMap map = Collect();
    EXPECT_EQ(map.faces_left_out, 2);
    EXPECT_EQ(map.faces.size(), 10u);
    EXPECT_EQ(map.models[0].face_count, 5);
    // first_face counts in the collected list, not in the file's table. The file still says 6, but
    // room face 2 was dropped ahead of the door, so the door's faces now start at 5. Code that
    // indexes map.faces with the file's number would be off by one here.
    EXPECT_EQ(map.models[1].first_face, 5);
}

// Every index of a face is checked before it is followed; each broken table gives its message.
TEST_F(MapViewsTest, BrokenTablesAreRefusedWithTheRecordAndTableNamed) {
    // The damage is a function instead of a value because it can run only after the fresh load
    // made for its case. The message leaves out the path, which is known only once the temporary
    // folder exists.
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string message;  // after "<path>: "
    };
    // A NaN compares false with everything, so a plain range comparison would not catch it; the
    // vertex case below needs an explicit test for finite values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Many cases sit right at a bound. Four edges from surfedge 46 would reach 49 where the last
    // is 47, and edge 49 is the first one past a table of 49. With four surfedges to a face,
    // surfedge 5 belongs to face 1 and surfedge 30 to face 7. The most negative surfedge has no
    // positive counterpart in 32 bits, so the expected 2147483648 requires the sign to be removed
    // in a wider type.
    const Case cases[] = {
        {"surfedge range past the table", [] { compiled_map.faces[2].first_edge = 46; },
         "face 2: 4 edges from surfedge 46 lie outside the 48 surfedges of the file"},
        {"negative edge count", [] { compiled_map.faces[0].edge_count = -3; },
         "face 0: -3 edges from surfedge 0 lie outside the 48 surfedges of the file"},
        {"edge past the table", [] { compiled_map.surfedges[5] = 49; },
         "face 1: surfedge 5 refers to edge 49, but the file has 49 edges"},
        {"backward edge past the table", [] { compiled_map.surfedges[30] = -60; },
         "face 7: surfedge 30 refers to edge 60, but the file has 49 edges"},
        {"most negative surfedge",
         [] { compiled_map.surfedges[0] = std::numeric_limits<int32_t>::min(); },
         "face 0: surfedge 0 refers to edge 2147483648, but the file has 49 edges"},
        {"vertex past the table", [] { compiled_map.edges[3].vertices[0] = 17; },
         "face 0: edge 3 uses vertex 17, but the file has 17 vertexes"},
        {"plane past the table",
         [] {
             // Index 23 is the last of the 24 planes and is valid by itself. Side 1 selects the
             // other plane of the pair, 23 + 1 = 24, which is the first one past the table, so
             // both lines are needed to cause the failure.
             compiled_map.faces[4].planenum = 23;
             compiled_map.faces[4].side = 1;
         },
         "face 4: plane 24, but the file has 24 planes"},
        {"texinfo past the table", [] { compiled_map.faces[0].texinfo = 4; },
         "face 0: texinfo 4, but the file has 4 texinfo"},
        {"texinfo below -1", [] { compiled_map.faces[0].texinfo = -2; },
         "face 0: texinfo -2, but the file has 4 texinfo"},
        {"model faces past the table", [] { compiled_map.models[1].face_count = 7; },
         "model 1: 7 faces from face 6 lie outside the 12 faces of the file"},
        {"negative first face", [] { compiled_map.models[0].first_face = -1; },
         "model 0: 6 faces from face -1 lie outside the 12 faces of the file"},
        {"vertex not finite", [nan] { compiled_map.vertexes[5].point[1] = nan; },
         "vertex 5 is not a finite point"},
        {"plane not finite",
         [] { compiled_map.diskplanes[3].dist = std::numeric_limits<float>::infinity(); },
         "plane 3 is not a finite plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset record and a new load, so the damage of one case cannot
        // set off the message expected in the next.
        ResetEntities(compiled_map);
        Load(RoomAndDoorFixture());
        c.damage();
        EXPECT_FATAL(Collect(), path + ": " + c.message);
    }
}

TEST(ViewTextTest, NumbersReadBackExactlyAndTextIsEscaped) {
    // 197.333328f and 1e-7f need more digits than a default six-digit format keeps, or an
    // exponent. -0.0f passes the comparison although it is written as plain 0, because the two
    // zeros compare equal.
    for (float value : {0.0f, -0.0f, 64.0f, -0.5f, 197.333328f, 1e-7f, 4096.125f, 3.0e20f}) {
        std::string text = FormatViewReal(value);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        // Coordinates are written into lists separated by spaces and commas, so either character
        // inside a number would split it into two.
        EXPECT_EQ(text.find_first_of(" ,"), std::string::npos) << text;
    }
    EXPECT_EQ(FormatViewReal(-0.0f), "0");
    EXPECT_EQ(FormatViewReal(64.0f), "64");
    // The two trailing bytes, a control character and one beyond ASCII, each become one question
    // mark. The markup characters become entities, so the text fits both between tags and inside
    // quoted attributes.
    EXPECT_EQ(EscapeViewText("a<b>&\"c'\x01\xe9"), "a&lt;b&gt;&amp;&quot;c&#39;??");
}

TEST_F(MapViewsTest, TextureNamesBecomeOneWordEach) {
    Load(RoomAndDoorFixture());
    // The 16 bytes are the 15 characters and the terminator. The space and the tab must each turn
    // into an underscore, since an OBJ file separates words by white space, while the slash is
    // kept.
    std::memcpy(compiled_map.texinfo[0].texture_name, "base/old wall\tx", 16);
    // A name that fills the field has no zero byte, so reading has to stop at TEXTURE_NAME_SIZE
    // instead of searching on into the next member.
    std::memset(compiled_map.texinfo[1].texture_name, 'a', TEXTURE_NAME_SIZE);  // no terminator
    // Clearing the first byte is enough to make the name empty, whatever follows it in the field.
    compiled_map.texinfo[2].texture_name[0] = '\0';
    EXPECT_EQ(ViewTextureName(compiled_map, 0), "base/old_wall_x");
    EXPECT_EQ(ViewTextureName(compiled_map, 1), std::string(TEXTURE_NAME_SIZE, 'a'));
    EXPECT_EQ(ViewTextureName(compiled_map, 2), "unnamed");
    // -1 is the one negative texinfo that is accepted, for a face without any; -2 is refused in
    // the broken table cases above.
    EXPECT_EQ(ViewTextureName(compiled_map, -1), "none");
}

TEST_F(MapViewsTest, ObjHoldsTheVertexTableAndEachModelsFacesFrontOutward) {
    ViewFixture fixture = RoomAndDoorFixture();
    Load(fixture);
    std::string obj_path = dir.File("map.obj");
    WriteObjView(obj_path.c_str(), compiled_map, Collect());
    ParsedObj obj = ParseObj(ReadTextFile(obj_path));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(obj.problems.empty()) << obj.problems.front();

    // Shared vertices: the whole table, in order and exact.
    ASSERT_EQ(obj.vertices.size(), fixture.vertices.size());
    for (size_t v = 0; v < obj.vertices.size(); v++)
        EXPECT_EQ(obj.vertices[v], fixture.vertices[v]) << v;

    ASSERT_EQ(obj.object_names, (std::vector<std::string>{"model_0", "model_1"}));
    // Runs on across both objects instead of restarting for each, which also proves that the faces
    // of model_0 come before those of model_1, in the order of the fixture.
    size_t next = 0;
    for (const std::string& name : obj.object_names) {
        for (const ParsedObjFace& face : obj.objects[name]) {
            ASSERT_LT(next, fixture.faces.size());
            const ViewFixtureFace& expected = fixture.faces[next++];
            // The number shown is taken after the increment, so a failure marked 5 concerns
            // fixture face 4.
            SCOPED_TRACE(next);
            EXPECT_EQ(name, "model_" + std::to_string(expected.model));
            EXPECT_EQ(face.material, expected.texture);
            std::vector<int> file_order;
            // OBJ corners count from 1 and are written in reverse of the map's order. Walking them
            // backwards and subtracting 1 restores the map's list: 4 3 2 1 in the OBJ becomes 0 1
            // 2 3.
            for (auto it = face.corners.rbegin(); it != face.corners.rend(); ++it)
                file_order.push_back(*it - 1);
            EXPECT_EQ(file_order, expected.corners);
            // Viewers take counter-clockwise corners for the front: that must be the face's front.
            std::vector<Vec3> points;
            for (int corner : face.corners)
                points.push_back(obj.vertices[static_cast<size_t>(corner - 1)]);
            // Only the direction matters here, so a positive dot product is enough and the length
            // of the polygon's normal plays no part.
            EXPECT_GT(Dot(PolygonNormal(points), expected.normal), 0.0f);
        }
    }
    EXPECT_EQ(next, fixture.faces.size());
}

TEST_F(MapViewsTest, ObjOfAMapWithoutModelsHoldsOnlyVertices) {
    ViewFixture fixture = RoomAndDoorFixture();
    // The faces stay in the file, but faces are reached through the models, so with no models
    // there is nothing to group them under. The vertex table does not depend on models and is
    // still written whole.
    fixture.file.lumps[LUMP_MODELS].clear();
    Load(fixture);
    std::string obj_path = dir.File("empty.obj");
    WriteObjView(obj_path.c_str(), compiled_map, Collect());
    ParsedObj obj = ParseObj(ReadTextFile(obj_path));
    EXPECT_TRUE(obj.problems.empty());
    EXPECT_EQ(obj.vertices.size(), fixture.vertices.size());
    EXPECT_TRUE(obj.object_names.empty());
}

class SvgViewTest : public MapViewsTest {
protected:
    // Collects afresh on each call and overwrites the same file, so a test can plan several maps
    // in turn. The raw file is kept in text for failure messages and for checks that search the
    // markup itself. A null trace means that no leak is drawn.
    ParsedSvg Plan(const LeakTrace* trace) {
        std::string svg_path = dir.File("map.svg");
        WriteSvgView(svg_path.c_str(), compiled_map, Collect(), trace);
        text = ReadTextFile(svg_path);
        return ParseSvg(text);
    }
    std::string text;
};

// The viewBox as left, top, width, height.
std::vector<double> ViewBox(const ParsedSvg& svg) {
    std::vector<double> box;
    // The root element is the first one parsed. at() throws if it or its viewBox is missing, which
    // ends the test as a failure instead of reading garbage.
    std::istringstream in(svg.elements.at(0).attributes.at("viewBox"));
    double v = 0;
    while (in >> v)
        box.push_back(v);
    return box;
}

// SVG's y axis points down and the map's points up, so the plan draws map y as -y: a point at y 64
// lies at -64 in the box. The comparisons are strict, so a point right on the border does not
// count as inside. The box must hold four numbers.
bool InsideViewBox(const std::vector<double>& box, float x, float y) {
    return x > box[0] && x < box[0] + box[2] && -y > box[1] && -y < box[1] + box[3];
}

TEST_F(SvgViewTest, PlanDrawsTheWorldsFloorsAndWallsButNoCeilingOrDoor) {
    ViewFixture fixture = RoomAndDoorFixture();
    Load(fixture);
    ParsedSvg svg = Plan(nullptr);
    ASSERT_TRUE(svg.well_formed) << text;
    ASSERT_EQ(svg.elements.at(0).name, "svg");

    std::vector<const SvgElement*> floors = SvgElementsOf(svg, "polygon", "floor");
    std::vector<const SvgElement*> walls = SvgElementsOf(svg, "polygon", "wall");
    ASSERT_EQ(floors.size(), 1u);
    EXPECT_EQ(floors[0]->attributes.at("data-face"), "4");
    // A set ignores the drawing order but also hides duplicates; the total of five polygons
    // checked below, one floor and four walls, rules out a wall drawn twice.
    std::set<std::string> wall_faces;
    for (const SvgElement* wall : walls)
        wall_faces.insert(wall->attributes.at("data-face"));
    EXPECT_EQ(wall_faces, (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(SvgElementsOf(svg, "polygon").size(), 5u) << "ceiling and door faces are left out";

    // Each polygon's points are its face's corners seen from above.
    for (const SvgElement* polygon : SvgElementsOf(svg, "polygon")) {
        int face = std::stoi(polygon->attributes.at("data-face"));
        std::vector<Vec3> points = SvgPlanPoints(polygon->attributes.at("points"));
        std::vector<Vec3> corners =
            CornerPoints(fixture, fixture.faces[static_cast<size_t>(face)].corners);
        ASSERT_EQ(points.size(), corners.size()) << face;
        // Points are compared position by position, so the corner order has to survive as well as
        // the places. The parsed points are already in map coordinates, so y needs no change of
        // sign here.
        for (size_t k = 0; k < points.size(); k++) {
            EXPECT_EQ(points[k].x, corners[k].x) << face;
            EXPECT_EQ(points[k].y, corners[k].y) << face;
        }
    }

    std::vector<double> box = ViewBox(svg);
    ASSERT_EQ(box.size(), 4u);
    for (const Vec3& v : fixture.vertices)
        EXPECT_TRUE(InsideViewBox(box, v.x, v.y)) << v.x << " " << v.y;
    // Pixels keep the map's proportions.
    double width = std::stod(svg.elements[0].attributes.at("width"));
    double height = std::stod(svg.elements[0].attributes.at("height"));
    // The tolerance leaves room for pixel sizes that do not divide exactly; stretching one axis
    // alone would exceed it.
    EXPECT_NEAR(width / height, box[2] / box[3], 0.01);
    EXPECT_LE(std::max(width, height), PLAN_PIXELS);
}

TEST_F(SvgViewTest, PointEntitiesAreMarksNamedOnHover) {
    Load(RoomAndDoorFixture());
    ParsedSvg svg = Plan(nullptr);
    std::vector<const SvgElement*> marks = SvgElementsOf(svg, "circle", "entity");
    // The entity text has four entries, but worldspawn and the door, which has a brush model, get
    // no mark. The title carries the height, which a view from above cannot show.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0]->attributes.at("cx"), "64");
    EXPECT_EQ(marks[0]->attributes.at("cy"), "-64");
    EXPECT_EQ(marks[0]->title, "info_player_start (entity 1) at 64 64 24");
    EXPECT_EQ(marks[1]->attributes.at("cy"), "-96");
    EXPECT_EQ(marks[1]->title, "light (entity 2) at 32 96 48");
    EXPECT_TRUE(SvgElementsOf(svg, "polyline").empty()) << "no trace given";
}

TEST_F(SvgViewTest, ClassNamesOfAnyTextKeepTheFileWellFormed) {
    // The class name contains a closing title tag, which would end the hover text early if written
    // raw. The parser returns the unescaped text, so the title below must equal the original name.
    Load(
        RoomAndDoorFixture("{\n\"classname\" \"worldspawn\"\n}\n"
                           "{\n\"classname\" \"a<b&c'd</title>\"\n\"origin\" \"1 2 3\"\n}\n"));
    ParsedSvg svg = Plan(nullptr);
    ASSERT_TRUE(svg.well_formed) << text;
    std::vector<const SvgElement*> marks = SvgElementsOf(svg, "circle", "entity");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->title, "a<b&c'd</title> (entity 1) at 1 2 3");
}

TEST_F(SvgViewTest, LeakTraceIsARedLineWithBothEndsMarked) {
    Load(RoomAndDoorFixture());
    // A trace is stored from the outside to the entity: the first point is the start, the last is
    // the entity's origin. The fractional coordinates are exact in binary, so they can be compared
    // without a tolerance.
    LeakTrace trace{{Vec3{400, 64, 8}, Vec3{128, 64, 8}, Vec3{96.5f, 70.25f, 8}, Vec3{64, 64, 24}}};
    ParsedSvg svg = Plan(&trace);
    ASSERT_TRUE(svg.well_formed) << text;
    std::vector<const SvgElement*> lines = SvgElementsOf(svg, "polyline", "leak");
    ASSERT_EQ(lines.size(), 1u);
    std::vector<Vec3> points = SvgPlanPoints(lines[0]->attributes.at("points"));
    ASSERT_EQ(points.size(), trace.points.size());
    for (size_t k = 0; k < points.size(); k++) {
        EXPECT_EQ(points[k].x, trace.points[k].x);
        EXPECT_EQ(points[k].y, trace.points[k].y);
    }
    std::vector<const SvgElement*> start = SvgElementsOf(svg, "rect", "leak-start");
    std::vector<const SvgElement*> end = SvgElementsOf(svg, "circle", "leak-end");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    double x = std::stod(start[0]->attributes.at("x"));
    double w = std::stod(start[0]->attributes.at("width"));
    // A rect is placed by its left edge, so half the width is added to find the centre, which must
    // lie on the first trace point.
    EXPECT_NEAR(x + w / 2, 400, 1e-3);
    EXPECT_EQ(end[0]->attributes.at("cx"), "64");
    EXPECT_EQ(end[0]->attributes.at("cy"), "-64");
    // The plan grows to show where the trace starts.
    EXPECT_TRUE(InsideViewBox(ViewBox(svg), 400, 64));
}

// Storeys share the plan, so each trace point carries its height. Labels of points close
// together on the plan (a climb on the spot, a step through a wall) are stacked.
TEST_F(SvgViewTest, EachTracePointIsLabelledWithItsHeight) {
    Load(RoomAndDoorFixture());
    // The first two points share one place on the plan and differ only in height, so their labels
    // would cover each other. The last two are 64 units apart at the same y, so their labels need
    // no shift.
    LeakTrace trace{{Vec3{400, 64, -40}, Vec3{400, 64, 8.5f}, Vec3{128, 64, 8}, Vec3{64, 64, 24}}};
    ParsedSvg svg = Plan(&trace);
    ASSERT_TRUE(svg.well_formed) << text;
    std::vector<const SvgElement*> labels = SvgElementsOf(svg, "text", "leak-height");
    ASSERT_EQ(labels.size(), trace.points.size());
    const char* const heights[] = {"z -40", "z 8.5", "z 8", "z 24"};
    std::vector<double> ys;
    for (size_t k = 0; k < labels.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(labels[k]->attributes.at("data-point"), std::to_string(k));
        EXPECT_EQ(labels[k]->text, heights[k]);
        // Beside its point: a little to the right, within a few labels' height.
        double x = std::stod(labels[k]->attributes.at("x"));
        double y = std::stod(labels[k]->attributes.at("y"));
        double font = std::stod(labels[k]->attributes.at("font-size"));
        EXPECT_GT(x, trace.points[k].x);
        EXPECT_LT(x, trace.points[k].x + 2 * font);
        // The label's y is in the plan's downward direction, about -64 for a point at y 64, so
        // adding the two gives the distance between them.
        EXPECT_LT(std::fabs(y + trace.points[k].y), 3 * font);
        ys.push_back(y);
    }
    EXPECT_GT(ys[1], ys[0]) << "the second label at one place goes below the first";
    EXPECT_EQ(ys[2], ys[3]) << "points far apart keep their labels in line";
}

// The ring marks the last trace point, followed from the entity, that the world's brushes
// enclose. This file has no tree to cast rays in (a tree that cannot be walked counts as solid),
// so the box of the world's brushes decides: the room, 0..128 x 0..128 x 0..64.
TEST_F(SvgViewTest, TheRingMarksTheLastPointTheWorldEnclosesFromTheEntity) {
    struct Case {
        const char* name;
        std::vector<Vec3> trace;
        const char* cx;  // empty: no ring
        const char* cy;
        const char* outside;  // the first point from the entity that is not enclosed
        const char* label;
        std::string title;  // its start
    };
    const std::string leaves = "the trace leaves the world's brushes after this point, at ";
    // Each trace is searched from its last point, the entity, towards its first. In the third case
    // 32 and 64 are inside and 200, at index 2, is outside, so the ring goes to 64 and the return
    // inside at 100 no longer matters. In the first case 128 lies on the wall and still counts as
    // enclosed. When the entity itself is outside, the ring sits on it and data-outside is its own
    // index.
    const Case cases[] = {
        {"out through a wall, a point on the wall",
         {{400, 64, 8}, {128, 64, 8}, {96.5f, 70.25f, 8}, {64, 64, 24}},
         "128",
         "-64",
         "0",
         "hole next to here, z 8",
         leaves + "128 64 8: "},
        {"out through the ceiling",
         {{64, 64, 200}, {64, 64, 24}},
         "64",
         "-64",
         "0",
         "hole next to here, z 24",
         leaves + "64 64 24: "},
        {"out, in and out again: the last way out",
         {{400, 64, 8}, {100, 64, 8}, {200, 64, 8}, {64, 64, 8}, {32, 64, 8}},
         "64",
         "-64",
         "2",
         "hole next to here, z 8",
         leaves + "64 64 8: "},
        {"the entity itself outside",
         {{400, 64, 8}, {300, 64, 8}},
         "300",
         "-64",
         "1",
         "entity outside the world, z 8",
         "the leaking entity lies outside the world's brushes, at 300 64 8"},
        {"all inside", {{100, 64, 8}, {64, 64, 24}}, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEntities(compiled_map);
        Load(RoomAndDoorFixture());
        LeakTrace trace{c.trace};
        ParsedSvg svg = Plan(&trace);
        ASSERT_TRUE(svg.well_formed) << text;
        std::vector<const SvgElement*> rings = SvgElementsOf(svg, "circle", "leak-exit");
        std::vector<const SvgElement*> labels = SvgElementsOf(svg, "text", "leak-exit-label");
        // An empty cx marks the case without a ring. Leaving the loop body here matters, as the
        // checks below would read the first element of an empty list.
        if (std::string(c.cx).empty()) {
            EXPECT_TRUE(rings.empty());
            EXPECT_TRUE(labels.empty());
            continue;
        }
        ASSERT_EQ(rings.size(), 1u);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(rings[0]->attributes.at("cx"), c.cx);
        EXPECT_EQ(rings[0]->attributes.at("cy"), c.cy);
        EXPECT_EQ(rings[0]->attributes.at("data-outside"), c.outside);
        // Searching backwards from position 0 can match only at the very start, so this compares
        // the beginning of the title and leaves the rest open.
        EXPECT_EQ(rings[0]->title.rfind(c.title, 0), 0u) << rings[0]->title;
        EXPECT_EQ(labels[0]->text, c.label);
    }
}

// The bar is the longest of 1, 2 or 5 times a power of ten within a quarter of the map's width.
TEST_F(SvgViewTest, ScaleBarIsARoundLengthInMapUnits) {
    struct Case {
        float trace_x;  // widens the plan to 0..trace_x (the room is 0..128)
        const char* length;
    };
    // A quarter of 128 is 32, which allows 20 but not 50. A quarter of 400 is exactly 100, so the
    // limit itself is allowed. 4100 gives 1025 and so 1000, and 9000 gives 2250 and so 2000.
    for (const Case& c : {Case{128, "20"}, Case{400, "100"}, Case{2000, "500"}, Case{4100, "1000"},
                          Case{9000, "2000"}}) {
        SCOPED_TRACE(c.trace_x);
        ResetEntities(compiled_map);
        Load(RoomAndDoorFixture());
        LeakTrace trace{{Vec3{c.trace_x, 8, 8}, Vec3{64, 64, 24}}};
        ParsedSvg svg = Plan(&trace);
        std::vector<const SvgElement*> groups = SvgElementsOf(svg, "g");
        std::string length;
        for (const SvgElement* g : groups) {
            // Not every group needs an id, and at() throws on a missing attribute, so its presence
            // is tested first.
            if (g->attributes.count("id") && g->attributes.at("id") == "scale")
                length = g->attributes.at("data-length");
        }
        EXPECT_EQ(length, c.length);
        EXPECT_NE(text.find(std::string(">") + c.length + " map units</text>"), std::string::npos);
    }
}

class HtmlViewTest : public MapViewsTest {
protected:
    // The title contains angle brackets on purpose, so each page also depends on its being
    // escaped. A null trace or null portals is allowed and appears as null in the page's data.
    std::string Page(const LeakTrace* trace, const PortalFileContents* portals) {
        std::string html_path = dir.File("map.html");
        WriteHtmlView(html_path.c_str(), "map<1>", compiled_map, Collect(), trace, portals);
        return ReadTextFile(html_path);
    }
};

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches would be counted
    // too. Searching for an opening tag without its closing bracket also finds tags that carry
    // attributes.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// The JSON array after "key": as numbers (the data holds no nested arrays there).
std::vector<double> JsonNumbers(const std::string& page, const std::string& key) {
    // Takes the first place where the key is followed by an array. For a key that each model
    // repeats, such as faces, that is the first model written.
    size_t start = page.find("\"" + key + "\":[");
    // A missing key, a null and an empty array all give an empty result; a test that must tell
    // them apart has to search the page text as well.
    if (start == std::string::npos)
        return {};
    start = page.find('[', start) + 1;
    size_t end = page.find(']', start);
    std::vector<double> numbers;
    std::string list = page.substr(start, end - start);
    // Reading a number stops at a comma and would then fail, so commas become spaces before the
    // stream splits the list.
    for (char& c : list) {
        if (c == ',')
            c = ' ';
    }
    std::istringstream in(list);
    double v = 0;
    while (in >> v)
        numbers.push_back(v);
    return numbers;
}

TEST_F(HtmlViewTest, PageCarriesTheMapDataAndNeedsNothingFromOutside) {
    ViewFixture fixture = RoomAndDoorFixture();
    Load(fixture);
    LeakTrace trace{{Vec3{400, 64, 8}, Vec3{64, 64, 24}}};
    PortalFileContents portals;
    portals.cluster_count = 2;
    // The page holds a portal as one flat row: the two clusters, then x, y and z of each point.
    // This one therefore becomes 0, 1 and nine coordinates, and it is checked as text because the
    // rows are nested arrays.
    portals.portals.push_back(ViewPortal{{0, 1}, {Vec3{0, 0, 0}, Vec3{0, 64, 0}, Vec3{0, 64, 64}}});
    std::string page = Page(&trace, &portals);

    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<title>map&lt;1&gt; - compiled map view</title>"), std::string::npos);
    EXPECT_EQ(page.find("://"), std::string::npos) << "no address of anything to load";
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find(" href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);

    std::vector<double> vertices = JsonNumbers(page, "vertices");
    ASSERT_EQ(vertices.size(), 3 * fixture.vertices.size());
    for (size_t v = 0; v < fixture.vertices.size(); v++)
        EXPECT_EQ(vertices[3 * v + 2], fixture.vertices[v].z);
    // Three numbers for each of the 24 planes, so a face can refer to its normal by plane number.
    EXPECT_EQ(JsonNumbers(page, "normals").size(), 3u * 24);
    EXPECT_EQ(JsonNumbers(page, "trace"), (std::vector<double>{400, 64, 8, 64, 64, 24}));
    EXPECT_NE(page.find("\"portals\":[[0,1,0,0,0,0,64,0,0,64,64]]"), std::string::npos);
    EXPECT_NE(page.find("\"classname\":\"func_door\""), std::string::npos);
    // A face list is plane, corner count, corners: the floor of the room is face 4.
    std::vector<double> world = JsonNumbers(page, "faces");
    // Each face with four corners takes 2 + 4 = 6 numbers and the room has six faces, so face 4
    // starts at 4 * 6 = 24. This arithmetic holds only while all faces have the same number of
    // corners.
    ASSERT_EQ(world.size(), 6u * 6);
    EXPECT_EQ(world[4 * 6], 8) << "face 4 lies on plane 8";
    EXPECT_EQ(world[4 * 6 + 1], 4);
}

// The page steps the camera along the trace; it knows where the trace leaves the world.
TEST_F(HtmlViewTest, PageCarriesWhereTheTraceLeavesTheWorldAndTheStepControl) {
    Load(RoomAndDoorFixture());
    struct Case {
        std::vector<Vec3> trace;
        std::vector<double> exit;  // x, y, z and the first point beyond, or none
    };
    // From the entity, 64 and 96 are inside and 400 is not, so the exit is the point at 96
    // followed by index 0 of the point beyond it. The second trace stays inside and has no exit.
    const Case cases[] = {
        {{{400, 64, 8}, {96, 64, 8}, {64, 64, 24}}, {96, 64, 8, 0}},
        {{{100, 64, 8}, {64, 64, 24}}, {}},
    };
    for (const Case& c : cases) {
        LeakTrace trace{c.trace};
        std::string page = Page(&trace, nullptr);
        EXPECT_EQ(JsonNumbers(page, "trace_exit"), c.exit);
        // An empty list from JsonNumbers could also mean that the key is missing, so the explicit
        // null is required exactly when no exit is expected.
        EXPECT_EQ(c.exit.empty(), page.find("\"trace_exit\":null") != std::string::npos);
        for (const char* id : {"id=\"trace-previous\"", "id=\"trace-next\"", "id=\"trace-step\""})
            EXPECT_NE(page.find(id), std::string::npos) << id;
    }
    EXPECT_NE(Page(nullptr, nullptr).find("\"trace_exit\":null"), std::string::npos);
}

TEST_F(HtmlViewTest, TextOfTheMapCannotEndTheDataScript) {
    // A browser ends a script element at the first closing tag, even inside a JSON string, so this
    // class name would cut the data short and start a script of its own if written raw.
    Load(
        RoomAndDoorFixture("{\n\"classname\" \"worldspawn\"\n}\n"
                           "{\n\"classname\" \"</script><script>alert(1)</script>\"\n"
                           "\"origin\" \"1 2 3\"\n}\n"));
    std::string page = Page(nullptr, nullptr);
    EXPECT_EQ(CountOf(page, "<script"), 2u);
    EXPECT_EQ(CountOf(page, "</script>"), 2u);
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
    EXPECT_NE(page.find("\"trace\":null"), std::string::npos);
    EXPECT_NE(page.find("\"portals\":null"), std::string::npos);
}

TEST_F(MapViewsTest, ViewsIntoAMissingFolderFailWithoutLeavingFiles) {
    Load(RoomAndDoorFixture());
    // Collected before the writers run, so the messages below can come only from opening the
    // output.
    ViewMap map = Collect();
    std::string missing = dir.File("no/such/map.svg");
    std::string message =
        FATAL_MESSAGE_OF(WriteSvgView(missing.c_str(), compiled_map, map, nullptr));
    // Only the beginning is compared, since the reason that follows the path is left open.
    EXPECT_EQ(message.rfind("Error opening " + missing + ": ", 0), 0u) << message;
    message = FATAL_MESSAGE_OF(WriteObjView(dir.File("no/map.obj").c_str(), compiled_map, map));
    EXPECT_EQ(message.rfind("Error opening ", 0), 0u) << message;
}

}  // namespace
