// The zonebsp command line: a table of options, the map source name and where texture files are
// found, then the stages of a compile.
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errors.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/thread_count.h"
#include "driver/settings.h"
#include "emit/entity_keys.h"
#include "mapsource/expanded_map.h"
#include "mapsource/map_parser.h"

namespace {

// One option: its name, the name of its value (none for a switch), what it does, and how it is
// applied. apply gets the value (or null) and returns false for a value it does not accept.
struct OptionRule {
    const char* name;
    const char* value_name;
    const char* help;
    bool (*apply)(ZonebspOptions& options, const char* value);
};

bool ApplyThreads(ZonebspOptions&, const char* value) {
    char* end = nullptr;
    long count = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || count < 1 || count > MAX_COMMAND_THREADS) {
        std::printf("-threads needs a count from 1 to %i, not \"%s\"\n", MAX_COMMAND_THREADS,
                    value);
        return false;
    }
    thread_count = static_cast<int>(count);
    return true;
}

const OptionRule kOptions[] = {
    {"-v", nullptr, "verbose output: stage banners and statistics",
     [](ZonebspOptions&, const char*) {
         verbose_output = 1;
         return true;
     }},
    {"-threads", "N", "number of worker threads (1 to 32; default: the processor count)",
     ApplyThreads},
    {"-gamedir", "DIR", "game directory holding textures/*.wal (default: from the map's path)",
     [](ZonebspOptions& options, const char* value) {
         options.game_dir = value;
         return true;
     }},
    {"-expand", nullptr, "write the brushes grown by a 32-unit box to expanded.map and stop",
     [](ZonebspOptions& options, const char*) {
         options.expand = 1;
         return true;
     }},
    {"-nodetail", nullptr, "leave out detail brushes",
     [](ZonebspOptions&, const char*) {
         compile_settings.skip_detail_brushes = 1;
         return true;
     }},
    {"-nowater", nullptr, "leave out liquid brushes",
     [](ZonebspOptions&, const char*) {
         compile_settings.skip_liquid_brushes = 1;
         return true;
     }},
    {"-allstructural", nullptr, "treat detail brushes as structural",
     [](ZonebspOptions&, const char*) {
         compile_settings.all_structural = 1;
         return true;
     }},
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
        std::string left = rule.name;
        if (rule.value_name != nullptr) {
            left += std::string(" ") + rule.value_name;
        }
        std::printf("  %-16s %s\n", left.c_str(), rule.help);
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
        const char* value = nullptr;
        if (rule->value_name != nullptr) {
            if (i + 1 >= arguments.size()) {
                std::printf("%s needs a value %s\n", rule->name, rule->value_name);
                return UsageError();
            }
            value = arguments[++i].c_str();
        }
        if (!rule->apply(options, value)) {
            return UsageError();
        }
    }
    if (i == arguments.size()) {
        std::printf("No map file given\n");
        return UsageError();
    }
    if (i + 1 != arguments.size()) {
        std::printf("Only one map file may be given; \"%s\" follows \"%s\"\n",
                    arguments[i + 1].c_str(), arguments[i].c_str());
        return UsageError();
    }
    options.map_name = arguments[i];
    return true;
}

int RunZonebsp(const std::vector<std::string>& arguments) {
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

    LoadMapFile(absolute_path);
    if (options.expand) {
        WriteExpandedBrushMap();
    }
    AssignModelNumbers();
    AssignLightStyles();
    return 0;
}
