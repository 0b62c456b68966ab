// The zoneinfo command: the size report of a compiled map and, on request, its entities.
#include "frontend/zoneinfo_command.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "common/paths.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapfile/map_check.h"
#include "mapfile/size_report.h"

namespace {

// Everything the options can switch on. A new option is one member here and one row of OPTIONS.
struct ZoneinfoOptions {
    int print_entities = 0;
    int check = 0;
};

struct OptionEntry {
    const char* name;
    int ZoneinfoOptions::*flag;
    const char* help;
};

constexpr OptionEntry OPTIONS[] = {
    {"-entities", &ZoneinfoOptions::print_entities,
     "print the entity text after the report, one entity after another"},
    {"-check", &ZoneinfoOptions::check,
     "check the structure of the file; one line per problem, status 1 if any"},
};

void PrintUsage() {
    std::printf("usage: zoneinfo [options] file.bsp\n");
    std::printf("options:\n");
    for (const OptionEntry& option : OPTIONS)
        std::printf("  %-12s %s\n", option.name, option.help);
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

void PrintEntities() {
    for (int i = 0; i < num_entities; i++)
        PrintEntity(i, &entities[i]);
}

}  // namespace

int RunZoneinfo(int argument_count, const char* const* arguments) {
    ZoneinfoOptions options;
    const char* map_name = nullptr;
    for (int i = 0; i < argument_count; i++) {
        const char* argument = arguments[i];
        if (argument[0] == '-') {
            const OptionEntry* option = FindOption(argument);
            if (!option) {
                std::printf("Unknown option \"%s\"\n", argument);
                PrintUsage();
                return 1;
            }
            options.*(option->flag) = 1;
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

    char path[MAX_PATH_TEXT];
    if (std::strlen(map_name) >= sizeof(path))
        FatalError("Path too long: %s", map_name);
    std::strcpy(path, map_name);
    AddExtensionIfMissing(path, ".bsp");

    LoadBSPFile(path);
    ReportBSPSizes();
    if (options.print_entities)
        PrintEntities();
    if (options.check)
        return ReportCompiledMapCheck(CheckCompiledMap(), stdout);
    return 0;
}
