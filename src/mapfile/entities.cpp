// Entity records, entity text in and out, and the key lookups and updates of the compile stages.
#include "mapfile/entities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "common/script.h"
#include "common/strings.h"
#include "mapfile/bspfile.h"

namespace {

// Sizes of the locals a pair is formatted through when the text is written.
constexpr size_t PAIR_TEXT_COPY = 1024;
constexpr size_t PAIR_LINE = 2048;

void FreePairs(EntityPair* pair) {
    while (pair) {
        EntityPair* next = pair->next;
        std::free(pair->key);
        std::free(pair->value);
        delete pair;
        pair = next;
    }
}

// Empties a record that still holds the pairs of an earlier parse, so that a second parse of
// the same text gives the same entities instead of lists that carry the old pairs on.
void ClearEntityRecord(Entity* entity) {
    FreePairs(entity->pairs);
    *entity = Entity{};
}

EntityPair* FindPair(const Entity* entity, const char* key) {
    for (EntityPair* pair = entity->pairs; pair; pair = pair->next) {
        if (std::strcmp(pair->key, key) == 0)
            return pair;
    }
    return nullptr;
}

// Copies text into a local of PAIR_TEXT_COPY bytes; false when it does not fit.
bool CopyPairText(const char* text, char* out) {
    size_t length = std::strlen(text);
    if (length >= PAIR_TEXT_COPY)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Appends the text of one entity ("{", a line per pair in list order, "}") to out.
void FormatEntity(int index, const Entity* entity, std::string& out) {
    out += "{\n";
    for (const EntityPair* pair = entity->pairs; pair; pair = pair->next) {
        char key[PAIR_TEXT_COPY];
        char value[PAIR_TEXT_COPY];
        if (!CopyPairText(pair->key, key) || !CopyPairText(pair->value, value)) {
            FatalError("WriteEntityText: entity %i: key or value longer than %i characters", index,
                       static_cast<int>(PAIR_TEXT_COPY) - 1);
        }
        // Quoted texts have no escapes: a double quote inside one would end it, and the text
        // would read back as other pairs. (An unquoted token of the source can hold one.)
        if (std::strchr(key, '"') || std::strchr(value, '"')) {
            FatalError("WriteEntityText: entity %i: a key or value holds a double quote (%s = %s)",
                       index, key, value);
        }
        TrimTrailingSpace(key);
        TrimTrailingSpace(value);
        // The tokenizer does not see quotes: a key "}" would end the entity and "$include"
        // would open a file. Parsed text gets such a pair only through the trimming of a
        // quoted "} " or "$include ".
        if (std::strcmp(key, "}") == 0 || std::strcmp(key, "$include") == 0 ||
            std::strcmp(value, "$include") == 0) {
            FatalError("WriteEntityText: entity %i: the pair (%s = %s) would not read back", index,
                       key, value);
        }
        char line[PAIR_LINE];
        int length = std::snprintf(line, sizeof(line), "\"%s\" \"%s\"\n", key, value);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(line)) {
            FatalError("WriteEntityText: entity %i: pair longer than %i characters", index,
                       static_cast<int>(PAIR_LINE) - 1);
        }
        out.append(line, static_cast<size_t>(length));
    }
    out += "}\n";
}

}  // namespace

EntityPair* ParseEpar(int32_t entity_index) {
    // The key waits in a local until the value has been read and checked, so a refused pair
    // leaves nothing allocated behind.
    if (std::strlen(script_token) > static_cast<size_t>(MAX_ENTITY_KEY)) {
        FatalError(
            "Entity %i, line %i: ParseEpar: token too long (key \"%.*s...\" is longer than "
            "%i characters)",
            entity_index, script_line, MAX_ENTITY_KEY, script_token, MAX_ENTITY_KEY);
    }
    char key[MAX_ENTITY_KEY + 1];
    std::strcpy(key, script_token);
    if (!script_token_ready && !ScriptTokenOnLine()) {
        FatalError("Entity %i: Line %i is incomplete: the key \"%s\" has no value", entity_index,
                   script_line, key);
    }
    ReadScriptToken(0);
    if (std::strlen(script_token) > static_cast<size_t>(MAX_ENTITY_VALUE)) {
        FatalError(
            "Entity %i, line %i: ParseEpar: token too long (the value of \"%s\" is longer "
            "than %i characters)",
            entity_index, script_line, key, MAX_ENTITY_VALUE);
    }
    EntityPair* pair = new EntityPair{};
    pair->key = DuplicateString(key);
    pair->value = DuplicateString(script_token);
    TrimTrailingSpace(pair->key);
    TrimTrailingSpace(pair->value);
    return pair;
}

