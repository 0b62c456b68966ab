// The diagnostic map of brushes grown by a box 32 units wide.
#pragma once

struct CompiledMap;
struct MapSource;

// Name of the file written, in the current directory.
inline constexpr char EXPANDED_MAP_NAME[] = "expanded.map";

// Writes every brush of the source, each side moved outward by the extent of a box of half-size
// 16 and named by its texinfo record in map, as a map source "expanded.map", then stops with
// "can't proceed after expanding brushes".
[[noreturn]] void WriteExpandedBrushMap(const MapSource& source, const CompiledMap& map);
