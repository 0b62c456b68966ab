// Fuzz target: a compiled map file as zoneinfo -check reads it: LoadBSPFile (bound checks and the
// texture-name pass), the size report (which parses the entity text) and the structural check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mapfile/bspfile.h"
#include "mapfile/map_check.h"
#include "mapfile/size_report.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("input.bsp", data, size);
    RunOneInput([&] {
        LoadBSPFile(path.c_str());
        ReportBSPSizes();
        MapCheckResult result = CheckCompiledMap();
        ReportCompiledMapCheck(result, stdout);
    });
    return 0;
}
