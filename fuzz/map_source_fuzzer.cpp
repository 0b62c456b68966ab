// Fuzz target: a map source as a map maker's editor might write it, loaded with LoadMapFile and,
// when it is small, compiled through every stage into a compiled map, portal file or leak trace.
// Texture files and include files lie in the scratch folder for the input to name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/paths.h"
#include "driver/compile.h"
#include "emit/entity_keys.h"
#include "fuzz_maps.h"
#include "fuzz_support.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"

namespace {

// Inputs this short, with this few brushes, are compiled after loading; a compile of a larger
// one would cost more time than the coverage it adds.
constexpr size_t COMPILE_INPUT_LIMIT = 4096;
constexpr int COMPILE_BRUSH_LIMIT = 32;

std::string game_folder;
std::string include_folder;

void LoadAndCompile(const std::string& map_path, bool compile) {
    std::snprintf(gamedir, sizeof gamedir, "%s", game_folder.c_str());
    std::snprintf(rootdir, sizeof rootdir, "%s", include_folder.c_str());
    LoadMapFile(map_path.c_str());
    if (!compile || nummapbrushes > COMPILE_BRUSH_LIMIT) {
        return;
    }
    std::snprintf(source_name, sizeof source_name, "%s", ScratchPath("input").c_str());
    AssignModelNumbers();
    AssignLightStyles();
    CompileAllModels();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    game_folder = ScratchPath("game/");
    include_folder = ScratchPath("");
    WriteFuzzTextures(game_folder);
    WriteFuzzIncludeFiles(include_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("input.map", data, size);
    RunOneInput([&] { LoadAndCompile(path, size <= COMPILE_INPUT_LIMIT); });
    return 0;
}
