// The diagnostic map of brushes grown by a box 32 units wide.
#pragma once

// Name of the file written, in the current directory.
inline constexpr char EXPANDED_MAP_NAME[] = "expanded.map";

// Writes every map brush, each side moved outward by the extent of a box of half-size 16, as a
// map source "expanded.map", then stops with "can't proceed after expanding brushes".
[[noreturn]] void WriteExpandedBrushMap();
