// The zoneinfo command: the size report of a compiled map and, on request, its entities, a check
// of its structure and views of it (OBJ, SVG plan, 3-D page).
#include "frontend/zoneinfo_command.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/paths.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapfile/size_report.h"
#include "views/html_view.h"
#include "views/map_check.h"
#include "views/obj_view.h"
#include "views/svg_view.h"
#include "views/view_geometry.h"
#include "views/view_inputs.h"

namespace {

// Everything the options can switch on. A new option is one member here and one row of OPTIONS.
struct ZoneinfoOptions {
    int print_entities = 0;
    int check = 0;
    const char* obj_path = nullptr;
    const char* svg_path = nullptr;
    const char* html_path = nullptr;
    const char* lin_path = nullptr;
    const char* prt_path = nullptr;
};

// A switch sets its flag; an option with a value (a file name) sets its value instead.
struct OptionEntry {
    const char* name;
    int ZoneinfoOptions::*flag;
    const char* ZoneinfoOptions::*value;
    const char* help;
};

constexpr OptionEntry OPTIONS[] = {
    {"-entities", &ZoneinfoOptions::print_entities, nullptr,
     "print the entity text after the report, one entity after another"},
    {"-check", &ZoneinfoOptions::check, nullptr,
     "check the structure of the file; one line per problem, status 1 if any"},
    {"-obj", nullptr, &ZoneinfoOptions::obj_path,
     "write the faces of every model as a Wavefront OBJ file"},
    {"-svg", nullptr, &ZoneinfoOptions::svg_path,
     "write a top-down plan of the world as an SVG picture"},
    {"-html", nullptr, &ZoneinfoOptions::html_path,
     "write a page that shows the map in 3-D in a web browser"},
    {"-lin", nullptr, &ZoneinfoOptions::lin_path,
     "draw this leak trace in the -svg and -html views"},
    {"-prt", nullptr, &ZoneinfoOptions::prt_path,
     "show the portals of this portal file in the -html view; with -check, check its clusters"},
};

void PrintUsage() {
    std::printf("usage: zoneinfo [options] file.bsp\n");
    std::printf("options:\n");
    for (const OptionEntry& option : OPTIONS) {
        std::string left = std::string(option.name) + (option.value ? " FILE" : "");
        std::printf("  %-12s %s\n", left.c_str(), option.help);
    }
}

const OptionEntry* FindOption(const char* argument) {
    for (const OptionEntry& option : OPTIONS) {
        if (std::strcmp(option.name, argument) == 0)
            return &option;
    }
    return nullptr;
}

// Prints one entity as entity text, its pairs in the order of the file (the list holds the most
// recently read pair first), after a comment line with its number.
void PrintEntity(int index, const Entity* entity) {
    std::vector<const EntityPair*> pairs;
    for (const EntityPair* pair = entity->pairs; pair; pair = pair->next)
        pairs.push_back(pair);
    std::printf("// entity %i\n{\n", index);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        std::printf("\"%s\" \"%s\"\n", (*it)->key, (*it)->value);
    }
    std::printf("}\n");
}

void PrintEntities(const CompiledMap& map) {
    for (int i = 0; i < map.num_entities; i++)
        PrintEntity(i, &map.entities[i]);
}

// A trace is drawn only by the views that show it; a portal file is drawn or checked.
bool ViewInputsHaveAUse(const ZoneinfoOptions& options) {
    if (options.lin_path && !options.svg_path && !options.html_path) {
        std::printf("-lin is drawn only by -svg and -html\n");
        return false;
    }
    if (options.prt_path && !options.html_path && !options.check) {
        std::printf("-prt is drawn only by -html and checked only by -check\n");
        return false;
    }
    return true;
}

