// The reset of every module's global state, in an order where each reset finds the modules it
// frees into still intact: the stages first (they free fragments and windings), then the tables
// that loading filled, then the counters that the frees above have moved, then the support
// library and the settings.
#include "driver/reset_all.h"

#include "bsp/bsp_brush.h"
#include "bsp/tree_build.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/images.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/threads.h"
#include "debugview/draw_server.h"
#include "debugview/gl_polygons.h"
#include "driver/compile.h"
#include "emit/emit.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "geometry/winding.h"
#include "mapsource/map_parser.h"
#include "portals/areas.h"
#include "portals/flood.h"
#include "portals/glview.h"
#include "portals/portal_file.h"
#include "portals/portals.h"

namespace {

// The compile stages: block lists and fragments are freed here, so before the windings count.
void ResetCompileStages() {
    ResetCompileDriver();
    ResetEmit();
    ResetTJunctions();
    ResetFaces();
    ResetAreas();
    ResetPortalFile();
    ResetFloodCounters();
    ResetPortalCounters();
    ResetTreeMaintenance();
    ResetTreeBuild();
    ResetBspBrush();
    ResetGlView();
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
    ResetMapSource();  // everything map loading fills, and the compiled map's tables
    ResetWindingCounters();
    ResetSupportLibrary();
    ResetCompileSettings();  // also thread_count and verbose_output
}
