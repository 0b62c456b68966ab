// The visibility table of the compiled map: the cluster count, per cluster the offsets of its
// visible and hearable rows, and the rows run-length coded; and the compiled map written again
// with that table in place of its old one.
#pragma once

#include "vis/vis_world.h"

struct CompiledMap;

// Fills map's visdata and visdata_size from the two sets of cluster rows (as many rows as
// clusters, one bit per cluster); rows that compress to the same bytes are stored once. When the
// hearable rows do not fit beside the visible ones in MAX_MAP_VISDATA bytes, every cluster is made
// to hear every other (one shared row) and the result is false. Fatal, with the size it needs, when
// even that does not fit; visdata is then left without rows.
bool BuildVisTable(const BitRows& visible, const BitRows& hearable, CompiledMap& map);

// Writes the compiled map file at path again, through atomic output, with the visibility lump
// replaced by map's visdata; every other lump keeps its bytes and its place in the lump order.
void WriteVisTableIntoMap(const CompiledMap& map, const char* path);
