// The views in a real browser: every example compiled by zonebsp, its 3-D page opened in the
// headless browser without a console error, drawing what the compiled map holds, answering its
// switches and cameras, and a screenshot that shows the map; the SVG plan photographed too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "headless_browser.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "png_reader.h"
#include "support/test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Written into a copy of the page before its own scripts: records every error the page meets,
// then works the switches and the cameras once the page has loaded, and leaves what it saw in
// attributes of the root element, which --dump-dom prints.
const char kPageHook[] = R"HOOK(<script>
(function () {
  var root = document.documentElement;
  var errors = [];
  function note(kind, text) {
    errors.push(kind + ": " + text);
    root.setAttribute("data-errors", errors.join(" | "));
  }
  window.addEventListener("error", function (e) { note("error", e.message); });
  window.addEventListener("unhandledrejection", function (e) { note("rejection", String(e.reason)); });
  // Under the virtual time of --virtual-time-budget the browser paints no frames, so animation
  // frames are driven by the (virtual) clock instead.
  window.requestAnimationFrame = function (callback) {
    return setTimeout(function () { callback(performance.now()); }, 16);
  };
  var error = console.error, warn = console.warn;
  console.error = function () { note("console.error", Array.prototype.join.call(arguments, " ")); error.apply(console, arguments); };
  console.warn = function () { note("console.warn", Array.prototype.join.call(arguments, " ")); warn.apply(console, arguments); };
  window.addEventListener("load", function () {
    var frames = function () { return Number(root.getAttribute("data-frames") || 0); };
    var first = frames();
    var canvas = document.getElementById("view");
    ["show-models", "show-portals", "show-leak", "show-entities"].forEach(function (id) {
      var box = document.getElementById(id);
      if (!box.disabled) { box.click(); box.click(); }
    });
    canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyF" }));
    var fly = document.getElementById("camera-fly").checked;
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyW" }));
    // Frames come when the browser next paints: wait for them, up to a few seconds.
    var waited = 0;
    (function finish() {
      if (frames() <= first + 1 && waited < 4000) { waited += 50; setTimeout(finish, 50); return; }
      window.dispatchEvent(new KeyboardEvent("keyup", { code: "KeyW" }));
      window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyF" }));
      var orbit = document.getElementById("camera-orbit").checked;
      root.setAttribute("data-worked", [first, frames(), fly, orbit].join(" "));
    })();
  });
})();
</script>
)HOOK";

// Written into a copy of the page before its own scripts: once the page has loaded, steps along
// the leak trace one click after another (one click past each end) and leaves, per click, the
// step and the fly camera's eye, yaw and pitch in an attribute of the root element.
const char kTraceStepHook[] = R"HOOK(<script>
window.addEventListener("load", function () {
  var root = document.documentElement;
  var next = document.getElementById("trace-next");
  var previous = document.getElementById("trace-previous");
  var points = JSON.parse(document.getElementById("map-data").textContent).trace;
  var clicks = points ? points.length / 3 + 1 : 1;
  var seen = [];
  function click(button) {
    button.click();
    seen.push([root.getAttribute("data-trace-step"), root.getAttribute("data-trace-camera"),
               document.getElementById("camera-fly").checked].join(" "));
  }
  for (var i = 0; i < clicks; i++) click(next);
  click(previous);
  click(previous);
  root.setAttribute("data-steps", seen.join("|"));
  root.setAttribute("data-step-text", document.getElementById("trace-step").textContent);
  root.setAttribute("data-step-buttons", [next.disabled, previous.disabled].join(" "));
});
</script>
)HOOK";

// Browser notices that are not the page's: the software renderer reporting its own slowness.
bool IsBrowserNotice(const std::string& line) {
    return Contains(line, "GL Driver Message (OpenGL, Performance");
}

