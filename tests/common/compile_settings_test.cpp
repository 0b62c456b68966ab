// Tests of the compile settings record: its defaults and its reset.
#include "common/compile_settings.h"

#include <cstring>

#include "common/errors.h"
#include "common/thread_count.h"
#include "support/test_support.h"

namespace {

// Besides the record this covers thread_count and verbose_output, separate globals that the same
// reset has to restore.
void ExpectDefaults() {
    const CompileSettings& s = compile_settings;
    EXPECT_EQ(s.subdivide_size, 240.0f);
    EXPECT_EQ(s.micro_volume, 1.0f);
    EXPECT_EQ(s.block_x_low, -8);
    EXPECT_EQ(s.block_x_high, 7);
    EXPECT_EQ(s.block_y_low, -8);
    EXPECT_EQ(s.block_y_high, 7);
    EXPECT_STREQ(s.gl_view_prefix, "");
    // Pointers let one loop check the switches. A new switch belongs both here and in the
    // assignments of the test below, or its reset goes unchecked.
    const int32_t* switches[] = {
        &s.all_structural,      &s.skip_liquid_brushes,
        &s.skip_detail_brushes, &s.no_face_merge,
        &s.no_subdivide,        &s.no_vertex_weld,
        &s.no_tjunction_repair, &s.no_edge_sharing,
        &s.draw_server_enabled, &s.no_csg,
        &s.leak_test,           &s.one_world_pass,
        &s.write_gl_view,       &s.no_prune,
        &s.verbose_all_models,
    };
    for (const int32_t* value : switches)
        EXPECT_EQ(*value, 0);
    EXPECT_EQ(thread_count, -1);
    EXPECT_EQ(verbose_output, 0);
}

TEST(CompileSettingsTest, ResetRestoresEveryDefault) {
    // The first reset makes the result independent of what earlier tests left in the globals.
    ResetCompileSettings();
    ExpectDefaults();

    // Change every member the way the driver and the tests do, then reset.
    CompileSettings& s = compile_settings;
    s.subdivide_size = 64.0f;
    s.micro_volume = 0.0f;
    s.block_x_low = -4;
    s.block_x_high = 3;
    s.block_y_low = -1;
    s.block_y_high = 1;
    std::strcpy(s.gl_view_prefix, "views/");
    // Setting all bytes to 0xFF makes the 32-bit switch -1, so the reset has to clear the whole
    // value and not just its lowest bit.
    std::memset(&s.all_structural, 0xFF, sizeof s.all_structural);
    s.skip_liquid_brushes = s.skip_detail_brushes = s.no_face_merge = s.no_subdivide = 1;
    s.no_vertex_weld = s.no_tjunction_repair = s.no_edge_sharing = s.draw_server_enabled = 1;
    s.no_csg = s.leak_test = s.one_world_pass = s.write_gl_view = s.no_prune = 1;
    s.verbose_all_models = 1;
    // Neither this value nor the next is the default (-1 and 0), so a reset that forgot one would
    // fail.
    thread_count = 6;
    verbose_output = 1;

    ResetCompileSettings();
    ExpectDefaults();
}

}  // namespace
