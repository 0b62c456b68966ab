// Entities of a map: ordered key/value pairs plus the numbers the compiler fills in, the compiled
// map's entity table, entity text (read from map sources and the entdata lump, written back into
// it) and the lookups and updates the compile stages use.
#pragma once

#include <cstdint>

#include "common/mathlib.h"

// Capacity of the entity table.
constexpr int MAX_MAP_ENTITIES = 2048;
// Longest key and value read from entity text. SetEntityValue refuses longer ones as well, so that
// every pair the compiler writes can be read back.
constexpr int MAX_ENTITY_KEY = 30;
constexpr int MAX_ENTITY_VALUE = 1022;

// One key/value pair; a pair owns its two texts.
struct EntityPair {
    EntityPair* next;  // next pair of the same entity, or none
    char* key;
    char* value;
};

struct Entity {
    Vec3 origin;                 // set by the map loader
    int32_t first_brush;         // index of the entity's first map brush
    int32_t brush_count;         // entities with brushes get model numbers
    EntityPair* pairs;           // most recently added first
    int32_t area_portal_number;  // 0 for an entity that is no area portal
    int32_t portal_areas[2];     // the two areas an area portal joins
};

// Builds a pair from the current script token (the key) and the next token on the same line;
// messages name the entity entity_index and the line.
EntityPair* ParseEpar(int32_t entity_index);
struct CompiledMap;

// Reads one entity of the open script into the next free record of map's entity table: 1, or 0
// when the text ended before "{".
int ParseEntity(CompiledMap& map);
// Sets map's num_entities to 0 and parses its whole entdata lump into its entity table.
void ParseEntityText(CompiledMap& map);
// Writes every entity of map that has pairs as entity text into its entdata lump; sets
// entdata_size.
void WriteEntityText(CompiledMap& map);
// Prints "------- entity %p -------\n" and "%s = %s\n" per pair, in list order.
void DumpEntity(const Entity* entity);

// Value of the first pair with exactly this key, or "" when there is none. Never null; the text
// belongs to the entity.
const char* EntityValue(const Entity* entity, const char* key);
// Replaces the value of the first pair with this key in place, or puts a new pair at the front.
// A key longer than MAX_ENTITY_KEY or a value longer than MAX_ENTITY_VALUE characters is fatal.
void SetEntityValue(Entity* entity, const char* key, const char* value);
// EntityValue read as a decimal real (0 for an empty or non-numeric text), rounded to float.
float EntityFloat(const Entity* entity, const char* key);
// Three components read with "%lf %lf %lf"; missing ones stay 0.
void EntityVector(const Entity* entity, const char* key, Vec3& out);

// Cuts every trailing byte whose value as a signed 8-bit character is 32 or less.
void TrimTrailingSpace(char* text);

// Frees every pair of every record of map's entity table, clears the whole table and sets
// num_entities to 0.
void ResetEntities(CompiledMap& map);