// Only 1 takes the singular: "1 face", but "0 faces" and "2 faces".
std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The text of the element with this id in the dumped page.
std::string ElementText(const std::string& dom, const std::string& id) {
    // The first tag with this id counts. The text runs from the end of that tag to the next "<",
    // so an element that begins with a child element gives an empty string.
    size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    at = dom.find('>', at) + 1;
    return dom.substr(at, dom.find('<', at) - at);
}

// The five named colours exclude each other by their ranges, so a pixel adds to one of them at
// most, and a middle grey to none. The total, the difference from the background and the set of
// colours are kept apart from that.
struct PixelCounts {
    int total = 0;
    int differing = 0;  // from the background colour
    int red = 0;        // the leak trace
    int cyan = 0;       // portals
    int light = 0;      // plan floors
    int dark = 0;       // plan walls
    int orange = 0;     // the ring where the leak trace leaves the world
    std::set<uint32_t> colours;
};

// Counts the pixels from x0, y0 up to but not including x1, y1. The right and lower limits are cut
// to the image, so a rectangle that is too large just lowers the total; x0 and y0 must not be
// negative.
PixelCounts CountPixels(const RgbaImage& image, int x0, int y0, int x1, int y1,
                        const uint8_t background[3]) {
    PixelCounts counts;
    for (int y = y0; y < y1 && y < image.height; y++) {
        for (int x = x0; x < x1 && x < image.width; x++) {
            const uint8_t* p = image.At(x, y);
            counts.total++;
            int r = p[0], g = p[1], b = p[2];
            // The three channel differences are added up, and a small sum still passes as
            // background. Against 28, 31, 36 the pixel 36, 39, 44 differs by 8 + 8 + 8 = 24 and is
            // not counted; one step more in a channel would be.
            if (std::abs(r - background[0]) + std::abs(g - background[1]) +
                    std::abs(b - background[2]) >
                24)
                counts.differing++;
            if (r > 200 && g < 90 && b < 90)
                counts.red++;
            if (r < 170 && g > 180 && b > 220)
                counts.cyan++;
            if (r > 225 && g > 225 && b > 225)
                counts.light++;
            if (r < 100 && g < 100 && b < 100)
                counts.dark++;
            if (r > 230 && g > 130 && g < 190 && b < 80)
                counts.orange++;
            // Packs the pixel into one number as 0xRRGGBB, so that the size of the set is the
            // number of distinct colours: 28, 31, 36 becomes 0x1c1f24. Alpha is left out.
            counts.colours.insert(static_cast<uint32_t>(r << 16 | g << 8 | b));
        }
    }
    return counts;
}

