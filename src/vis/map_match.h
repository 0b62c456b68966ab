// Whether a portal file belongs to a compiled map: the same clusters, and every
// portal on a boundary between the two clusters it names. Also tells on which side of each
// portal's polygon each of its clusters lies.
#pragma once

#include <vector>

#include "vis/portal_reader.h"
#include "vis/vis_geometry.h"

struct CompiledMap;

// The cluster of the world leaf holding the point (-1 for a solid leaf), walking map's world tree.
int PointCluster(const CompiledMap& map, VisVec point);

// 1 + the highest cluster that a leaf of map's world names (0 when none does).
int MapClusterCount(const CompiledMap& map);

// For every portal line of the file, the cluster that lies in front of its polygon's plane (as
// WindingPlane gives it). Fatal, naming both files, when the file's clusters are not the map's, or
// a portal does not lie on a plane of the world tree between leaves of the two clusters it names. A
// polygon without area joins nothing a line could pass; its entry is -1.
std::vector<int> MatchPortalsToMap(const CompiledMap& map, const PortalFile& file,
                                   const char* portal_name, const char* map_name);
