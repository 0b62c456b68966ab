// Entity keys the compiler adds: model numbers of brush entities and styles of switchable lights.
#include "emit/entity_keys.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/strings.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

bool IsLightClass(const Entity* entity) {
    return CompareNoCaseN(EntityValue(entity, "classname"), "light", 5) == 0;
}

// Position of the name in the list, or -1. Names are held whole, whatever their length, so two
// long names that differ only near their end still get different styles.
int FindSwitchedName(const std::vector<std::string>& names, const char* name) {
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void AssignModelNumbers(CompiledMap& map) {
    int model = 1;
    for (int i = 1; i < map.num_entities; i++) {
        if (map.entities[i].brush_count == 0)
            continue;
        char text[32];
        std::snprintf(text, sizeof(text), "*%i", model);
        SetEntityValue(&map.entities[i], "model", text);
        model++;
    }
}

void AssignLightStyles(CompiledMap& map) {
    std::vector<std::string> names;  // stylenum is names.size()
    for (int i = 1; i < map.num_entities; i++) {
        Entity* entity = &map.entities[i];
        if (!IsLightClass(entity))
            continue;
        const char* target = EntityValue(entity, "targetname");
        if (target[0] == '\0')
            continue;
        int slot = FindSwitchedName(names, target);
        if (slot < 0) {
            if (static_cast<int>(names.size()) == MAX_SWITCHED_LIGHTS) {
                StopAtTableLimit("stylenum == MAX_SWITCHED_LIGHTS", MAX_SWITCHED_LIGHTS,
                                 "switched light names");
            }
            names.emplace_back(target);
            slot = static_cast<int>(names.size()) - 1;
        }
        char text[32];
        std::snprintf(text, sizeof(text), "%i", FIRST_SWITCHED_STYLE + slot);
        SetEntityValue(entity, "style", text);
    }
}