// A screenshot that is missing gives no bytes, which DecodePng refuses. The failure is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value, so callers check
// the image size before they rely on its pixels.
RgbaImage Screenshot(const BrowserRun& run, const std::string& png_path) {
    RgbaImage image;
    std::string error;
    std::ifstream in(png_path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(DecodePng(bytes.str(), image, error)) << error << "\n" << run.log;
    return image;
}

class HtmlViewBrowserTest : public CompiledExampleTest {
protected:
    void SetUp() override {
        CompiledExampleTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the code below would go on without a compiled map.
        if (HasFatalFailure())
            return;
        // The trace file beside the map decides whether the example counts as leaked. The
        // arguments below, the expected stats and the checks of the tests follow this one flag.
        leaked = FileExists(dir.File(name + ".lin"));
        std::vector<std::string> arguments = {"-html", name + ".html", "-svg", name + ".svg"};
        if (leaked) {
            arguments.insert(arguments.end(), {"-lin", name + ".lin"});
        } else {
            arguments.insert(arguments.end(), {"-prt", name + ".prt"});
        }
        arguments.push_back(name);
        ToolRun views = RunTool("zoneinfo", arguments, dir.path());
        ASSERT_EQ(views.exit_status, 0) << views.output;
        page = dir.File(name + ".html");

        // compiled_map is shared by the tests of this program, so it is emptied before loading.
        // The entities are parsed last, since their text comes with the loaded file.
        ResetBspTables(compiled_map);
        ResetEntities(compiled_map);
        LoadBSPFile(dir.File(name + ".bsp").c_str(), compiled_map);
        ParseEntityText(compiled_map);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed, so these resets also run on tables
        // that were never loaded.
        ResetEntities(compiled_map);
        ResetBspTables(compiled_map);
    }

    // The stats line the page should show, from the compiled map and the files beside it.
    std::string ExpectedStats() {
        // Adds up the faces model by model, so faces that belong to no model would not be expected
        // on the page.
        int face_count = 0;
        for (int m = 0; m < compiled_map.nummodels; m++)
            face_count += compiled_map.models[m].face_count;
        int point_entities = 0;
        // Starts at 1 because entity 0 is the world. An entity whose model begins with "*" is a
        // brush model such as a door and is not counted, nor is one without an origin.
        for (int e = 1; e < compiled_map.num_entities; e++) {
            if (EntityValue(&compiled_map.entities[e], "model")[0] != '*' &&
                EntityValue(&compiled_map.entities[e], "origin")[0] != '\0')
                point_entities++;
        }
        // The parts are joined in the page's order, for example "7 faces, 1 model, 2 point
        // entities, 1 portal", and the test compares the whole string.
        std::string stats = Count(face_count, "face", "faces") + ", " +
                            Count(compiled_map.nummodels, "model", "models") + ", " +
                            Count(point_entities, "point entity", "point entities");
        if (leaked) {
            std::istringstream trace(ReadTextFile(dir.File(name + ".lin")));
            std::string line;
            int points = 0;
            // Each line of the trace file is one point; a newline at the end of the file does not
            // add another.
            while (std::getline(trace, line))
                points++;
            return stats + ", leak trace of " + Count(points, "point", "points");
        }
        std::istringstream prt(ReadTextFile(dir.File(name + ".prt")));
        std::string magic;
        int clusters = 0;
        int portals = 0;
        // The portal file begins with its format name, the number of clusters and the number of
        // portals. The first two are read just to get to the third.
        prt >> magic >> clusters >> portals;
        return stats + ", " + Count(portals, "portal", "portals");
    }

    // Opens the page with a script put first into its head, and returns what the browser left.
    BrowserRun OpenHookedPage(const char* hook, const std::string& suffix, const char* budget) {
        std::string text = ReadTextFile(page);
        size_t head = text.find("<head>");
        // This function cannot ASSERT, so a page without the tag is handed back as a failed run.
        // The callers check exit_status first and print the log, which carries the reason.
        if (head == std::string::npos) {
            BrowserRun no_page;
            no_page.exit_status = -1;
            no_page.log = "the page has no <head>";
            return no_page;
        }
        std::string hooked = dir.File(name + suffix);
        // The 6 is the length of "<head>", so the hook lands right behind the tag. It has to come
        // before the page's scripts: its error listeners and its requestAnimationFrame must be in
        // place when they start. The page itself stays as zoneinfo wrote it, since the result goes
        // into another file.
        WriteTextFile(hooked, text.substr(0, head + 6) + hook + text.substr(head + 6));
        return RunHeadlessBrowser(dir.path(), hooked,
                                  {"--window-size=900,650",
                                   std::string("--virtual-time-budget=") + budget, "--dump-dom"});
    }

    std::string page;
    bool leaked = false;
};

TEST_P(HtmlViewBrowserTest, PageDrawsTheMapWithoutAnyErrorAndAnswersItsControls) {
    // The budget is virtual time in milliseconds. It has to exceed the 4000 that the hook may
    // spend waiting for frames, or the page could be dumped before data-worked is set.
    BrowserRun run = OpenHookedPage(kPageHook, "-hooked.html", "10000");
    ASSERT_EQ(run.exit_status, 0) << run.log;
    // The hook sets this attribute at the first error, so an absent attribute, which reads as an
    // empty string, means that none was noted.
    EXPECT_EQ(RootAttribute(run.dom, "data-errors"), "");
    // The log is checked as well, because the browser prints messages of its own there that do not
    // pass through the console functions the hook replaces.
    for (const std::string& line : ConsoleMessages(run.log))
        EXPECT_TRUE(IsBrowserNotice(line)) << line;

    EXPECT_EQ(ElementText(run.dom, "stats"), ExpectedStats());
    EXPECT_EQ(ElementText(run.dom, "map-name"), name);
    EXPECT_EQ(ElementText(run.dom, "message"), "") << "the page reported a problem";

    // first frames, frames after the controls, fly camera on after F, orbit again after F.
    std::istringstream worked(RootAttribute(run.dom, "data-worked"));
    int first = 0;
    int later = 0;
    std::string fly;
    std::string orbit;
    // The hook writes its four values at the very end, such as "1 5 true true". If it stopped
    // earlier the attribute is absent, the reading fails here and the start of the page is
    // printed.
    ASSERT_TRUE(worked >> first >> later >> fly >> orbit) << run.dom.substr(0, 400);
    EXPECT_GE(first, 1) << "drawn when loaded";
    EXPECT_GT(later, first) << "drawn again after the switches, the wheel and the keys";
    // The hook presses F twice and notes the camera after each press: the first has to switch to
    // flying, the second back to orbiting.
    EXPECT_EQ(fly, "true");
    EXPECT_EQ(orbit, "true");
}

TEST_P(HtmlViewBrowserTest, ScreenshotShowsTheMapAndItsTraceOrPortals) {
    std::string png = dir.File(name + ".png");
    // Opens the page as written, without a hook and without virtual time, under which no frames
    // would be painted.
    BrowserRun run =
        RunHeadlessBrowser(dir.path(), page, {"--window-size=800,600", "--screenshot=" + png});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    RgbaImage image = Screenshot(run, png);
    // The rows picked below are fixed numbers, so the size has to be right before they mean
    // anything.
    ASSERT_EQ(image.width, 800);
    ASSERT_EQ(image.height, 600);
    // Below the switches and above the help line: only the 3-D view.
    const uint8_t background[3] = {28, 31, 36};
    // This strip has 800 x 340 = 272000 pixels, so more than 13600 of them have to differ from the
    // background.
    PixelCounts view = CountPixels(image, 0, 200, 800, 540, background);
    EXPECT_GT(view.differing, view.total / 20) << "the map covers part of the view";
    EXPECT_GT(view.colours.size(), 40u) << "faces are shaded, not one flat colour";
    // The trace or the portals may run outside the strip, so their colours are counted over the
    // whole picture.
    PixelCounts whole = CountPixels(image, 0, 0, 800, 600, background);
    if (leaked) {
        EXPECT_GT(whole.red, 20) << "the leak trace is drawn in red";
    } else {
        EXPECT_GT(whole.cyan, 20) << "portals are drawn";
    }
}

TEST_P(HtmlViewBrowserTest, PlanRendersFloorsWallsAndTheTrace) {
    std::string png = dir.File(name + "-plan.png");
    BrowserRun run = RunHeadlessBrowser(dir.path(), dir.File(name + ".svg"),
                                        {"--window-size=1100,1100", "--screenshot=" + png});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    // Here each console line is a failure, while the tests of the 3-D page let the driver's notice
    // pass.
    for (const std::string& line : ConsoleMessages(run.log))
        ADD_FAILURE() << line;
    RgbaImage image = Screenshot(run, png);
    ASSERT_GT(image.width, 0);
    const uint8_t void_colour[3] = {0x8d, 0x97, 0xa3};
    PixelCounts counts = CountPixels(image, 0, 0, image.width, image.height, void_colour);
    // In a picture of 1100 x 1100 pixels this asks for more than 60500 light ones, and the next
    // line for more than 2420 dark ones, as walls cover much less of the plan than floors.
    EXPECT_GT(counts.light, counts.total / 20) << "floors";
    EXPECT_GT(counts.dark, counts.total / 500) << "walls";
    // Comparing with leaked checks both ways: a leaked map needs more than 20 such pixels, and a
    // sealed one must not have them.
    EXPECT_EQ(counts.red > 20, leaked) << "the trace, only when there is one";
    EXPECT_EQ(counts.orange > 20, leaked) << "the ring where the trace leaves the world";
}

// Without a trace the step buttons are off and do nothing; with one, each click puts the fly
// camera on the next point, looking at the one after it (the last looks on along the last step),
// and the steps stop at both ends.
TEST_P(HtmlViewBrowserTest, TraceStepsPutTheFlyCameraOnEachPointLookingAtTheNext) {
    BrowserRun run = OpenHookedPage(kTraceStepHook, "-steps.html", "5000");
    ASSERT_EQ(run.exit_status, 0) << run.log;
    for (const std::string& line : ConsoleMessages(run.log))
        EXPECT_TRUE(IsBrowserNotice(line)) << line;

    if (!leaked) {
        EXPECT_EQ(RootAttribute(run.dom, "data-step-buttons"), "true true");
        // Without a trace the hook clicks next once and previous twice, hence three entries. In
        // each the step and the camera attributes are absent and join as empty strings, which
        // leaves two spaces before the "false" of the fly camera.
        EXPECT_EQ(RootAttribute(run.dom, "data-steps"), "  false|  false|  false");
        return;
    }
    EXPECT_EQ(RootAttribute(run.dom, "data-step-buttons"), "false false");
    std::vector<std::vector<double>> points;
    std::istringstream lin(ReadTextFile(dir.File(name + ".lin")));
    // Reads three numbers at a time and ends at the first triple that is not complete.
    for (double x, y, z; lin >> x >> y >> z;)
        points.push_back({x, y, z});
    // A look direction needs two points, so a trace of a single point ends the test here.
    ASSERT_GE(points.size(), 2u);
    const int last = static_cast<int>(points.size()) - 1;

    // The step expected after each click. With four points the hook clicks next five times and
    // previous twice: 0 1 2 3, then 3 again because the last step holds, then 2 and 1.
    std::vector<int> expected_steps;
    for (int k = 0; k <= last; k++)
        expected_steps.push_back(k);
    expected_steps.insert(expected_steps.end(), {last, last - 1, last - 2});
    std::istringstream seen(RootAttribute(run.dom, "data-steps"));
    std::string one;
    size_t click = 0;
    while (std::getline(seen, one, '|')) {
        SCOPED_TRACE(one);
        // Stops at more entries than expected, before the index below would run past the list. Too
        // few entries are caught by the comparison after the loop.
        ASSERT_LT(click, expected_steps.size());
        const int k = expected_steps[click++];
        std::istringstream fields(one);
        int step = -1;
        double eye[3] = {0, 0, 0};
        double yaw = 0;
        double pitch = 0;
        std::string fly;
        // One entry holds the step, three eye coordinates, yaw, pitch and the fly flag. An empty
        // step or camera makes this reading fail.
        ASSERT_TRUE(fields >> step >> eye[0] >> eye[1] >> eye[2] >> yaw >> pitch >> fly);
        EXPECT_EQ(step, k);
        EXPECT_EQ(fly, "true");
        for (int axis = 0; axis < 3; axis++)
            EXPECT_NEAR(eye[axis], points[static_cast<size_t>(k)][axis], 1e-4);
        // The last point has no successor, so it takes the direction of the step that led to it:
        // of four points, number 3 looks along 2 to 3, while number 1 looks along 1 to 2.
        const std::vector<double>& from = points[static_cast<size_t>(k < last ? k : k - 1)];
        const std::vector<double>& to = points[static_cast<size_t>(k < last ? k + 1 : k)];
        double look[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        double flat = std::hypot(look[0], look[1]);
        // The camera stops 0.01 radians short of straight up or down. A trace step that rises
        // straight by 64 gives atan2(64, 0), about 1.5708, and the pitch expected is about 1.5608.
        const double limit = M_PI / 2 - 0.01;
        EXPECT_NEAR(pitch, std::clamp(std::atan2(look[2], flat), -limit, limit), 1e-6);
        // A step straight up or down has no direction in the plan, so no yaw can be asked of it.
        if (flat > 0) {
            EXPECT_NEAR(yaw, std::atan2(look[1], look[0]), 1e-6);
        }
    }
    EXPECT_EQ(click, expected_steps.size());
    // rfind from position 0 tests whether the text begins with this, whatever follows it. The text
    // counts from 1 while the steps count from 0: after the clicks on four points the step is 1
    // and the text begins "point 2 of 4".
    EXPECT_EQ(
        RootAttribute(run.dom, "data-step-text")
            .rfind("point " + std::to_string(last - 1) + " of " + std::to_string(last + 1), 0),
        0u)
        << RootAttribute(run.dom, "data-step-text");
}

// Each test above runs once per example, and each name needs a map of that name in the examples
// folder for SetUp to copy.
INSTANTIATE_TEST_SUITE_P(Examples, HtmlViewBrowserTest,
                         ::testing::Values("room", "leak", "two_rooms", "furnished", "door",
                                           "rotating"),
                         [](const ::testing::TestParamInfo<const char*>& example) {
                             // The example's name becomes part of the test's name, where
                             // GoogleTest allows letters, digits and underscores alone; a map with
                             // a hyphen in its name would not do.
                             return std::string(example.param);
                         });

// The decoder on a picture whose every pixel is known: a page of one colour, and broken files.
TEST(PngReaderTest, ReadsTheBrowsersScreenshotsAndRefusesWhatIsNotAnImage) {
    // A plain test without the fixture, so it has to check for the browser itself before
    // RunHeadlessBrowser would throw.
    ASSERT_FALSE(FindHeadlessBrowser().empty()) << "run make test-views, which installs it";
    ScratchDir dir;
    std::string page = dir.File("colour.html");
    // No margin puts the box exactly into the corner, so the colour of each pixel follows from its
    // position.
    WriteTextFile(page,
                  "<!DOCTYPE html><html><body style=\"margin:0;background:#123456\">"
                  "<div style=\"width:100px;height:60px;background:#fedcba\"></div>"
                  "</body></html>");
    std::string png = dir.File("colour.png");
    BrowserRun run =
        RunHeadlessBrowser(dir.path(), page, {"--window-size=400,300", "--screenshot=" + png});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    RgbaImage image = Screenshot(run, png);
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 300);
    // Wrong pixels are counted and checked once, since a check for each of the 120000 would flood
    // the output if the picture were off.
    int wrong = 0;
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const uint8_t* p = image.At(x, y);
            // The box covers columns 0 to 99 and rows 0 to 59; the pixel at 100, 0 already belongs
            // to the page's background.
            bool box = x < 100 && y < 60;
            uint8_t want[3] = {0x12, 0x34, 0x56};
            if (box) {
                want[0] = 0xfe;
                want[1] = 0xdc;
                want[2] = 0xba;
            }
            if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2])
                wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);

    std::string error;
    EXPECT_FALSE(DecodePng("", image, error));
    EXPECT_EQ(error, "not a PNG file");
    std::string bytes = ReadTextFile(png);
    // The first half alone still begins like a PNG file, so the refusal has to come from the
    // missing rest and not from the check of the file's start.
    EXPECT_FALSE(DecodePng(bytes.substr(0, bytes.size() / 2), image, error));
    std::string damaged = bytes;
    // XOR with a value other than zero changes the byte whatever it was, so the copy surely
    // differs from the good file, in one byte and with the same length.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    EXPECT_FALSE(DecodePng(damaged, image, error)) << "inflate notices the damage";
}

}  // namespace
