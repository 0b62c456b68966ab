// The zonebsp command line: a table of options, the map source name and where texture files are
// found, then the stages of a compile: loading, model numbers and light styles, and the compile
// of every model into "%s.bsp" with "%s.prt" (sealed maps) or "%s.lin" (leaks) beside the source.
#include "driver/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/command_args.h"
#include "common/compile_settings.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "emit/entity_keys.h"
#include "mapfile/bspfile.h"
#include "mapsource/expanded_map.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"

namespace {

// One option: its name, the names of its values (none for a switch), how many values follow it,
// what it does, and how it is applied. apply gets the values (or null) and returns false for a
// value it does not accept, after saying what is wrong.
struct OptionRule {
    const char* name;
    const char* value_name;
    int value_count;
    const char* help;
    bool (*apply)(ZonebspOptions& options, const char* const* values);
};

// A whole decimal integer, or false.
bool ParseInteger(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

// A finite decimal number, or false.
bool ParseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

static_assert(MAX_THREADS == 64, "the -threads help text names the most supported count");

bool ApplyThreads(ZonebspOptions&, const char* const* values) {
    return SetThreadCountOption(values[0]);
}

bool ApplySubdivide(ZonebspOptions&, const char* const* values) {
    double size = 0;
    // The cut lies 16 units inside the allowed width, so a width of 16 or less cannot be cut to.
    if (!ParseNumber(values[0], size) || size <= MIN_SUBDIVIDE_SIZE || size > 1e9) {
        std::printf("-subdiv needs a size above %i texture units, not \"%s\"\n", MIN_SUBDIVIDE_SIZE,
                    values[0]);
        return false;
    }
    compile_settings.subdivide_size = static_cast<float>(size);
    return true;
}

bool ApplyMicroVolume(ZonebspOptions&, const char* const* values) {
    double volume = 0;
    if (!ParseNumber(values[0], volume) || volume < 0 || volume > 1e30) {
        std::printf("-micro needs a volume of 0 or more, not \"%s\"\n", values[0]);
        return false;
    }
    compile_settings.micro_volume = static_cast<float>(volume);
    return true;
}

bool ApplyGlPrefix(ZonebspOptions&, const char* const* values) {
    size_t length = std::strlen(values[0]);
    if (length > static_cast<size_t>(MAX_GL_VIEW_PREFIX)) {
        std::printf("-glprefix takes at most %i characters, not %zu\n", MAX_GL_VIEW_PREFIX, length);
        return false;
    }
    std::memcpy(compile_settings.gl_view_prefix, values[0], length + 1);
    return true;
}

bool ApplyBlocks(ZonebspOptions&, const char* const* values) {
    long block[4] = {};
    for (int k = 0; k < 4; ++k) {
        if (!ParseInteger(values[k], block[k]) || block[k] < -1000000 || block[k] > 1000000) {
            std::printf("-blocks needs four whole block numbers, not \"%s\"\n", values[k]);
            return false;
        }
    }
    if (block[0] > block[2] || block[1] > block[3]) {
        std::printf("-blocks needs the lowest block first: %li %li is above %li %li\n", block[0],
                    block[1], block[2], block[3]);
        return false;
    }
    compile_settings.block_x_low = static_cast<int32_t>(block[0]);
    compile_settings.block_y_low = static_cast<int32_t>(block[1]);
    compile_settings.block_x_high = static_cast<int32_t>(block[2]);
    compile_settings.block_y_high = static_cast<int32_t>(block[3]);
    return true;
}

// Switches that set one member of the compile settings.
template <int32_t CompileSettings::*member>
bool SetSwitch(ZonebspOptions&, const char* const*) {
    compile_settings.*member = 1;
    return true;
}

const OptionRule kOptions[] = {
    {"-v", nullptr, 0, "verbose output: stage banners and reports of the first model",
     [](ZonebspOptions&, const char* const*) {
         verbose_output = 1;
         return true;
     }},
    {"-verboseall", nullptr, 0, "verbose output for every model, not only the first",
     [](ZonebspOptions&, const char* const*) {
         verbose_output = 1;
         compile_settings.verbose_all_models = 1;
         return true;
     }},
    {"-threads", "N", 1, "number of worker threads (default: the processor count; at most 64)",
     ApplyThreads},
    {"-gamedir", "DIR", 1, "game directory holding textures/*.wal (default: from the map's path)",
     [](ZonebspOptions& options, const char* const* values) {
         options.game_dir = values[0];
         return true;
     }},
    {"-expand", nullptr, 0, "write the brushes grown by a 32-unit box to expanded.map and stop",
     [](ZonebspOptions& options, const char* const*) {
         options.expand = 1;
         return true;
     }},
    {"-nodetail", nullptr, 0, "leave out detail brushes",
     SetSwitch<&CompileSettings::skip_detail_brushes>},
    {"-nowater", nullptr, 0, "leave out liquid brushes",
     SetSwitch<&CompileSettings::skip_liquid_brushes>},
    {"-allstructural", nullptr, 0, "treat detail brushes as structural",
     SetSwitch<&CompileSettings::all_structural>},
    {"-nocsg", nullptr, 0, "do not carve overlapping brushes against each other",
     SetSwitch<&CompileSettings::no_csg>},
    {"-noweld", nullptr, 0, "give every face corner a vertex of its own",
     SetSwitch<&CompileSettings::no_vertex_weld>},
    {"-notjunc", nullptr, 0, "do not repair T-junctions (corners on another face's edge)",
     SetSwitch<&CompileSettings::no_tjunction_repair>},
    {"-noshare", nullptr, 0, "give every face edge an edge record of its own",
     SetSwitch<&CompileSettings::no_edge_sharing>},
    {"-nomerge", nullptr, 0, "do not merge coplanar faces",
     SetSwitch<&CompileSettings::no_face_merge>},
    {"-nosubdiv", nullptr, 0, "do not cut large faces", SetSwitch<&CompileSettings::no_subdivide>},
    {"-subdiv", "N", 1, "cut faces wider than N texture units (default 240; above 16)",
     ApplySubdivide},
    {"-micro", "V", 1, "warn about brush pieces of a volume below V (default 1)", ApplyMicroVolume},
    {"-noprune", nullptr, 0, "do not merge solid sibling leaves of the world tree",
     SetSwitch<&CompileSettings::no_prune>},
    {"-onepass", nullptr, 0, "build the world tree once, without the second pass",
     SetSwitch<&CompileSettings::one_world_pass>},
    {"-leaktest", nullptr, 0, "stop with status 0 and no compiled map when the map leaks",
     SetSwitch<&CompileSettings::leak_test>},
    {"-glview", nullptr, 0, "write the GL view file PREFIX + map name + .gl of the world",
     SetSwitch<&CompileSettings::write_gl_view>},
    {"-glprefix", "P", 1, "text put before the map name of the GL view file (31 characters)",
     ApplyGlPrefix},
    {"-draw", nullptr, 0, "send the tree build to a draw server on port 25001",
     SetSwitch<&CompileSettings::draw_server_enabled>},
    {"-blocks", "XL YL XH YH", 4, "limit the world to the blocks XL..XH, YL..YH (1024 units each)",
     ApplyBlocks},
};

const OptionRule* FindOption(const std::string& name) {
    for (const OptionRule& rule : kOptions) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

bool UsageError() {
    PrintZonebspUsage();
    return false;
}

// True when the path names the base directory word at index 1 or later, as SetRootdirFromPath
// looks for it.
bool PathHasBaseDirectoryWord(const char* path) {
    int n = static_cast<int>(std::strlen(BASE_DIRECTORY_WORD));
    for (int c = static_cast<int>(std::strlen(path)) - 1; c >= 1; --c) {
        if (CompareNoCaseN(path + c, BASE_DIRECTORY_WORD, n) == 0) {
            return true;
        }
    }
    return false;
}

// gamedir from the option: made absolute and ending in a separator, as texture paths expect.
void SetGamedirFromOption(const std::string& dir) {
    std::string path = AbsoluteFromWorkingDir(dir.c_str());
    if (path.back() != '/' && path.back() != '\\') {
        path += '/';
    }
    if (path.size() >= sizeof gamedir) {
        FatalError("Path too long: %s", path.c_str());
    }
    std::memcpy(gamedir, path.c_str(), path.size() + 1);
    VerbosePrint("gamedir: %s\n", gamedir);
}

}  // namespace

void PrintZonebspUsage() {
    std::printf("%s\n", ZONEBSP_USAGE);
    for (const OptionRule& rule : kOptions) {
        PrintOptionHelp(rule.name, rule.value_name, rule.help);
    }
}

bool ParseZonebspArguments(const std::vector<std::string>& arguments, ZonebspOptions& options) {
    size_t i = 0;
    for (; i < arguments.size() && !arguments[i].empty() && arguments[i][0] == '-'; ++i) {
        const OptionRule* rule = FindOption(arguments[i]);
        if (rule == nullptr) {
            std::printf("Unknown option \"%s\"\n", arguments[i].c_str());
            return UsageError();
        }
        const char* values[4] = {};
        if (i + static_cast<size_t>(rule->value_count) >= arguments.size() &&
            rule->value_count > 0) {
            std::printf(
                rule->value_count == 1 ? "%s needs a value %s\n" : "%s needs the values %s\n",
                rule->name, rule->value_name);
            return UsageError();
        }
        for (int k = 0; k < rule->value_count; ++k) {
            values[k] = arguments[++i].c_str();
        }
        if (!rule->apply(options, values)) {
            return UsageError();
        }
    }
    if (!TakeMapNameArgument(arguments, i, options.map_name))
        return UsageError();
    return true;
}

int RunZonebsp(const std::vector<std::string>& arguments, FinalTree final_tree) {
    double start = WallSeconds();
    std::printf("---- zonebsp ----\n");
    ZonebspOptions options;
    if (!ParseZonebspArguments(arguments, options)) {
        return 1;
    }
    SetDefaultThreadCount();

    char map_path[MAX_PATH_TEXT];
    if (options.map_name.size() >= sizeof map_path) {
        FatalError("Path too long: %s", options.map_name.c_str());
    }
    std::memcpy(map_path, options.map_name.c_str(), options.map_name.size() + 1);
    AddExtensionIfMissing(map_path, ".map");
    char absolute_path[MAX_PATH_TEXT];
    std::snprintf(absolute_path, sizeof absolute_path, "%s", AbsoluteFromWorkingDir(map_path));

    std::memcpy(source_name, absolute_path, sizeof source_name);
    CutExtension(source_name);

    // The path's base directory gives rootdir (for "$include" names) and gamedir; an explicit
    // -gamedir names the texture files' place instead.
    if (PathHasBaseDirectoryWord(absolute_path)) {
        SetRootdirFromPath(absolute_path);
    }
    if (!options.game_dir.empty()) {
        SetGamedirFromOption(options.game_dir);
    }

    LoadMapFile(absolute_path, map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    RefuseMapWithoutWorld(compiled_map);  // before the first output
    if (options.expand) {
        WriteExpandedBrushMap(map_source, compiled_map);
    }
    AssignModelNumbers(compiled_map);
    AssignLightStyles(compiled_map);

    // The compile removes the portal file or leak trace of an earlier compile once it knows
    // whether the map leaks; -leaktest ends the command at a leak with status 0.
    if (CompileAllModels(map_source, compiled_map, compile_settings, final_tree) ==
        CompileOutcome::STOPPED_AT_LEAK)
        return 0;

    std::printf("%i seconds elapsed\n", static_cast<int>(WallSeconds() - start));
    return 0;
}
