// GL view file blocks and single-polygon drawing.
#include "debugview/gl_polygons.h"

#include "common/compile_settings.h"
#include "debugview/gl_calls.h"
#include "geometry/winding.h"

// Produces polygons in two independent ways: as text blocks in a file, whatever the draw setting,
// and as immediate-mode calls made only while that setting is on. Only the file writer advances
// the shade counter, so drawing never shifts the shades in a file.
int32_t gl_shade_level = GL_SHADE_START;

namespace {

// Advances the shade counter (wrapping rather than overflowing on very long runs; only its low
// eight bits matter) and returns the shade of the next polygon.
float NextShade() {
    // Steps before reading: from 128 the first polygon gets 156 / 255, about 0.612, and the fifth,
    // at 268, wraps to 12 / 255, about 0.047.
    gl_shade_level = static_cast<int32_t>(static_cast<uint32_t>(gl_shade_level) +
                                          static_cast<uint32_t>(GL_SHADE_STEP));
    return static_cast<float>((gl_shade_level & 255) / 255.0);
}

bool Drawing() {
    return compile_settings.draw_server_enabled != 0;
}

// The points go out twice because each primitive needs its own Begin and End; a winding of 4
// points makes 15 calls, the flush included.
void DrawOutlineAndFill(const Winding* w, float red, float green, float blue) {
    zgl::Color4f(0.0f, 0.0f, 0.0f, 0.5f);
    zgl::Begin(zgl::Primitive::kLineLoop);
    for (int i = 0; i < w->numpoints; i++)
        zgl::Vertex3f(w->p[i].x, w->p[i].y, w->p[i].z);
    zgl::End();

    zgl::Color4f(red, green, blue, 0.3f);
    zgl::Begin(zgl::Primitive::kPolygon);
    for (int i = 0; i < w->numpoints; i++)
        zgl::Vertex3f(w->p[i].x, w->p[i].y, w->p[i].z);
    zgl::End();

    zgl::Flush();
}

}  // namespace

void WriteGlWinding(const Winding* w, std::FILE* file) {
    std::fprintf(file, "%i\n", w->numpoints);
    // Taken once per polygon, so that all its points share one grey.
    float shade = NextShade();
    for (int i = 0; i < w->numpoints; i++) {
        std::fprintf(file, "%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f\n", w->p[i].x, w->p[i].y, w->p[i].z,
                     shade, shade, shade);
    }
    std::fprintf(file, "\n");
}

void GlColourRed() {
    if (Drawing())
        zgl::Color3f(1.0f, 0.0f, 0.0f);
}

void GlColourGrey() {
    if (Drawing())
        zgl::Color3f(0.5f, 0.5f, 0.5f);
}

void GlColourBlack() {
    if (Drawing())
        zgl::Color3f(0.0f, 0.0f, 0.0f);
}

void GlDrawWinding(const Winding* w) {
    if (Drawing())
        DrawOutlineAndFill(w, 0.0f, 1.0f, 0.0f);
}

void GlDrawAuxWinding(const Winding* w) {
    if (Drawing())
        DrawOutlineAndFill(w, 1.0f, 0.0f, 0.0f);
}

void ResetGlPolygons() {
    gl_shade_level = GL_SHADE_START;
}
