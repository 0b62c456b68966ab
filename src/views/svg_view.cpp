// The top-down plan of the compiled map as SVG.
#include "views/svg_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "mapfile/bspfile.h"
#include "views/view_geometry.h"
#include "views/view_inputs.h"

namespace {

// Sizes on the drawing, in pixels of the svg element.
constexpr double MARGIN_PIXELS = 24;
constexpr double SCALE_BAR_PIXELS = 44;  // room below the map for the scale bar
constexpr double FONT_PIXELS = 14;
constexpr double ENTITY_PIXELS = 5;  // radius of an entity mark
constexpr double LEAK_MARK_PIXELS = 7;
constexpr double LEAK_EXIT_PIXELS = 12;         // radius of the ring where the trace leaves
constexpr double LEAK_LABEL_PIXELS = 12;        // font size of the trace's labels
constexpr double LEAK_LABEL_OFFSET_PIXELS = 9;  // from a point to its label
constexpr double LEAK_LABEL_NEAR_FONTS = 3;     // about the width of a label, in font sizes
// Room right of the map for the labels of the trace; no more than the scale bar's room below, so
// that the drawing stays within PLAN_PIXELS.
constexpr double LEAK_LABEL_ROOM_PIXELS = 40;
static_assert(LEAK_LABEL_ROOM_PIXELS <= SCALE_BAR_PIXELS);

// The plan's frame: the map's x-y bounds, and map units per pixel of the drawing.
struct PlanFrame {
    // These defaults last only when nothing is included: an empty map gets a 128 by 128 square
    // around the origin. The values are map coordinates, with y growing upward.
    double min_x = -64, min_y = -64, max_x = 64, max_y = 64;
    // Multiplying a pixel size by this gives the length to write in the drawing, whose coordinates
    // are map units.
    double unit = 1;
    // Unlike the bounds above, top is in SVG coordinates, where y is negated.
    double left = 0, top = 0, width = 0, height = 0;  // the viewBox
};

// The first point replaces the default square instead of widening it, so a map far from the origin
// is not stretched back to include it. The caller starts any at false and passes the same flag for
// each point of one frame.
void IncludePoint(PlanFrame& frame, bool& any, double x, double y) {
    if (!any) {
        frame.min_x = frame.max_x = x;
        frame.min_y = frame.max_y = y;
        any = true;
        return;
    }
    frame.min_x = std::min(frame.min_x, x);
    frame.max_x = std::max(frame.max_x, x);
    frame.min_y = std::min(frame.min_y, y);
    frame.max_y = std::max(frame.max_y, y);
}

// Gathers the bounds of model 0, the point entities and the trace, so that marks lying outside the
// world's faces still fall inside the drawing, then derives the scale and the viewBox from them.
PlanFrame MakeFrame(const CompiledMap& tables, const ViewMap& map, const LeakTrace* trace) {
    PlanFrame frame;
    bool any = false;
    Vec3 mins{};
    Vec3 maxs{};
    if (ViewBounds(tables, map, 0, mins, maxs)) {
        IncludePoint(frame, any, mins.x, mins.y);
        IncludePoint(frame, any, maxs.x, maxs.y);
    }
    for (const ViewEntity& entity : map.point_entities)
        IncludePoint(frame, any, entity.origin.x, entity.origin.y);
    if (trace) {
        for (const Vec3& p : trace->points)
            IncludePoint(frame, any, p.x, p.y);
    }
    // The larger side sets the scale for both axes, which keeps proportions. The minimum of 64
    // keeps unit above zero when all points coincide; every pixel size is multiplied by unit, and
    // WriteSvgView divides by it.
    double extent = std::max({frame.max_x - frame.min_x, frame.max_y - frame.min_y, 64.0});
    // The larger side gets what remains of PLAN_PIXELS after two margins of 24 pixels and 44 for
    // the scale bar, that is PLAN_PIXELS - 92.
    frame.unit = extent / (PLAN_PIXELS - 2 * MARGIN_PIXELS - SCALE_BAR_PIXELS);
    double margin = MARGIN_PIXELS * frame.unit;
    frame.left = frame.min_x - margin;
    // The northern edge becomes the top once y is negated: map y from -100 to 300 covers SVG y
    // from -300 to 100, before the margin.
    frame.top = -frame.max_y - margin;
    frame.width = frame.max_x - frame.min_x + 2 * margin;
    if (trace)  // the labels right of the trace's easternmost points
        frame.width += LEAK_LABEL_ROOM_PIXELS * frame.unit;
    frame.height = frame.max_y - frame.min_y + 2 * margin + SCALE_BAR_PIXELS * frame.unit;
    return frame;
}

// Narrows to float so that computed positions and sizes get the same text form as map coordinates.
std::string Number(double value) {
    return FormatViewReal(static_cast<float>(value));
}

// "x,-y" of a map point: the plan's y grows downward.
std::string PlanPoint(float x, float y) {
    return FormatViewReal(x) + "," + FormatViewReal(-y);
}

// Drops z and keeps the corner order of the face. A vertical face therefore collapses to a line of
// no area.
std::string FacePoints(const CompiledMap& tables, const ViewFace& face) {
    std::string points;
    for (int v : face.corners) {
        if (!points.empty())
            points += ' ';
        points += PlanPoint(tables.vertexes[v].point[0], tables.vertexes[v].point[1]);
    }
    return points;
}

// The face must have at least one corner, since the sum is divided by their count.
double MeanZ(const CompiledMap& tables, const ViewFace& face) {
    double sum = 0;
    for (int v : face.corners)
        sum += tables.vertexes[v].point[2];
    return sum / static_cast<double>(face.corners.size());
}

// Floors from light grey (the lowest) to near white (the highest), so that levels stand apart.
std::string FloorShade(double lowest, double highest, double z) {
    double span = highest - lowest;
    // When all floors share one height there is no span to divide by, and they all get the
    // lightest shade.
    double t = span > 0 ? (z - lowest) / span : 1.0;
    // Greys run from 204 to 252. With floors from 0 to 256, one at 64 has t = 0.25 and grey 216,
    // written as #d8d8d8.
    int grey = static_cast<int>(std::lround(204 + 48 * std::clamp(t, 0.0, 1.0)));
    // Holds exactly '#', six hex digits and the terminating null; the clamp above keeps each grey
    // to two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", grey, grey, grey);
    return text;
}

// The class names here must match those the writers below put on their elements. Since the viewBox
// is in map units, non-scaling-stroke is what keeps stroke widths in pixels; without it a 3px line
// would be 3 map units wide. The label classes paint their white stroke behind the fill, as a
// halo, and keep their own colours despite the later text rule because a class selector outranks
// an element selector.
void WriteStyle(std::FILE* out) {
    std::fprintf(out,
                 "<style>\n"
                 ".void{fill:#8d97a3}\n"
                 ".floor{stroke-width:0.6px;vector-effect:non-scaling-stroke}\n"
                 ".wall{fill:#26292d;stroke:#26292d;stroke-width:2.5px;"
                 "vector-effect:non-scaling-stroke;stroke-linejoin:round}\n"
                 ".entity{stroke:#111;stroke-width:1px;vector-effect:non-scaling-stroke}\n"
                 ".player{fill:#2ea043}.light{fill:#f5c518}.other{fill:#3a72d8}\n"
                 ".leak{fill:none;stroke:#e01b1b;stroke-width:3px;"
                 "vector-effect:non-scaling-stroke;stroke-linejoin:round}\n"
                 ".leak-start,.leak-end{fill:#e01b1b;stroke:#fff;stroke-width:1.5px;"
                 "vector-effect:non-scaling-stroke}\n"
                 ".leak-exit{fill:none;stroke:#ff9f1a;stroke-width:3px;"
                 "vector-effect:non-scaling-stroke}\n"
                 ".leak-height{fill:#b01010;paint-order:stroke;stroke:#fff;stroke-width:3px;"
                 "vector-effect:non-scaling-stroke}\n"
                 ".leak-exit-label{fill:#a85a00;paint-order:stroke;stroke:#fff;stroke-width:3px;"
                 "vector-effect:non-scaling-stroke;font-weight:bold}\n"
                 ".scale{stroke:#111;stroke-width:2px;vector-effect:non-scaling-stroke}\n"
                 "text{font-family:sans-serif;fill:#111}\n"
                 "</style>\n");
}

void WriteFloors(std::FILE* out, const CompiledMap& tables,
                 const std::vector<const ViewFace*>& world) {
    // Each floor is paired with its mean height, which serves both as sort key and as input for
    // the shade. The stable sort keeps floors of equal height in file order.
    std::vector<std::pair<double, const ViewFace*>> floors;
    for (const ViewFace* face : world) {
        // Only faces that point upward enough pass, so ceilings, whose normals point down, do not
        // cover the floors beneath them.
        if (ViewFaceNormal(tables, *face).z >= PLAN_FLOOR_NORMAL_Z)
            floors.emplace_back(MeanZ(tables, *face), face);
    }
    // Higher floors are drawn over lower ones.
    std::stable_sort(floors.begin(), floors.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::fprintf(out, "<g id=\"floors\">\n");
    for (const auto& [z, face] : floors) {
        // After the sort the first and last entries are the lowest and highest floors. With no
        // floors the loop body never runs, so front and back are not read on an empty list.
        std::string shade = FloorShade(floors.front().first, floors.back().first, z);
        // The outline has the same shade as the fill, which hides thin gaps between neighbouring
        // polygons.
        std::fprintf(out,
                     "<polygon class=\"floor\" data-face=\"%i\" fill=\"%s\" stroke=\"%s\" "
                     "points=\"%s\"/>\n",
                     face->face, shade.c_str(), shade.c_str(), FacePoints(tables, *face).c_str());
    }
    std::fprintf(out, "</g>\n");
}

void WriteWalls(std::FILE* out, const CompiledMap& tables,
                const std::vector<const ViewFace*>& world) {
    std::fprintf(out, "<g id=\"walls\">\n");
    for (const ViewFace* face : world) {
        // Skips floors and ceilings alike, leaving the faces too steep for either. A vertical one
        // has no area on the plan, so it is the stroke of the wall class that makes it visible.
        float nz = ViewFaceNormal(tables, *face).z;
        if (nz >= PLAN_FLOOR_NORMAL_Z || nz <= -PLAN_FLOOR_NORMAL_Z)
            continue;
        std::fprintf(out, "<polygon class=\"wall\" data-face=\"%i\" points=\"%s\"/>\n", face->face,
                     FacePoints(tables, *face).c_str());
    }
    std::fprintf(out, "</g>\n");
}

// Matches by prefix: rfind with position 0 can only find a match at the start, so "light_torch" is
// a light but "my_light" is not. The results double as class names in the style sheet.
const char* EntityKind(const std::string& classname) {
    if (classname.rfind("info_player", 0) == 0)
        return "player";
    if (classname.rfind("light", 0) == 0)
        return "light";
    return "other";
}

void WriteEntities(std::FILE* out, const PlanFrame& frame, const ViewMap& map) {
    std::fprintf(out, "<g id=\"entities\">\n");
    for (const ViewEntity& entity : map.point_entities) {
        const Vec3& o = entity.origin;
        // Escaped for the title's markup; EntityKind below gets the raw class name. The title also
        // shows the real map y, while cy has it negated.
        std::string name = EscapeViewText(entity.classname);
        std::fprintf(out,
                     "<circle class=\"entity %s\" data-entity=\"%i\" cx=\"%s\" cy=\"%s\" "
                     "r=\"%s\"><title>%s (entity %i) at %s %s %s</title></circle>\n",
                     EntityKind(entity.classname), entity.entity, FormatViewReal(o.x).c_str(),
                     FormatViewReal(-o.y).c_str(), Number(ENTITY_PIXELS * frame.unit).c_str(),
                     name.c_str(), entity.entity, FormatViewReal(o.x).c_str(),
                     FormatViewReal(o.y).c_str(), FormatViewReal(o.z).c_str());
    }
    std::fprintf(out, "</g>\n");
}

// Each trace point's height beside it. Labels of points close together on the plan (the trace
// often climbs or drops on the spot, or steps through a thin wall) are stacked, the first on top.
void WriteTraceHeights(std::FILE* out, const PlanFrame& frame, const LeakTrace& trace) {
    const double font = LEAK_LABEL_PIXELS * frame.unit;
    // Three font sizes of 12 pixels: points less than 36 pixels apart on the plan count as near.
    const double near = LEAK_LABEL_NEAR_FONTS * font;
    for (size_t k = 0; k < trace.points.size(); k++) {
        const Vec3& p = trace.points[k];
        int stacked = 0;  // labels of earlier points near this one
        for (size_t j = 0; j < k; j++) {
            // Adds 1 for each earlier point that is near. Height plays no part in the distance, so
            // points straight above one another stack their labels.
            stacked += std::hypot(static_cast<double>(trace.points[j].x) - p.x,
                                  static_cast<double>(trace.points[j].y) - p.y) < near;
        }
        const double x = p.x + LEAK_LABEL_OFFSET_PIXELS * frame.unit;
        // The first label sits 9 pixels above its point, and each further one moves down by 1.2
        // font sizes, as y grows downward. A third label on the same spot is 28.8 pixels below the
        // first.
        const double y = -p.y - LEAK_LABEL_OFFSET_PIXELS * frame.unit + stacked * 1.2 * font;
        std::fprintf(out,
                     "<text class=\"leak-height\" data-point=\"%zu\" x=\"%s\" y=\"%s\" "
                     "font-size=\"%s\">z %s</text>\n",
                     k, Number(x).c_str(), Number(y).c_str(), Number(font).c_str(),
                     FormatViewReal(p.z).c_str());
    }
}

// A ring on the last trace point the world's brushes enclose: the hole to close is between it
// and the next point toward the void.
void WriteTraceExit(std::FILE* out, const PlanFrame& frame, const LeakTrace& trace,
                    const TraceExit& exit) {
    const Vec3& p = exit.point;
    const double font = LEAK_LABEL_PIXELS * frame.unit;
    // The trace runs from the void to the entity, so its last point is the entity itself. In a
    // trace of 5 points, outside = 4 means that even the entity is not enclosed, and the texts
    // change to say so.
    const bool entity_outside = exit.outside + 1 == static_cast<int>(trace.points.size());
    std::string where = FormatViewReal(p.x) + " " + FormatViewReal(p.y) + " " + FormatViewReal(p.z);
    std::string title = entity_outside
                            ? "the leaking entity lies outside the world's brushes, at " + where
                            : "the trace leaves the world's brushes after this point, at " + where +
                                  ": the hole to close is between here and the next point toward "
                                  "the void";
    std::fprintf(out,
                 "<circle class=\"leak-exit\" data-outside=\"%i\" cx=\"%s\" cy=\"%s\" "
                 "r=\"%s\"><title>%s</title></circle>\n",
                 exit.outside, FormatViewReal(p.x).c_str(), FormatViewReal(-p.y).c_str(),
                 Number(LEAK_EXIT_PIXELS * frame.unit).c_str(), title.c_str());
    // The baseline is 24 pixels below the point, which puts the text under the ring of radius 12,
    // while the point's first height label starts above it.
    std::fprintf(out,
                 "<text class=\"leak-exit-label\" x=\"%s\" y=\"%s\" font-size=\"%s\">%s z "
                 "%s</text>\n",
                 Number(p.x + LEAK_LABEL_OFFSET_PIXELS * frame.unit).c_str(),
                 Number(-p.y + LEAK_EXIT_PIXELS * frame.unit + font).c_str(), Number(font).c_str(),
                 entity_outside ? "entity outside the world," : "hole next to here,",
                 FormatViewReal(p.z).c_str());
}

// The trace must have at least one point, because its first and last are read for the marks;
// WriteSvgView checks this.
void WriteLeakTrace(std::FILE* out, const PlanFrame& frame, const LeakTrace& trace,
                    const TraceExit& exit) {
    std::string points;
    for (const Vec3& p : trace.points) {
        if (!points.empty())
            points += ' ';
        points += PlanPoint(p.x, p.y);
    }
    const Vec3& start = trace.points.front();
    const Vec3& end = trace.points.back();
    // Half the side of the start square and also the radius of the end circle, so both marks are
    // 14 pixels across.
    double half = LEAK_MARK_PIXELS * frame.unit;
    std::fprintf(out, "<g id=\"leak\">\n<polyline class=\"leak\" points=\"%s\"/>\n",
                 points.c_str());
    std::fprintf(out,
                 "<rect class=\"leak-start\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\">"
                 "<title>leak trace start: the void outside the map, at %s %s %s</title></rect>\n",
                 Number(start.x - half).c_str(), Number(-start.y - half).c_str(),
                 Number(2 * half).c_str(), Number(2 * half).c_str(),
                 FormatViewReal(start.x).c_str(), FormatViewReal(start.y).c_str(),
                 FormatViewReal(start.z).c_str());
    std::fprintf(out,
                 "<circle class=\"leak-end\" cx=\"%s\" cy=\"%s\" r=\"%s\"><title>leak trace "
                 "end: the leaking entity, at %s %s %s</title></circle>\n",
                 FormatViewReal(end.x).c_str(), FormatViewReal(-end.y).c_str(),
                 Number(half).c_str(), FormatViewReal(end.x).c_str(), FormatViewReal(end.y).c_str(),
                 FormatViewReal(end.z).c_str());
    if (exit.found)
        WriteTraceExit(out, frame, trace, exit);
    // Comes last in the group so that the heights are painted over the line, the marks and the
    // ring.
    WriteTraceHeights(out, frame, trace);
    std::fprintf(out, "</g>\n");
}

// The longest of 1, 2 or 5 times a power of ten that fits in a quarter of the map's width.
double ScaleBarLength(const PlanFrame& frame) {
    // The minimum width of 64 keeps the target at 16 or more, so the logarithm is defined.
    double target = std::max(frame.max_x - frame.min_x, 64.0) / 4;
    double power = std::pow(10.0, std::floor(std::log10(target)));
    // Tries the largest step first, so the first fit is the longest. A map 3000 units wide gives a
    // target of 750 and a power of 100, and the bar becomes 500.
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * power <= target)
            return step * power;
    }
    // Reached only if rounding in log10 or pow puts power just above the target.
    return power;
}

