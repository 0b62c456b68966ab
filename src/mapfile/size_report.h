// Console report of how full the tables of the compiled map are.
#pragma once

struct CompiledMap;

// Prints one line per table of map with its record count and byte size, and for a filled
// visibility table its cluster count and the average number of clusters visible from one. When
// map holds no entity yet, parses its entity text into its entity table first, so that the entity
// count is right.
void ReportBSPSizes(CompiledMap& map);
