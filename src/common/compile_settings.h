// The switches and tunables of a map compile, gathered in one global record with their defaults.
#pragma once

#include <cstdint>

// Longest GL view prefix, in characters; the field holds it and its terminator.
constexpr int MAX_GL_VIEW_PREFIX = 31;

// Switches are tested for nonzero. Two settings live with the modules that define their start-up
// behaviour: `thread_count` (common/thread_count.h) and `verbose_output` (common/errors.h);
// ResetCompileSettings returns those to their defaults too, and the counts of repeated warnings
// (common/console.h) to none.
struct CompileSettings {
    float subdivide_size = 240.0f;    // largest face extent along a texture axis before it is cut
    float micro_volume = 1.0f;        // fragments below this volume draw a microbrush warning
    int32_t block_x_low = -8;         // lowest block column the world may use (fitted to the map)
    int32_t block_x_high = 7;         // highest block column the world may use
    int32_t block_y_low = -8;         // lowest block row the world may use
    int32_t block_y_high = 7;         // highest block row the world may use
    int32_t all_structural = 0;       // clear CONTENTS_DETAIL from every side as it is read
    int32_t skip_liquid_brushes = 0;  // drop brushes with any liquid contents bit
    int32_t skip_detail_brushes = 0;  // drop brushes with CONTENTS_DETAIL
    int32_t no_face_merge = 0;        // MakeFaces does not merge coplanar faces
    int32_t no_subdivide = 0;         // MakeFaces does not subdivide faces
    int32_t no_vertex_weld = 0;       // every face point gets a new vertex
    int32_t no_tjunction_repair = 0;  // skip the T-junction pass (welding still runs)
    int32_t no_edge_sharing = 0;      // every face edge gets a new edge
    int32_t draw_server_enabled = 0;  // send fragment lists to the draw server; GL drawing draws
    char gl_view_prefix[MAX_GL_VIEW_PREFIX + 1] =
        {};                          // put before the map base name of the GL view
    int32_t no_csg = 0;              // the driver skips ChopBrushes
    int32_t leak_test = 0;           // a world leak ends the compile with status 0
    int32_t one_world_pass = 0;      // build the world once, without the second pass
    int32_t write_gl_view = 0;       // write the GL view file of the final world tree
    int32_t no_prune = 0;            // skip PruneNodes for the world model
    int32_t verbose_all_models = 0;  // keep verbose_output on after each model
};

extern CompileSettings compile_settings;

// Returns every setting, `thread_count` (-1) and `verbose_output` (0) included, to its default.
void ResetCompileSettings();
