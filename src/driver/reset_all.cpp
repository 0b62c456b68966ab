// The reset of every module's global state, in an order where each reset finds the modules it
// frees into still intact: the stages first (they free fragments and windings), then the tables
// that loading filled, then the counters that the frees above have moved, then the support
// library and the settings.
#include "driver/reset_all.h"

#include "bsp/face.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/images.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/threads.h"
#include "debugview/draw_server.h"
#include "debugview/gl_polygons.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"

namespace {

// The compile stages: fragments are freed here, so before the windings count. A compile's own
// state went with its model builds; only the outputs of a compile that stopped remain.
void ResetCompileStages() {
    AbandonOutputGroup();
    live_face_count = 0;  // faces a stopped run left allocated
    ResetPortalCounters();
}

void ResetSupportLibrary() {
    ResetStrings();
    ResetPaths();
    ResetImages();
    ResetThreads();
    ResetDrawServer();  // closes the socket
    ResetGlPolygons();
}

}  // namespace

void ResetAllState() {
    // A fatal error caught in-process leaves its half-written outputs registered.
    RemoveTemporaryFiles();
    ResetCompileStages();
    // Everything map loading fills, and the compiled map's tables.
    ResetMapSource(map_source, compiled_map);
    ResetWindingCounters();
    ResetSupportLibrary();
    ResetCompileSettings();  // also thread_count and verbose_output
}
