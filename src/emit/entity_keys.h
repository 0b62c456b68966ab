// Entity keys the compiler adds: "model" for brush entities and "style" for switchable lights.
#pragma once

struct CompiledMap;

// Most distinct target names among light entities; their styles are 32 to 63.
constexpr int MAX_SWITCHED_LIGHTS = 32;
// First style number handed to a switchable light.
constexpr int FIRST_SWITCHED_STYLE = 32;

// Sets "model" to "*1", "*2", ... on every entity after the world that has brushes.
void AssignModelNumbers(CompiledMap& map);
// Sets "style" on every targeted light entity after the world; lights sharing a target name
// share a style. A 33rd distinct name is fatal "stylenum == MAX_SWITCHED_LIGHTS".
void AssignLightStyles(CompiledMap& map);
