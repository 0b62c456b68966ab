// Fuzz target: a map source as a map maker's editor might write it, loaded with LoadMapFile:
// tokens, includes, entities, brushes with their texture files, windings and bevels. Texture
// files and include files lie in the scratch folder for the input to name. (map_compile takes
// what loads on through the compile.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/compile_settings.h"
#include "common/paths.h"
#include "common/script.h"
#include "fuzz_maps.h"
#include "fuzz_support.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"

namespace {

// What a load reaches: the loading tables and counters, the texinfo lump it adds records to,
// the tokenizer and the two folders. (ResetAllState would also zero every other lump table,
// some tens of megabytes, which no load touches.)
void ResetLoading() {
    ResetMapSourceTables(map_source, compiled_map);
    ResetScript();
    ResetPaths();
    std::memset(compiled_map.texinfo, 0, sizeof compiled_map.texinfo);
    compiled_map.numtexinfo = 0;
    ResetWindingCounters();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    WriteMapInputFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("input.map", data, size);
    RunOneInput(
        [&] {
            SetMapInputFolders();
            LoadMapFile(path.c_str(), map_source, compiled_map,
                        MapLoadOptionsFrom(compile_settings));
        },
        ResetLoading);
    return 0;
}