bool SameExistingFile(const char* a, const char* b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// A view written over the compiled map or a file it draws (a file name forgotten after -svg, say)
// would destroy what the map maker has; such a run is refused before anything is written.
bool ViewOutputsSpareTheInputs(const ZoneinfoOptions& options, const char* map_path) {
    const std::pair<const char*, const char*> outputs[] = {
        {"-obj", options.obj_path}, {"-svg", options.svg_path}, {"-html", options.html_path}};
    const char* inputs[] = {map_path, options.lin_path, options.prt_path};
    for (const auto& [option, output] : outputs) {
        for (const char* input : inputs) {
            if (output && input && SameExistingFile(output, input)) {
                std::printf("%s %s would write over %s, which this run reads\n", option, output,
                            input);
                return false;
            }
        }
    }
    return true;
}

// The trace and portal files a run reads, read before any view is written, so that a broken one
// stops the run first.
struct ViewInputs {
    LeakTrace trace;
    PortalFileContents portals;
};

ViewInputs ReadViewInputs(const ZoneinfoOptions& options) {
    ViewInputs inputs;
    if (options.lin_path)
        inputs.trace = ReadLeakTrace(options.lin_path);
    if (options.prt_path)
        inputs.portals = ReadPortalFileForView(options.prt_path);
    return inputs;
}

void WriteViews(const ZoneinfoOptions& options, const char* path, const ViewInputs& inputs) {
    if (!options.obj_path && !options.svg_path && !options.html_path)
        return;
    const LeakTrace& trace = inputs.trace;
    const PortalFileContents& portals = inputs.portals;
    ViewMap map = CollectViewMap(compiled_map, path);
    if (map.faces_left_out > 0)
        std::printf("%i faces with fewer than three corners left out of the views\n",
                    map.faces_left_out);
    const LeakTrace* drawn_trace = options.lin_path ? &trace : nullptr;
    if (options.obj_path) {
        std::printf("writing %s\n", options.obj_path);
        WriteObjView(options.obj_path, compiled_map, map);
    }
    if (options.svg_path) {
        std::printf("writing %s\n", options.svg_path);
        WriteSvgView(options.svg_path, compiled_map, map, drawn_trace);
    }
    if (options.html_path) {
        char name[MAX_PATH_TEXT];
        BaseNamePart(path, name);
        std::printf("writing %s\n", options.html_path);
        WriteHtmlView(options.html_path, name, compiled_map, map, drawn_trace,
                      options.prt_path ? &portals : nullptr);
    }
}

}  // namespace

int RunZoneinfo(const std::vector<std::string>& arguments) {
    ZoneinfoOptions options;
    const char* map_name = nullptr;
    for (size_t i = 0; i < arguments.size(); i++) {
        const char* argument = arguments[i].c_str();
        if (argument[0] == '-') {
            const OptionEntry* option = FindOption(argument);
            if (!option) {
                std::printf("Unknown option \"%s\"\n", argument);
                PrintUsage();
                return 1;
            }
            if (option->flag) {
                options.*(option->flag) = 1;
                continue;
            }
            if (i + 1 == arguments.size()) {
                std::printf("%s needs a file name\n", argument);
                PrintUsage();
                return 1;
            }
            options.*(option->value) = arguments[++i].c_str();
            continue;
        }
        if (map_name) {  // one compiled map per run
            PrintUsage();
            return 1;
        }
        map_name = argument;
    }
    if (!map_name) {
        PrintUsage();
        return 1;
    }
    if (!ViewInputsHaveAUse(options)) {
        PrintUsage();
        return 1;
    }

    char path[MAX_PATH_TEXT];
    if (std::strlen(map_name) >= sizeof(path))
        FatalError("Path too long: %s", map_name);
    std::strcpy(path, map_name);
    AddExtensionIfMissing(path, ".bsp");
    if (!ViewOutputsSpareTheInputs(options, path))
        return 1;

    LoadBSPFile(path, compiled_map);
    ReportBSPSizes(compiled_map);
    if (options.print_entities)
        PrintEntities(compiled_map);
    ViewInputs inputs = ReadViewInputs(options);
    WriteViews(options, path, inputs);
    if (options.check)
        return ReportCompiledMapCheck(
            CheckCompiledMap(compiled_map, options.prt_path ? &inputs.portals : nullptr), stdout);
    return 0;
}
