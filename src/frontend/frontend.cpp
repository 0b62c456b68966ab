// The command line of zonec: options, start-up, and the texture-name repair of a compiled map.
#include "frontend/frontend.h"

#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "mapfile/bspfile.h"

namespace {

// Formats "<base><suffix>" into a path buffer, refusing a name that would not fit.
void FormatPath(char (&out)[MAX_PATH_TEXT], const char* base, const char* suffix) {
    int length = std::snprintf(out, sizeof out, "%s%s", base, suffix);
    if (length < 0 || length >= static_cast<int>(sizeof out))
        FatalError("Path too long: %s%s", base, suffix);
}

// Reads the options into options and returns the index of the map name.
size_t ParseOptions(const std::vector<std::string>& arguments, ZonecOptions& options) {
    size_t i = 0;
    for (; i < arguments.size(); i++) {
        const char* argument = arguments[i].c_str();
        if (std::strcmp(argument, "-onlytextures") == 0) {
            std::printf("onlytextures = true\n");
            options.onlytextures = 1;
        } else if (std::strcmp(argument, "-norenamefixedmap") == 0) {
            options.norenamefixedmap = 1;
        } else if (argument[0] == '-') {
            FatalError("Unknown option \"%s\"", argument);
        } else {
            break;
        }
    }
    if (i + 1 != arguments.size())
        FatalError("usage: zonec [options] mapfile");
    return i;
}

// Loads the map into map and, when its load lower-cased any texture name, saves it repaired.
void RepairTextureNames(const char* map_name, const ZonecOptions& options, CompiledMap& map) {
    FormatPath(source_name, AbsoluteFromWorkingDir(map_name), "");
    CutExtension(source_name);

    char input[MAX_PATH_TEXT];
    FormatPath(input, source_name, ".bsp");
    int changed_texture_names = LoadBSPFile(input, map);
    if (changed_texture_names == 0) {
        std::printf("map is fine\n");
        return;
    }
    CutExtension(input);
    char output[MAX_PATH_TEXT];
    FormatPath(output, input, options.norenamefixedmap ? ".bsp" : "_fix.bsp");
    std::printf("map has %i capitals. Writing... %s\n", changed_texture_names, output);
    SaveBSPFile(map, output);
}

}  // namespace

int RunZonec(const std::vector<std::string>& arguments) {
    std::printf("---- Map Fix Texture Capitals ----\n");
    ZonecOptions options;
    size_t map_argument = ParseOptions(arguments, options);
    SetDefaultThreadCount();
    thread_count = 1;
    if (!options.onlytextures)
        return 0;
    RepairTextureNames(arguments[map_argument].c_str(), options, compiled_map);
    return 0;
}