int ParseEntity(CompiledMap& map) {
    if (!ReadScriptToken(1))
        return 0;
    if (std::strcmp(script_token, "{") != 0)
        FatalError("Entity %i, line %i: ParseEntity: { not found", map.num_entities, script_line);
    if (map.num_entities == MAX_MAP_ENTITIES)
        StopAtTableLimit("num_entities == MAX_MAP_ENTITIES", MAX_MAP_ENTITIES, "entities");
    const int32_t index = map.num_entities;
    const int32_t line = script_line;  // of its "{"
    Entity* entity = &map.entities[index];
    ClearEntityRecord(entity);
    map.num_entities++;
    for (;;) {
        if (!ReadScriptToken(1)) {
            FatalError("Entity %i, line %i: ParseEntity: EOF without closing brace", index, line);
        }
        if (std::strcmp(script_token, "}") == 0)
            return 1;
        EntityPair* pair = ParseEpar(index);
        pair->next = entity->pairs;
        entity->pairs = pair;
    }
}

void ParseEntityText(CompiledMap& map) {
    map.num_entities = 0;
    // A loaded size can exceed the table only through a caller's bug; never read past it.
    int size = map.entdata_size;
    if (size < 0)
        size = 0;
    if (size > MAX_MAP_ENTDATA)
        size = MAX_MAP_ENTDATA;
    OpenScriptText(map.entdata, size);
    while (ParseEntity(map)) {
    }
}

void WriteEntityText(CompiledMap& map) {
    size_t length = 0;  // text bytes in entdata, without the terminating zero
    map.entdata[0] = '\0';
    std::string text;
    for (int i = 0; i < map.num_entities; i++) {
        const Entity* entity = &map.entities[i];
        if (!entity->pairs)
            continue;
        text.clear();
        FormatEntity(i, entity, text);
        if (length + text.size() + 1 > static_cast<size_t>(MAX_MAP_ENTDATA)) {
            StopAtTableLimit("Entity text too long", MAX_MAP_ENTDATA, "bytes of entity text");
        }
        std::memcpy(map.entdata + length, text.data(), text.size());
        length += text.size();
        map.entdata[length] = '\0';
    }
    map.entdata_size = static_cast<int>(length) + 1;
}

void DumpEntity(const Entity* entity) {
    std::printf("------- entity %p -------\n", static_cast<const void*>(entity));
    for (const EntityPair* pair = entity->pairs; pair; pair = pair->next) {
        std::printf("%s = %s\n", pair->key, pair->value);
    }
}

const char* EntityValue(const Entity* entity, const char* key) {
    const EntityPair* pair = FindPair(entity, key);
    return pair ? pair->value : "";
}

void SetEntityValue(Entity* entity, const char* key, const char* value) {
    // The same limits as parsed text: anything the compiler sets can be written and read back.
    size_t key_length = std::strlen(key);
    if (key_length > static_cast<size_t>(MAX_ENTITY_KEY)) {
        FatalError("SetEntityValue: key \"%.*s...\" longer than %i characters", MAX_ENTITY_KEY, key,
                   MAX_ENTITY_KEY);
    }
    if (std::strlen(value) > static_cast<size_t>(MAX_ENTITY_VALUE)) {
        FatalError("SetEntityValue: value of \"%s\" longer than %i characters", key,
                   MAX_ENTITY_VALUE);
    }
    // Copy before freeing: the new value may be the pair's own text (from EntityValue).
    char* copy = DuplicateString(value);
    EntityPair* pair = FindPair(entity, key);
    if (pair) {
        std::free(pair->value);
        pair->value = copy;
        return;
    }
    pair = new EntityPair{};
    pair->key = DuplicateString(key);
    pair->value = copy;
    pair->next = entity->pairs;
    entity->pairs = pair;
}

float EntityFloat(const Entity* entity, const char* key) {
    return static_cast<float>(std::strtod(EntityValue(entity, key), nullptr));
}

void EntityVector(const Entity* entity, const char* key, Vec3& out) {
    double v[3] = {0.0, 0.0, 0.0};
    std::sscanf(EntityValue(entity, key), "%lf %lf %lf", &v[0], &v[1], &v[2]);
    out.x = static_cast<float>(v[0]);
    out.y = static_cast<float>(v[1]);
    out.z = static_cast<float>(v[2]);
}

void TrimTrailingSpace(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && static_cast<signed char>(text[length - 1]) <= 32) {
        text[--length] = '\0';
    }
}

void ResetEntities(CompiledMap& map) {
    for (Entity& entity : map.entities)
        ClearEntityRecord(&entity);
    map.num_entities = 0;
}
