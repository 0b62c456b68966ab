// Fuzz target: a compiled map file as zoneinfo -check reads it: LoadBSPFile (bound checks and the
// texture-name pass), the size report (which parses the entity text) and the structural check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/script.h"
#include "fuzz_support.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapfile/size_report.h"
#include "views/map_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("input.bsp", data, size);
    // The input reaches the lump tables, the entity table and the tokenizer. The lump tables are
    // not zeroed between inputs: every load replaces all counts and the records under them, and
    // a refused load changes no table, so nothing reads what an earlier input left there.
    RunOneInput(
        [&] {
            LoadBSPFile(path.c_str(), compiled_map);
            ReportBSPSizes(compiled_map);
            MapCheckResult result = CheckCompiledMap(compiled_map);
            ReportCompiledMapCheck(result, stdout);
        },
        [] {
            ResetEntities(compiled_map);
            ResetScript();
        });
    return 0;
}
