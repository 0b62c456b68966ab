// The OBJ view read by a viewer that shares no code with its writer: docs/obj_preview.html, with
// a reader of its own, opened in the headless browser. Every example's OBJ file must give it the
// compiled map's vertices and each model's faces, fronts where the compiled map has them, and a
// picture of the map; the reader itself is checked on lines written by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "headless_browser.h"
#include "mapfile/bspfile.h"
#include "png_reader.h"
#include "support/test_support.h"

namespace {

// The preview page with the OBJ text in it, as docs/make_pictures.sh writes it: & and < as
// references, the rest unchanged.
std::string PreviewPage(const std::string& obj_text, const std::string& file_name) {
    std::string page = ReadTextFile(std::string(ZONE_SOURCE_DIR) + "/docs/obj_preview.html");
    const std::string marker = "<pre id=\"obj\" hidden></pre>";
    size_t at = page.find(marker);
    if (at == std::string::npos)
        return "";
    std::string filled = page.substr(0, at);
    filled += "<pre id=\"obj\" data-file=\"" + file_name + "\" hidden>\n";
    for (char c : obj_text) {
        if (c == '&') {
            filled += "&amp;";
        } else if (c == '<') {
            filled += "&lt;";
        } else {
            filled += c;
        }
    }
    filled += "</pre>";
    filled += page.substr(at + marker.size());
    return filled;
}

// What the reader found, from the root element of the dumped page.
struct PreviewReading {
    std::string vertexes;
    std::string corners;
    std::string materials;
    std::string objects;  // name:faces:headings, one object after another
    std::string drawn;
    std::string errors;
    std::vector<std::string> console;
};

PreviewReading ReadInBrowser(const ScratchDir& dir, const std::string& page) {
    BrowserRun run = RunHeadlessBrowser(dir.path(), page, {"--window-size=800,600", "--dump-dom"});
    EXPECT_EQ(run.exit_status, 0) << run.log;
    PreviewReading reading;
    reading.vertexes = RootAttribute(run.dom, "data-vertexes");
    reading.corners = RootAttribute(run.dom, "data-corners");
    reading.materials = RootAttribute(run.dom, "data-materials");
    reading.objects = RootAttribute(run.dom, "data-objects");
    reading.drawn = RootAttribute(run.dom, "data-drawn");
    reading.errors = RootAttribute(run.dom, "data-errors");
    reading.console = ConsoleMessages(run.log);
    EXPECT_NE(reading.vertexes, "") << "the page ran to its end\n" << run.dom.substr(0, 400);
    return reading;
}

class ObjPreviewBrowserTest : public CompiledExampleTest {
protected:
    void SetUp() override {
        CompiledExampleTest::SetUp();
        if (HasFatalFailure())
            return;
        ToolRun view = RunTool("zoneinfo", {"-obj", name + ".obj", name}, dir.path());
        ASSERT_EQ(view.exit_status, 0) << view.output;
        page = dir.File(name + "-obj.html");
        WriteTextFile(page, PreviewPage(ReadTextFile(dir.File(name + ".obj")), name + ".obj"));

        ResetBspTables(compiled_map);
        LoadBSPFile(dir.File(name + ".bsp").c_str(), compiled_map);
    }
    void TearDown() override { ResetBspTables(compiled_map); }

