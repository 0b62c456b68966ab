// Fuzz target: a small map source loaded and compiled through every stage into a compiled map
// and a portal file or leak trace, as zonebsp does. Larger inputs are left to map_source: a
// compile costs far more than a load.
//
// Leaks. Loading keeps everything it allocates in module tables, which the reset after each input
// frees, so LeakSanitizer watches it. The compile stages hold their trees, portals and faces in
// locals: a fatal error inside them ends the process in a real run, and here the unwinding leaves
// them unreachable. Those allocations are kept from LeakSanitizer; instead, a compile that ends
// normally must have freed every winding, portal and face it made, which the counters tell.
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/compile_settings.h"
#include "common/paths.h"
#include "driver/compile.h"
#include "emit/entity_keys.h"
#include "faces/faces.h"
#include "fuzz_compile_support.h"
#include "fuzz_maps.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"

namespace {

constexpr size_t COMPILE_INPUT_LIMIT = 4096;

struct LiveRecords {
    int32_t windings;
    int portals;
    int32_t faces;
    bool operator==(const LiveRecords&) const = default;
};

LiveRecords CountLiveRecords() {
    return LiveRecords{winding_counters.active, live_portal_count, live_face_count};
}

// Allocations between construction and destruction are not reported as leaks.
struct LeaksNotReported {
    LeaksNotReported() { __lsan_disable(); }
    ~LeaksNotReported() { __lsan_enable(); }
    LeaksNotReported(const LeaksNotReported&) = delete;
    LeaksNotReported& operator=(const LeaksNotReported&) = delete;
};

void LoadAndCompile(const std::string& map_path) {
    SetMapInputFolders();
    LoadMapFile(map_path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    std::snprintf(source_name, sizeof source_name, "%s", ScratchPath("input").c_str());
    LiveRecords before = CountLiveRecords();
    {
        LeaksNotReported unwinding_may_leak;
        AssignModelNumbers(compiled_map);
        AssignLightStyles(compiled_map);
        CompileAllModels(map_source, compiled_map, compile_settings);
    }
    if (!(CountLiveRecords() == before)) {
        std::abort();  // a finding: a compile that ended normally leaked records
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    WriteMapInputFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > COMPILE_INPUT_LIMIT) {
        return 0;
    }
    std::string path = WriteScratchFile("input.map", data, size);
    RunOneInput([&] { LoadAndCompile(path); });
    return 0;
}
