// Compiled maps for the tests of the views: small files whose faces, vertices and entities the
// test knows, and readers that take the OBJ and SVG views apart again.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/mathlib.h"
#include "support/bsp_fixtures.h"
#include "support/test_support.h"

// A test that starts and ends with empty compiled map tables and entities, and has a scratch
// folder for its files.
class CompiledMapViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScratchDir dir;
};

// What a fixture put into its file, to compare the views with.
struct ViewFixtureFace {
    int model = 0;
    std::vector<int> corners;  // vertex indices in the file's order (clockwise from the front)
    std::string texture;
    Vec3 normal{};  // of the plane the face lies on
};

struct ViewFixture {
    BspFixture file;
    std::vector<Vec3> vertices;  // the whole vertex table (vertex 0 is unused, as in compiles)
    std::vector<ViewFixtureFace> faces;
    std::string entity_text;
};

// Model 0: the inside of the room 0..128 x 0..128 x 0..64 (floor facing up, ceiling down, four
// walls facing in). Model 1, the door's: the box 16..32 x 40..48 x 0..56 facing out, stored
// with side 1 and reversed edges. Entities: the world, a player start at (64 64 24), a light at
// (32 96 48) and the door ("model" "*1"). entity_text replaces the entities when not empty.
ViewFixture RoomAndDoorFixture(const std::string& entity_text = "");

// Writes the fixture's file.
void WriteViewFixture(const std::string& path, const ViewFixture& fixture);

// Newell's normal of a polygon: points along the side from which its corners run
// counter-clockwise.
Vec3 PolygonNormal(const std::vector<Vec3>& points);

// An OBJ file taken apart: vertices, and per object its faces (1-based vertex numbers as
// written) with the material in use.
struct ParsedObjFace {
    std::vector<int> corners;
    std::string material;
};
struct ParsedObj {
    std::vector<Vec3> vertices;
    std::vector<std::string> object_names;                      // in file order
    std::map<std::string, std::vector<ParsedObjFace>> objects;  // by name
    std::vector<std::string> problems;                          // lines that are not OBJ
};
ParsedObj ParseObj(const std::string& text);

// One element of an SVG file: its name, its attributes, the text of a <title> child and, for a
// <text> element, its own text.
struct SvgElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string title;
    std::string text;
};
// Every start tag of the file in order (processing instruction and comments skipped);
// well_formed is false when tags do not nest or an attribute is not quoted.
struct ParsedSvg {
    std::vector<SvgElement> elements;
    bool well_formed = true;
};
ParsedSvg ParseSvg(const std::string& text);

// The elements with this name and, when not empty, this class among their classes.
std::vector<const SvgElement*> SvgElementsOf(const ParsedSvg& svg, const std::string& name,
                                             const std::string& css_class = "");

// "x,y x,y ..." as points, the y taken back to map orientation (negated); z is 0.
std::vector<Vec3> SvgPlanPoints(const std::string& points);