void WriteScaleBar(std::FILE* out, const PlanFrame& frame) {
    double length = ScaleBarLength(frame);
    double x0 = frame.min_x;
    double x1 = x0 + length;
    // Lies 21.6 pixels above the bottom edge, inside the 68 pixels that margin and scale bar room
    // leave below the map.
    double y = frame.top + frame.height - MARGIN_PIXELS * 0.9 * frame.unit;
    double tick = 6 * frame.unit;
    std::fprintf(out, "<g id=\"scale\" data-length=\"%s\">\n", Number(length).c_str());
    std::fprintf(out, "<line class=\"scale\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n",
                 Number(x0).c_str(), Number(y).c_str(), Number(x1).c_str(), Number(y).c_str());
    for (double x : {x0, x1}) {
        std::fprintf(out, "<line class=\"scale\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n",
                     Number(x).c_str(), Number(y - tick).c_str(), Number(x).c_str(),
                     Number(y + tick).c_str());
    }
    // The text starts 8 pixels past the bar's end, with its baseline 5 pixels lower so that the
    // 14-pixel letters sit about level with the line.
    std::fprintf(out, "<text x=\"%s\" y=\"%s\" font-size=\"%s\">%s map units</text>\n</g>\n",
                 Number(x1 + 8 * frame.unit).c_str(), Number(y + 5 * frame.unit).c_str(),
                 Number(FONT_PIXELS * frame.unit).c_str(), Number(length).c_str());
}

}  // namespace

