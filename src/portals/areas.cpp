// Areas: the open space reached by the entity flood is split into areas at the leaves of
// area-portal entities, each such entity records the (at most two) areas it joins, and the areas
// and areaportals tables of the compiled map are built from those records.
#include "portals/areas.h"

#include <cstdio>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/portal_walk.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

namespace {

bool IsAreaPortalLeaf(const TreeNode* node) {
    return node->contents == CONTENTS_AREAPORTAL;
}

// The entity an area-portal leaf belongs to: the owner of its first fragment's map brush. Such a
// leaf takes its contents from its fragments, so it always has one.
int AreaPortalEntityNumber(const TreeNode* leaf) {
    return leaf->brushlist->map_brush->entitynum;
}

// An area-portal leaf met by the spread of area: its entity records the area.
void RecordAreaOfPortal(const TreeNode* leaf, int area, CompiledMap& map) {
    int entity_number = AreaPortalEntityNumber(leaf);
    Entity* e = &map.entities[entity_number];
    if (e->portal_areas[0] == area || e->portal_areas[1] == area)
        return;
    if (e->portal_areas[1]) {
        std::printf("WARNING: areaportal entity %i touches > 2 areas\n", entity_number);
        return;
    }
    e->portal_areas[e->portal_areas[0] ? 1 : 0] = area;
}

// Enters a node for the spread; true when its portals are to be followed.
bool EnterForSpread(TreeNode* node, int area, CompiledMap& map) {
    if (IsAreaPortalLeaf(node)) {
        RecordAreaOfPortal(node, area, map);
        return false;
    }
    if (node->area)
        return false;
    node->area = area;
    return true;
}

// Area-portal records one entity adds to the table: one per area of 1..area_count it touches.
int RecordsOfEntity(const Entity& e, int area_count) {
    int records = 0;
    for (int i = 1; i <= area_count; i++) {
        if (e.portal_areas[0] == i || e.portal_areas[1] == i)
            records++;
    }
    return records;
}

int AreaPortalRecordsNeeded(const CompiledMap& map, int area_count) {
    int records = 1;  // record 0 is reserved
    for (int i = 0; i < map.num_entities; i++) {
        if (map.entities[i].area_portal_number)
            records += RecordsOfEntity(map.entities[i], area_count);
    }
    return records;
}

}  // namespace

void SpreadArea(TreeNode* node, int area, CompiledMap& map) {
    if (!EnterForSpread(node, area, map))
        return;
    FloodThroughPortals(node, [area, &map](const Portal* p, const TreeNode*, TreeNode* other) {
        return Portal_EntityFlood(p) && EnterForSpread(other, area, map);
    });
}

// Starts a new area at every open leaf the entity flood reached and no area holds yet; returns
// the number of areas.
static int StartAreas(TreeNode* node, CompiledMap& map) {
    int area_count = 0;
    ForEachLeaf(node, [&area_count, &map](TreeNode* leaf) {
        if (leaf->area != 0 || (leaf->contents & CONTENTS_SOLID) || leaf->flood_depth == 0 ||
            IsAreaPortalLeaf(leaf)) {
            return;
        }
        area_count++;
        SpreadArea(leaf, area_count, map);
    });
    return area_count;
}

static void AssignPortalLeafAreas(TreeNode* node, const CompiledMap& map) {
    ForEachLeaf(node, [&map](TreeNode* leaf) {
        if (!IsAreaPortalLeaf(leaf) || leaf->area != 0)
            return;
        int entity_number = AreaPortalEntityNumber(leaf);
        const Entity& e = map.entities[entity_number];
        leaf->area = e.portal_areas[0];
        if (e.portal_areas[1] == 0) {
            std::printf("WARNING: areaportal entity %i doesn't touch two areas\n", entity_number);
        }
    });
}

void FloodAreas(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- FloodAreas ---\n");
    int area_count = StartAreas(tree->head_node, map);
    AssignPortalLeafAreas(tree->head_node, map);
    VerbosePrint("%5i areas\n", area_count);
    // May exceed the table for now: EmitAreaTables refuses that before it writes a record.
    map.numareas = area_count + 1;
}

void EmitAreaTables(CompiledMap& map) {
    const int area_count = map.numareas > 0 ? map.numareas - 1 : 0;
    if (area_count + 1 > MAX_MAP_AREAS)
        StopAtTableLimit("MAX_MAP_AREAS", MAX_MAP_AREAS, "areas");
    // Refused before any record is written, so the table is never filled past its end.
    if (AreaPortalRecordsNeeded(map, area_count) > MAX_MAP_AREAPORTALS)
        StopAtTableLimit("MAX_MAP_AREAPORTALS", MAX_MAP_AREAPORTALS, "area portals");

    map.numareas = area_count + 1;
    int next = 1;
    for (int i = 1; i <= area_count; i++) {
        map.areas[i].first_area_portal = next;
        for (int j = 0; j < map.num_entities; j++) {
            const Entity& e = map.entities[j];
            if (!e.area_portal_number)
                continue;
            if (e.portal_areas[0] == i) {
                map.areaportals[next++] = DiskAreaPortal{e.area_portal_number, e.portal_areas[1]};
            } else if (e.portal_areas[1] == i) {
                map.areaportals[next++] = DiskAreaPortal{e.area_portal_number, e.portal_areas[0]};
            }
        }
        map.areas[i].area_portal_count = next - map.areas[i].first_area_portal;
    }
    map.numareaportals = next;
    VerbosePrint("%5i numareas\n", map.numareas);
    VerbosePrint("%5i numareaportals\n", map.numareaportals);
}
