// A text dump of the compiled-map tables as they are loaded, one numbered line per record, so
// that two compiles compare as text and a change of output reads as a diff in review.
#pragma once

#include <string>

// Every table of the loaded map (entity text, planes, vertexes, nodes, texinfo, faces with their
// corner points, leaves with their face and brush lists, edges, surfedges, models, brushes with
// their sides, areas, area portals, and the sizes and bytes of the carried lumps). Floats print
// with nine significant digits, which a float survives exactly.
std::string DumpLoadedMap();