// The frame is computed first, since the viewBox and every pixel size depend on it. SVG paints in
// document order, so the calls below run from background to foreground: void, floors, walls,
// entities, trace, scale bar. A null trace leaves out the leak drawing and its label room.
void WriteSvgView(const char* path, const CompiledMap& tables, const ViewMap& map,
                  const LeakTrace* trace) {
    PlanFrame frame = MakeFrame(tables, map, trace);
    // Points into map.faces, which must stay unchanged while the plan is written. Faces of models
    // other than 0 are left out.
    std::vector<const ViewFace*> world;
    for (const ViewFace& face : map.faces) {
        if (face.model == 0)
            world.push_back(&face);
    }

    AtomicOutput output;
    BeginAtomicOutput(output, path);
    std::FILE* out = output.stream;
    // Turns the frame's map units back into pixels for the element's size: at 4 units per pixel, a
    // frame 4000 units wide becomes 1000 pixels.
    double scale = 1.0 / frame.unit;
    std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%li\" height=\"%li\" "
                 "viewBox=\"%s %s %s %s\">\n",
                 std::lround(frame.width * scale), std::lround(frame.height * scale),
                 Number(frame.left).c_str(), Number(frame.top).c_str(), Number(frame.width).c_str(),
                 Number(frame.height).c_str());
    std::fprintf(out,
                 "<title>Plan of the compiled map: %zu world faces, %zu point entities</title>\n",
                 world.size(), map.point_entities.size());
    WriteStyle(out);
    // Fills the whole viewBox before anything else, so the void colour shows wherever no floor or
    // wall is drawn.
    std::fprintf(out, "<rect class=\"void\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                 Number(frame.left).c_str(), Number(frame.top).c_str(), Number(frame.width).c_str(),
                 Number(frame.height).c_str());
    WriteFloors(out, tables, world);
    WriteWalls(out, tables, world);
    WriteEntities(out, frame, map);
    // The exit is looked up only here, once the trace is known to have points.
    if (trace && !trace->points.empty())
        WriteLeakTrace(out, frame, *trace, FindTraceExit(tables, trace->points, map));
    WriteScaleBar(out, frame);
    std::fprintf(out, "</svg>\n");
    FinishAtomicOutput(output);
}
