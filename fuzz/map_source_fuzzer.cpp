// Fuzz target: a map source as a map maker's editor might write it, loaded with LoadMapFile:
// tokens, includes, entities, brushes with their texture files, windings and bevels. Texture
// files and include files lie in the scratch folder for the input to name. (map_compile takes
// what loads on through the compile.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_maps.h"
#include "fuzz_support.h"
#include "mapsource/map_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    WriteMapInputFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("input.map", data, size);
    RunOneInput([&] {
        SetMapInputFolders();
        LoadMapFile(path.c_str());
    });
    return 0;
}