    std::string page;
};

// Where a face's front looks, as the preview page writes it: e w n s u d for +x -x +y -y +z -z,
// the axis its normal is closest to, or - when two axes are about as close.
char Heading(const float normal[3]) {
    float size[3] = {std::fabs(normal[0]), std::fabs(normal[1]), std::fabs(normal[2])};
    int k = 0;
    for (int j = 1; j < 3; j++) {
        if (size[j] > size[k])
            k = j;
    }
    for (int j = 0; j < 3; j++) {
        if (j != k && size[k] - size[j] < 0.01f)
            return '-';
    }
    return "ewnsud"[2 * k + (normal[k] < 0 ? 1 : 0)];
}

// Straight from the compiled map's tables: per model, its faces of three corners or more (the
// view leaves out the others), each with the heading of its plane and side.
struct ExpectedReading {
    std::string objects;
    int corners = 0;
    size_t materials = 0;
};

ExpectedReading FromCompiledMap() {
    ExpectedReading expected;
    std::set<std::string> textures;
    for (int m = 0; m < compiled_map.nummodels; m++) {
        int count = 0;
        std::string headings;
        for (int f = compiled_map.models[m].first_face;
             f < compiled_map.models[m].first_face + compiled_map.models[m].face_count; f++) {
            const DiskFace& face = compiled_map.faces[f];
            if (face.edge_count < 3)
                continue;
            count++;
            expected.corners += face.edge_count;
            headings += Heading(compiled_map.diskplanes[face.planenum + face.side].normal);
            const char* texture =
                face.texinfo < 0 ? "none" : compiled_map.texinfo[face.texinfo].texture_name;
            textures.insert(std::string(texture, strnlen(texture, TEXTURE_NAME_SIZE)));
        }
        if (m > 0)
            expected.objects += " ";
        expected.objects += "model_" + std::to_string(m) + ":" + std::to_string(count) + ":";
        expected.objects += headings;
    }
    expected.materials = textures.size();
    return expected;
}

TEST_P(ObjPreviewBrowserTest, ReaderFindsTheCompiledMapsVertexesAndEachModelsFaces) {
    PreviewReading reading = ReadInBrowser(dir, page);
    EXPECT_EQ(reading.errors, "");
    for (const std::string& line : reading.console)
        ADD_FAILURE() << line;
    ExpectedReading expected = FromCompiledMap();
    EXPECT_EQ(reading.vertexes, std::to_string(compiled_map.numvertexes));
    EXPECT_EQ(reading.objects, expected.objects)
        << "models in order, each with its faces, fronts where the compiled map has them";
    EXPECT_EQ(reading.corners, std::to_string(expected.corners));
    EXPECT_EQ(reading.materials, std::to_string(expected.materials));
    EXPECT_GT(std::atoi(reading.drawn.c_str()), 0) << "some faces are turned to the camera";
}

TEST_P(ObjPreviewBrowserTest, ScreenshotShowsShadedFaces) {
    std::string png = dir.File(name + "-obj.png");
    BrowserRun run =
        RunHeadlessBrowser(dir.path(), page, {"--window-size=800,600", "--screenshot=" + png});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    std::ifstream in(png, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    RgbaImage image;
    std::string error;
    ASSERT_TRUE(DecodePng(bytes.str(), image, error)) << error << "\n" << run.log;
    ASSERT_EQ(image.width, 800);
    ASSERT_EQ(image.height, 600);
    // Below the caption: only the drawing, on the page's background.
    const int background[3] = {0x1c, 0x1f, 0x24};
    int total = 0;
    int differing = 0;
    std::set<uint32_t> colours;
    for (int y = 100; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const uint8_t* p = image.At(x, y);
            total++;
            if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                    std::abs(p[2] - background[2]) >
                24)
                differing++;
            colours.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    }
    EXPECT_GT(differing, total / 10) << "the map covers part of the picture";
    EXPECT_GT(colours.size(), 20u) << "faces are shaded, not one flat colour";
}

INSTANTIATE_TEST_SUITE_P(Examples, ObjPreviewBrowserTest,
                         ::testing::Values("room", "leak", "two_rooms", "furnished", "door",
                                           "rotating"),
                         [](const ::testing::TestParamInfo<const char*>& example) {
                             return std::string(example.param);
                         });

// The reader on lines written by hand, each with the complaint it must make ("" for none): a
// reader that let a bad index or coordinate through would let the same fault of the writer
// through.
TEST(ObjPreviewReaderTest, ReadsTheKeywordsItKnowsAndNamesEachBadLine) {
    ASSERT_FALSE(FindHeadlessBrowser().empty()) << "run make test-views, which installs it";
    struct Line {
        const char* text;
        const char* complaint;
    };
    const Line lines[] = {
        {"# a comment", ""},
        {"v 0 0 0", ""},
        {"v 64 0 0", ""},
        {"v 0 64 0", ""},
        {"v 0 0 64 1", ""},  // with a weight
        {"v 1 2", "a vertex needs three finite coordinates"},
        {"v 1 2 nan", "a vertex needs three finite coordinates"},
        {"v 1 2 Infinity", "a vertex needs three finite coordinates"},
        {"vn 0 0 1", ""},
        {"f 1 2 3", ""},  // before any object; counter-clockwise seen from above
        {"o box", ""},
        {"usemtl a<b&amp;", ""},  // read back as written, not as markup
        {"f 3 2 1 # facing down", ""},
        {"f 1/1 2/2/2 4//3", ""},
        {"f -4 -3 -2", ""},  // counting back from the last vertex: 1 2 3
        {"f 2 3 4", ""},     // looking along no axis more than another
        {"usemtl a#b", ""},
        {"f 1 2 5", "corner 5 is not one of the 4 vertices so far"},
        {"f 0 1 2", "corner 0 is not one of the 4 vertices so far"},
        {"f 1 2 -5", "corner -5 is not one of the 4 vertices so far"},
        {"f 1 2 x", "corner x is not one of the 4 vertices so far"},
        {"f 1 2", "a face needs at least three corners"},
        {"bogus 1 2 3", "unknown keyword bogus"},
        {"", ""},
    };
    std::string text;
    std::string complaints;
    size_t bad_lines = 0;
    int number = 0;
    for (const Line& line : lines) {
        text += line.text;
        text += "\n";
        number++;
        if (line.complaint[0] == '\0')
            continue;
        if (bad_lines++ > 0)
            complaints += " | ";
        complaints += "line " + std::to_string(number) + ": " + line.complaint;
    }
    ScratchDir dir;
    std::string page = dir.File("hand.html");
    WriteTextFile(page, PreviewPage(text, "hand.obj"));
    PreviewReading reading = ReadInBrowser(dir, page);
    EXPECT_EQ(reading.errors, complaints);
    EXPECT_EQ(reading.console.size(), bad_lines) << "each bad line reported on the console";
    EXPECT_EQ(reading.vertexes, "4");
    EXPECT_EQ(reading.objects, "(no object):1:u box:4:dsu-");
    EXPECT_EQ(reading.corners, "15");
    EXPECT_EQ(reading.materials, "2");
}

}  // namespace
